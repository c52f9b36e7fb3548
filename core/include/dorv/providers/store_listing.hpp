// The listing, lookup and install steps that every store-backed provider shares.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "dorv/providers/license.hpp"
#include "dorv/providers/license_scope.hpp"
#include "dorv/store/store.hpp"

namespace dorv {

// A stored file read back: its licence data and, when its signature does not
// verify, why it is not to be trusted. Refused data only serves to recognise the
// file (which product it is for, its identifier for removal); it is never handed
// out as a licence.
struct StoredRecord {
    std::shared_ptr<const LicenseData> data;
    std::optional<CoreError> refusal{};
};

using LicenseFileReader = std::function<Result<StoredRecord>(const std::filesystem::path&)>;
using LicensePredicate = std::function<bool(const LicenseData&)>;

// Stored licences of a kind that read cleanly and satisfy `keep`, in scan order.
// Files that cannot be read or parsed are skipped; a file whose signature does
// not verify is listed without licence data, its refusal as the problem.
[[nodiscard]] Result<std::vector<ResolvedLicense>> list_installed(StoreKind kind, const LicenseFileReader& read,
                                                                  const LicensePredicate& keep);

// Only licences that carry data: what installed() reports.
[[nodiscard]] std::vector<ResolvedLicense> trusted_only(std::vector<ResolvedLicense> listed);

enum class StoredTrust { VerifiedOnly, Any };

// The first stored licence of a kind satisfying `match`, or none. With
// StoredTrust::Any a file whose signature does not verify matches too (with its
// refused data): removal must still find it after a vendor rotated its key out.
[[nodiscard]] Result<std::optional<ResolvedLicense>> find_installed(StoreKind kind, const LicenseFileReader& read,
                                                                    const LicensePredicate& match,
                                                                    StoredTrust trust = StoredTrust::VerifiedOnly);

// The listing's `keep` for a scope rule: licences of the configured account and product.
[[nodiscard]] LicensePredicate in_scope(ScopeRule rule);

// Installs a licence, or renews the stored one with the same identifier:
//   - of another account or product (`scope`): the Format error of
//     require_in_scope, nothing written;
//   - the same text is stored already: the stored licence, nothing written;
//   - another text of it: replaced atomically and the new one returned, unless
//     it expires earlier than the stored one (an older copy never overwrites a
//     renewal): then Format "a later copy of licence <id> is installed ...".
// Only a stored licence within `scope` counts as the same licence: a file of
// another product is never replaced or removed.
[[nodiscard]] Result<ResolvedLicense> install_once(StoreKind kind, const LicenseFileReader& read,
                                                   std::shared_ptr<const LicenseData> parsed, std::string_view product,
                                                   std::string_view contents, const ScopeRule& scope);

// Removes the first stored licence satisfying `match`; not_installed otherwise.
[[nodiscard]] Status uninstall_matching(StoreKind kind, const LicenseFileReader& read, const LicensePredicate& match,
                                        std::string_view id_or_key, std::string_view product_label);

}  // namespace dorv

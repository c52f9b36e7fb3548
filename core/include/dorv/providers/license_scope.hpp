// Whether a licence is this application's: the account and product its data
// names, held against the configuration. A provider has one such rule and every
// path applies it: the store listing, resolving a key, refreshing a stored
// licence and installing.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/providers/license.hpp"

namespace dorv {

// Why a licence's data is not for the configured account and product, or none
// when it is. The reason reads "issued for another product <theirs>, not for <ours>".
using ScopeRule = std::function<std::optional<std::string>(const LicenseData&)>;

// "issued for another <what> <theirs>, not for <ours>"; `what` is "account" or "product".
[[nodiscard]] std::string issued_for_another(std::string_view what, std::string_view theirs, std::string_view ours);

// The same for an account: named by the registry's names, or by their IDs when
// the other account has no row or the names do not tell the two apart.
[[nodiscard]] std::string issued_for_another_account(std::optional<std::string_view> their_name,
                                                     std::string_view their_id, std::string_view our_name,
                                                     std::string_view our_id);

// The licence as resolved, with `out_of_scope` set when its data is another
// account's or product's. Licences without data pass unchanged.
[[nodiscard]] ResolvedLicense within_scope(ResolvedLicense license, const ScopeRule& rule);

// What install does first: a licence of another account or product is refused
// with a Format error naming both, before anything is asked or written.
[[nodiscard]] Status require_in_scope(const LicenseData& data, const ScopeRule& rule);

}  // namespace dorv

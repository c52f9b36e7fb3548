// The steps of the Keygen provider, shared by its operations.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/net/http.hpp"
#include "dorv/providers/keygen/api.hpp"
#include "dorv/providers/keygen/lease.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/providers/license_scope.hpp"
#include "dorv/providers/seat.hpp"

namespace dorv::keygen::flow {

// What every step works with: the account row, the product ID, the client,
// whose clock is the time the steps go by, and the identity the configuration
// gave this machine, if any.
struct Context {
    const KeygenAccount& account;
    std::string product_id;
    ApiClient& client;
    // Node-locking: every validation carries this machine's fingerprint.
    bool require_machine = false;
    std::optional<std::string> machine_id;
    // The entitlements the application requires: every validation scopes them.
    std::vector<std::string> required_entitlements{};

    // This machine's fingerprint: the configured identity, else the platform's.
    [[nodiscard]] Result<std::string> fingerprint() const;

    [[nodiscard]] Instant now() const { return client.now(); }
    [[nodiscard]] KeygenApi api() const { return KeygenApi(client, account); }
    [[nodiscard]] LeaseOwner lease_owner(std::string_view key, std::string_view fingerprint) const {
        return LeaseOwner{key, account.account_id, product_id, fingerprint};
    }
};

// How an online resolution ended: the licence data its result carries and, when
// the result is not a full, current answer, why.
struct Resolution {
    std::shared_ptr<const LicenseData> data;
    std::optional<CoreError> failure;
    // Whether the service (or a lease it signed) spoke for the licence. Without
    // an answer the data, if any, is what the licence file says offline.
    bool answered = true;

    [[nodiscard]] static Resolution full(std::shared_ptr<const LicenseData> data) { return {std::move(data), {}}; }
    [[nodiscard]] static Resolution partial(std::shared_ptr<const LicenseData> data, CoreError failure) {
        return {std::move(data), std::move(failure)};
    }
    [[nodiscard]] static Resolution unanswered(std::shared_ptr<const LicenseData> data, CoreError failure) {
        return {std::move(data), std::move(failure), false};
    }
};

[[nodiscard]] std::shared_ptr<const LicenseData> share(LicenseData license);

// Whether a validation names this machine: always when the configuration asks
// for node-locking, else as the licence's metadata says (none known: when the
// service asks for it).
[[nodiscard]] FingerprintScope validation_scope(const Context& context, const LicenseData* license);

// The codes with which a validation says this machine is not registered.
[[nodiscard]] bool says_machine_missing(const ValidateResponse& answer);

// An answer that is not a valid licence as an error: ApiErrors with one entry,
// "License <detail>" and the answer's code, so callers can test it with has_code.
[[nodiscard]] CoreError refused(const ValidationMeta& meta);

// The online resolution of a licence key, given the record read from a licence
// file when there is one.
[[nodiscard]] Resolution resolve_online(const Context& context, std::string_view key,
                                        std::shared_ptr<const LicenseData> given);

// Registers this machine for the licence and validates again, a bounded number of
// rounds while the service still reports the machine missing. Returns the last
// validation answer, or the failure that ended the activation.
[[nodiscard]] Result<ValidateResponse> activate(const Context& context, const LicenseData& license,
                                                std::string_view fingerprint);

// Installs a licence key: brings it into use on this machine, checks its licence
// file out and stores it.
[[nodiscard]] Result<ResolvedLicense> install_online(const Context& context, std::string_view key);

// Checks the licence file of a licence out and stores it; the stored licence.
[[nodiscard]] Result<ResolvedLicense> check_out_and_store(const Context& context, const LicenseData& license);

// refresh() of a licence file of the predecessor account.
[[nodiscard]] ResolvedLicense migrate(const Context& context, const ResolvedLicense& stored);

// How a licence is kept alive while the application runs (dorv/providers/seat.hpp):
// heartbeat leases renewed and the licence of each renewed one put to `judge`,
// deadlines watched, floating machines given back. The keeper refers to `context`.
[[nodiscard]] std::unique_ptr<SeatKeeper> keep_alive(const Context& context, const ResolvedLicense& license,
                                                     LicenseJudge judge);

// One stored Keygen licence with what identifies it.
struct StoredLicense {
    ResolvedLicense license;
    // The licence key (licence files) or the signed key text (signed keys), with
    // the licence's metadata: what authorises requests for it.
    LicenseAuth auth;
    // Why the file is not to be trusted when its signature does not verify. The
    // licence data is then only good for finding the file again (to remove it).
    std::optional<CoreError> refusal{};
    // The ID of the machine a stored machine file was checked out for.
    std::optional<std::string> machine{};
};

// The stored licences of the product in listing order: signed keys, licence
// files, machine files, then licence files of the predecessor account.
[[nodiscard]] Result<std::vector<StoredLicense>> list_stored(const Context& context);

// What opens an encrypted licence or machine file of this account: the licence
// key, this machine's fingerprint, and the account's keys for the signature.
[[nodiscard]] Decryption decryption_for(const Context& context, std::string_view license_key,
                                        std::string_view fingerprint = {});

// The key stored beside an encrypted licence file, or none.
[[nodiscard]] std::optional<std::string> stored_file_key(const std::filesystem::path& license_file);

// Machine files installed by themselves: what a connected device checked out
// for this machine (flow/machine_files.cpp).

// Refused "this machine file was checked out for another machine, not for this
// one" unless the file's machine has this machine's fingerprint and its licence.
[[nodiscard]] Status require_this_machine(const Context& context, const MachineFile& file);

// Stores a machine file as given, without network, with its licence key beside
// it when it came encrypted; the licence it includes, counted by the file's
// window. Nothing is written for a file of another product or machine.
[[nodiscard]] Result<ResolvedLicense> install_machine_file(const Context& context, const MachineFile& file,
                                                           std::string_view text,
                                                           std::optional<std::string_view> license_key);

// The stored machine files among `paths` (scanned by the listing) of the product
// that open, in the order given (a file for another machine is listed with its refusal).
[[nodiscard]] std::vector<StoredLicense> stored_machine_files(const Context& context,
                                                              const std::vector<std::filesystem::path>& paths);

// Whether a licence was read from a stored machine file: it is then complete
// in itself and asks no service.
[[nodiscard]] bool from_machine_file(const ResolvedLicense& license);

// The activation request of an air-gapped machine (flow/offline_requests.cpp):
//   {"format": "quellfern-keygen-activation/1", "account", "product", "fingerprint",
//    "hostname", "platform", "cores", "license_key"}
[[nodiscard]] Result<std::string> activation_request(const Context& context, std::string_view license_key);
// Removes the stored licence whose ID or key is id_or_key (and the lease of its
// key), then names what a connected device deactivates:
//   {"format": "quellfern-keygen-deactivation/1", "account", "product", "license",
//    "machine" (its ID, null when this machine does not know it), "fingerprint"}
[[nodiscard]] Result<std::string> deactivation_request(const Context& context, std::string_view id_or_key,
                                                       std::string_view product_label);

// Removes the first stored licence whose licence ID or key is id_or_key; with
// release_seat, frees this machine's seat first (best effort) and deletes the
// licence key's lease.
[[nodiscard]] Status uninstall(const Context& context, std::string_view id_or_key, bool release_seat,
                               std::string_view product_label);

// Whether a licence file belongs to the predecessor account (of a product mapped
// to this one).
[[nodiscard]] bool from_predecessor(const Context& context, const LicenseData& license);

// The registry name of a product of the account, or its ID.
[[nodiscard]] std::string product_name(const KeygenAccount& account, std::string_view product_id);

// Why a licence or signed key is not for the configured account and product:
// another account or product, unless it is a licence of the predecessor account
// whose product maps to this one. Data of other providers passes.
[[nodiscard]] std::optional<std::string> scope_problem(const Context& context, const dorv::LicenseData& data);
// The same as the rule the store listing shares; it refers to `context`.
[[nodiscard]] ScopeRule scope_rule(const Context& context);

}  // namespace dorv::keygen::flow

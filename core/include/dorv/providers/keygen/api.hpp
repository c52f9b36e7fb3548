// The client of Keygen's JSON:API licensing service.
//
// Every request goes to <api_base>/v1/accounts/<account_id><path> of the account
// row, with the headers
//   Content-Type: application/vnd.api+json
//   Accept: application/vnd.api+json
//   Keygen-Version: 1.8
//   Authorization: License <key> | Bearer <activation token>   (all but validate-key)
// and, where there is one, a compact JSON body. Identifiers placed in a path are
// percent-encoded as one path segment.
//
// Answers become values or errors the same way for every request:
//   2xx  the answer's document (a body that is not that document: Json)
//   4xx  ApiErrors with the "errors" entries (display: their "detail" texts, one per
//        line), or Other "The license server refused the request (HTTP <status>)."
//        when the list is empty
//   5xx  Other "The license server is unavailable (HTTP <status>)."
//   else Other "Unexpected HTTP status"
// Transport failures come back as the transport reported them. A 2xx answer
// counts only when the account signed it for the request that was sent and it
// names what was asked (dorv/providers/keygen/answer_signature.hpp): otherwise it is a
// failed exchange, and without a cached answer to stand in the error is Other
// "the answer of <account name>'s licence server is not signed with its key"
// (or "... is not current: ...", "... is not about what was asked").
//
// Validations and /me may be answered by the response cache; every other request
// reaches the service, and activations and deactivations clear the cache (its
// answers describe machines that changed).
//
//   keygen::KeygenApi api(client, *account);
//   auto answer = api.validate(key, product_id, fingerprint, keygen::FingerprintScope::WhenRequired);
//   if (answer && answer->meta.code == "NO_MACHINE") api.activate_machine(*answer->data, facts);
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dorv/base/error.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/base/version.hpp"
#include "dorv/machine/machine_payload.hpp"
#include "dorv/net/cache_settings.hpp"
#include "dorv/net/cache_use.hpp"
#include "dorv/net/http.hpp"
#include "dorv/providers/keygen/api_types.hpp"
#include "dorv/providers/keygen/containers.hpp"
#include "dorv/providers/keygen/records.hpp"

namespace dorv::keygen {

// Sent as the metadata "client" of every machine this library activates.
inline constexpr std::string_view client_identifier = library_name_and_version;

// The licence a request is made for: its key and its metadata. A string metadata
// "token" (an activation token) authorises as "Bearer <token>", anything else as
// "License <key>".
struct LicenseAuth {
    std::string key;
    Json metadata = Json::object();
};

[[nodiscard]] LicenseAuth license_auth(const LicenseData& license);
// The Authorization header value for the licence.
[[nodiscard]] std::string authorization_value(const LicenseAuth& license);

// What an activation tells the service about this machine: absent values go out
// as JSON null.
struct MachineFacts {
    std::string fingerprint;
    std::string platform;
    std::optional<std::string> hostname;
    std::optional<std::uint64_t> cores;
    // This machine's public address and its country, from the IP lookup.
    std::optional<std::string> ip;
    std::optional<std::string> country;
};

// This machine's facts for an activation under `fingerprint`: host name, cores,
// platform, then the IP lookup (its failure leaves "ip" and "country" null; it may
// take two requests of up to 5 s each).
[[nodiscard]] MachineFacts gather_machine_facts(std::string fingerprint);
[[nodiscard]] MachineFacts gather_machine_facts(std::string fingerprint, const IpLookupServices& services);

// Whether a validation names this machine's fingerprint.
enum class FingerprintScope {
    // Left out, unless the service answers FINGERPRINT_SCOPE_REQUIRED; then asked again with it.
    WhenRequired,
    // Always sent.
    Always,
};

// Always for a licence whose metadata "requireFingerprintScope" is true, otherwise WhenRequired.
[[nodiscard]] FingerprintScope fingerprint_scope_for(const Json& metadata);

// True when `error` is ApiErrors and one of its entries has one of the codes exactly.
[[nodiscard]] bool has_code(const CoreError& error, std::initializer_list<std::string_view> codes);

// A lease (a machine file checked out for this machine) lasts the machine's
// heartbeat duration, but never less than an hour.
inline constexpr std::uint64_t min_lease_seconds = 3600;
[[nodiscard]] std::uint64_t lease_seconds(const Machine& machine);

// Leases live at <data root>/keygen/leases/<name>.lease, one per licence key; the
// name is the lower-case hex of the first 16 bytes of the key's SHA-256.
[[nodiscard]] std::string lease_name(std::string_view license_key);
[[nodiscard]] Result<std::filesystem::path> lease_path(std::string_view license_key);

// The requests to one Keygen account. Holds references only: the client and the
// account row must outlive it (rows of the compiled registry always do).
class KeygenApi {
public:
    KeygenApi(ApiClient& client, const KeygenAccount& account) : client_(&client), account_(&account) {}

    // POST /licenses/actions/validate-key, unauthorised, through the cache unless bypassed:
    //   {"meta":{"key":<key>,"scope":{"product":<product>[,"fingerprint":<fingerprint>]
    //                                 [,"entitlements":[<code>...]]},"nonce":<n>}}
    // with the entitlements the application requires, when it requires any, and a
    // random nonce below 2^53 for each call. An answer from the network counts only
    // when its signed meta echoes the nonce and the scope; the cache keys the
    // request without the nonce, and a cached answer is not held to the new nonce.
    // A negative answer (other than FINGERPRINT_SCOPE_REQUIRED) that came from the
    // cache is evicted from it, so it is not served again; a failed eviction is Io.
    [[nodiscard]] Result<ValidateResponse> validate_key(std::string_view key, std::string_view product_id,
                                                        std::optional<std::string_view> fingerprint,
                                                        CacheUse cache = CacheUse::Allowed,
                                                        const std::vector<std::string>& entitlements = {});

    // POST /machines: registers the machine on the licence (201 with the machine),
    // then clears the response cache (failure: Io).
    [[nodiscard]] Result<Machine> activate_machine(const LicenseData& license, const MachineFacts& machine);

    // DELETE /machines/<ID or fingerprint> (204), then clears the response cache.
    [[nodiscard]] Status deactivate_machine(const LicenseAuth& license, std::string_view machine);

    // POST /machines/<ID or fingerprint>/actions/ping: a heartbeat; the machine as it is now.
    [[nodiscard]] Result<Machine> ping_machine(const LicenseAuth& license, std::string_view machine);

    // POST /machines/<ID>/actions/check-out?ttl=<seconds>&include=license,license.entitlements:
    // the machine file text, its licence and the licence's entitlements included.
    [[nodiscard]] Result<std::string> check_out_machine(const LicenseAuth& license, std::string_view machine_id,
                                                        std::uint64_t ttl_seconds);

    // POST /licenses/<ID>/actions/check-out?include=entitlements: the licence file text,
    // the licence's entitlements included.
    [[nodiscard]] Result<std::string> check_out_license(const LicenseAuth& license, std::string_view license_id);

    // GET /licenses/<ID>/machines
    [[nodiscard]] Result<std::vector<Machine>> list_license_machines(const LicenseAuth& license,
                                                                     std::string_view license_id);

    // GET /licenses/<ID>/entitlements?page[size]=100&page[number]=1 through the
    // cache, then each "links"."next" that keeps the first page's origin and path
    // (any other fails), at most max_entitlement_pages pages (more fail): every
    // entitlement's code.
    [[nodiscard]] Result<std::set<std::string>> list_entitlements(const LicenseAuth& license,
                                                                  std::string_view license_id);

    // POST /licenses/<ID>/actions/increment-usage {"meta":{"increment":<amount>}},
    // counted (CacheUse::Counted: a 409 conflict is sent again, nothing else):
    // the licence's "uses" and "maxUses" (null: no limit) as the answer's licence
    // document, which must be the licence asked about, gives them. The limit
    // reached is the service's refusal ("usage exceeds maximum allowed for license (5)").
    [[nodiscard]] Result<UsageCount> increment_usage(const LicenseAuth& license, std::string_view license_id,
                                                     std::int64_t amount);

    // GET /me, through the cache unless `cache` says otherwise: the counters of the licence's activation token.
    // The answer's data must be the licence itself (the bearer, with its key).
    [[nodiscard]] Result<MeResponse> me(const LicenseAuth& license, CacheUse cache = CacheUse::Allowed);

    // validate_key with the fingerprint as `scope` says; with WhenRequired an answer
    // of FINGERPRINT_SCOPE_REQUIRED is followed by a second validation with it.
    [[nodiscard]] Result<ValidateResponse> validate(std::string_view key, std::string_view product_id,
                                                    std::string_view fingerprint, FingerprintScope scope,
                                                    CacheUse cache = CacheUse::Allowed,
                                                    const std::vector<std::string>& entitlements = {});

    // Renews this machine's lease: ping (naming the machine by ID or fingerprint),
    // check out its machine file for lease_seconds() of the ping's answer, read it,
    // and store its text as the lease of the licence key (lease_path). The first
    // failing step's error ends it; nothing is stored then.
    [[nodiscard]] Result<MachineFile> renew_lease(const LicenseAuth& license, std::string_view machine);

    // Frees this machine's seat: deactivate_machine with the fingerprint.
    [[nodiscard]] Status release_seat(const LicenseAuth& license, std::string_view fingerprint) {
        return deactivate_machine(license, fingerprint);
    }

private:
    ApiClient* client_;
    const KeygenAccount* account_;
};

// How many pages of entitlements a licence may have.
inline constexpr int max_entitlement_pages = 10;

// What asks the service for the entitlements of `license`, a record of its
// answers, when they are first read: list_entitlements through a client of its
// own (`cache`, `cancel`, `clock`), a success kept, a failure asked again.
[[nodiscard]] std::shared_ptr<const EntitlementLookup> entitlement_lookup(const KeygenAccount& account,
                                                                          const LicenseData& license,
                                                                          CacheSettings cache, CancelCheck cancel,
                                                                          Clock clock);

}  // namespace dorv::keygen

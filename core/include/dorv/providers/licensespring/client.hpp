// The LicenseSpring REST client (API version 4): check, activate and deactivate a
// licence for this machine. Every request is signed (request_signing.hpp); checks
// go through the response cache with Authorization and Date left out of its key,
// activations and deactivations always go to the network.
//
// The service signs its answers: a 2xx answer is used only when its
// LicenseSignature header holds the standard Base64 of an RSASSA-PKCS1-v1_5
// SHA-256 signature over the body's bytes with the service's key
// (licensespring_public_keys()), and when its licence document names the key and
// hardware ID that were asked about. A cached check is held to the same each
// time it is read.
//
//   GET  <base>/check_license?license_key=..&product=..&hardware_id=..
//   POST <base>/activate_license    {"hardware_id","hostname","license_key","os_ver","product","sdk_ver"}
//   POST <base>/deactivate_license  {"hardware_id","license_key","product"}
//   POST <base>/floating/release    {"hardware_id","license_key","product"}
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/net/cache_use.hpp"
#include "dorv/net/http.hpp"
#include "dorv/providers/licensespring/document.hpp"

namespace dorv::licensespring {

// The service code that makes a licence get activated instead of failing.
inline constexpr std::string_view license_not_active_code = "license_not_active";

// "quellfern-license-manager <version>", sent as sdk_ver.
[[nodiscard]] std::string_view sdk_version_text();

// What the activation request tells the service about this machine.
struct ActivationFacts {
    std::string hardware_id;
    std::optional<std::string> hostname;
    std::string os_ver;
};

// Compact JSON bodies, members in lexicographic order; hostname is null when unknown.
[[nodiscard]] std::string activation_body(std::string_view license_key, std::string_view product,
                                          const ActivationFacts& facts);
[[nodiscard]] std::string deactivation_body(std::string_view license_key, std::string_view product,
                                            std::string_view hardware_id);

// Answer handling by status: a 2xx answer is returned; otherwise the error
//   4xx with an error document  LicenseSpring "licensespring::validate(): code (status): message"
//   4xx without one             Other "The answer didn't come from the license server (HTTP n, not signed). ..."
//   5xx                         Other "The license server is unavailable (HTTP n)."
//   anything else               Other "Unexpected HTTP status"
[[nodiscard]] Result<CResponse> accept_answer(CResponse response);

// The licence a request asks about: its answer's document must name both.
struct AnswerSubject {
    std::string license_key;
    std::string hardware_id;
};

// Accepts a 2xx answer that the service signed and, with a subject, whose
// document names it; refusals are the Other errors of dorv/net/answer_check.hpp,
// naming the account.
[[nodiscard]] AnswerCheck answer_check(const LicenseSpringAccount& account, std::optional<AnswerSubject> subject);

// True for the errors that are the service's own verdict (an error document):
// the service was reached and answered.
[[nodiscard]] bool is_service_verdict(const CoreError& error);

// The licence document of an answer, and whether the answer came over the
// network just now (not from the response cache).
struct AnsweredDocument {
    LicenseDocument document;
    bool fresh = false;
};

class LicenseSpringClient {
public:
    // `api_base` is the service base ending in "/api/v4"; the account row must
    // outlive the client (registry rows live for the whole process). Requests are
    // dated by the ApiClient's clock. The hardware ID is `machine_id` when
    // given, else the platform's fingerprint.
    LicenseSpringClient(ApiClient api, const LicenseSpringAccount& account, std::string api_base,
                        std::optional<std::string> machine_id = {})
        : api_(std::move(api)),
          account_(&account),
          api_base_(std::move(api_base)),
          machine_id_(std::move(machine_id)) {}

    // One signed request to <base>/<endpoint>; the 2xx answer that answer_check()
    // accepts for `subject`, or the error of accept_answer() or of the check.
    [[nodiscard]] Result<CResponse> request(HttpMethod method, std::string_view endpoint, QueryList query,
                                            std::string body, CacheUse cache,
                                            std::optional<AnswerSubject> subject = std::nullopt);

    // The licence as the service sees it for this machine (through the cache
    // unless bypassed). For a floating licence the check holds this device's slot.
    [[nodiscard]] Result<LicenseDocument> check_license(std::string_view license_key, std::string_view product,
                                                        CacheUse cache = CacheUse::Allowed);
    // Activates this machine, then empties the response cache (its failure fails the activation).
    [[nodiscard]] Result<LicenseDocument> activate_license(std::string_view license_key, std::string_view product);
    // Frees this machine's seat, then empties the response cache.
    [[nodiscard]] Status deactivate_license(std::string_view license_key, std::string_view product);
    // Gives this device's floating slot back (an empty, signed answer).
    [[nodiscard]] Status release_floating(std::string_view license_key, std::string_view product);

    // check_license, and activate_license when the check says "license_not_active";
    // when the activation gets no answer of the service, the check's refusal.
    [[nodiscard]] Result<AnsweredDocument> check_or_activate(std::string_view license_key, std::string_view product);

    // The time the client goes by (its ApiClient's clock).
    [[nodiscard]] const Clock& clock() const { return api_.clock(); }
    // ApiClient::ready of the client's pipeline.
    [[nodiscard]] Status ready() { return api_.ready(); }

private:
    [[nodiscard]] Result<AnsweredDocument> checked(std::string_view license_key, std::string_view product,
                                                   CacheUse cache);

    ApiClient api_;
    const LicenseSpringAccount* account_;
    std::string api_base_;
    std::optional<std::string> machine_id_;
};

}  // namespace dorv::licensespring

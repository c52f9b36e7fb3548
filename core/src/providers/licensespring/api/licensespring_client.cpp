// Signed requests to the LicenseSpring service and the three operations on a licence.
#include <fmt/format.h>

#include <array>
#include <nlohmann/json.hpp>

#include "dorv/base/json_reader.hpp"

#include "dorv/machine/fingerprint.hpp"
#include "dorv/machine/machine_payload.hpp"
#include "dorv/providers/licensespring/client.hpp"
#include "dorv/providers/licensespring/floating_seat.hpp"
#include "dorv/providers/licensespring/request_signing.hpp"
#include "dorv/store/trusted_time.hpp"

namespace dorv::licensespring {
namespace {

// They change with every request, so they must not split the cache.
constexpr std::array<std::string_view, 2> unsigned_cache_headers{"Authorization", "Date"};

// The document of an accepted answer; its signed date moves the trusted-time mark.
Result<AnsweredDocument> answer_document(const CResponse& response, const Clock& clock) {
    DORV_TRY(document, read_license_document(response.body));
    note_signed_time(document.date, clock);
    // An answer without a cache key counts as fresh, straight from the service; check_or_activate
    // decides by this flag whether a floating slot needs asking again.
    return AnsweredDocument{std::move(document), !response.cache_key.has_value()};
}

Result<ActivationFacts> gather_activation_facts(const std::optional<std::string>& machine_id) {
    DORV_TRY(hardware_id, machine_fingerprint(machine_id));
    return ActivationFacts{std::move(hardware_id), host_name(), platform_name()};
}

// An integer member; none when absent or null.
Result<std::optional<std::int64_t>> optional_count(const Json& answer, const char* name) {
    const auto found = answer.find(name);
    if (found == answer.end() || found->is_null()) return std::optional<std::int64_t>{};
    // A number written as 5.0 parses as floating point and is refused here too.
    if (!found->is_number_integer()) {
        return fail(CoreError::json(fmt::format("the consumption answer's \"{}\" is no integer", name)));
    }
    return std::optional<std::int64_t>(found->get<std::int64_t>());
}

// The count of a consumption answer. The answers name the limit
// "max_consumptions"; licence documents name a feature's "max_consumption".
Result<UsageCount> read_consumption(std::string_view body) {
    // With exceptions off, malformed text parses to a discarded value, which is no object and so
    // fails on the next line.
    const Json answer = Json::parse(body, nullptr, false);
    if (!answer.is_object()) return fail(CoreError::json("the consumption answer is no JSON object"));
    DORV_TRY(total, optional_count(answer, "total_consumptions"));
    if (!total) return fail(CoreError::json("the consumption answer has no \"total_consumptions\""));
    DORV_TRY(plural, optional_count(answer, "max_consumptions"));
    DORV_TRY(singular, optional_count(answer, "max_consumption"));
    // Either spelling of the limit is accepted, and the plural wins when both are there: 10 and 5
    // give 10. With neither, the count has no limit.
    UsageCount count{*total, plural ? plural : singular};
    const auto unlimited = answer.find("allow_unlimited_consumptions");
    // The flag overrides a limit given beside it: a total of 3, a maximum of 10 and true here give
    // 3 uses with no limit. A flag that is not a boolean is ignored.
    if (unlimited != answer.end() && unlimited->is_boolean() && unlimited->get<bool>()) count.max_uses.reset();
    return count;
}

}  // namespace

// The single path to the service for every operation below: sign the headers, send by the chosen
// cache route with the answer check attached, then let accept_answer sort the response by status.
Result<CResponse> LicenseSpringClient::request(HttpMethod method, std::string_view endpoint, QueryList query,
                                               std::string body, CacheUse cache, std::optional<AnswerSubject> subject) {
    const std::string date = http_date_text(api_.now());
    DORV_TRY(headers, signed_headers(account_->api_key, account_->shared_key, date));
    HttpRequest request{method, api_base_ + "/" + std::string(endpoint), std::move(headers), std::move(query),
                        std::move(body)};
    // The check holds a reference to the account, so the account must outlive it. Without a
    // subject it skips comparing the licence key and hardware id in the answer.
    const AnswerCheck check = answer_check(*account_, std::move(subject));
    Result<CResponse> sent = cache == CacheUse::Allowed   ? api_.send_cached(request, unsigned_cache_headers, check)
                             : cache == CacheUse::Counted ? api_.send_counted(request, check)
                                                          : api_.send(request, check);
    DORV_TRY(response, std::move(sent));
    return accept_answer(std::move(response));
}

Result<LicenseDocument> LicenseSpringClient::check_license(std::string_view license_key, std::string_view product,
                                                           CacheUse cache) {
    DORV_TRY(answered, checked(license_key, product, cache));
    return std::move(answered.document);
}

Result<AnsweredDocument> LicenseSpringClient::checked(std::string_view license_key, std::string_view product,
                                                      CacheUse cache) {
    DORV_TRY(hardware_id, machine_fingerprint(machine_id_));
    // The hardware id is copied here because the query takes the original by move just below;
    // swapping the two would leave the subject with a moved-from string.
    AnswerSubject subject{std::string(license_key), hardware_id};
    QueryList query{{"license_key", std::string(license_key)},
                    {"product", std::string(product)},
                    {"hardware_id", std::move(hardware_id)}};
    DORV_TRY(response, request(HttpMethod::Get, "check_license", std::move(query), {}, cache, std::move(subject)));
    return answer_document(response, api_.clock());
}

Result<LicenseDocument> LicenseSpringClient::activate_license(std::string_view license_key, std::string_view product) {
    DORV_TRY(facts, gather_activation_facts(machine_id_));
    // Copied, not moved: the activation body built in the next call still reads facts.
    AnswerSubject subject{std::string(license_key), facts.hardware_id};
    DORV_TRY(response, request(HttpMethod::Post, "activate_license", {}, activation_body(license_key, product, facts),
                               CacheUse::Bypass, std::move(subject)));
    // The service has activated this machine: answers cached before that are out of date.
    DORV_CHECK(api_.clear_cache());
    // Read only after the cache is cleared, so an activation whose document cannot be read still
    // leaves no outdated answers behind.
    DORV_TRY(answered, answer_document(response, api_.clock()));
    return std::move(answered.document);
}

Status LicenseSpringClient::deactivate_license(std::string_view license_key, std::string_view product) {
    DORV_TRY(hardware_id, machine_fingerprint(machine_id_));
    DORV_TRY(response, request(HttpMethod::Post, "deactivate_license", {},
                               deactivation_body(license_key, product, hardware_id), CacheUse::Bypass));
    (void)response;
    // Reached only when the service accepted the deactivation; a refused or failed request returns
    // earlier and keeps the stored answers.
    return api_.clear_cache();
}

Status LicenseSpringClient::release_floating(std::string_view license_key, std::string_view product) {
    DORV_TRY(hardware_id, machine_fingerprint(machine_id_));
    // Takes the same body as a deactivation. The answer's content is not read: getting past this
    // line is the whole result.
    DORV_TRY(response, request(HttpMethod::Post, "floating/release", {},
                               deactivation_body(license_key, product, hardware_id), CacheUse::Bypass));
    (void)response;
    return {};
}

Result<UsageCount> LicenseSpringClient::add_consumption(std::string_view license_key, std::string_view product,
                                                        std::int64_t amount,
                                                        const std::optional<std::string>& feature) {
    DORV_TRY(hardware_id, machine_fingerprint(machine_id_));
    // The optional feature decides twice, here for the endpoint and in consumption_body for the
    // extra member, so both must be given the same value.
    DORV_TRY(response,
             request(HttpMethod::Post, feature ? "add_feature_consumption" : "add_consumption", {},
                     consumption_body(license_key, product, hardware_id, amount, feature), CacheUse::Counted));
    return read_consumption(response.body);
}

// Tries the cache-backed check first, asks the service again when a stored floating slot has run
// out, and activates only if the outcome is the service's refusal that the licence is not active.
Result<AnsweredDocument> LicenseSpringClient::check_or_activate(std::string_view license_key,
                                                                std::string_view product) {
    auto check = checked(license_key, product, CacheUse::Allowed);
    // A stored answer holds no floating slot past its time: the check that takes
    // the slot again goes to the service, and only its silence leaves the stored one.
    if (check && !check->fresh) {
        // The end is the document's date plus the slot time, or a later borrow end. A document
        // dated 12:00 with a 10 minute timeout is asked again from 12:10 on; one that is not
        // floating or has no date has no end.
        const auto seat_end = floating_seat_end(check->document);
        if (seat_end && *seat_end <= api_.now()) {
            auto again = checked(license_key, product, CacheUse::Bypass);
            // A refusal by the service replaces the stored answer just as a new document does.
            // Other failures, such as a network error, leave the stored one standing.
            if (again || is_service_verdict(again.error())) check = std::move(again);
        }
    }
    // A good document, a failure that is no verdict and a refusal with another code all end here;
    // activating could only answer the not-active refusal.
    if (check || !is_service_verdict(check.error()) || check.error().code() != license_not_active_code) {
        return check;
    }
    auto activated = activate_license(license_key, product);
    // Without an answer to the activation, the check's refusal is the service's
    // latest word: nothing older may speak for the licence.
    if (!activated && !is_service_verdict(activated.error())) return check;
    // Here the service itself refused the activation, and that newer verdict replaces the check's
    // not-active one.
    if (!activated) return fail(std::move(activated.error()));
    // An activation always goes to the network.
    return AnsweredDocument{std::move(*activated), true};
}

}  // namespace dorv::licensespring

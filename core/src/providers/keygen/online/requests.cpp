// The requests of the Keygen client, and the validation that adds the
// fingerprint when the service asks for it.
#include <sodium.h>

#include <fmt/format.h>

#include <cstdint>

#include <nlohmann/json.hpp>

#include "dorv/providers/keygen/api.hpp"
#include "providers/keygen/online/exchange.hpp"
#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen {
namespace {

using Body = nlohmann::ordered_json;

// validate_key keeps an answer with this code in the cache, and validate sends its second request
// on seeing it, so both must compare against the same text.
constexpr std::string_view scope_required_code = "FINGERPRINT_SCOPE_REQUIRED";

// Compact JSON; text that is not UTF-8 is replaced rather than refused.
std::string compact_body(const Body& body) { return body.dump(-1, ' ', false, Body::error_handler_t::replace); }

// An absent value is sent as an explicit JSON null, so the member is still present in the body.
template <typename T>
Body or_null(const std::optional<T>& value) {
    return value ? Body(*value) : Body(nullptr);
}

// A validation's nonce: random, below 2^53 so that every JSON reader holds it exactly.
std::uint64_t validation_nonce() {
    // sodium_init picks the random source once; randombytes_buf would otherwise do it itself.
    [[maybe_unused]] static const bool sodium_ready = sodium_init() >= 0;
    std::uint64_t bits = 0;
    randombytes_buf(&bits, sizeof bits);
    return bits & ((std::uint64_t{1} << 53) - 1);
}

// Only the identifier is encoded. The action is appended as it stands, so it must bring its own
// leading slash: "abc" with "/actions/ping" gives "/machines/abc/actions/ping". A refused
// identifier returns its error before anything is sent.
Result<std::string> machine_path(std::string_view machine, std::string_view action = {}) {
    DORV_TRY(segment, detail::path_segment(machine));
    return fmt::format("/machines/{}{}", segment, action);
}

Result<std::string> license_path(std::string_view license_id, std::string_view rest) {
    DORV_TRY(segment, detail::path_segment(license_id));
    return fmt::format("/licenses/{}{}", segment, rest);
}

// A request made on behalf of the licence, sent past the cache; callers add the rest.
detail::KeygenRequest authorised(HttpMethod method, std::string path, const LicenseAuth& license) {
    detail::KeygenRequest request;
    request.method = method;
    request.path = std::move(path);
    // The request keeps a pointer, not a copy, so the licence must outlive the exchange.
    request.license = &license;
    return request;
}

// The licence of "data" has the ID.
bool names_license(const Json& document, const std::string& license_id) {
    if (!document.is_object()) return false;
    const auto data = document.find("data");
    if (data == document.end() || !data->is_object()) return false;
    const auto type = data->find("type");
    const auto id = data->find("id");
    return type != data->end() && id != data->end() && *type == "licenses" && id->is_string() && *id == license_id;
}

// "uses" and "maxUses" of the licence document an increment answers with.
Result<UsageCount> read_usage(std::string_view body) {
    const Json document = Json::parse(body, nullptr, false);
    const Json* attributes = nullptr;
    if (document.is_object() && document.contains("data") && document["data"].is_object()) {
        const auto found = document["data"].find("attributes");
        if (found != document["data"].end() && found->is_object()) attributes = &*found;
    }
    if (attributes == nullptr) return fail(CoreError::json("the usage answer has no license attributes"));
    const auto uses = attributes->find("uses");
    if (uses == attributes->end() || !uses->is_number_integer()) {
        return fail(CoreError::json("the usage answer has no integer \"uses\""));
    }
    UsageCount count{uses->get<std::int64_t>(), std::nullopt};
    const auto max_uses = attributes->find("maxUses");
    if (max_uses != attributes->end() && !max_uses->is_null()) {
        if (!max_uses->is_number_integer())
            return fail(CoreError::json("the usage answer's \"maxUses\" is no integer"));
        count.max_uses = max_uses->get<std::int64_t>();
    }
    return count;
}

}  // namespace

// The metadata goes along with the key because authorization_value looks there for a token.
LicenseAuth license_auth(const LicenseData& license) {
    return LicenseAuth{license.key(), license.attributes().metadata};
}

// A string token in the metadata wins over the key: {"token": "abc"} gives "Bearer abc". With no
// token, a token of another type, or metadata that is not an object, the value is "License "
// followed by the key.
std::string authorization_value(const LicenseAuth& license) {
    if (license.metadata.is_object()) {
        auto token = license.metadata.find("token");
        if (token != license.metadata.end() && token->is_string()) {
            return fmt::format("Bearer {}", token->get_ref<const std::string&>());
        }
    }
    return fmt::format("License {}", license.key);
}

FingerprintScope fingerprint_scope_for(const Json& metadata) {
    if (metadata.is_object()) {
        auto required = metadata.find("requireFingerprintScope");
        // Only a JSON true counts; the text "true" or the number 1 leaves the scope at
        // WhenRequired. The type is tested first because get<bool>() throws on a value of another
        // type.
        if (required != metadata.end() && required->is_boolean() && required->get<bool>()) {
            return FingerprintScope::Always;
        }
    }
    return FingerprintScope::WhenRequired;
}

bool has_code(const CoreError& error, std::initializer_list<std::string_view> codes) {
    if (error.kind() != ErrorKind::Service) return false;
    for (const auto& entry : error.api_errors()) {
        if (!entry.code) continue;
        for (auto code : codes) {
            if (*entry.code == code) return true;
        }
    }
    return false;
}

Result<ValidateResponse> KeygenApi::validate_key(std::string_view key, std::string_view product_id,
                                                 std::optional<std::string_view> fingerprint, CacheUse cache,
                                                 const std::vector<std::string>& entitlements) {
    Body scope = Body::object();
    scope["product"] = product_id;
    if (fingerprint) scope["fingerprint"] = *fingerprint;
    // Never an empty array: the service refuses that as a scope of its own.
    if (!entitlements.empty()) scope["entitlements"] = entitlements;
    Json sent_scope = Json::parse(compact_body(scope));
    Body body = Body::object();
    body["meta"]["key"] = key;
    body["meta"]["scope"] = std::move(scope);
    // The cache keys the validation by its body without the nonce, so that the
    // next validation finds the entry; an entry is not held to the new nonce.
    const std::string body_without_nonce = compact_body(body);
    const std::uint64_t nonce = validation_nonce();
    body["meta"]["nonce"] = nonce;

    detail::KeygenRequest request;
    request.method = HttpMethod::Post;
    request.path = "/licenses/actions/validate-key";
    request.body = compact_body(body);
    request.body_in_cache_key = body_without_nonce;
    request.fresh_answer_names = detail::validation_echo(nonce, std::move(sent_scope));
    request.cache = cache;
    request.names_what_was_asked =
        detail::validation_of(std::string(key), std::string(product_id),
                              fingerprint ? std::optional<std::string>(*fingerprint) : std::nullopt, entitlements);
    DORV_TRY(answer, detail::exchange(*client_, *account_, request));
    DORV_TRY(response, read_validate_response(answer.body));
    // A negative answer must not be served from the cache again: the next
    // validation asks the service. Only the scope request is kept, since asking
    // again without a fingerprint would only get the same request for one.
    if (!response.meta.valid && response.meta.code != scope_required_code) {
        DORV_CHECK(client_->evict(answer));
    }
    return response;
}

Result<ValidateResponse> KeygenApi::validate(std::string_view key, std::string_view product_id,
                                             std::string_view fingerprint, FingerprintScope scope, CacheUse cache,
                                             const std::vector<std::string>& entitlements) {
    if (scope == FingerprintScope::Always) return validate_key(key, product_id, fingerprint, cache, entitlements);
    DORV_TRY(unscoped, validate_key(key, product_id, std::nullopt, cache, entitlements));
    if (unscoped.meta.code != scope_required_code) return unscoped;
    return validate_key(key, product_id, fingerprint, cache, entitlements);
}

// Registers the machine under the licence. The fingerprint and the platform are sent as they are,
// while the facts that may be unknown go out as null.
Result<Machine> KeygenApi::activate_machine(const LicenseData& license, const MachineFacts& machine) {
    Body attributes = Body::object();
    attributes["fingerprint"] = machine.fingerprint;
    attributes["platform"] = machine.platform;
    attributes["hostname"] = or_null(machine.hostname);
    attributes["cores"] = or_null(machine.cores);
    attributes["ip"] = or_null(machine.ip);
    // Indexing a missing member creates it, so this line also makes the metadata object that the
    // next one extends.
    attributes["metadata"]["country"] = or_null(machine.country);
    attributes["metadata"]["client"] = client_identifier;
    Body data = Body::object();
    data["type"] = "machines";
    data["attributes"] = std::move(attributes);
    data["relationships"]["license"]["data"]["type"] = "licenses";
    data["relationships"]["license"]["data"]["id"] = license.license_id();
    Body body = Body::object();
    body["data"] = std::move(data);

    // Kept in a named local because the request points to it until the exchange is done.
    const LicenseAuth auth = license_auth(license);
    detail::KeygenRequest request = authorised(HttpMethod::Post, "/machines", auth);
    request.body = compact_body(body);
    request.names_what_was_asked = detail::activation_of(machine.fingerprint, license.license_id());
    DORV_TRY(answer, detail::exchange(*client_, *account_, request));
    // The machine exists at the service from here on, whatever the body says:
    // cached validations that did not know it are stale.
    DORV_CHECK(client_->clear_cache());
    return read_machine_document(answer.body);
}

// The cache is cleared only after the service accepted the deletion; a refused one returns its
// error and leaves the cache alone. An error from the clearing itself is returned although the
// machine is already gone at the service.
Status KeygenApi::deactivate_machine(const LicenseAuth& license, std::string_view machine) {
    DORV_TRY(path, machine_path(machine));
    DORV_TRY(answer, detail::exchange(*client_, *account_, authorised(HttpMethod::Delete, path, license)));
    (void)answer;
    return client_->clear_cache();
}

// Returns the machine as the service describes it after the ping; renew_lease takes the id and the
// lease length from that record.
Result<Machine> KeygenApi::ping_machine(const LicenseAuth& license, std::string_view machine) {
    DORV_TRY(path, machine_path(machine, "/actions/ping"));
    detail::KeygenRequest request = authorised(HttpMethod::Post, path, license);
    request.names_what_was_asked = detail::machine_named(std::string(machine));
    DORV_TRY(answer, detail::exchange(*client_, *account_, request));
    return read_machine_document(answer.body);
}

Result<std::string> KeygenApi::check_out_machine(const LicenseAuth& license, std::string_view machine_id,
                                                 std::uint64_t ttl_seconds) {
    DORV_TRY(path, machine_path(machine_id, "/actions/check-out"));
    detail::KeygenRequest request = authorised(HttpMethod::Post, path, license);
    request.query = {{"ttl", std::to_string(ttl_seconds)}, {"include", "license,license.entitlements"}};
    request.names_what_was_asked = detail::check_out_of("machine", std::string(machine_id));
    DORV_TRY(answer, detail::exchange(*client_, *account_, request));
    return read_check_out_certificate(answer.body, "machine file");
}

Result<std::string> KeygenApi::check_out_license(const LicenseAuth& license, std::string_view license_id) {
    DORV_TRY(path, license_path(license_id, "/actions/check-out"));
    detail::KeygenRequest request = authorised(HttpMethod::Post, path, license);
    request.query = {{"include", "entitlements"}};
    request.names_what_was_asked = detail::check_out_of("license", std::string(license_id));
    DORV_TRY(answer, detail::exchange(*client_, *account_, request));
    return read_check_out_certificate(answer.body, "license file");
}

// The request keeps the cache bypass set by authorised(), so the list is asked of the service on
// each call.
Result<std::vector<Machine>> KeygenApi::list_license_machines(const LicenseAuth& license, std::string_view license_id) {
    DORV_TRY(path, license_path(license_id, "/machines"));
    detail::KeygenRequest request = authorised(HttpMethod::Get, path, license);
    request.names_what_was_asked = detail::machines_of(std::string(license_id));
    DORV_TRY(answer, detail::exchange(*client_, *account_, request));
    return read_machine_list(answer.body);
}

Result<UsageCount> KeygenApi::increment_usage(const LicenseAuth& license, std::string_view license_id,
                                              std::int64_t amount) {
    DORV_TRY(path, license_path(license_id, "/actions/increment-usage"));
    Body body = Body::object();
    body["meta"]["increment"] = amount;
    detail::KeygenRequest request = authorised(HttpMethod::Post, path, license);
    request.body = compact_body(body);
    request.cache = CacheUse::Counted;
    request.names_what_was_asked = [id = std::string(license_id)](const Json& document) {
        return names_license(document, id);
    };
    DORV_TRY(answer, detail::exchange(*client_, *account_, request));
    return read_usage(answer.body);
}

Result<MeResponse> KeygenApi::me(const LicenseAuth& license, CacheUse cache) {
    detail::KeygenRequest request = authorised(HttpMethod::Get, "/me", license);
    request.cache = cache;
    request.names_what_was_asked = detail::bearer_with_key(license.key);
    DORV_TRY(answer, detail::exchange(*client_, *account_, request));
    return read_me_response(answer.body);
}

}  // namespace dorv::keygen

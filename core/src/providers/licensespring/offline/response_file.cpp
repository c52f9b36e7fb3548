// Reading LicenseSpring's offline activation responses.
#include <array>

#include "dorv/base/base64.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/base/signature_check.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/providers/licensespring/offline.hpp"

namespace dorv::licensespring {
namespace {

// The older signature member: the response's v2 signature does not cover it.
constexpr std::array<std::string_view, 1> older_signature{"license_signature"};

std::optional<std::string> request_id_of(std::string_view document_text) {
    auto json = parse_json_document(document_text);
    if (!json || !json->is_object()) return std::nullopt;
    auto found = json->find("request_id");
    if (found == json->end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

Status verify_response(std::string_view document_text, const LicenseDocument& document) {
    const std::string_view short_code = document.product_details.short_code;
    auto account = lookup_licensespring_account(short_code);
    const std::string_view vendor = account ? (*account)->name : short_code;
    auto split = split_signed_document(document_text, older_signature);
    if (!split) return fail(signature_refused_error(vendor));
    auto signature = base64_decode(split->signature, Base64Alphabet::Standard);
    if (!signature) return fail(signature_refused_error(vendor));
    return check_signature(SignatureScheme::RsaPkcs1Sha256, licensespring_public_keys(), split->signed_text, *signature,
                           vendor, "RSA");
}

}  // namespace

bool names_a_request(std::string_view document_text) {
    auto json = parse_json_document(document_text);
    return json && json->is_object() && json->contains("request_id");
}

CoreError unanswered_response() {
    return CoreError::refused("this activation response answers no request made on this machine");
}

Result<ActivationResponse> read_activation_response(std::string_view base64_text) {
    DORV_TRY(response, read_activation_response_unchecked(base64_text));
    auto bytes = base64_decode(response.base64_text, Base64Alphabet::Standard);
    if (!bytes) return fail(CoreError::decode(bytes.error()));
    DORV_CHECK(verify_response(*bytes, response.document));
    return response;
}

Result<ActivationResponse> read_activation_response_unchecked(std::string_view base64_text) {
    std::string unwrapped = remove_unicode_whitespace(base64_text);
    auto bytes = base64_decode(unwrapped, Base64Alphabet::Standard);
    if (!bytes) return fail(CoreError::decode(bytes.error()));
    if (!is_valid_utf8(*bytes)) return fail(CoreError::format("the activation response is not valid UTF-8"));
    auto request_id = request_id_of(*bytes);
    if (!request_id) return fail(CoreError::format("not an offline activation response"));
    DORV_TRY(document, read_license_document(*bytes));
    return ActivationResponse{std::move(document), std::move(*request_id), std::move(unwrapped)};
}

}  // namespace dorv::licensespring

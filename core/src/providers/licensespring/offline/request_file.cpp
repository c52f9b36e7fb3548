// Writing LicenseSpring's offline request files.
#include <fmt/format.h>
#include <sodium.h>

#include <array>
#include <cstdint>

#include "dorv/base/base64.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/providers/licensespring/client.hpp"
#include "dorv/providers/licensespring/offline.hpp"
#include "signing/signing_parts.hpp"

namespace dorv::licensespring {
namespace {

void append_escape(std::string& out, char32_t unit) { out += fmt::format("\\u{:04x}", static_cast<unsigned>(unit)); }

std::string json_or_null(const std::optional<std::string>& text, const std::string& written) {
    return text ? written : std::string("null");
}

Result<std::string> keyed_mac(std::string_view shared_key, std::string_view message) {
    DORV_TRY(mac, signing::hmac_sha256(shared_key, message));
    return base64_encode(mac, Base64Alphabet::Standard);
}

}  // namespace

Result<std::string> python_json_string(std::string_view text) {
    if (!is_valid_utf8(text)) return fail(CoreError::format("request text is not valid UTF-8"));
    std::string out = "\"";
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char32_t c = next_code_point(text, pos);
        switch (c) {
            case U'"':
                out += "\\\"";
                break;
            case U'\\':
                out += "\\\\";
                break;
            case U'\n':
                out += "\\n";
                break;
            case U'\r':
                out += "\\r";
                break;
            case U'\t':
                out += "\\t";
                break;
            case U'\b':
                out += "\\b";
                break;
            case U'\f':
                out += "\\f";
                break;
            default:
                if (c >= 0x20 && c <= 0x7e) {
                    out += static_cast<char>(c);
                } else if (c > 0xFFFF) {
                    const char32_t v = c - 0x10000;
                    append_escape(out, 0xD800 + (v >> 10));
                    append_escape(out, 0xDC00 + (v & 0x3FF));
                } else {
                    append_escape(out, c);
                }
        }
    }
    out += '"';
    return out;
}

Result<std::string> offline_request_file(const LicenseSpringAccount& account, const OfflineRequest& request) {
    const std::string s1_text = fmt::format("licenseSpring\ndate: {}\n{}\n{}\n{}", request.date_text,
                                            request.license_key, request.hardware_id, account.api_key);
    DORV_TRY(s1, keyed_mac(account.shared_key, s1_text));

    // Members in the order the portal reads them; Python's separators.
    std::string inner = "{";
    bool first = true;
    const auto member = [&](std::string_view name, std::string value) {
        if (!first) inner += ", ";
        first = false;
        inner += fmt::format("\"{}\": {}", name, value);
    };
    const auto text_of = [](std::string_view text) { return python_json_string(text); };
    DORV_TRY(kind, text_of(request.request));
    DORV_TRY(product, text_of(request.product));
    DORV_TRY(hardware_id, text_of(request.hardware_id));
    DORV_TRY(license_key, text_of(request.license_key));
    DORV_TRY(os_ver, text_of(request.os_ver));
    DORV_TRY(hostname, text_of(request.hostname.value_or("")));
    DORV_TRY(sdk_ver, text_of(sdk_version_text()));
    DORV_TRY(date, text_of(request.date_text));
    DORV_TRY(request_id, text_of(request.request_id));
    DORV_TRY(signature, text_of(s1));
    DORV_TRY(api_key, text_of(account.api_key));
    member("request", std::move(kind));
    member("product", std::move(product));
    member("hardware_id", std::move(hardware_id));
    member("license_key", std::move(license_key));
    member("os_ver", std::move(os_ver));
    member("hostname", json_or_null(request.hostname, hostname));
    member("ip", "null");
    member("mac_address", "null");
    member("is_vm", "false");
    member("vm_info", "null");
    member("sdk_ver", std::move(sdk_ver));
    member("date", std::move(date));
    member("request_id", std::move(request_id));
    member("schema_version", "2");
    member("signature", std::move(signature));
    member("api_key", std::move(api_key));
    inner += "}";

    DORV_TRY(s2, keyed_mac(account.shared_key, inner));
    DORV_TRY(s2_text, text_of(s2));
    const std::string envelope = fmt::format("{{\"request\": {}, \"signature\": {}}}", inner, s2_text);
    return base64_encode(envelope, Base64Alphabet::Standard);
}

std::string random_request_id() {
    // sodium_init makes the generator ready; a static makes it once.
    static const bool sodium_ready = sodium_init() >= 0;
    (void)sodium_ready;
    std::array<std::uint8_t, 16> bytes{};
    randombytes_buf(bytes.data(), bytes.size());
    bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    std::string id;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
        id += fmt::format("{:02x}", bytes[i]);
    }
    return id;
}

}  // namespace dorv::licensespring

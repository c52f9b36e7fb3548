// Refresh files: the service's signed licence document, exported for a user as
// standard Base64 of its UTF-8 JSON text.
#include <fmt/format.h>

#include <cstdint>
#include <optional>
#include <string>

#include "dorv/base/base64.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/base/signature_check.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/providers/licensespring/document.hpp"
#include "dorv/providers/licensespring/offline.hpp"

namespace dorv::licensespring {
namespace {

// Where UTF-8 decoding first fails, described the way decoders commonly do:
// "invalid utf-8 sequence of 1 bytes from index 3" or "incomplete utf-8 byte
// sequence from index 5". None for well-formed text.
std::optional<std::string> utf8_error(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[i]); };
    std::size_t i = 0;
    while (i < text.size()) {
        const std::uint8_t lead = byte(i);
        std::size_t width = 0;
        std::uint8_t low = 0x80, high = 0xBF;  // range of the first continuation byte
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            width = 2;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            width = 3;
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;  // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            width = 4;
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
        }
        // Count the continuation bytes that fit before the sequence breaks.
        std::size_t good = 1;
        while (good < width && i + good < text.size()) {
            const std::uint8_t next = byte(i + good);
            const bool fits = good == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
            if (!fits) break;
            ++good;
        }
        if (good == width) {
            i += width;
            continue;
        }
        if (i + good == text.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
        return fmt::format("invalid utf-8 sequence of {} bytes from index {}", good, i);
    }
    return std::nullopt;
}

}  // namespace

Result<LicenseDocument> read_refresh_file(std::string_view base64_text) {
    auto bytes = base64_decode(trim_unicode_whitespace(base64_text), Base64Alphabet::Standard);
    if (!bytes) return fail(CoreError::decode(bytes.error()));
    if (auto problem = utf8_error(*bytes)) {
        return fail(CoreError::plain(ErrorKind::Format, fmt::format("Refresh file is not valid UTF-8: {}", *problem)));
    }
    // A response answers one request and is installed once through its own path.
    if (names_a_request(*bytes)) {
        return fail(CoreError::refused("an offline activation response is not a refresh file; install it"));
    }
    return read_license_document(*bytes);
}

Status verify_refresh_file(std::string_view base64_text, const LicenseDocument& document) {
    const std::string_view short_code = document.product_details.short_code;
    auto account = lookup_licensespring_account(short_code);
    const std::string_view vendor = account ? (*account)->name : short_code;
    auto bytes = base64_decode(trim_unicode_whitespace(base64_text), Base64Alphabet::Standard);
    if (!bytes) return fail(CoreError::decode(bytes.error()));
    auto split = split_signed_document(*bytes);
    if (!split) return fail(signature_refused_error(vendor));
    auto signature = base64_decode(split->signature, Base64Alphabet::Standard);
    if (!signature) return fail(signature_refused_error(vendor));
    return check_signature(SignatureScheme::RsaPkcs1Sha256, licensespring_public_keys(), split->signed_text, *signature,
                           vendor, "RSA");
}

}  // namespace dorv::licensespring

// Recognising what a user gave for a LicenseSpring licence.
#include <string>

#include "dorv/base/base64.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/providers/licensespring/input.hpp"

namespace dorv::licensespring {
namespace {

// The member every refresh file carries, quotes included, so that a mere
// mention of the word in other text does not count.
constexpr std::string_view refresh_file_marker = "\"license_signature_v2\"";

bool looks_like_refresh_json(std::string_view text) {
    return text.starts_with('{') && text.find(refresh_file_marker) != std::string_view::npos;
}

CoreError not_licensespring_input() {
    return CoreError::format("Expected a LicenseSpring license key (XXXX-XXXX-XXXX-XXXX) or refresh file");
}

Result<LicenseSpringInput> refresh_file_input(std::string base64_text) {
    DORV_TRY(document, read_refresh_file(base64_text));
    DORV_CHECK(verify_refresh_file(base64_text, document));
    return LicenseSpringInput{RefreshFile{std::move(document), std::move(base64_text)}};
}

}  // namespace

bool has_bare_key_shape(std::string_view text) {
    if (text.size() != 19) return false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (i % 5 == 4) {
            if (c != '-') return false;
        } else if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) {
            return false;
        }
    }
    return true;
}

Result<LicenseSpringInput> LicenseSpringInput::parse(std::string_view text) {
    const std::string_view trimmed = trim_unicode_whitespace(text);
    if (has_bare_key_shape(trimmed)) return LicenseSpringInput{BareKey{std::string(trimmed)}};
    if (looks_like_refresh_json(trimmed)) {
        return refresh_file_input(base64_encode(trimmed, Base64Alphabet::Standard));
    }
    // Recognition only needs the bytes to hold the ASCII marker, which replacing
    // invalid UTF-8 sequences can neither create nor destroy.
    if (auto decoded = base64_decode(trimmed, Base64Alphabet::Standard); decoded && looks_like_refresh_json(*decoded)) {
        return refresh_file_input(std::string(trimmed));
    }
    return fail(not_licensespring_input());
}

}  // namespace dorv::licensespring

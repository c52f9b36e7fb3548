// Recognising what a user gave for a LicenseSpring licence.
#include <string>

#include "dorv/base/base64.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/providers/licensespring/input.hpp"

namespace dorv::licensespring {
namespace {

// Looks for a member named "license_signature_v2", names compared decoded (so
// "license\u005fsignature_v2" counts), in a document that is an object; a
// mere mention of the word in other text does not count. The reading stops at
// the member: what follows it, well-formed or not, is the refresh file reader's
// to judge.
class SignatureMemberSearch : public JsonEvents {
public:
    [[nodiscard]] bool found() const { return found_; }

    bool null() override { return inside(); }
    bool boolean(bool) override { return inside(); }
    bool number_integer(number_integer_t) override { return inside(); }
    bool number_unsigned(number_unsigned_t) override { return inside(); }
    bool number_float(number_float_t, const string_t&) override { return inside(); }
    bool string(string_t&) override { return inside(); }
    bool binary(binary_t&) override { return inside(); }
    bool start_object(std::size_t) override { return ++depth_, true; }
    bool start_array(std::size_t) override { return inside() && (++depth_, true); }
    bool end_object() override { return --depth_, true; }
    bool end_array() override { return --depth_, true; }
    bool key(string_t& name) override {
        found_ = name == signature_member;
        return !found_;
    }

private:
    [[nodiscard]] bool inside() const { return depth_ > 0; }

    std::size_t depth_ = 0;
    bool found_ = false;
};

bool looks_like_refresh_json(std::string_view text) {
    if (!text.starts_with('{')) return false;
    SignatureMemberSearch search;
    static_cast<void>(read_json_events(text, search));
    return search.found();
}

CoreError not_licensespring_input() {
    return CoreError::format("Expected a LicenseSpring license key (XXXX-XXXX-XXXX-XXXX) or refresh file");
}

Result<LicenseSpringInput> refresh_file_input(std::string base64_text) {
    DORV_TRY(document, read_refresh_file(base64_text));
    DORV_CHECK(verify_refresh_file(base64_text, document));
    return LicenseSpringInput{RefreshFile{std::move(document), std::move(base64_text)}};
}

Result<LicenseSpringInput> response_input(std::string_view base64_text) {
    DORV_TRY(response, read_activation_response(base64_text));
    return LicenseSpringInput{std::move(response)};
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
        if (names_a_request(trimmed)) return response_input(base64_encode(trimmed, Base64Alphabet::Standard));
        return refresh_file_input(base64_encode(trimmed, Base64Alphabet::Standard));
    }
    // Base64 is often wrapped into lines (at 64 or 76 columns); it is read, and
    // stored, as one.
    std::string unwrapped = remove_unicode_whitespace(trimmed);
    if (auto decoded = base64_decode(unwrapped, Base64Alphabet::Standard);
        decoded && looks_like_refresh_json(*decoded)) {
        if (names_a_request(*decoded)) return response_input(unwrapped);
        return refresh_file_input(std::move(unwrapped));
    }
    return fail(not_licensespring_input());
}

}  // namespace dorv::licensespring

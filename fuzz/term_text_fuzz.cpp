// What comes from a terminal or from licence text: the key decoder, and the
// UTF-8 helpers, whose output is always well-formed and cleaned only once.
#include <cstdlib>

#include "dorv/base/unicode.hpp"
#include "dorv/term/keys.hpp"
#include "fuzz_input.hpp"

namespace {

void decode_all_keys(std::string_view bytes) {
    while (!bytes.empty()) {
        auto decoded = dorv::term::decode_key(bytes, true);
        if (!decoded || decoded->length == 0 || decoded->length > bytes.size()) std::abort();
        bytes.remove_prefix(decoded->length);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = dorv::fuzz::as_text(data, size);
    decode_all_keys(text);
    (void)dorv::term::decode_key(text, false);

    std::string repaired = dorv::repair_utf8(text);
    if (!dorv::is_valid_utf8(repaired)) std::abort();
    if (dorv::is_valid_utf8(text) && repaired != text) std::abort();
    std::string stripped = dorv::strip_control_characters(text);
    if (dorv::strip_control_characters(stripped) != stripped) std::abort();
    std::string spaceless = dorv::remove_unicode_whitespace(text);
    if (dorv::remove_unicode_whitespace(spaceless) != spaceless) std::abort();
    (void)dorv::trim_unicode_whitespace(text);
    (void)dorv::capitalize_first(text);
    (void)dorv::normalize_product_name(text);
    return 0;
}

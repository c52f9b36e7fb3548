// Unicode helpers over UTF-8 text.
#pragma once

#include <string>
#include <string_view>

namespace dorv {

// Keeps only Unicode letters and digits, each replaced by its full lower-case
// mapping (which may be several characters): "Demo Studio!" -> "demostudio".
[[nodiscard]] std::string normalize_product_name(std::string_view name);

// Removes Unicode white space (White_Space property) from both ends.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// Removes every Unicode white-space character (White_Space property), wherever
// it stands: "AB C\r\n D" -> "ABCD". Ill-formed UTF-8 is repaired first, so a
// removal never joins stray bytes into a new character.
[[nodiscard]] std::string remove_unicode_whitespace(std::string_view text);

// Upper-cases the first character with its full mapping ("ß..." -> "SS...").
[[nodiscard]] std::string capitalize_first(std::string_view text);

// Removes C0 controls other than tab, DEL and C1 controls, so text from licence
// data or service answers cannot drive a terminal. Ill-formed UTF-8 is repaired
// first: a stray byte such as 0x9B, a one-byte CSI to a terminal that is not in
// UTF-8 mode, never reaches the output, and the result is clean for good
// (cleaning it again changes nothing).
[[nodiscard]] std::string strip_control_characters(std::string_view text);

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one for each
// maximal ill-formed subpart, as UTF-8 decoders do ("a\xE2\x82b" -> "a\uFFFDb").
[[nodiscard]] std::string repair_utf8(std::string_view text);

}  // namespace dorv

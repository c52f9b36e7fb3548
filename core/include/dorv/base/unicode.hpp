// Unicode helpers over UTF-8 text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorv {

// Keeps only Unicode letters and digits, each replaced by its full lower-case
// mapping (which may be several characters): "Demo Studio!" -> "demostudio".
[[nodiscard]] std::string normalize_product_name(std::string_view name);

// Removes Unicode white space (White_Space property) from both ends.
[[nodiscard]] std::string_view trim_unicode_whitespace(std::string_view text);

// Text a user hands over (typed, pasted, saved to a file or put in an
// environment variable): without the UTF-8 byte-order mark that Windows editors
// put first, then trimmed as trim_unicode_whitespace trims.
[[nodiscard]] std::string_view trim_user_text(std::string_view text);

// Removes every Unicode white-space character (White_Space property), wherever
// it stands: "AB C\r\n D" -> "ABCD". Ill-formed UTF-8 is repaired first, so a
// removal never joins stray bytes into a new character.
[[nodiscard]] std::string remove_unicode_whitespace(std::string_view text);

// Upper-cases the first character with its full mapping ("ß..." -> "SS...").
[[nodiscard]] std::string capitalize_first(std::string_view text);

// C0 controls other than tab, DEL and C1 controls: the characters that can move
// the cursor, recolour or retitle a terminal. Tab is kept: it only advances the
// cursor, and callers that do not want it remove it as white space.
[[nodiscard]] constexpr bool is_control_character(char32_t c) {
    return (c < 0x20 && c != '\t') || c == 0x7f || (c >= 0x80 && c <= 0x9f);
}

// Removes the control characters above, so text from licence data or service
// answers cannot drive a terminal. Ill-formed UTF-8 is repaired
// first: a stray byte such as 0x9B, a one-byte CSI to a terminal that is not in
// UTF-8 mode, never reaches the output, and the result is clean for good
// (cleaning it again changes nothing).
[[nodiscard]] std::string strip_control_characters(std::string_view text);

// True when the bytes are well-formed UTF-8.
[[nodiscard]] bool is_valid_utf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD, one for each
// maximal ill-formed subpart, as UTF-8 decoders do ("a\xE2\x82b" -> "a\uFFFDb").
[[nodiscard]] std::string repair_utf8(std::string_view text);

// Stepping through text that may be ill-formed, for line editing, key input
// and layout. Unlike repair_utf8, each byte that starts no well-formed sequence
// is a step of its own (decoded as U+FFFD): a cursor lands on every stray byte,
// and every byte typed is one key.
inline constexpr char32_t replacement_character = 0xFFFD;

// Length of the well-formed sequence starting at `pos`, or 0 when it is not one
// (including when it is cut short by the end of the text).
[[nodiscard]] std::size_t utf8_sequence_length(std::string_view text, std::size_t pos);

// Decodes the code point at `pos` and advances `pos` past it.
[[nodiscard]] char32_t next_code_point(std::string_view text, std::size_t& pos);

// Offset of the code point boundary before `pos` (0 stays 0).
[[nodiscard]] std::size_t previous_boundary(std::string_view text, std::size_t pos);

// Offset of the code point boundary after `pos` (the end stays the end).
[[nodiscard]] std::size_t next_boundary(std::string_view text, std::size_t pos);

[[nodiscard]] std::size_t code_point_count(std::string_view text);

}  // namespace dorv

/*
 * Cleans, trims, re-cases and measures UTF-8 text that may be malformed. Whole-text functions
 * decode with ICU's macros, mostly through for_each_code_point, where a negative code point marks
 * malformed bytes. The functions that take a position rest on utf8_sequence_length instead, which
 * answers 0 for such bytes and lets its callers move on by one. Trimming returns views into the
 * caller's text, which must outlive them; the other text functions build new strings.
 */
#include "dorv/base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

#include "dorv/base/ascii.hpp"

namespace dorv {
namespace {

void append_utf8(std::string& out, UChar32 c) {
    char buf[U8_MAX_LENGTH];
    int32_t len = 0;
    UBool error = false;
    U8_APPEND(buf, len, U8_MAX_LENGTH, c, error);
    if (!error) out.append(buf, static_cast<std::size_t>(len));
}

// Applies a full case mapping (u_strToLower / u_strToUpper) to one code point.
template <typename Mapper>
void append_full_mapping(std::string& out, UChar32 c, Mapper mapper) {
    UChar source[2];
    int32_t source_len = 0;
    // Writes without checking, so `c` must be a real code point; callers filter out negative ones
    // first. Code points above U+FFFF take both units of `source`.
    U16_APPEND_UNSAFE(source, source_len, c);
    // One character can map to several, as "ß" does to "SS", hence the room for more than a
    // surrogate pair.
    UChar mapped[16];
    UErrorCode status = U_ZERO_ERROR;
    int32_t mapped_len = mapper(mapped, 16, source, source_len, "", &status);
    // If the mapping fails, the character is kept as it was rather than lost.
    if (U_FAILURE(status)) {
        append_utf8(out, c);
        return;
    }
    for (int32_t i = 0; i < mapped_len;) {
        UChar32 m;
        // Joins surrogate pairs again, so that append_utf8 gets whole code points.
        U16_NEXT(mapped, i, mapped_len, m);
        append_utf8(out, m);
    }
}

template <typename Fn>
void for_each_code_point(std::string_view text, Fn fn) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t length = static_cast<int32_t>(text.size());
    for (int32_t i = 0; i < length;) {
        int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        // `fn` gets the original bytes beside the code point, so malformed input can be copied or
        // replaced by the callback's own rule.
        fn(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

}  // namespace

// Leaves only letters and numbers in lower case, so "Foo-Bar 2" and "foobar2" give the same name.
// Malformed bytes are dropped, and the result can be empty.
std::string normalize_product_name(std::string_view name) {
    std::string out;
    for_each_code_point(name, [&](UChar32 c, std::string_view) {
        // ASCII keeps its letters and digits, lower-cased, and nothing else;
        // ICU answers the same, at many times the cost.
        if (c >= 0 && c < 0x80) {
            const char lower = ascii_lower(static_cast<char>(c));
            if ((lower >= 'a' && lower <= 'z') || (lower >= '0' && lower <= '9')) out.push_back(lower);
            return;
        }
        // The number categories go beyond decimal digits: a superscript two, for instance, is
        // neither a letter nor a digit to the other tests, but is kept.
        if (c >= 0 && (u_isalpha(c) || u_isdigit(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                       u_charType(c) == U_DECIMAL_DIGIT_NUMBER || u_charType(c) == U_LETTER_NUMBER ||
                       u_charType(c) == U_OTHER_NUMBER)) {
            append_full_mapping(out, c,
                                [](UChar* d, int32_t dc, const UChar* s, int32_t sl, const char* loc, UErrorCode* st) {
                                    return u_strToLower(d, dc, s, sl, loc, st);
                                });
        }
    });
    return out;
}

std::string_view trim_unicode_whitespace(std::string_view text) {
    const auto* s = reinterpret_cast<const uint8_t*>(text.data());
    int32_t begin = 0;
    int32_t end = static_cast<int32_t>(text.size());
    while (begin < end) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, end, c);
        // Malformed bytes are not white space: trimming stops at them and leaves them in place.
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        // Bounded by `begin`, so the backward walk cannot enter what the first loop removed. Text
        // of white space alone has already ended with begin == end.
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string_view trim_user_text(std::string_view text) {
    constexpr std::string_view byte_order_mark = "\xEF\xBB\xBF";
    // The mark must go first: it does not count as white space, so it would stop the trim and
    // shield any blanks behind it.
    if (text.starts_with(byte_order_mark)) text.remove_prefix(byte_order_mark.size());
    return trim_unicode_whitespace(text);
}

std::string remove_unicode_whitespace(std::string_view text) {
    // The raw pieces handed to the callback point into this copy, which therefore has to live
    // until the walk is over.
    const std::string repaired = repair_utf8(text);
    std::string out;
    out.reserve(repaired.size());
    for_each_code_point(repaired, [&](UChar32 c, std::string_view raw) {
        if (c < 0 || !u_isUWhiteSpace(c)) out += raw;
    });
    return out;
}

std::string capitalize_first(std::string_view text) {
    std::string out;
    bool first = true;
    for_each_code_point(text, [&](UChar32 c, std::string_view raw) {
        if (first && c >= 0) {
            append_full_mapping(out, c,
                                [](UChar* d, int32_t dc, const UChar* s, int32_t sl, const char* loc, UErrorCode* st) {
                                    return u_strToUpper(d, dc, s, sl, loc, st);
                                });
        } else {
            out += raw;
        }
        // Cleared after malformed bytes too: they are copied as they stand, and the character
        // after them is not capitalised.
        first = false;
    });
    return out;
}

std::string strip_control_characters(std::string_view text) {
    // Repairing first means the predicate below never sees a negative code point, which the cast
    // would turn into a huge value.
    const std::string repaired = repair_utf8(text);
    std::string out;
    out.reserve(repaired.size());
    for_each_code_point(repaired, [&](UChar32 c, std::string_view raw) {
        if (!is_control_character(static_cast<char32_t>(c))) out += raw;
    });
    return out;
}

bool is_valid_utf8(std::string_view text) {
    bool valid = true;
    for_each_code_point(text, [&](UChar32 c, std::string_view) {
        if (c < 0) valid = false;
    });
    return valid;
}

std::string repair_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for_each_code_point(text, [&](UChar32 c, std::string_view raw) {
        // Each malformed sequence ICU reports becomes one replacement character; valid text passes
        // through byte for byte.
        if (c < 0) {
            out += "\uFFFD";
        } else {
            out += raw;
        }
    });
    return out;
}

// Needs pos < text.size(), as the lead byte is read unchecked. Answers 1 to 4 for a well-formed
// character and 0 for anything else, including one cut off by the end of the text.
std::size_t utf8_sequence_length(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(pos);
    std::size_t length = 0;
    // Smallest value that needs the length found. E0 9F BF decodes to 0x7FF, below the 0x800 of
    // three bytes, and is refused as overlong.
    char32_t minimum = 0;
    if (lead < 0x80) return 1;
    // C0 and C1 could only begin overlong forms, and leads above F4 only values past U+10FFFF, so
    // they fall through to 0 with stray continuation bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        minimum = 0x10000;
    } else {
        return 0;
    }
    if (pos + length > text.size()) return 0;
    // The shift leaves the lead's payload bits: 0x1F, 0x0F or 0x07 for two, three or four bytes.
    // E2 82 AC gives 2, then 130, then 8364, which is U+20AC.
    char32_t value = lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char continuation = byte(pos + i);
        if ((continuation & 0xC0) != 0x80) return 0;
        value = (value << 6) | (continuation & 0x3F);
    }
    // Overlong forms, surrogates and values past U+10FFFF are not characters.
    if (value < minimum || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) return 0;
    return length;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
    const std::size_t length = utf8_sequence_length(text, pos);
    if (length == 0) {
        // Moving on by one byte even here lets a loop over the text always reach its end.
        ++pos;
        return replacement_character;
    }
    const auto lead = static_cast<unsigned char>(text[pos]);
    // The length check has already vouched for every byte, so the bits are gathered without
    // further tests.
    char32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
    for (std::size_t i = 1; i < length; ++i) value = (value << 6) | (static_cast<unsigned char>(text[pos + i]) & 0x3F);
    pos += length;
    return value;
}

std::size_t previous_boundary(std::string_view text, std::size_t pos) {
    if (pos == 0) return 0;
    // Step back over at most three continuation bytes, then check that the
    // sequence found really ends at `pos`; otherwise the last byte stands alone.
    std::size_t start = pos - 1;
    while (start > 0 && pos - start < 4 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    // For "a" followed by a stray 0x80 and pos 2, the walk lands on "a", whose length 1 ends at 1,
    // not 2; the answer is then 1, the stray byte alone.
    if (start + utf8_sequence_length(text, start) == pos) return start;
    return pos - 1;
}

std::size_t next_boundary(std::string_view text, std::size_t pos) {
    if (pos >= text.size()) return text.size();
    const std::size_t length = utf8_sequence_length(text, pos);
    return pos + (length == 0 ? 1 : length);
}

std::size_t code_point_count(std::string_view text) {
    std::size_t count = 0;
    // Each malformed byte counts as one, in step with next_code_point.
    for (std::size_t pos = 0; pos < text.size(); pos = next_boundary(text, pos)) ++count;
    return count;
}

}  // namespace dorv

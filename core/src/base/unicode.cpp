#include "dorv/base/unicode.hpp"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf8.h>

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
    U16_APPEND_UNSAFE(source, source_len, c);
    UChar mapped[16];
    UErrorCode status = U_ZERO_ERROR;
    int32_t mapped_len = mapper(mapped, 16, source, source_len, "", &status);
    if (U_FAILURE(status)) {
        append_utf8(out, c);
        return;
    }
    for (int32_t i = 0; i < mapped_len;) {
        UChar32 m;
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
        fn(c, text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
    }
}

}  // namespace

std::string normalize_product_name(std::string_view name) {
    std::string out;
    for_each_code_point(name, [&](UChar32 c, std::string_view) {
        // ASCII keeps its letters and digits, lower-cased, and nothing else;
        // ICU answers the same, at many times the cost.
        if (c >= 0 && c < 0x80) {
            if (c >= 'A' && c <= 'Z') {
                out.push_back(static_cast<char>(c - 'A' + 'a'));
            } else if ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) {
                out.push_back(static_cast<char>(c));
            }
            return;
        }
        if (c >= 0 && (u_isalpha(c) || u_isdigit(c) || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
                       u_charType(c) == U_DECIMAL_DIGIT_NUMBER || u_charType(c) == U_LETTER_NUMBER ||
                       u_charType(c) == U_OTHER_NUMBER)) {
            append_full_mapping(out, c, [](UChar* d, int32_t dc, const UChar* s, int32_t sl, const char* loc,
                                           UErrorCode* st) { return u_strToLower(d, dc, s, sl, loc, st); });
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
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        begin = next;
    }
    while (end > begin) {
        int32_t prev = end;
        UChar32 c;
        U8_PREV(s, begin, prev, c);
        if (c < 0 || !u_isUWhiteSpace(c)) break;
        end = prev;
    }
    return text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin));
}

std::string remove_unicode_whitespace(std::string_view text) {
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
            append_full_mapping(out, c, [](UChar* d, int32_t dc, const UChar* s, int32_t sl, const char* loc,
                                           UErrorCode* st) { return u_strToUpper(d, dc, s, sl, loc, st); });
        } else {
            out += raw;
        }
        first = false;
    });
    return out;
}

std::string strip_control_characters(std::string_view text) {
    const std::string repaired = repair_utf8(text);
    std::string out;
    out.reserve(repaired.size());
    for_each_code_point(repaired, [&](UChar32 c, std::string_view raw) {
        bool control = (c >= 0 && c < 0x20 && c != '\t') || c == 0x7f || (c >= 0x80 && c <= 0x9f);
        if (!control) out += raw;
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
        if (c < 0) {
            out += "\uFFFD";
        } else {
            out += raw;
        }
    });
    return out;
}

}  // namespace dorv

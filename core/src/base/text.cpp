/*
 * Prepares text for output on a single line, either as a quoted literal with escapes or with its
 * lines joined. Both functions go through the bytes once and build a new string.
 */
#include "dorv/base/text.hpp"

#include <fmt/format.h>

namespace dorv {

std::string quoted(std::string_view text) {
    std::string out = "\"";
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // C1 controls (U+0080 to U+009F) are C2 80 to C2 9F in UTF-8; 0xC2 is
        // never a continuation byte, so the pair always stands for the character.
        if (c == 0xC2 && i + 1 < text.size()) {
            // A 0xC2 at the very end of the text has no partner and is copied below like an
            // ordinary byte.
            const auto next = static_cast<unsigned char>(text[i + 1]);
            if (next >= 0x80 && next <= 0x9F) {
                out += fmt::format("\\u{{{:x}}}", next);
                ++i;
                continue;
            }
        }
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    out += fmt::format("\\u{{{:x}}}", c);
                } else {
                    // Bytes from 0x80 up pass unchanged, which keeps other UTF-8 characters whole.
                    out += static_cast<char>(c);
                }
        }
    }
    out += '"';
    return out;
}

// "a\nb\tc" becomes "a; b c". A newline at the end also leaves a "; " behind.
std::string joined_lines(std::string_view text) {
    std::string line;
    line.reserve(text.size());
    for (char c : text) {
        if (c == '\n') {
            line += "; ";
        } else {
            line += c == '\t' ? ' ' : c;
        }
    }
    return line;
}

}  // namespace dorv

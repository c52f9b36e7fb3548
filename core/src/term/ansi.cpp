#include "dorv/term/ansi.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "dorv/base/unicode.hpp"

namespace dorv::term {

namespace ansi {
std::string cursor_up(std::size_t rows) { return rows == 0 ? std::string() : fmt::format("\x1b[{}A", rows); }
std::string cursor_right(std::size_t columns) {
    return columns == 0 ? std::string() : fmt::format("\x1b[{}C", columns);
}
}  // namespace ansi

namespace {

constexpr char escape = '\x1b';
constexpr char bell = '\x07';

// Offset just past a control string (OSC, DCS, ...) whose body starts at `pos`:
// it ends with BEL, with ST as ESC '\', or with the two-byte C1 ST (U+009C).
std::size_t skip_control_string(std::string_view text, std::size_t pos, bool bell_ends_it) {
    while (pos < text.size()) {
        const char c = text[pos];
        if (bell_ends_it && c == bell) return pos + 1;
        if (c == escape && pos + 1 < text.size() && text[pos + 1] == '\\') return pos + 2;
        if (c == '\xc2' && pos + 1 < text.size() && text[pos + 1] == '\x9c') return pos + 2;
        ++pos;
    }
    return pos;
}

// Offset just past a CSI sequence whose parameters start at `pos`: parameter
// bytes 0x30-0x3F, intermediate bytes 0x20-0x2F, then one final byte 0x40-0x7E.
// A byte outside these ranges ends the sequence early without being consumed.
std::size_t skip_csi(std::string_view text, std::size_t pos) {
    while (pos < text.size()) {
        const auto c = static_cast<unsigned char>(text[pos]);
        if (c >= 0x40 && c <= 0x7E) return pos + 1;
        if (c < 0x20 || c > 0x3F) return pos;
        ++pos;
    }
    return pos;
}

}  // namespace

std::string strip_ansi(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const char c = text[pos];
        if (c == escape) {
            if (pos + 1 >= text.size()) break;
            const char kind = text[pos + 1];
            switch (kind) {
                case '[':
                    pos = skip_csi(text, pos + 2);
                    break;
                case ']':
                    pos = skip_control_string(text, pos + 2, true);
                    break;
                case 'P':
                case 'X':
                case '^':
                case '_':
                    pos = skip_control_string(text, pos + 2, false);
                    break;
                default:
                    // A lone ESC before a control character or a non-ASCII
                    // character goes; what follows it stays.
                    if (static_cast<unsigned char>(kind) < 0x20 || static_cast<unsigned char>(kind) >= 0x7F) {
                        pos += 1;
                        break;
                    }
                    // ESC with an intermediate byte (character set selection such
                    // as ESC ( B) takes one more byte; other forms are two bytes.
                    if (kind >= 0x20 && kind <= 0x2F && pos + 2 < text.size()) {
                        pos += 3;
                    } else {
                        pos += 2;
                    }
                    break;
            }
            continue;
        }
        // The one-byte C1 introducers, as UTF-8 encodes them (U+009B CSI, U+009D OSC).
        if (c == '\xc2' && pos + 1 < text.size()) {
            if (text[pos + 1] == '\x9b') {
                pos = skip_csi(text, pos + 2);
                continue;
            }
            if (text[pos + 1] == '\x9d') {
                pos = skip_control_string(text, pos + 2, true);
                continue;
            }
        }
        out += c;
        ++pos;
    }
    return out;
}

std::size_t display_width(std::string_view text) {
    const std::string visible = strip_ansi(text);
    std::size_t width = 0;
    std::size_t pos = 0;
    while (pos < visible.size()) {
        const char32_t c = next_code_point(visible, pos);
        const auto code = static_cast<UChar32>(c);
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) continue;
        const auto category = u_charType(code);
        if (category == U_NON_SPACING_MARK || category == U_ENCLOSING_MARK || category == U_FORMAT_CHAR) continue;
        const auto east_asian = u_getIntPropertyValue(code, UCHAR_EAST_ASIAN_WIDTH);
        width += (east_asian == U_EA_WIDE || east_asian == U_EA_FULLWIDTH) ? 2 : 1;
    }
    return width;
}

}  // namespace dorv::term

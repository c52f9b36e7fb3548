#include <fmt/format.h>

#include "dorv/base/unicode.hpp"
#include "dorv/present/present.hpp"
#include "dorv/term/ansi.hpp"

namespace dorv {
namespace {

constexpr std::size_t label_width = 14;
// "│ " + label + value column + "│"
constexpr std::size_t frame_columns = 17;
constexpr char escape = '\x1b';

// Offset just past the escape sequence at `pos`: ESC "[" up to and including
// the next ASCII letter (or the end of the text); any other ESC alone.
std::size_t escape_sequence_end(std::string_view text, std::size_t pos) {
    if (pos + 1 >= text.size() || text[pos + 1] != '[') return pos + 1;
    for (std::size_t i = pos + 2; i < text.size(); ++i) {
        const char c = text[i];
        if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return i + 1;
    }
    return text.size();
}

struct Chunk {
    std::string text;
    std::size_t characters = 0;  // escape sequences not counted
};

// Cuts `value` into chunks of at most `size` characters. Escape sequences ride
// along in the chunk being filled; a new chunk starts only with a character
// that no longer fits. A value without any bytes yields no chunk.
std::vector<Chunk> chunks_of(std::string_view value, std::size_t size) {
    std::vector<Chunk> chunks;
    std::size_t pos = 0;
    while (pos < value.size()) {
        if (chunks.empty()) chunks.emplace_back();
        if (value[pos] == escape) {
            const std::size_t end = escape_sequence_end(value, pos);
            chunks.back().text.append(value.substr(pos, end - pos));
            pos = end;
            continue;
        }
        if (chunks.back().characters == size) chunks.emplace_back();
        const std::size_t end = next_boundary(value, pos);
        chunks.back().text.append(value.substr(pos, end - pos));
        chunks.back().characters += 1;
        pos = end;
    }
    return chunks;
}

std::string padded_label(std::string_view label) { return fmt::format("{:<{}}", label, label_width); }

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (std::size_t i = 0; i < times; ++i) out += piece;
    return out;
}

void append_boxed_row(std::string& out, std::string_view label, std::string_view value, std::size_t column) {
    bool first = true;
    for (const auto& chunk : chunks_of(value, column == 0 ? 1 : column)) {
        out += "│ ";
        out += padded_label(first ? label : std::string_view());
        out += chunk.text;
        if (chunk.characters < column) out.append(column - chunk.characters, ' ');
        out += "│\n";
        first = false;
    }
}

}  // namespace

std::string layout_panel(std::span<const PanelRow> rows, const PanelStyle& style) {
    std::string out;
    const auto value_of = [&](const PanelRow& row) { return style.colour ? row.value : term::strip_ansi(row.value); };
    if (!style.boxed) {
        for (const auto& row : rows) {
            out += padded_label(row.label);
            out += value_of(row);
            out += '\n';
        }
        return out;
    }
    const std::size_t rule = style.width >= 2 ? style.width - 2 : 0;
    const std::size_t column = style.width > frame_columns ? style.width - frame_columns : 0;
    out += "╭" + repeated("─", rule) + "╮\n";
    for (const auto& row : rows) append_boxed_row(out, row.label, value_of(row), column);
    out += "╰" + repeated("─", rule) + "╯\n";
    return out;
}

}  // namespace dorv

#include "dorv/term/keys.hpp"

#include <array>
#include <utility>

#include "dorv/base/unicode.hpp"

namespace dorv::term {
namespace {

DecodedKey key(KeyCode code, std::size_t length) { return DecodedKey{Key{code, {}}, length}; }

// The cursor keys by the letter that ends them, after CSI and SS3 alike.
constexpr std::array<std::pair<char, KeyCode>, 6> cursor_letters{{{'A', KeyCode::Up},
                                                                  {'B', KeyCode::Down},
                                                                  {'C', KeyCode::Right},
                                                                  {'D', KeyCode::Left},
                                                                  {'H', KeyCode::Home},
                                                                  {'F', KeyCode::End}}};

KeyCode cursor_key(char letter) {
    for (const auto& [candidate, code] : cursor_letters) {
        if (candidate == letter) return code;
    }
    return KeyCode::Unknown;
}

// The key named by a CSI sequence's final byte, or by the number of a
// "ESC [ n ~" sequence. Modifier parameters ("ESC [ 1 ; 5 A") are ignored.
KeyCode csi_key(char final_byte, std::string_view parameters) {
    if (final_byte != '~') return cursor_key(final_byte);
    const std::string_view number = parameters.substr(0, parameters.find(';'));
    if (number == "1" || number == "7") return KeyCode::Home;
    if (number == "4" || number == "8") return KeyCode::End;
    if (number == "3") return KeyCode::Delete;
    if (number == "5") return KeyCode::PageUp;
    if (number == "6") return KeyCode::PageDown;
    return KeyCode::Unknown;
}

// Keys that start with ESC. Terminals send cursor keys either as CSI
// ("ESC [ A") or, in application mode, as SS3 ("ESC O A").
std::optional<DecodedKey> decode_escape(std::string_view bytes, bool at_end) {
    if (bytes.size() == 1) return at_end ? std::optional(key(KeyCode::Escape, 1)) : std::nullopt;
    const char introducer = bytes[1];
    if (introducer == '[') {
        for (std::size_t i = 2; i < bytes.size(); ++i) {
            const auto c = static_cast<unsigned char>(bytes[i]);
            if (c >= 0x40 && c <= 0x7E) return key(csi_key(bytes[i], bytes.substr(2, i - 2)), i + 1);
            if (c < 0x20 || c > 0x3F) return key(KeyCode::Unknown, i);  // malformed: drop what came so far
        }
        return at_end ? std::optional(key(KeyCode::Unknown, bytes.size())) : std::nullopt;
    }
    if (introducer == 'O') {
        if (bytes.size() == 2) return at_end ? std::optional(key(KeyCode::Unknown, 2)) : std::nullopt;
        return key(cursor_key(bytes[2]), 3);
    }
    // ESC ESC: the first one was pressed on its own.
    if (introducer == '\x1b') return key(KeyCode::Escape, 1);
    // Alt with a key: nothing the prompts use. Take the ESC and the key's bytes.
    const std::size_t length = utf8_sequence_length(bytes, 1);
    return key(KeyCode::Unknown, 1 + (length == 0 ? 1 : length));
}

}  // namespace

std::optional<DecodedKey> decode_key(std::string_view bytes, bool at_end) {
    if (bytes.empty()) return std::nullopt;
    const auto first = static_cast<unsigned char>(bytes[0]);
    switch (first) {
        case 0x1b:
            return decode_escape(bytes, at_end);
        case 0x03:
            return key(KeyCode::Interrupt, 1);
        case '\r':
        case '\n':
            return key(KeyCode::Enter, 1);
        case 0x7f:
        case 0x08:
            return key(KeyCode::Backspace, 1);
        case '\t':
            return key(KeyCode::Tab, 1);
        case 0x01:
            return key(KeyCode::Home, 1);  // Control-A
        case 0x05:
            return key(KeyCode::End, 1);  // Control-E
        default:
            break;
    }
    if (first < 0x20) return key(KeyCode::Unknown, 1);
    if (first < 0x80) return DecodedKey{Key{KeyCode::Character, std::string(1, bytes[0])}, 1};

    const std::size_t length = utf8_sequence_length(bytes, 0);
    if (length == 0) {
        // Either a sequence still arriving or a byte that never starts one.
        const std::size_t expected = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC2 ? 2 : 0;
        bool prefix_so_far = expected > bytes.size() && first <= 0xF4;
        for (std::size_t i = 1; prefix_so_far && i < bytes.size(); ++i) {
            prefix_so_far = (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
        }
        if (prefix_so_far && !at_end) return std::nullopt;
        return key(KeyCode::Unknown, 1);
    }
    std::size_t pos = 0;
    const char32_t c = next_code_point(bytes, pos);
    if (c >= 0x80 && c < 0xA0) return key(KeyCode::Unknown, length);  // C1 controls
    return DecodedKey{Key{KeyCode::Character, std::string(bytes.substr(0, length))}, length};
}

}  // namespace dorv::term

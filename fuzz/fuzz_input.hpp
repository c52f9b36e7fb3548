// What every harness shares: the fuzzer's bytes as text, and a byte taken off the
// front to choose between several readers of the same kind of input.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace dorv::fuzz {

inline std::string_view as_text(const std::uint8_t* data, std::size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// The first byte (0 for empty input); `text` loses it.
inline unsigned take_selector(std::string_view& text) {
    if (text.empty()) return 0;
    auto selector = static_cast<unsigned char>(text.front());
    text.remove_prefix(1);
    return selector;
}

}  // namespace dorv::fuzz

// ASCII case, for the parts of protocols that ignore it (HTTP header names, URL
// schemes and hosts, day and month names): only A-Z and a-z change or match
// across case; every other byte, UTF-8 included, stays as it is.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace dorv {

[[nodiscard]] constexpr char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

[[nodiscard]] inline std::string ascii_lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = ascii_lower(c);
    return out;
}

[[nodiscard]] constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    }
    return true;
}

}  // namespace dorv

#include "dorv/base/base64.hpp"

#include <fmt/format.h>

#include <array>
#include <cstdint>

namespace dorv {
namespace {

constexpr std::string_view standard_symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr std::string_view url_safe_symbols = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

constexpr std::array<std::int8_t, 256> decode_table(std::string_view symbols) {
    std::array<std::int8_t, 256> table{};
    for (auto& v : table) v = -1;
    for (std::size_t i = 0; i < symbols.size(); ++i)
        table[static_cast<unsigned char>(symbols[i])] = static_cast<std::int8_t>(i);
    return table;
}

constexpr auto standard_table = decode_table(standard_symbols);
constexpr auto url_safe_table = decode_table(url_safe_symbols);

std::string invalid_symbol(unsigned char c, std::size_t offset) {
    return fmt::format("Invalid symbol {}, offset {}.", static_cast<int>(c), offset);
}

}  // namespace

std::expected<std::string, std::string> base64_decode(std::string_view text, Base64Alphabet alphabet) {
    const auto& table = alphabet == Base64Alphabet::Standard ? standard_table : url_safe_table;
    // Padding: at most two '=' and only at the very end.
    std::size_t padding = 0;
    while (padding < 2 && padding < text.size() && text[text.size() - 1 - padding] == '=') ++padding;
    std::string_view body = text.substr(0, text.size() - padding);
    // Invalid symbols have the sign bit set in the table: one pass without
    // branches says whether there is any, a second finds the first.
    std::int8_t any_invalid = 0;
    for (char c : body) any_invalid = static_cast<std::int8_t>(any_invalid | table[static_cast<unsigned char>(c)]);
    if (any_invalid < 0) {
        for (std::size_t i = 0; i < body.size(); ++i) {
            unsigned char c = static_cast<unsigned char>(body[i]);
            if (table[c] < 0) return std::unexpected(invalid_symbol(c, i));
        }
    }
    if (text.size() % 4 != 0) {
        if (body.size() % 4 == 1) return std::unexpected("Invalid input length.");
        return std::unexpected("Invalid padding");
    }
    if (body.size() % 4 == 1) return std::unexpected("Invalid input length.");
    std::size_t remainder = body.size() % 4;
    if ((remainder == 0 && padding != 0) || (remainder == 2 && padding != 2) || (remainder == 3 && padding != 1)) {
        return std::unexpected("Invalid padding");
    }
    // Every symbol is known to be valid: decode four symbols into three bytes at
    // a time, straight into the result's storage.
    const std::size_t blocks = body.size() / 4;
    std::string out(blocks * 3 + (remainder == 0 ? 0 : remainder - 1), '\0');
    const auto* in = reinterpret_cast<const unsigned char*>(body.data());
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    auto symbol = [&](std::size_t at) { return static_cast<std::uint32_t>(table[in[at]]); };
    for (std::size_t block = 0; block < blocks; ++block, in += 4, to += 3) {
        const std::uint32_t n = (symbol(0) << 18) | (symbol(1) << 12) | (symbol(2) << 6) | symbol(3);
        to[0] = static_cast<unsigned char>(n >> 16);
        to[1] = static_cast<unsigned char>(n >> 8);
        to[2] = static_cast<unsigned char>(n);
    }
    if (remainder != 0) {
        // Two symbols carry one byte and four spare bits, three carry two bytes
        // and two spare bits; the spare bits must be zero.
        std::uint32_t n = (symbol(0) << 18) | (symbol(1) << 12) | (remainder == 3 ? symbol(2) << 6 : 0);
        const std::uint32_t spare = remainder == 2 ? (n & 0xffff) : (n & 0xff);
        if (spare != 0) {
            std::size_t offset = body.size() - 1;
            return std::unexpected(fmt::format("Invalid last symbol {}, offset {}.",
                                               static_cast<int>(static_cast<unsigned char>(body[offset])), offset));
        }
        to[0] = static_cast<unsigned char>(n >> 16);
        if (remainder == 3) to[1] = static_cast<unsigned char>(n >> 8);
    }
    return out;
}

std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet) {
    std::string_view symbols = alphabet == Base64Alphabet::Standard ? standard_symbols : url_safe_symbols;
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    std::size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        std::uint32_t n = (static_cast<unsigned char>(bytes[i]) << 16) |
                          (static_cast<unsigned char>(bytes[i + 1]) << 8) | static_cast<unsigned char>(bytes[i + 2]);
        out += symbols[(n >> 18) & 63];
        out += symbols[(n >> 12) & 63];
        out += symbols[(n >> 6) & 63];
        out += symbols[n & 63];
    }
    std::size_t rest = bytes.size() - i;
    if (rest == 1) {
        std::uint32_t n = static_cast<unsigned char>(bytes[i]) << 16;
        out += symbols[(n >> 18) & 63];
        out += symbols[(n >> 12) & 63];
        out += "==";
    } else if (rest == 2) {
        std::uint32_t n =
            (static_cast<unsigned char>(bytes[i]) << 16) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
        out += symbols[(n >> 18) & 63];
        out += symbols[(n >> 12) & 63];
        out += symbols[(n >> 6) & 63];
        out += '=';
    }
    return out;
}

}  // namespace dorv

// Host parsing for dorv::parse_url: the URL Standard's host parser with its IPv4, IPv6,
// opaque-host and domain branches, and the host serialisers.
#include "dorv/net/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "dorv/base/ascii.hpp"
#include "dorv/base/unicode.hpp"

namespace dorv {
namespace detail {
namespace {

std::unexpected<UrlError> fail(const char* message) { return std::unexpected(UrlError{message}); }

constexpr bool is_ascii_digit(char c) noexcept { return c >= '0' && c <= '9'; }

constexpr int hex_value(char c) noexcept {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The URL Standard's forbidden host code points.
constexpr bool is_forbidden_host_code_point(unsigned char c) noexcept {
    constexpr std::string_view forbidden{"\0\t\n\r #/:<>?@[\\]^|", 17};
    return forbidden.find(static_cast<char>(c)) != std::string_view::npos;
}

// Forbidden domain code points: the forbidden host code points, C0 controls, '%' and DEL.
constexpr bool is_forbidden_domain_code_point(unsigned char c) noexcept {
    return is_forbidden_host_code_point(c) || c <= 0x1F || c == '%' || c == 0x7F;
}

bool is_ascii(std::string_view s) noexcept {
    for (unsigned char c : s) {
        if (c >= 0x80) return false;
    }
    return true;
}

// Percent-decodes bytes: "%xx" with two hex digits becomes that byte, anything else is kept.
std::string percent_decode(std::string_view in) {
    std::string out;
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            const int h = hex_value(in[i + 1]);
            const int l = hex_value(in[i + 2]);
            if (h >= 0 && l >= 0) {
                out.push_back(static_cast<char>(h * 16 + l));
                i += 2;
                continue;
            }
        }
        out.push_back(in[i]);
    }
    return out;
}

// ---- IPv4 ---------------------------------------------------------------------------

// Values are saturated here: anything this large is rejected by the IPv4 parser anyway.
constexpr std::uint64_t ipv4_number_cap = std::uint64_t{1} << 40;

// IPv4 number parser: "0x"/"0X" prefix means hex, a leading '0' means octal, else decimal.
// "0x" on its own is zero.
[[nodiscard]] std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) noexcept {
    if (s.empty()) return std::nullopt;
    unsigned radix = 10;
    if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
        s.remove_prefix(2);
        radix = 16;
    } else if (s.size() >= 2 && s[0] == '0') {
        s.remove_prefix(1);
        radix = 8;
    }
    std::uint64_t value = 0;
    for (char c : s) {
        const int digit = hex_value(c);
        if (digit < 0 || static_cast<unsigned>(digit) >= radix) return std::nullopt;
        value = value * radix + static_cast<unsigned>(digit);
        if (value > ipv4_number_cap) value = ipv4_number_cap;
    }
    return value;
}

// "Ends in a number": the last label (ignoring one trailing dot) is all digits or parses
// as an IPv4 number (which adds the "0x..." forms).
bool ends_in_a_number(std::string_view s) noexcept {
    if (!s.empty() && s.back() == '.') {
        if (s.size() == 1) return false;  // only parts is "", its single item
        s.remove_suffix(1);
    }
    const auto dot = s.rfind('.');
    const std::string_view last = dot == std::string_view::npos ? s : s.substr(dot + 1);
    if (!last.empty()) {
        bool all_digits = true;
        for (char c : last) all_digits = all_digits && is_ascii_digit(c);
        if (all_digits) return true;
    }
    return parse_ipv4_number(last).has_value();
}

// IPv4 parser: up to four dot-separated numbers, every one but the last below 256, the last
// filling the remaining bytes ("1.65535" is 1.0.255.255).
[[nodiscard]] std::optional<std::uint32_t> parse_ipv4(std::string_view s) noexcept {
    if (!s.empty() && s.back() == '.') s.remove_suffix(1);  // a single trailing dot is allowed
    std::array<std::uint64_t, 4> numbers{};
    std::size_t count = 0;
    while (true) {
        if (count == numbers.size()) return std::nullopt;  // more than four parts
        const auto dot = s.find('.');
        const auto part = s.substr(0, dot);
        const auto number = parse_ipv4_number(part);
        if (!number) return std::nullopt;
        numbers[count++] = *number;
        if (dot == std::string_view::npos) break;
        s.remove_prefix(dot + 1);
    }
    for (std::size_t i = 0; i + 1 < count; ++i) {
        if (numbers[i] > 255) return std::nullopt;
    }
    const std::uint64_t last = numbers[count - 1];
    if (last >= (std::uint64_t{1} << (8 * (5 - count)))) return std::nullopt;
    std::uint64_t address = last;
    for (std::size_t i = 0; i + 1 < count; ++i) address += numbers[i] << (8 * (3 - i));
    return static_cast<std::uint32_t>(address);
}

std::string serialize_ipv4(std::uint32_t address) {
    std::string out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        out += std::to_string((address >> shift) & 0xFF);
        if (shift != 0) out.push_back('.');
    }
    return out;
}

// ---- IPv6 ---------------------------------------------------------------------------

using Ipv6Address = std::array<std::uint16_t, 8>;

// IPv6 parser: eight hex pieces, one "::" compression, optionally an IPv4 tail.
[[nodiscard]] std::optional<Ipv6Address> parse_ipv6(std::string_view in) noexcept {
    Ipv6Address address{};
    std::size_t piece_index = 0;
    std::optional<std::size_t> compress;
    std::size_t p = 0;
    const auto at = [&](std::size_t i) -> int { return i < in.size() ? static_cast<unsigned char>(in[i]) : -1; };

    // A leading ':' must start "::".
    if (at(p) == ':') {
        if (at(p + 1) != ':') return std::nullopt;
        p += 2;
        compress = ++piece_index;
    }
    while (at(p) != -1) {
        if (piece_index == 8) return std::nullopt;
        if (at(p) == ':') {
            if (compress) return std::nullopt;  // a second "::"
            ++p;
            compress = ++piece_index;
            continue;
        }
        unsigned value = 0;
        std::size_t length = 0;
        while (length < 4 && at(p) != -1 && hex_value(static_cast<char>(at(p))) >= 0) {
            value = value * 0x10 + static_cast<unsigned>(hex_value(static_cast<char>(at(p))));
            ++p;
            ++length;
        }
        if (at(p) == '.') {
            // An IPv4 tail fills the last two pieces.
            if (length == 0) return std::nullopt;
            p -= length;
            if (piece_index > 6) return std::nullopt;
            int numbers_seen = 0;
            while (at(p) != -1) {
                std::optional<unsigned> ipv4_piece;
                if (numbers_seen > 0) {
                    if (at(p) == '.' && numbers_seen < 4)
                        ++p;
                    else
                        return std::nullopt;
                }
                if (at(p) == -1 || !is_ascii_digit(static_cast<char>(at(p)))) return std::nullopt;
                while (at(p) != -1 && is_ascii_digit(static_cast<char>(at(p)))) {
                    const unsigned number = static_cast<unsigned>(at(p) - '0');
                    if (!ipv4_piece)
                        ipv4_piece = number;
                    else if (*ipv4_piece == 0)
                        return std::nullopt;  // no leading zeros
                    else
                        ipv4_piece = *ipv4_piece * 10 + number;
                    if (*ipv4_piece > 255) return std::nullopt;
                    ++p;
                }
                address[piece_index] = static_cast<std::uint16_t>(address[piece_index] * 0x100 + *ipv4_piece);
                ++numbers_seen;
                if (numbers_seen == 2 || numbers_seen == 4) ++piece_index;
            }
            if (numbers_seen != 4) return std::nullopt;
            break;
        }
        if (at(p) == ':') {
            ++p;
            if (at(p) == -1) return std::nullopt;  // trailing single ':'
        } else if (at(p) != -1) {
            return std::nullopt;
        }
        address[piece_index++] = static_cast<std::uint16_t>(value);
    }
    if (compress) {
        // Move the pieces after "::" to the end of the address.
        std::size_t swaps = piece_index - *compress;
        piece_index = 7;
        while (piece_index != 0 && swaps > 0) {
            std::swap(address[piece_index], address[*compress + swaps - 1]);
            --piece_index;
            --swaps;
        }
    } else if (piece_index != 8) {
        return std::nullopt;
    }
    return address;
}

// IPv6 serialiser: lowercase hex without leading zeros; the first longest run of two or
// more zero pieces becomes "::".
std::string serialize_ipv6(const Ipv6Address& address) {
    std::size_t best_start = 8, best_length = 1;
    for (std::size_t i = 0; i < 8;) {
        if (address[i] != 0) {
            ++i;
            continue;
        }
        std::size_t j = i;
        while (j < 8 && address[j] == 0) ++j;
        if (j - i > best_length) {
            best_start = i;
            best_length = j - i;
        }
        i = j;
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string out = "[";
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == best_start) {
            out += i == 0 ? "::" : ":";
            i += best_length - 1;
            continue;
        }
        bool started = false;
        for (int shift = 12; shift >= 0; shift -= 4) {
            const unsigned nibble = (address[i] >> shift) & 0xF;
            if (nibble != 0 || started || shift == 0) {
                out.push_back(digits[nibble]);
                started = true;
            }
        }
        if (i != 7) out.push_back(':');
    }
    out.push_back(']');
    return out;
}

// ---- Opaque hosts -------------------------------------------------------------------

// Opaque-host parser: reject forbidden host code points, C0-control-percent-encode the rest.
[[nodiscard]] std::expected<Host, UrlError> parse_opaque_host(std::string_view in) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(in.size());
    for (unsigned char c : in) {
        if (is_forbidden_host_code_point(c)) return fail("invalid host character");
        if (c < 0x20 || c > 0x7E) {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0xF]);
        } else {
            out.push_back(static_cast<char>(c));
        }
    }
    return Host{out.empty() ? HostKind::empty : HostKind::opaque, std::move(out)};
}

// ---- Domains ------------------------------------------------------------------------

// One process-wide UTS #46 converter configured as the URL Standard's domain to ASCII asks
// (beStrict false): nontransitional, CheckBidi and CheckJoiners on, UseSTD3ASCIIRules off.
// CheckHyphens and VerifyDnsLength are off too; ICU always reports those, so their error
// bits are ignored below. ICU's UTS #46 objects are immutable and safe to share.
const UIDNA* uts46() noexcept {
    static const UIDNA* const instance = [] {
        UErrorCode status = U_ZERO_ERROR;
        UIDNA* idna =
            uidna_openUTS46(UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
        return U_SUCCESS(status) ? idna : nullptr;
    }();
    return instance;
}

constexpr std::uint32_t ignored_uts46_errors = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                               UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                               UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;

// Unicode ToASCII of a non-ASCII, valid UTF-8 domain.
[[nodiscard]] std::expected<std::string, UrlError> unicode_to_ascii(const std::string& domain) {
    const UIDNA* idna = uts46();
    if (idna == nullptr) return fail("invalid domain name");
    if (domain.size() > static_cast<std::size_t>(INT32_MAX / 4)) return fail("invalid domain name");
    std::string out(domain.size() * 4 + 16, '\0');
    for (int attempt = 0; attempt < 2; ++attempt) {
        UErrorCode status = U_ZERO_ERROR;
        UIDNAInfo info = UIDNA_INFO_INITIALIZER;
        const std::int32_t length =
            uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<std::int32_t>(domain.size()), out.data(),
                                   static_cast<std::int32_t>(out.size()), &info, &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            out.resize(static_cast<std::size_t>(length));
            continue;
        }
        if (U_FAILURE(status) || (info.errors & ~ignored_uts46_errors) != 0) {
            return fail("invalid domain name");
        }
        out.resize(static_cast<std::size_t>(length));
        return out;
    }
    return fail("invalid domain name");
}

// Domain to ASCII (beStrict false) followed by the host parser's IPv4 check.
[[nodiscard]] std::expected<Host, UrlError> parse_domain(std::string_view input) {
    std::string domain = percent_decode(input);
    std::string ascii;
    if (is_ascii(domain)) {
        // For ASCII input, ToASCII either fails or lowercases; on failure the URL Standard
        // falls back to the lowercased domain, so lowercasing is the whole answer.
        ascii = ascii_lowercase(domain);
    } else {
        // Bytes that are not UTF-8 decode to U+FFFD, which ToASCII rejects.
        if (!is_valid_utf8(domain)) return fail("invalid domain name");
        auto converted = unicode_to_ascii(domain);
        if (!converted) return std::unexpected(std::move(converted.error()));
        ascii = std::move(*converted);
        if (ascii.empty()) return fail("empty host");
    }
    for (unsigned char c : ascii) {
        if (is_forbidden_domain_code_point(c)) return fail("invalid domain character");
    }
    if (ends_in_a_number(ascii)) {
        const auto address = parse_ipv4(ascii);
        if (!address) return fail("invalid IPv4 address");
        return Host{HostKind::ipv4, serialize_ipv4(*address)};
    }
    return Host{HostKind::domain, std::move(ascii)};
}

}  // namespace
}  // namespace detail

std::expected<Host, UrlError> parse_host(std::string_view input, bool is_opaque) {
    // host parser step 1: "[...]" is an IPv6 address, for every kind of URL.
    if (!input.empty() && input.front() == '[') {
        if (input.size() < 2 || input.back() != ']') return detail::fail("invalid IPv6 address");
        const auto address = detail::parse_ipv6(input.substr(1, input.size() - 2));
        if (!address) return detail::fail("invalid IPv6 address");
        return Host{HostKind::ipv6, detail::serialize_ipv6(*address)};
    }
    // step 2: non-special URLs take an opaque host.
    if (is_opaque) return detail::parse_opaque_host(input);
    if (input.empty()) return detail::fail("empty host");
    // steps 4 onwards: a domain, which may turn out to be an IPv4 address.
    return detail::parse_domain(input);
}

}  // namespace dorv

#include "net/standin_addresses.hpp"

#ifdef DORV_STANDIN_ADDRESSES
#include <charconv>
#include <optional>
#include <string_view>

#include <fmt/format.h>
#endif

namespace dorv::detail {

#ifdef DORV_STANDIN_ADDRESSES

namespace {

// Plain decimal: libcurl reads a number with a leading zero as octal, so
// "127.0.0.010" would connect to 127.0.0.8.
std::optional<unsigned> decimal(std::string_view text, unsigned max) {
    if (text.size() > 1 && text.front() == '0') return std::nullopt;
    unsigned value = 0;
    auto [stop, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || text.size() > 5 || error != std::errc() || stop != text.data() + text.size() || value > max) {
        return std::nullopt;
    }
    return value;
}

// "127.a.b.c:port", every part a decimal number in range without a leading
// zero, the port not 0.
bool is_loopback_address(std::string_view text) {
    const auto colon = text.rfind(':');
    if (colon == std::string_view::npos) return false;
    auto port = decimal(text.substr(colon + 1), 65535);
    if (!port || *port == 0) return false;
    std::string_view host = text.substr(0, colon);
    for (int part = 0; part < 4; ++part) {
        const auto dot = part < 3 ? host.find('.') : host.size();
        if (dot == std::string_view::npos) return false;
        auto number = decimal(host.substr(0, dot), 255);
        if (!number || (part == 0 && *number != 127)) return false;
        host.remove_prefix(part < 3 ? dot + 1 : dot);
    }
    return true;
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

}  // namespace

bool standin_addresses_built_in() { return true; }

Result<std::vector<std::string>> read_standin_addresses(const EnvironmentLookup& lookup) {
    std::vector<std::string> lines;
    const char* value = lookup(standin_addresses_variable);
    if (value == nullptr) return lines;
    std::string_view rest(value);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const std::string_view entry = trimmed(rest.substr(0, comma));
        rest.remove_prefix(comma == std::string_view::npos ? rest.size() : comma + 1);
        if (entry.empty()) continue;
        const auto equals = entry.find('=');
        const std::string_view from = entry.substr(0, equals);
        const std::string_view to = equals == std::string_view::npos ? std::string_view() : entry.substr(equals + 1);
        if (!is_loopback_address(from) || !is_loopback_address(to)) {
            return fail(CoreError::plain(ErrorKind::Format,
                                         fmt::format("{}: \"{}\" is not of the form 127.x.y.z:port=127.x.y.z:port",
                                                     standin_addresses_variable, entry)));
        }
        lines.push_back(fmt::format("{}:{}", from, to));
    }
    return lines;
}

#else

bool standin_addresses_built_in() { return false; }

Result<std::vector<std::string>> read_standin_addresses(const EnvironmentLookup& /*lookup*/) {
    return std::vector<std::string>{};
}

#endif

}  // namespace dorv::detail

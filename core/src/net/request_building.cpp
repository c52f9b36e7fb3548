#include "net/request_building.hpp"

#include <fmt/format.h>

#include "dorv/base/config.hpp"
#include "dorv/base/text.hpp"
#include "dorv/net/url.hpp"

namespace dorv::detail {
namespace {

bool is_ascii_alnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// RFC 9110 tchar.
bool is_token_char(unsigned char c) {
    if (is_ascii_alnum(c)) return true;
    switch (c) {
        case '!':
        case '#':
        case '$':
        case '%':
        case '&':
        case '\'':
        case '*':
        case '+':
        case '-':
        case '.':
        case '^':
        case '_':
        case '`':
        case '|':
        case '~':
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string form_urlencode(std::string_view bytes) {
    static constexpr char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(bytes.size());
    for (unsigned char c : bytes) {
        if (is_ascii_alnum(c) || c == '*' || c == '-' || c == '.' || c == '_') {
            out.push_back(static_cast<char>(c));
        } else if (c == ' ') {
            out.push_back('+');
        } else {
            out.push_back('%');
            out.push_back(hex[c >> 4]);
            out.push_back(hex[c & 0x0f]);
        }
    }
    return out;
}

Result<std::string> request_url(std::string_view url, const QueryList& query) {
    auto parsed = parse_url(url);
    if (!parsed) return fail(CoreError::internal(fmt::format("invalid URL: {}", parsed.error().message)));
    if (!query.empty()) {
        std::string combined(parsed->query().value_or(""));
        for (const auto& [key, value] : query) {
            if (!combined.empty()) combined.push_back('&');
            combined += form_urlencode(key);
            combined.push_back('=');
            combined += form_urlencode(value);
        }
        parsed->set_query(combined);
    }
    return parsed->href();
}

Status check_header(std::string_view name, std::string_view value) {
    bool name_ok = !name.empty();
    for (unsigned char c : name) name_ok = name_ok && is_token_char(c);
    if (!name_ok) return fail(CoreError::internal(fmt::format("invalid HTTP header name {}", quoted(name))));
    for (unsigned char c : value) {
        if (c == '\0' || c == '\r' || c == '\n') {
            return fail(CoreError::internal(fmt::format("invalid value for HTTP header {}", quoted(name))));
        }
    }
    return {};
}

}  // namespace dorv::detail

// Header handling on both sides of an exchange: the checks that keep a request's
// header lines and URL from smuggling anything, and the response header map.
// Input: "<name>:<value>\n<url>". A URL of a scheme other than http(s) may keep
// spaces in its path; none may keep a line break.
#include <cstdlib>

#include "dorv/net/http_message.hpp"
#include "fuzz_input.hpp"
#include "net/request_building.hpp"

using namespace std::string_view_literals;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text = dorv::fuzz::as_text(data, size);
    std::string_view line = text.substr(0, text.find('\n'));
    std::string_view url = line.size() < text.size() ? text.substr(line.size() + 1) : std::string_view{};
    std::size_t colon = line.find(':');
    std::string_view name = line.substr(0, colon);
    std::string_view value = colon == std::string_view::npos ? std::string_view{} : line.substr(colon + 1);

    if (dorv::detail::check_header(name, value)) {
        if (name.find_first_of("\r\n\0:"sv) != std::string_view::npos ||
            value.find_first_of("\r\n\0"sv) != std::string_view::npos) {
            std::abort();
        }
    }
    (void)dorv::detail::form_urlencode(text);
    if (auto sent = dorv::detail::request_url(url, {{std::string(name), std::string(value)}})) {
        if (sent->find_first_of("\r\n\0"sv) != std::string::npos) std::abort();
    }

    dorv::HeaderMap headers;
    headers.add(name, std::string(value));
    headers.add(value, std::string(name));
    if (!headers.get(name)) std::abort();
    (void)headers.get_all(value);
    headers.set(name, std::string(url));
    return 0;
}

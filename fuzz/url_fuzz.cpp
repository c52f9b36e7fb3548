// The URL parser, alone and against a base; a serialised URL parses to itself.
#include <cstdlib>

#include "dorv/net/url.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view input = dorv::fuzz::as_text(data, size);
    (void)dorv::parse_url(input, "https://user:pw@example.test:8443/a/b?q#f");
    (void)dorv::parse_host(input, false);
    (void)dorv::parse_host(input, true);
    auto url = dorv::parse_url(input);
    if (!url) return 0;
    std::string href = url->href();
    auto again = dorv::parse_url(href);
    if (!again || again->href() != href) std::abort();
    return 0;
}

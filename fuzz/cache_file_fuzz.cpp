// Files of the response cache: reading an entry, and an entry written again
// reads back the same.
#include <cstdlib>

#include "dorv/response_cache.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto entry = dorv::parse_cache_entry(dorv::fuzz::as_text(data, size));
    if (!entry) return 0;
    auto again = dorv::parse_cache_entry(dorv::serialize_cache_entry(*entry));
    if (!again || again->status != entry->status || again->body != entry->body || again->headers != entry->headers ||
        again->url != entry->url) {
        std::abort();
    }
    return 0;
}

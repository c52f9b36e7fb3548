// Files of the response cache: reading an entry, and an entry written again
// reads back to the same answer (writing keeps one value per header name, so
// the written text, not the header list, is what must come back unchanged).
#include <cstdlib>

#include "dorv/net/response_cache.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto entry = dorv::parse_cache_entry(dorv::fuzz::as_text(data, size));
    if (!entry) return 0;
    std::string written = dorv::serialize_cache_entry(*entry);
    auto again = dorv::parse_cache_entry(written);
    if (!again || again->status != entry->status || again->body != entry->body ||
        dorv::serialize_cache_entry(*again) != written) {
        std::abort();
    }
    return 0;
}

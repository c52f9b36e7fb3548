// Base64 in both alphabets: decoding anything, and encoding then decoding gives
// the bytes back.
#include <cstdlib>

#include "dorv/base/base64.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes = dorv::fuzz::as_text(data, size);
    for (auto alphabet : {dorv::Base64Alphabet::Standard, dorv::Base64Alphabet::UrlSafe}) {
        (void)dorv::base64_decode(bytes, alphabet);
        auto round_trip = dorv::base64_decode(dorv::base64_encode(bytes, alphabet), alphabet);
        if (!round_trip || *round_trip != bytes) std::abort();
    }
    return 0;
}

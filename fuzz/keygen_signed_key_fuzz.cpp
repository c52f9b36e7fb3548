// Keygen signed keys ("key/<dataset>.<signature>"): reading and signature check.
#include "dorv/providers/keygen/signed_key.hpp"
#include "dorv/providers/keygen/verification.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto key = dorv::keygen::parse_signed_key(dorv::fuzz::as_text(data, size));
    if (key) (void)dorv::keygen::verify_signed_key(*key);
    return 0;
}

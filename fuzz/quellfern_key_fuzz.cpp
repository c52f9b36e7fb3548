// Quellfern offline keys: reading, signature checking and the licence's fields.
#include "dorv/providers/license.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto licence = dorv::quellfern::QuellfernLicense::read(dorv::fuzz::as_text(data, size));
    if (!licence) return 0;
    (void)licence->verify();
    (void)licence->id();
    (void)licence->expiry();
    (void)licence->licensee_name();
    (void)licence->licensee_email();
    (void)dorv::metadata_dict(licence->data().metadata);
    return 0;
}

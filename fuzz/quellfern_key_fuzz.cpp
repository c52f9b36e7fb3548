// Quellfern offline keys: reading, signature checking and the licence's fields.
#include "dorv/providers/license.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"
#include "fuzz_input.hpp"

// Reads a Quellfern key and, if it parses, runs the signature check, the field accessors and the
// metadata conversion, ignoring their results.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto license = dorv::quellfern::QuellfernLicense::read(dorv::fuzz::as_text(data, size));
    // Refused keys end here, since everything below dereferences the licence.
    if (!license) return 0;
    (void)license->verify();
    (void)license->id();
    (void)license->expiry();
    (void)license->licensee_name();
    (void)license->licensee_email();
    (void)dorv::metadata_dict(license->data().metadata);
    return 0;
}

// Devolens activation files: the outer JSON, both Base64 members, the licence
// document and the signature check.
#include "dorv/providers/devolens/devolens.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto activation = dorv::devolens::DevolensActivation::read(dorv::fuzz::as_text(data, size));
    if (!activation) return 0;
    (void)activation->verify();
    (void)activation->id();
    (void)activation->expiry();
    (void)activation->licensee_name();
    return 0;
}

// Keygen machine files: armour, envelope, machine and included licence, signature check.
#include "dorv/providers/keygen/containers.hpp"
#include "dorv/providers/keygen/verification.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto file = dorv::keygen::parse_machine_file(dorv::fuzz::as_text(data, size));
    if (file) (void)dorv::keygen::verify_machine_file(*file);
    return 0;
}

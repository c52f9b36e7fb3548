// Bodies of the LicenseSpring service's answers and the dates they carry.
#include "dorv/providers/licensespring/document.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace spring = dorv::licensespring;
    std::string_view body = dorv::fuzz::as_text(data, size);
    (void)spring::read_license_document(body);
    (void)spring::read_error_document(body);
    (void)spring::parse_document_date(body);
    return 0;
}

// LicenseSpring refresh files as a user pastes them: recognition, Base64, the
// document, and the signature check over its rewritten text.
#include "dorv/providers/licensespring/document.hpp"
#include "dorv/providers/licensespring/input.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace spring = dorv::licensespring;
    std::string_view text = dorv::fuzz::as_text(data, size);
    (void)spring::LicenseSpringInput::parse(text);
    (void)spring::split_signed_document(text);
    if (auto document = spring::read_refresh_file(text)) (void)spring::verify_refresh_file(text, *document);
    return 0;
}

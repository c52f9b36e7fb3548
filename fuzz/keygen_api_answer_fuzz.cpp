// Bodies of the Keygen service's answers; the first byte picks the reader.
#include "dorv/providers/keygen/api_types.hpp"
#include "fuzz_input.hpp"

// Feeds one input to one of six readers of Keygen answers and drops the result, so a refused body
// is as good an outcome as an accepted one.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace keygen = dorv::keygen;
    std::string_view body = dorv::fuzz::as_text(data, size);
    // Taking the selector also shortens the body, so the reader sees only what follows. A first
    // byte of 8 gives 8 % 6 = 2, the machine list; empty input picks case 0 with an empty body.
    switch (dorv::fuzz::take_selector(body) % 6) {
        case 0:
            (void)keygen::read_validate_response(body);
            break;
        case 1:
            (void)keygen::read_machine_document(body);
            break;
        case 2:
            (void)keygen::read_machine_list(body);
            break;
        case 3:
            (void)keygen::read_me_response(body);
            break;
        case 4:
            (void)keygen::read_check_out_certificate(body, "licence file");
            break;
        default:
            (void)keygen::read_error_response(body);
            break;
    }
    return 0;
}

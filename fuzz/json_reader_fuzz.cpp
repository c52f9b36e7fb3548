// The JSON record reader and what is made of a record: its compact text and the
// dictionary form handed to Python.
#include "dorv/base/json_reader.hpp"
#include "dorv/providers/license.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto document = dorv::parse_json_document(dorv::fuzz::as_text(data, size));
    if (!document) return 0;
    (void)dorv::compact(*document);
    (void)dorv::json_type_description(*document);
    (void)dorv::metadata_dict(*document);
    return 0;
}

// The armour and the "enc"/"sig"/"alg" envelope shared by licence and machine files.
#pragma once

#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/providers/keygen/containers.hpp"

namespace dorv::keygen::detail {

struct Certificate {
    // The decoded "enc" document, parsed as JSON.
    Json document;
    CertificateSignature signature;
};

// Reads "-----BEGIN <label>-----<Base64>-----END <label>-----" down to the
// parsed document. `kind` ("license", "machine") names what the signature covers.
[[nodiscard]] Result<Certificate> read_certificate(std::string_view text, std::string_view label,
                                                   std::string_view kind);

}  // namespace dorv::keygen::detail

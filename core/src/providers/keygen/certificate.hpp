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
// An encrypted certificate needs `decryption` (containers.hpp).
[[nodiscard]] Result<Certificate> read_certificate(std::string_view text, std::string_view label, std::string_view kind,
                                                   const Decryption* decryption);

// Whether the armoured envelope names the encrypting encoding.
[[nodiscard]] bool is_encrypted(std::string_view text, std::string_view label);

// "licence file" or "machine file", for messages about the certificate of `label`.
[[nodiscard]] std::string_view certificate_noun(std::string_view label);

// The plaintext of an encrypted certificate: the signature is checked with
// decryption.verify_sealed first, then "enc" is split into ciphertext, IV and
// tag and opened with the key the decryption gives.
[[nodiscard]] Result<std::string> decrypt_document(const CertificateSignature& signature, std::string_view label,
                                                   const Decryption& decryption);

}  // namespace dorv::keygen::detail

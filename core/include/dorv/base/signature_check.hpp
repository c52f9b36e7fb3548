// Checking a licence's signature against its vendor's public keys (OpenSSL).
//
// Every offline licence format signs some exact bytes of its own text; the
// readers work out those bytes and the vendor's keys, and this file says whether
// the signature holds and, when it does not, what the user is told.
#pragma once

#include <span>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"

namespace dorv {

enum class SignatureScheme : std::uint8_t {
    Ed25519,
    RsaPkcs1Sha256,  // RSASSA-PKCS1-v1_5 with SHA-256
    RsaPssSha256,    // RSASSA-PSS with SHA-256 and MGF1-SHA-256, any salt length
};

// True when one of the keys of the scheme's key type verifies `signature` over
// `message`. Keys of the other type are passed over. An error only when the RSA
// support could not be loaded: a broken installation is not a forged signature.
[[nodiscard]] Result<bool> signature_verifies(SignatureScheme scheme, std::span<const PublicKey> keys,
                                              std::string_view message, std::string_view signature);

// Ok when a key of `keys` verifies; otherwise the Format error naming `vendor`:
//   "signature does not verify: this licence was changed or was not issued by <vendor>"
// or, with no key of the scheme's type, missing_key_error(vendor, algorithm).
[[nodiscard]] Status check_signature(SignatureScheme scheme, std::span<const PublicKey> keys, std::string_view message,
                                     std::string_view signature, std::string_view vendor, std::string_view algorithm);

// Format "signature does not verify: this licence was changed or was not issued by <vendor>"
[[nodiscard]] CoreError signature_refused_error(std::string_view vendor);
// Format "no public key of <vendor> for <algorithm> signatures is known: this licence cannot be checked"
[[nodiscard]] CoreError missing_key_error(std::string_view vendor, std::string_view algorithm);
// Format "unsupported signature algorithm <algorithm> in a licence of <vendor>"
[[nodiscard]] CoreError unsupported_algorithm_error(std::string_view vendor, std::string_view algorithm);

}  // namespace dorv

// RSA signature checks (OpenSSL), apart from the rest of the core: they run in
// the crypto object (companions/crypto/), which the Python module opens on the
// first RSA check, so importing the module and every Ed25519 check load no
// OpenSSL (base/crypto_calls.cpp; companions/calls.hpp says where the table
// comes from).
#pragma once

#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/base/signature_check.hpp"

namespace dorv::detail {

// Whether `key` (an RSA key of the registry) verifies `signature` over
// `message` with the RSA scheme given; an error only when the crypto object
// could not be loaded or failed.
[[nodiscard]] Result<bool> rsa_signature_verifies(SignatureScheme scheme, const PublicKey& key,
                                                  std::string_view message, std::string_view signature);

}  // namespace dorv::detail

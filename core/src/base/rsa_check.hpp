// RSA signature checks (OpenSSL), apart from the rest of the core: the Python
// module links the loader (base/rsa_loader.cpp), which opens the RSA object
// beside the module on the first RSA check, so importing the module and every
// Ed25519 check load no OpenSSL. Tests, benchmarks and the network object link
// the checks directly (base/rsa_check.cpp); the RSA object offers them through
// the C interface of base/companion_abi.h (base/rsa_entry.cpp).
#pragma once

#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/base/signature_check.hpp"

namespace dorv::detail {

// Whether `key` (an RSA key of the registry) verifies `signature` over
// `message` with the RSA scheme given; an error only when the RSA support
// could not be loaded.
[[nodiscard]] Result<bool> rsa_signature_verifies(SignatureScheme scheme, const PublicKey& key,
                                                  std::string_view message, std::string_view signature);

// The check itself, with OpenSSL: what rsa_signature_verifies comes to, linked
// directly or inside the RSA object.
[[nodiscard]] bool rsa_check(SignatureScheme scheme, const PublicKey& key, std::string_view message,
                             std::string_view signature);

}  // namespace dorv::detail

// What the crypto object holds: RSA signature checks and AES-256-GCM
// decryption with OpenSSL's crypto library, behind its entry points
// (companions/crypto/crypto_entry.cpp). The core reaches them through those
// alone (base/crypto_calls.cpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/registry.hpp"
#include "dorv/base/signature_check.hpp"

namespace dorv::companions {

// Whether `key` (an RSA key of the registry) verifies `signature` over
// `message` with the RSA scheme given.
[[nodiscard]] bool rsa_check(SignatureScheme scheme, const PublicKey& key, std::string_view message,
                             std::string_view signature);

// The plaintext; none on any failure, sizes included.
[[nodiscard]] std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view iv,
                                                      std::string_view ciphertext, std::string_view tag);

}  // namespace dorv::companions

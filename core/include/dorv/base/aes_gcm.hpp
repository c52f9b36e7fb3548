// AES-256-GCM decryption without associated data, through OpenSSL's EVP
// interface: what Keygen's encrypted licence and machine files need.
//
// Like the RSA checks, OpenSSL is reached through the crypto object's table
// (src/base/crypto_calls.cpp), which the Python module opens from its companion
// folder and tests and tools link in.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/error.hpp"

namespace dorv {

inline constexpr std::size_t aes256_key_bytes = 32;
inline constexpr std::size_t gcm_iv_bytes = 12;
inline constexpr std::size_t gcm_tag_bytes = 16;

// The plaintext of `ciphertext` under `key` (32 bytes) and `iv` (12 bytes),
// authenticated by `tag` (16 bytes). None when the tag does not authenticate
// it (a wrong key, or changed bytes) and when a size is not the one above. An
// error only when the OpenSSL support could not be loaded or failed.
[[nodiscard]] Result<std::optional<std::string>> aes256_gcm_decrypt(std::string_view key, std::string_view iv,
                                                                    std::string_view ciphertext, std::string_view tag);

}  // namespace dorv

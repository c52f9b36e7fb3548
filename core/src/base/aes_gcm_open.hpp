// The OpenSSL side of aes256_gcm_decrypt (dorv/base/aes_gcm.hpp), linked
// directly (base/aes_gcm.cpp) or reached inside the RSA object
// (base/aes_gcm_loader.cpp), like the RSA checks of base/rsa_check.hpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace dorv::detail {

// The decryption itself; none on any failure, sizes included.
[[nodiscard]] std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view iv,
                                                      std::string_view ciphertext, std::string_view tag);

}  // namespace dorv::detail

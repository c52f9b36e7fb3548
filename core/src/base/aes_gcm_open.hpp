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

// The RSA object's second exported function: the decryption above, or null when
// the object belongs to another library version than `library_version`. The
// plaintext is written to `*plaintext`; the result says whether the tag held.
using AesGcmOpen = bool (*)(std::string_view key, std::string_view iv, std::string_view ciphertext,
                            std::string_view tag, std::string* plaintext);
using OpenAesGcm = AesGcmOpen (*)(std::string_view library_version);
inline constexpr const char* open_aes_gcm_symbol = "dorv_open_aes_gcm_v1";

// aes_gcm_open in the calling convention of AesGcmOpen.
[[nodiscard]] bool aes_gcm_open_into(std::string_view key, std::string_view iv, std::string_view ciphertext,
                                     std::string_view tag, std::string* plaintext);

}  // namespace dorv::detail

// AES-256-GCM for the Python module: OpenSSL lives in the RSA object beside the
// module (base/rsa_entry.cpp), opened on the first decryption of the process and
// never closed. A failure to open it is the answer of every decryption.
#include <string>

#include <fmt/format.h>

#include "base/aes_gcm_open.hpp"
#include "base/companion_object.hpp"
#include "dorv/base/aes_gcm.hpp"
#include "dorv/base/version.hpp"

#ifndef DORV_RSA_OBJECT_FILE
#error "DORV_RSA_OBJECT_FILE must name the RSA object's file"
#endif

namespace dorv {
namespace {

struct AesObject {
    detail::AesGcmOpen open = nullptr;
    std::string problem;
};

AesObject open_aes_object() {
    auto entry = detail::open_companion_symbol(DORV_RSA_OBJECT_FILE, detail::open_aes_gcm_symbol);
    if (!entry) return {.open = nullptr, .problem = entry.error().message()};
    detail::AesGcmOpen open = reinterpret_cast<detail::OpenAesGcm>(*entry)(library_version);
    if (open == nullptr) {
        return {.open = nullptr,
                .problem = fmt::format("{} belongs to another version of the library than {}", DORV_RSA_OBJECT_FILE,
                                       library_version)};
    }
    return {.open = open, .problem = {}};
}

// Opened on first use; thread-safe through the initialisation of a local static.
const AesObject& aes_object() {
    static const AesObject object = open_aes_object();
    return object;
}

}  // namespace

Result<std::optional<std::string>> aes256_gcm_decrypt(std::string_view key, std::string_view iv,
                                                      std::string_view ciphertext, std::string_view tag) {
    const AesObject& object = aes_object();
    if (object.open == nullptr) {
        return fail(CoreError::other(fmt::format("could not load the decryption support: {}", object.problem)));
    }
    std::string plaintext;
    if (!object.open(key, iv, ciphertext, tag, &plaintext)) return std::optional<std::string>();
    return std::optional<std::string>(std::move(plaintext));
}

}  // namespace dorv

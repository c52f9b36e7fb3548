// AES-256-GCM for the Python module: OpenSSL lives in the RSA object beside the
// module (base/rsa_entry.cpp), opened on the first decryption of the process and
// never closed. A failure to open it is the answer of every decryption.
#include <string>

#include <fmt/format.h>

#include "base/companion_abi.h"
#include "base/companion_object.hpp"
#include "dorv/base/aes_gcm.hpp"
#include "dorv_build_id.h"

#ifndef DORV_RSA_OBJECT_FILE
#error "DORV_RSA_OBJECT_FILE must name the RSA object's file"
#endif

namespace dorv {
namespace {

// The object's calls, or why there are none.
struct AesObject {
    const dorv_aes_gcm_v1* calls = nullptr;
    std::string problem;
};

AesObject open_aes_object() {
    auto entry = detail::open_companion_symbol(DORV_RSA_OBJECT_FILE, DORV_AES_GCM_CALLS_SYMBOL, DORV_BUILD_ID);
    if (!entry) return {.calls = nullptr, .problem = entry.error().display()};
    return {.calls = reinterpret_cast<dorv_aes_gcm_calls_fn>(*entry)(), .problem = {}};
}

// Opened on first use; thread-safe through the initialisation of a local static.
const AesObject& aes_object() {
    static const AesObject object = open_aes_object();
    return object;
}

dorv_bytes bytes(std::string_view text) { return {.data = text.data(), .size = text.size()}; }

}  // namespace

Result<std::optional<std::string>> aes256_gcm_decrypt(std::string_view key, std::string_view iv,
                                                      std::string_view ciphertext, std::string_view tag) {
    const AesObject& object = aes_object();
    if (object.calls == nullptr) {
        return fail(CoreError::installation(fmt::format("could not load the decryption support: {}", object.problem)));
    }
    std::string plaintext(ciphertext.size(), '\0');
    if (object.calls->open(bytes(key), bytes(iv), bytes(ciphertext), bytes(tag), plaintext.data()) != 1) {
        return std::optional<std::string>();
    }
    return std::optional<std::string>(std::move(plaintext));
}

}  // namespace dorv

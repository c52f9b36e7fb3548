#include <sodium.h>

#include <array>

#include "signing/signing_parts.hpp"

namespace dorv::signing {
namespace {

// libsodium wants a readable pointer even for zero bytes; an empty view may hold none.
const unsigned char* bytes_of(std::string_view text) {
    static constexpr unsigned char nothing[1] = {0};
    return text.empty() ? nothing : reinterpret_cast<const unsigned char*>(text.data());
}

}  // namespace

// libsodium, like the signature checks of Ed25519 licences: SHA-256 and HMAC
// need no OpenSSL, which the module loads only for RSA signatures.
Result<std::string> sha256(std::string_view bytes) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    if (crypto_hash_sha256(digest.data(), bytes_of(bytes), bytes.size()) != 0) {
        return fail(CoreError::internal("SHA-256 is not available"));
    }
    return std::string(reinterpret_cast<const char*>(digest.data()), digest.size());
}

Result<std::string> hmac_sha256(std::string_view key, std::string_view message) {
    std::array<unsigned char, crypto_auth_hmacsha256_BYTES> mac{};
    // Any key length, as HMAC defines it: longer keys are hashed first.
    crypto_auth_hmacsha256_state state;
    if (crypto_auth_hmacsha256_init(&state, bytes_of(key), key.size()) != 0 ||
        crypto_auth_hmacsha256_update(&state, bytes_of(message), message.size()) != 0 ||
        crypto_auth_hmacsha256_final(&state, mac.data()) != 0) {
        return fail(CoreError::internal("HMAC-SHA256 could not be computed with this secret"));
    }
    sodium_memzero(&state, sizeof state);
    return std::string(reinterpret_cast<const char*>(mac.data()), mac.size());
}

}  // namespace dorv::signing

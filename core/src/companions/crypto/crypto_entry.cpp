// The crypto object's entry points (companions/companion_abi.h): the OpenSSL
// checks and decryption of companions/crypto/ behind the C interface. Linked
// into the crypto object, and into the programs that link the companions in.
#include <algorithm>
#include <string_view>
#include <type_traits>

#include "companions/companion_abi.h"
#include "companions/crypto/openssl_crypto.hpp"
#include "companions/entry_guard.hpp"

namespace {

using dorv::companions::guarded;

std::string_view view(dorv_bytes bytes) { return {bytes.data, bytes.size}; }

int rsa_verify(int scheme, dorv_bytes key, const void* decoded, dorv_bytes message, dorv_bytes signature,
               const dorv_crypto_reply* reply) {
    return guarded(
        reply,
        [&] {
            dorv::SignatureScheme rsa_scheme{};
            switch (scheme) {
                case DORV_RSA_PKCS1_SHA256:
                    rsa_scheme = dorv::SignatureScheme::RsaPkcs1Sha256;
                    break;
                case DORV_RSA_PSS_SHA256:
                    rsa_scheme = dorv::SignatureScheme::RsaPssSha256;
                    break;
                default:
                    return 0;
            }
            const dorv::PublicKey public_key{.type = dorv::KeyType::Rsa,
                                             .bytes = view(key),
                                             .decoded = static_cast<const dorv::DecodedKeySlot*>(decoded)};
            return dorv::companions::rsa_check(rsa_scheme, public_key, view(message), view(signature)) ? 1 : 0;
        },
        0);
}

int aes_gcm_open(dorv_bytes key, dorv_bytes iv, dorv_bytes ciphertext, dorv_bytes tag, char* plaintext,
                 const dorv_crypto_reply* reply) {
    return guarded(
        reply,
        [&] {
            auto opened = dorv::companions::aes_gcm_open(view(key), view(iv), view(ciphertext), view(tag));
            if (!opened || opened->size() != ciphertext.size) return 0;
            std::ranges::copy(*opened, plaintext);
            return 1;
        },
        0);
}

constexpr dorv_crypto_v1 calls{.rsa_verify = &rsa_verify, .aes_gcm_open = &aes_gcm_open};

}  // namespace

extern "C" DORV_COMPANION_EXPORT const dorv_crypto_v1* dorv_crypto_v1_calls() { return &calls; }

// The declaration the loader uses must match the definition above.
static_assert(std::is_same_v<decltype(&dorv_crypto_v1_calls), dorv_crypto_calls_fn>);

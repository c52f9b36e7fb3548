// The RSA object's entry points (base/companion_abi.h): the OpenSSL checks of
// base/rsa_check.cpp and the decryption of base/aes_gcm.cpp behind a C
// interface. Built only into the RSA object.
#include <algorithm>
#include <string_view>

#include "base/aes_gcm_open.hpp"
#include "base/companion_abi.h"
#include "base/rsa_check.hpp"
#include "dorv_build_id.h"

namespace {

std::string_view view(dorv_bytes bytes) { return {bytes.data, bytes.size}; }

// Answers 1 only for a signature that verifies. A scheme number outside the two cases gets 0, the
// same answer as a mismatch, so a caller cannot tell the two apart.
int verify(int scheme, dorv_bytes key, const void* decoded, dorv_bytes message, dorv_bytes signature) {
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
    // The key borrows the caller's bytes, and `decoded` arrives untyped: the cast back holds only
    // if the caller passed the address of a DecodedKeySlot or null.
    const dorv::PublicKey public_key{
        .type = dorv::KeyType::Rsa, .bytes = view(key), .decoded = static_cast<const dorv::DecodedKeySlot*>(decoded)};
    return dorv::detail::rsa_check(rsa_scheme, public_key, view(message), view(signature)) ? 1 : 0;
}

constexpr dorv_rsa_v1 calls{.verify = &verify};

int open(dorv_bytes key, dorv_bytes iv, dorv_bytes ciphertext, dorv_bytes tag, char* plaintext) {
    auto opened = dorv::detail::aes_gcm_open(view(key), view(iv), view(ciphertext), view(tag));
    // The interface carries no output size, so the caller must provide ciphertext.size bytes. Only
    // a result of exactly that length is copied, and on 0 the buffer has not been written.
    if (!opened || opened->size() != ciphertext.size) return 0;
    std::ranges::copy(*opened, plaintext);
    return 1;
}

constexpr dorv_aes_gcm_v1 aes_gcm_calls{.open = &open};

}  // namespace

// C linkage and default visibility keep these names findable by a run-time symbol lookup.
extern "C" [[gnu::visibility("default")]] const char* dorv_companion_build_id() { return DORV_BUILD_ID; }
extern "C" [[gnu::visibility("default")]] const dorv_rsa_v1* dorv_rsa_v1_calls() { return &calls; }
extern "C" [[gnu::visibility("default")]] const dorv_aes_gcm_v1* dorv_aes_gcm_v1_calls() { return &aes_gcm_calls; }

// The declarations the loader uses must match the definitions above.
static_assert(std::is_same_v<decltype(&dorv_companion_build_id), dorv_companion_build_id_fn>);
// The loader casts the looked-up symbol to this function type, which no compiler can check there;
// a changed signature fails here instead.
static_assert(std::is_same_v<decltype(&dorv_rsa_v1_calls), dorv_rsa_calls_fn>);
static_assert(std::is_same_v<decltype(&dorv_aes_gcm_v1_calls), dorv_aes_gcm_calls_fn>);

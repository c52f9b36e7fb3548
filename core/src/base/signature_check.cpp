#include "dorv/base/signature_check.hpp"

#include <fmt/format.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <sodium.h>

#include <memory>

#include "dorv/base/decoded_key.hpp"

namespace dorv {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

KeyType key_type_of(SignatureScheme scheme) {
    return scheme == SignatureScheme::Ed25519 ? KeyType::Ed25519 : KeyType::Rsa;
}

// Ed25519 goes through libsodium, which verifies in about half the time OpenSSL
// 3 takes and needs no key object: the raw 32 bytes are the key.
bool ed25519_verifies(const PublicKey& key, std::string_view message, std::string_view signature) {
    // sodium_init picks the fastest code for this processor; a static makes it once.
    static const bool sodium_ready = sodium_init() >= 0;
    if (!sodium_ready || key.bytes.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) {
        return false;
    }
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       reinterpret_cast<const unsigned char*>(key.bytes.data())) == 0;
}

// RSA with SHA-256, PKCS#1 v1.5 or PSS padding.
bool verify_with(SignatureScheme scheme, EVP_PKEY* key, std::string_view message, std::string_view signature) {
    MdCtx ctx(EVP_MD_CTX_new());
    if (!ctx) return false;
    EVP_PKEY_CTX* key_ctx = nullptr;
    if (EVP_DigestVerifyInit(ctx.get(), &key_ctx, EVP_sha256(), nullptr, key) != 1) return false;
    if (scheme == SignatureScheme::RsaPkcs1Sha256) {
        if (EVP_PKEY_CTX_set_rsa_padding(key_ctx, RSA_PKCS1_PADDING) != 1) return false;
    } else if (scheme == SignatureScheme::RsaPssSha256) {
        if (EVP_PKEY_CTX_set_rsa_padding(key_ctx, RSA_PKCS1_PSS_PADDING) != 1 ||
            EVP_PKEY_CTX_set_rsa_mgf1_md(key_ctx, EVP_sha256()) != 1 ||
            EVP_PKEY_CTX_set_rsa_pss_saltlen(key_ctx, RSA_PSS_SALTLEN_AUTO) != 1) {
            return false;
        }
    }
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

}  // namespace

bool signature_verifies(SignatureScheme scheme, std::span<const PublicKey> keys, std::string_view message,
                        std::string_view signature) {
    bool verified = false;
    for (const PublicKey& key : keys) {
        if (key.type != key_type_of(scheme)) continue;
        if (key.type == KeyType::Ed25519) {
            verified = ed25519_verifies(key, message, signature);
        } else if (key.decoded != nullptr) {
            EVP_PKEY* decoded = key.decoded->key(key.bytes);
            verified = decoded != nullptr && verify_with(scheme, decoded, message, signature);
        } else {
            const auto* cursor = reinterpret_cast<const unsigned char*>(key.bytes.data());
            Pkey decoded(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(key.bytes.size())));
            verified = decoded && verify_with(scheme, decoded.get(), message, signature);
        }
        if (verified) break;
    }
    // A failed check leaves reasons on OpenSSL's per-thread queue; they are no
    // one else's business (libcurl reads the same queue).
    ERR_clear_error();
    return verified;
}

Status check_signature(SignatureScheme scheme, std::span<const PublicKey> keys, std::string_view message,
                       std::string_view signature, std::string_view vendor, std::string_view algorithm) {
    bool any_key = false;
    for (const PublicKey& key : keys) any_key = any_key || key.type == key_type_of(scheme);
    if (!any_key) return fail(missing_key_error(vendor, algorithm));
    if (signature_verifies(scheme, keys, message, signature)) return {};
    return fail(signature_refused_error(vendor));
}

CoreError signature_refused_error(std::string_view vendor) {
    return CoreError::format(
        fmt::format("signature does not verify: this licence was changed or was not issued by {}", vendor));
}

CoreError missing_key_error(std::string_view vendor, std::string_view algorithm) {
    return CoreError::format(fmt::format(
        "no public key of {} for {} signatures is known: this licence cannot be checked", vendor, algorithm));
}

CoreError unsupported_algorithm_error(std::string_view vendor, std::string_view algorithm) {
    return CoreError::format(fmt::format("unsupported signature algorithm {} in a licence of {}", algorithm, vendor));
}

}  // namespace dorv

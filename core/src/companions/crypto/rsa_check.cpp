#include "companions/crypto/openssl_crypto.hpp"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>

#include <memory>

#include "dorv/base/decoded_key.hpp"

namespace dorv::companions {
namespace {

struct PkeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct MdCtxFree {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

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

bool verifies(SignatureScheme scheme, const PublicKey& key, std::string_view message, std::string_view signature) {
    if (key.decoded != nullptr) {
        EVP_PKEY* decoded = key.decoded->key(key.bytes);
        return decoded != nullptr && verify_with(scheme, decoded, message, signature);
    }
    const auto* cursor = reinterpret_cast<const unsigned char*>(key.bytes.data());
    Pkey decoded(d2i_PUBKEY(nullptr, &cursor, static_cast<long>(key.bytes.size())));
    return decoded && verify_with(scheme, decoded.get(), message, signature);
}

}  // namespace

bool rsa_check(SignatureScheme scheme, const PublicKey& key, std::string_view message, std::string_view signature) {
    const bool verified = verifies(scheme, key, message, signature);
    // A failed check leaves reasons on OpenSSL's per-thread queue; they are no
    // one else's business (libcurl reads the same queue).
    ERR_clear_error();
    return verified;
}

}  // namespace dorv::companions

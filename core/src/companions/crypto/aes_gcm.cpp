// AES-256-GCM with OpenSSL's EVP interface.
#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <memory>

#include "companions/crypto/openssl_crypto.hpp"
#include "dorv/base/aes_gcm.hpp"

namespace dorv::companions {
namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherCtx = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

const unsigned char* bytes_of(std::string_view text) { return reinterpret_cast<const unsigned char*>(text.data()); }

std::optional<std::string> open_sealed(std::string_view key, std::string_view iv, std::string_view ciphertext,
                                       std::string_view tag) {
    if (key.size() != aes256_key_bytes || iv.size() != gcm_iv_bytes || tag.size() != gcm_tag_bytes ||
        ciphertext.size() > static_cast<std::size_t>(INT_MAX)) {
        return std::nullopt;
    }
    CipherCtx ctx(EVP_CIPHER_CTX_new());
    if (!ctx) return std::nullopt;
    // The IV length is GCM's default of 12 bytes, so it needs no setting.
    if (EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes_of(key), bytes_of(iv)) != 1) {
        return std::nullopt;
    }
    std::string plaintext(ciphertext.size(), '\0');
    int written = 0;
    if (!ciphertext.empty() &&
        EVP_DecryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()), &written, bytes_of(ciphertext),
                          static_cast<int>(ciphertext.size())) != 1) {
        return std::nullopt;
    }
    // OpenSSL takes the expected tag through a non-const pointer but only reads it.
    std::string expected_tag(tag);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(expected_tag.size()),
                            expected_tag.data()) != 1) {
        return std::nullopt;
    }
    int final_bytes = 0;
    // The tag is checked here: nothing decrypted is handed out unless it holds.
    if (EVP_DecryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(plaintext.data()) + written, &final_bytes) !=
        1) {
        return std::nullopt;
    }
    plaintext.resize(static_cast<std::size_t>(written) + static_cast<std::size_t>(final_bytes));
    return plaintext;
}

}  // namespace

std::optional<std::string> aes_gcm_open(std::string_view key, std::string_view iv, std::string_view ciphertext,
                                        std::string_view tag) {
    auto plaintext = open_sealed(key, iv, ciphertext, tag);
    // A failed tag leaves reasons on OpenSSL's per-thread queue; they are no one
    // else's business (libcurl reads the same queue).
    ERR_clear_error();
    return plaintext;
}

}  // namespace dorv::companions

// The core's side of the crypto object's table (companions/companion_abi.h):
// the RSA checks and AES-256-GCM decryption, with OpenSSL on the other side.
// A failure to reach the object is the answer of every call that needs it.
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "base/rsa_signature.hpp"
#include "companions/calls.hpp"
#include "companions/companion_abi.h"
#include "dorv/base/aes_gcm.hpp"

namespace dorv {
namespace {

dorv_bytes bytes(std::string_view text) { return {.data = text.data(), .size = text.size()}; }

// What a call reported, if it failed. The callback lets no exception out into
// the object's frames: what it threw is thrown again once the call returns.
struct Failure {
    std::optional<CoreError> error;
    std::exception_ptr thrown;

    [[nodiscard]] dorv_crypto_reply reply() {
        return {.context = this, .failed = [](void* context, const dorv_error* error) {
                    auto& failure = *static_cast<Failure*>(context);
                    try {
                        failure.error = companions::error_from(*error);
                    } catch (...) {
                        failure.thrown = std::current_exception();
                    }
                }};
    }

    void rethrow_thrown() const {
        if (thrown) std::rethrow_exception(thrown);
    }
};

// The table, or the error of a call that needs it ("could not load the <support>: <why>").
Result<const dorv_crypto_v1*> crypto_table(std::string_view support) {
    auto table = companions::crypto_calls();
    if (!table) {
        return fail(
            CoreError::installation(fmt::format("could not load the {}: {}", support, table.error().display())));
    }
    return *table;
}

}  // namespace

namespace detail {

Result<bool> rsa_signature_verifies(SignatureScheme scheme, const PublicKey& key, std::string_view message,
                                    std::string_view signature) {
    int rsa_scheme = 0;
    switch (scheme) {
        case SignatureScheme::RsaPkcs1Sha256:
            rsa_scheme = DORV_RSA_PKCS1_SHA256;
            break;
        case SignatureScheme::RsaPssSha256:
            rsa_scheme = DORV_RSA_PSS_SHA256;
            break;
        case SignatureScheme::Ed25519:
            return false;
    }
    DORV_TRY(calls, crypto_table("RSA signature support"));
    Failure failure;
    const dorv_crypto_reply reply = failure.reply();
    const int verified =
        calls->rsa_verify(rsa_scheme, bytes(key.bytes), key.decoded, bytes(message), bytes(signature), &reply);
    failure.rethrow_thrown();
    if (failure.error) return fail(std::move(*failure.error));
    return verified == 1;
}

}  // namespace detail

Result<std::optional<std::string>> aes256_gcm_decrypt(std::string_view key, std::string_view iv,
                                                      std::string_view ciphertext, std::string_view tag) {
    DORV_TRY(calls, crypto_table("decryption support"));
    std::string plaintext(ciphertext.size(), '\0');
    Failure failure;
    const dorv_crypto_reply reply = failure.reply();
    const int opened =
        calls->aes_gcm_open(bytes(key), bytes(iv), bytes(ciphertext), bytes(tag), plaintext.data(), &reply);
    failure.rethrow_thrown();
    if (failure.error) return fail(std::move(*failure.error));
    if (opened != 1) return std::optional<std::string>();
    return std::optional<std::string>(std::move(plaintext));
}

}  // namespace dorv

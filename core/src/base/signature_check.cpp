/*
 * Decides whether a license signature verifies under one of a vendor's public keys.
 * check_signature first makes sure that a key of the right type exists, then lets
 * signature_verifies try the matching keys until one succeeds. Ed25519 is checked here with
 * libsodium, while RSA goes through a call that can itself fail. A missing key, a refused
 * signature and an RSA check that could not run thus reach the caller as different errors.
 */
#include "dorv/base/signature_check.hpp"

#include <fmt/format.h>
#include <sodium.h>

#include "base/rsa_signature.hpp"

namespace dorv {
namespace {

// Both RSA schemes, PKCS #1 and PSS, use the same type of key, so a single RSA key can serve
// either.
KeyType key_type_of(SignatureScheme scheme) {
    return scheme == SignatureScheme::Ed25519 ? KeyType::Ed25519 : KeyType::Rsa;
}

// Ed25519 goes through libsodium, which verifies in about half the time OpenSSL
// 3 takes and needs no key object: the raw 32 bytes are the key.
bool ed25519_verifies(const PublicKey& key, std::string_view message, std::string_view signature) {
    // sodium_init picks the fastest code for this processor; a static makes it once.
    static const bool sodium_ready = sodium_init() >= 0;
    // libsodium takes the key and signature as bare pointers and reads fixed lengths, 32 and 64
    // bytes, so the sizes must be checked before the call. A signature of 63 bytes is simply one
    // that does not verify.
    if (!sodium_ready || key.bytes.size() != crypto_sign_PUBLICKEYBYTES || signature.size() != crypto_sign_BYTES) {
        return false;
    }
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                       reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                       reinterpret_cast<const unsigned char*>(key.bytes.data())) == 0;
}

}  // namespace

// False means that no key fitted or none verified, which includes an empty list; check_signature
// tells these cases apart beforehand.
Result<bool> signature_verifies(SignatureScheme scheme, std::span<const PublicKey> keys, std::string_view message,
                                std::string_view signature) {
    for (const PublicKey& key : keys) {
        if (key.type != key_type_of(scheme)) continue;
        if (key.type == KeyType::Ed25519) {
            if (ed25519_verifies(key, message, signature)) return true;
            continue;
        }
        // An error here ends the search at once and later keys are not tried, so it is not
        // mistaken for a refused signature.
        DORV_TRY(verified, detail::rsa_signature_verifies(scheme, key, message, signature));
        if (verified) return true;
    }
    return false;
}

Status check_signature(SignatureScheme scheme, std::span<const PublicKey> keys, std::string_view message,
                       std::string_view signature, std::string_view vendor, std::string_view algorithm) {
    bool any_key = false;
    for (const PublicKey& key : keys) any_key = any_key || key.type == key_type_of(scheme);
    // An RSA signature checked with only Ed25519 keys at hand ends here, as the license cannot be
    // judged at all.
    if (!any_key) return fail(missing_key_error(vendor, algorithm));
    DORV_TRY(verified, signature_verifies(scheme, keys, message, signature));
    if (verified) return {};
    return fail(signature_refused_error(vendor));
}

CoreError signature_refused_error(std::string_view vendor) {
    return CoreError::format(
        fmt::format("signature does not verify: this license was changed or was not issued by {}", vendor));
}

CoreError missing_key_error(std::string_view vendor, std::string_view algorithm) {
    return CoreError::format(fmt::format(
        "no public key of {} for {} signatures is known: this license cannot be checked", vendor, algorithm));
}

CoreError unsupported_algorithm_error(std::string_view vendor, std::string_view algorithm) {
    return CoreError::format(fmt::format("unsupported signature algorithm {} in a license of {}", algorithm, vendor));
}

}  // namespace dorv

#include "dorv/providers/keygen/verification.hpp"

#include <fmt/format.h>

#include "dorv/base/signature_check.hpp"
#include "dorv/store/trusted_time.hpp"

namespace dorv::keygen {
namespace {

// Keygen's names for RSA schemes, as the errors show them.
std::string_view scheme_name(RsaScheme scheme) {
    return scheme == RsaScheme::PssSha256 ? "RSA_2048_PKCS1_PSS_SIGN_V2" : "RSA_2048_PKCS1_SIGN_V2";
}

SignatureScheme signature_scheme(RsaScheme scheme) {
    return scheme == RsaScheme::PssSha256 ? SignatureScheme::RsaPssSha256 : SignatureScheme::RsaPkcs1Sha256;
}

// The RSA scheme a certificate's algorithm names, or none for another algorithm.
std::optional<RsaScheme> certificate_rsa_scheme(std::string_view algorithm) {
    if (algorithm == "rsa-pss-sha256") return RsaScheme::PssSha256;
    if (algorithm == "rsa-sha256") return RsaScheme::Pkcs1Sha256;
    return std::nullopt;
}

}  // namespace

// Current accounts are searched in full before predecessors, so an id found in both roles gets the
// current row's keys. A predecessor match brings no RSA keys and no RSA scheme, and the id itself
// stands in as the vendor name.
AccountKeys account_keys(std::string_view account_id) {
    for (const KeygenAccount& row : keygen_accounts()) {
        if (row.account_id == account_id) {
            return AccountKeys{std::string(row.name), row.public_keys, row.rsa_public_keys, row.rsa_scheme};
        }
    }
    for (const KeygenAccount& row : keygen_accounts()) {
        if (row.predecessor && row.predecessor->account_id == account_id) {
            return AccountKeys{std::string(account_id), row.predecessor->public_keys, {}, std::nullopt};
        }
    }
    return AccountKeys{std::string(account_id), {}, {}, std::nullopt};
}

Status verify_certificate(const CertificateSignature& signature, const AccountKeys& keys) {
    const std::string message = signature.signing_input();
    const std::string_view algorithm = signature.algorithm;
    if (algorithm == "ed25519") {
        return check_signature(SignatureScheme::Ed25519, keys.ed25519, message, signature.signature, keys.vendor,
                               algorithm);
    }
    if (auto scheme = certificate_rsa_scheme(algorithm)) {
        // An account's policies sign with one RSA scheme: a certificate in the
        // other one was not signed by them.
        if (keys.rsa_scheme && *keys.rsa_scheme != *scheme) {
            return fail(CoreError::format(fmt::format("signature algorithm {} is not the {} scheme {} signs with",
                                                      algorithm, scheme_name(*keys.rsa_scheme), keys.vendor)));
        }
        // An account without a recorded scheme also gets here, and is then checked against
        // whatever its RSA key list holds.
        return check_signature(signature_scheme(*scheme), keys.rsa, message, signature.signature, keys.vendor,
                               algorithm);
    }
    return fail(unsupported_algorithm_error(keys.vendor, algorithm));
}

// A signed key does not say how it was signed: Ed25519 keys are tried, then
// the account's RSA scheme when it has one.
Status verify_signed_key(const SignedKey& key, const AccountKeys& keys) {
    const std::string_view message = key.signing_input();
    DORV_TRY(ed25519_verified, signature_verifies(SignatureScheme::Ed25519, keys.ed25519, message, key.signature));
    // A mismatch is a plain false, which lets the RSA attempt follow; an error from the helper has
    // already returned above.
    if (ed25519_verified) return {};
    if (keys.rsa_scheme) {
        return check_signature(signature_scheme(*keys.rsa_scheme), keys.rsa, message, key.signature, keys.vendor,
                               scheme_name(*keys.rsa_scheme));
    }
    // Ed25519 did not match and there is no RSA scheme to try, so the same check runs again in the
    // form that reports the result as a Status with the vendor and scheme names.
    return check_signature(SignatureScheme::Ed25519, keys.ed25519, message, key.signature, keys.vendor, "Ed25519");
}

Status verify_sealed_for(const CertificateSignature& signature, const KeygenAccount& account) {
    // The row's own keys: the configured account is the row the provider was made for.
    auto own = verify_certificate(signature, AccountKeys{std::string(account.name), account.public_keys,
                                                         account.rsa_public_keys, account.rsa_scheme});
    if (own || !account.predecessor) return own;
    if (verify_certificate(signature, account_keys(account.predecessor->account_id))) return {};
    return own;
}

Status verify_license_file(const LicenseFile& file) {
    return verify_certificate(file.signature, account_keys(file.license.account_id()));
}

Status verify_machine_file(const MachineFile& file) {
    return verify_certificate(file.signature, account_keys(file.license.account_id()));
}

Status verify_signed_key(const SignedKey& key) { return verify_signed_key(key, account_keys(key.data.account().id)); }

void note_issued(const LicenseFile& file, const Clock& clock) {
    if (const auto& checkout = file.license.checkout()) note_signed_time(checkout->issued, clock);
}

void note_issued(const MachineFile& file, const Clock& clock) { note_signed_time(file.meta.issued, clock); }

}  // namespace dorv::keygen

// Checking the signatures of Keygen's offline containers with the keys of the
// account they name.
//
//   licence and machine files  "license/<enc>" or "machine/<enc>", the algorithm
//                              after the "+" of "alg": ed25519, rsa-pss-sha256, rsa-sha256
//   signed keys                "key/<base64url dataset>": Ed25519, or the account's
//                              RSA scheme (RSA_2048_PKCS1_SIGN_V2, RSA_2048_PKCS1_PSS_SIGN_V2)
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dorv/base/clock.hpp"
#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/providers/keygen/containers.hpp"

namespace dorv::keygen {

// The keys that vouch for one Keygen account, and the name errors use for it.
struct AccountKeys {
    // The registry's name of the account, or its ID when it has no row.
    std::string vendor;
    std::span<const PublicKey> ed25519;
    std::span<const PublicKey> rsa;
    std::optional<RsaScheme> rsa_scheme;
};

// The account's own row by its ID; else the predecessor entry of a row that
// names it; else no keys at all.
[[nodiscard]] AccountKeys account_keys(std::string_view account_id);

// Format errors naming the vendor: "signature does not verify: ...", a missing
// key for the algorithm named, an algorithm this library does not support, or
// for a certificate an RSA scheme other than the account's:
//   "signature algorithm rsa-sha256 is not the RSA_2048_PKCS1_PSS_SIGN_V2 scheme <vendor> signs with"
[[nodiscard]] Status verify_certificate(const CertificateSignature& signature, const AccountKeys& keys);
[[nodiscard]] Status verify_signed_key(const SignedKey& key, const AccountKeys& keys);

// The check an encrypted certificate gets before it is decrypted, when the
// account it belongs to is not yet known: the keys of the configured account,
// then those of its predecessor. The error names the configured account.
[[nodiscard]] Status verify_sealed_for(const CertificateSignature& signature, const KeygenAccount& account);

// The same with the keys of the account the licence inside names.
[[nodiscard]] Status verify_license_file(const LicenseFile& file);
[[nodiscard]] Status verify_machine_file(const MachineFile& file);
[[nodiscard]] Status verify_signed_key(const SignedKey& key);

// Moves the trusted-time mark (dorv/store/trusted_time.hpp) to the signed
// "issued" of a file whose signature has verified, unless it lies ahead of `clock`.
void note_issued(const LicenseFile& file, const Clock& clock = now_utc);
void note_issued(const MachineFile& file, const Clock& clock = now_utc);

}  // namespace dorv::keygen

// Keygen's offline containers: licence files and machine files (the armoured
// certificates that license and machine check-outs return) and signed keys.
//
// A certificate reads
//   -----BEGIN LICENSE FILE-----            (or MACHINE FILE)
//   <standard Base64 over any number of lines>
//   -----END LICENSE FILE-----
// and the Base64 body holds {"enc": ..., "sig": ..., "alg": "base64+<algorithm>"}:
// "enc" is the Base64 of the document (a licence or machine check-out), "sig"
// the Base64 of its signature over "license/<enc>" or "machine/<enc>".
//
// Encrypted certificates ("alg": "aes-256-gcm+<algorithm>") carry as "enc"
//   <Base64 ciphertext>.<Base64 12-byte IV>.<Base64 16-byte tag>
// AES-256-GCM without associated data, keyed with the SHA-256 of the licence key
// (licence files) or of the licence key followed by the machine's fingerprint
// (machine files); the signature covers that "enc" text. They are read only with
// a Decryption, whose signature check runs before anything is decrypted; the
// plaintext is then read exactly like the document of a "base64" certificate.
//
// Parsing a plain certificate never verifies its signature: the results keep
// what verification needs, for encrypted ones too.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/providers/keygen/signed_key.hpp"

namespace dorv::keygen {

// What the "enc"/"sig"/"alg" envelope of a certificate carries besides the document.
struct CertificateSignature {
    // "license" or "machine": the prefix of the signed bytes.
    std::string kind;
    // The "enc" text exactly as the certificate has it.
    std::string encoded_document;
    // The decoded "sig" bytes.
    std::string signature;
    // The signature algorithm: the part of "alg" after its "+", e.g. "ed25519".
    std::string algorithm;

    // The bytes the signature covers: "<kind>/<enc>".
    [[nodiscard]] std::string signing_input() const;
};

// A parsed licence file; its licence carries the check-out window when the
// document has one.
struct LicenseFile {
    LicenseData license;
    CertificateSignature signature;
};

// A parsed machine file: the machine, the file's issue and expiry, and the
// machine's licence found among the file's included records.
struct MachineFile {
    Machine machine;
    MachineFileMeta meta;
    LicenseData license;
    CertificateSignature signature;
};

// What opens an encrypted certificate.
struct Decryption {
    std::string_view license_key;
    // This machine's fingerprint: part of a machine file's key, unused for licence files.
    std::string_view fingerprint;
    // Checks the signature over the encrypted text; it must hold before the text
    // is decrypted (the signer's keys are those of the configured account).
    std::function<Status(const CertificateSignature&)> verify_sealed;
};

// The encoding that encrypts, as "alg" names it.
inline constexpr std::string_view encrypted_encoding = "aes-256-gcm";

// Errors (the display texts):
//   Format "Format error: Missing the BEGIN or END LICENSE FILE line"
//   Format "Format error: alg[] has unexpected format. Expected [enc]+[alg], got <alg>"
//   Format "Format error: Unknown encoding <encoding>"
//   Format "Format error: Unknown encoding aes-256-gcm. <how to pass the key>"  (no decryption given)
//   Format "Format error: the licence key does not decrypt this licence file"   (the tag does not hold)
//   Format "Format error: the encrypted licence file's <part> ..."              (malformed ciphertext, IV, tag)
//   Decode "Failed to decode Base64 data: <decoder message>"   (body, "enc", its parts or "sig")
//   Json   "Failed to parse JSON content: <reader message>"    (envelope or document)
// and whatever the decryption's signature check returns.
[[nodiscard]] Result<LicenseFile> parse_license_file(std::string_view text, const Decryption* decryption = nullptr);

// The errors of parse_license_file with the label MACHINE FILE ("machine file"
// in the messages; a wrong key or fingerprint gives "the licence key and this
// machine's fingerprint do not decrypt this machine file"), and
//   Format "Format error: Machine file carries no license"
[[nodiscard]] Result<MachineFile> parse_machine_file(std::string_view text, const Decryption* decryption = nullptr);

// Whether the text is a certificate of `label` whose "alg" names the encrypting
// encoding; false for anything that does not read that far.
[[nodiscard]] bool is_encrypted_certificate(std::string_view text, std::string_view label);

}  // namespace dorv::keygen

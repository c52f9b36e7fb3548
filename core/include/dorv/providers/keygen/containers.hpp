// Keygen's offline containers: licence files and machine files (the armoured
// certificates that license and machine check-outs return) and signed keys.
//
// A certificate reads
//   -----BEGIN LICENSE FILE-----            (or MACHINE FILE)
//   <standard Base64 over any number of lines>
//   -----END LICENSE FILE-----
// and the Base64 body holds {"enc": ..., "sig": ..., "alg": "base64+<algorithm>"}:
// "enc" is the Base64 of the document (a licence or machine check-out), "sig"
// the Base64 of its signature over "license/<enc>" or "machine/<enc>". Only the
// plain "base64" encoding is read; encrypted certificates are refused.
//
// Parsing never verifies a signature: the results keep what verification needs.
#pragma once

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

// Errors (the display texts):
//   Format "Format error: Missing the BEGIN or END LICENSE FILE line"
//   Format "Format error: alg[] has unexpected format. Expected [enc]+[alg], got <alg>"
//   Format "Format error: Unknown encoding <encoding>"
//   Decode "Failed to decode Base64 data: <decoder message>"   (body, "enc" or "sig")
//   Json   "Failed to parse JSON content: <reader message>"    (envelope or document)
[[nodiscard]] Result<LicenseFile> parse_license_file(std::string_view text);

// The errors of parse_license_file with the label MACHINE FILE, and
//   Format "Format error: Machine file carries no license"
[[nodiscard]] Result<MachineFile> parse_machine_file(std::string_view text);

}  // namespace dorv::keygen

#include "providers/keygen/certificate.hpp"

#include <fmt/format.h>

#include "dorv/base/base64.hpp"
#include "dorv/base/unicode.hpp"
#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen {
namespace detail {
namespace {

constexpr std::string_view plain_encoding = "base64";

struct Envelope {
    std::string enc;
    std::string sig;
    std::string alg;
};

// The Base64 between the armour lines, with every white-space character
// (indentation, blank lines, CRLF line ends) dropped.
Result<std::string> armoured_body(std::string_view text, std::string_view label) {
    const std::string begin_line = fmt::format("-----BEGIN {}-----", label);
    const std::string end_line = fmt::format("-----END {}-----", label);
    std::string_view trimmed = trim_unicode_whitespace(text);
    if (trimmed.size() < begin_line.size() + end_line.size() || !trimmed.starts_with(begin_line) ||
        !trimmed.ends_with(end_line)) {
        return fail(CoreError::format(fmt::format("Missing the BEGIN or END {} line", label)));
    }
    trimmed.remove_prefix(begin_line.size());
    trimmed.remove_suffix(end_line.size());
    return remove_unicode_whitespace(trimmed);
}

Result<std::string> decode_standard(std::string_view text) {
    auto bytes = base64_decode(text, Base64Alphabet::Standard);
    if (!bytes) return fail(CoreError::decode(bytes.error()));
    return std::move(*bytes);
}

// Format "Unknown encoding aes-256-gcm. This licence file is encrypted: ...".
CoreError needs_key_error(std::string_view label) {
    return CoreError::format(fmt::format(
        "Unknown encoding {}. This {} is encrypted: pass its license key along with it (install's license_key, "
        "or the key_var of LicenseFinder.check_env).",
        encrypted_encoding, certificate_noun(label)));
}

Result<Envelope> read_envelope(std::string_view bytes) {
    DORV_TRY(document, parse_json_document(bytes));
    DORV_TRY(record, Record::of(document, "struct Payload", {"enc", "sig", "alg"}));
    DORV_TRY(enc, record.required_string("enc"));
    DORV_TRY(sig, record.required_string("sig"));
    DORV_TRY(alg, record.required_string("alg"));
    return Envelope{std::move(enc), std::move(sig), std::move(alg)};
}

}  // namespace

Result<Certificate> read_certificate(std::string_view text, std::string_view label, std::string_view kind,
                                     const Decryption* decryption) {
    DORV_TRY(body, armoured_body(text, label));
    DORV_TRY(envelope_bytes, decode_standard(body));
    DORV_TRY(envelope, read_envelope(envelope_bytes));

    auto plus = envelope.alg.find('+');
    if (plus == std::string::npos) {
        return fail(
            CoreError::format(fmt::format("alg[] has unexpected format. Expected [enc]+[alg], got {}", envelope.alg)));
    }
    std::string_view encoding = std::string_view(envelope.alg).substr(0, plus);
    const bool encrypted = encoding == encrypted_encoding;
    if (encrypted && decryption == nullptr) return fail(needs_key_error(label));
    if (encoding != plain_encoding && !encrypted) {
        return fail(CoreError::format(fmt::format("Unknown encoding {}", encoding)));
    }
    std::string algorithm = envelope.alg.substr(plus + 1);

    DORV_TRY(signature, decode_standard(envelope.sig));
    CertificateSignature certificate_signature{std::string(kind), std::move(envelope.enc), std::move(signature),
                                               std::move(algorithm)};
    std::string document_bytes;
    if (encrypted) {
        DORV_TRY(plaintext, decrypt_document(certificate_signature, label, *decryption));
        document_bytes = std::move(plaintext);
    } else {
        DORV_TRY(decoded, decode_standard(certificate_signature.encoded_document));
        document_bytes = std::move(decoded);
    }
    DORV_TRY(document, parse_json_document(document_bytes));
    return Certificate{std::move(document), std::move(certificate_signature)};
}

bool is_encrypted(std::string_view text, std::string_view label) {
    auto body = armoured_body(text, label);
    if (!body) return false;
    auto envelope_bytes = decode_standard(*body);
    if (!envelope_bytes) return false;
    auto envelope = read_envelope(*envelope_bytes);
    return envelope && envelope->alg.starts_with(fmt::format("{}+", encrypted_encoding));
}

}  // namespace detail

bool is_encrypted_certificate(std::string_view text, std::string_view label) {
    return detail::is_encrypted(text, label);
}

std::string CertificateSignature::signing_input() const { return fmt::format("{}/{}", kind, encoded_document); }

}  // namespace dorv::keygen

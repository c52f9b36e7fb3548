// Opening the document of an encrypted licence or machine file.
#include <sodium.h>

#include <fmt/format.h>

#include <array>
#include <vector>

#include "dorv/base/aes_gcm.hpp"
#include "dorv/base/base64.hpp"
#include "providers/keygen/certificate.hpp"

namespace dorv::keygen::detail {
namespace {

constexpr std::string_view machine_label = "MACHINE FILE";

struct SealedParts {
    std::string ciphertext;
    std::string iv;
    std::string tag;
};

Result<std::string> decode_part(std::string_view text) {
    auto bytes = base64_decode(text, Base64Alphabet::Standard);
    if (!bytes) return fail(CoreError::decode(bytes.error()));
    return std::move(*bytes);
}

// "<ciphertext>.<IV>.<tag>", each standard Base64, of the sizes AES-256-GCM uses.
Result<SealedParts> split_sealed(std::string_view enc, std::string_view noun) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = enc.find('.', start);
        parts.push_back(enc.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
        if (dot == std::string_view::npos) break;
        start = dot + 1;
    }
    if (parts.size() != 3) {
        return fail(CoreError::format(
            fmt::format("the encrypted {} does not read as <ciphertext>.<IV>.<tag> ({} parts)", noun, parts.size())));
    }
    DORV_TRY(ciphertext, decode_part(parts[0]));
    DORV_TRY(iv, decode_part(parts[1]));
    DORV_TRY(tag, decode_part(parts[2]));
    if (ciphertext.empty()) return fail(CoreError::format(fmt::format("the encrypted {} has no ciphertext", noun)));
    if (iv.size() != gcm_iv_bytes) {
        return fail(CoreError::format(
            fmt::format("the encrypted {}'s IV is {} bytes long, not {}", noun, iv.size(), gcm_iv_bytes)));
    }
    if (tag.size() != gcm_tag_bytes) {
        return fail(CoreError::format(
            fmt::format("the encrypted {}'s tag is {} bytes long, not {}", noun, tag.size(), gcm_tag_bytes)));
    }
    return SealedParts{std::move(ciphertext), std::move(iv), std::move(tag)};
}

// SHA-256 of the licence key, followed for machine files by the fingerprint.
std::string file_key(std::string_view label, const Decryption& decryption) {
    std::string secret(decryption.license_key);
    if (label == machine_label) secret += decryption.fingerprint;
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
    sodium_memzero(secret.data(), secret.size());
    return {reinterpret_cast<const char*>(digest.data()), digest.size()};
}

CoreError wrong_key_error(std::string_view label) {
    if (label == machine_label) {
        return CoreError::format("the license key and this machine's fingerprint do not decrypt this machine file");
    }
    return CoreError::format("the license key does not decrypt this license file");
}

}  // namespace

std::string_view certificate_noun(std::string_view label) {
    return label == machine_label ? "machine file" : "license file";
}

Result<std::string> decrypt_document(const CertificateSignature& signature, std::string_view label,
                                     const Decryption& decryption) {
    // Nothing is decrypted that its vendor did not sign.
    if (!decryption.verify_sealed) {
        return fail(CoreError::internal("an encrypted certificate needs a signature check before decryption"));
    }
    DORV_CHECK(decryption.verify_sealed(signature));
    DORV_TRY(parts, split_sealed(signature.encoded_document, certificate_noun(label)));
    std::string key = file_key(label, decryption);
    auto plaintext = aes256_gcm_decrypt(key, parts.iv, parts.ciphertext, parts.tag);
    sodium_memzero(key.data(), key.size());
    if (!plaintext) return fail(std::move(plaintext.error()));
    if (!*plaintext) return fail(wrong_key_error(label));
    return std::move(**plaintext);
}

}  // namespace dorv::keygen::detail

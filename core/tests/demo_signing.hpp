// Signing test fixtures with the demo keys of testing/demo_keys (published on
// purpose; the demo registry carries their public halves). Every licence a test
// builds is genuinely signed, so the readers' verification runs on real input.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>

#include "dorv/base/base64.hpp"

namespace dorv::testing {

// Demo key names (files testing/demo_keys/<name>.pem).
inline constexpr std::string_view keygen_labs_key = "keygen-demo-labs";
inline constexpr std::string_view keygen_legacy_key = "keygen-demo-legacy";
inline constexpr std::string_view keygen_tools_key = "keygen-demo-tools";
inline constexpr std::string_view keygen_tools_rsa_key = "keygen-demo-tools-rsa";
inline constexpr std::string_view quellfern_key = "quellfern-demo";
inline constexpr std::string_view quellfern_retired_key = "quellfern-demo-retired";
inline constexpr std::string_view devolens_key = "devolens-demo";
inline constexpr std::string_view licensespring_key = "licensespring-demo";

enum class DemoScheme { Ed25519, RsaPkcs1Sha256, RsaPssSha256 };

inline std::string sign_with_demo_key(std::string_view key_name, std::string_view message,
                                      DemoScheme scheme = DemoScheme::Ed25519) {
    const std::string path = std::string(DORV_SOURCE_DIR) + "/testing/demo_keys/" + std::string(key_name) + ".pem";
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "r"), &std::fclose);
    if (!file) throw std::runtime_error("cannot open demo key " + path);
    std::unique_ptr<EVP_PKEY, void (*)(EVP_PKEY*)> key(PEM_read_PrivateKey(file.get(), nullptr, nullptr, nullptr),
                                                       &EVP_PKEY_free);
    if (!key) throw std::runtime_error("cannot read demo key " + path);
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    EVP_PKEY_CTX* key_ctx = nullptr;
    const EVP_MD* digest = scheme == DemoScheme::Ed25519 ? nullptr : EVP_sha256();
    if (EVP_DigestSignInit(ctx.get(), &key_ctx, digest, nullptr, key.get()) != 1) {
        throw std::runtime_error("cannot sign with " + path);
    }
    if (scheme == DemoScheme::RsaPssSha256) {
        EVP_PKEY_CTX_set_rsa_padding(key_ctx, RSA_PKCS1_PSS_PADDING);
        EVP_PKEY_CTX_set_rsa_pss_saltlen(key_ctx, RSA_PSS_SALTLEN_MAX);
        EVP_PKEY_CTX_set_rsa_mgf1_md(key_ctx, EVP_sha256());
    }
    std::size_t length = 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(message.data());
    if (EVP_DigestSign(ctx.get(), nullptr, &length, bytes, message.size()) != 1) {
        throw std::runtime_error("cannot size the signature");
    }
    std::string signature(length, '\0');
    if (EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(signature.data()), &length, bytes, message.size()) !=
        1) {
        throw std::runtime_error("cannot sign");
    }
    signature.resize(length);
    return signature;
}

// A Quellfern key over the payload `json`, signed with the demo account's key as
// its vendor issues it.
inline std::string signed_quellfern_key(std::string_view json, std::string_view prefix = "quellfernv1/") {
    const std::string signed_part = std::string(prefix) + base64_encode(json, Base64Alphabet::UrlSafe);
    return signed_part + "." + base64_encode(sign_with_demo_key(quellfern_key, signed_part), Base64Alphabet::UrlSafe);
}

// A Devolens activation file for the licence JSON, signed with the demo product's
// key as the vendor's server does.
inline std::string signed_devolens_file(std::string_view license_json) {
    const std::string signature = sign_with_demo_key(devolens_key, license_json, DemoScheme::RsaPkcs1Sha256);
    return R"({"licenseKey": ")" + base64_encode(license_json, Base64Alphabet::Standard) + R"(", "signature": ")" +
           base64_encode(signature, Base64Alphabet::Standard) + R"("})";
}

// A refresh file's document with a genuine "license_signature_v2" appended.
// `compact_json` must already be in the compact form the service signs (no white
// space, ASCII strings without escapes, integers): it is signed as it stands.
inline std::string signed_refresh_json(std::string_view compact_json) {
    std::string signature = sign_with_demo_key(licensespring_key, compact_json, DemoScheme::RsaPkcs1Sha256);
    std::string document(compact_json.substr(0, compact_json.size() - 1));
    return document + R"(,"license_signature_v2":")" + base64_encode(signature, Base64Alphabet::Standard) + "\"}";
}

// A Keygen signed key over the dataset `json`, signed with the demo key of the
// account it names (`key_name`, e.g. keygen_labs_key).
inline std::string signed_keygen_key(std::string_view json, std::string_view key_name) {
    const std::string signed_part = "key/" + base64_encode(json, Base64Alphabet::UrlSafe);
    return signed_part + "." + base64_encode(sign_with_demo_key(key_name, signed_part), Base64Alphabet::UrlSafe);
}

// A Keygen licence file over the document `json` ({"data": <licence>}), armoured
// as a check-out and signed with `key_name` (Ed25519).
inline std::string signed_keygen_license_file(std::string_view json, std::string_view key_name) {
    const std::string enc = base64_encode(json, Base64Alphabet::Standard);
    const std::string sig = base64_encode(sign_with_demo_key(key_name, "license/" + enc), Base64Alphabet::Standard);
    const std::string envelope = R"({"enc":")" + enc + R"(","sig":")" + sig + R"(","alg":"base64+ed25519"})";
    return "-----BEGIN LICENSE FILE-----\n" + base64_encode(envelope, Base64Alphabet::Standard) +
           "\n-----END LICENSE FILE-----\n";
}

}  // namespace dorv::testing

// Account registries: the vendor's accounts per provider, compiled into the build
// from a JSON file chosen at configure time (registry/generate.py).
//
// Rows are referenced, never copied: lookups hand out references into static,
// read-only tables that live for the whole process.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>

#include "dorv/base/error.hpp"

namespace dorv {

enum class KeyType : std::uint8_t { Ed25519, Rsa };

class DecodedKeySlot;

// A vendor's public key as the registry compiles it: the 32 raw bytes of an
// Ed25519 key, or the DER SubjectPublicKeyInfo of an RSA key. Where a row holds
// several keys (a vendor rotating keys), any one of them verifying is enough.
// The registry's RSA keys carry a slot that keeps them decoded (decoded_key.hpp);
// keys made elsewhere have none and are decoded at each check.
struct PublicKey {
    KeyType type;
    std::string_view bytes;
    const DecodedKeySlot* decoded = nullptr;
};

// How a Keygen account's RSA-signing policies sign: Keygen's
// RSA_2048_PKCS1_SIGN_V2 and RSA_2048_PKCS1_PSS_SIGN_V2 schemes.
enum class RsaScheme : std::uint8_t { Pkcs1Sha256, PssSha256 };

struct ProductEntry {
    std::string_view id;
    std::string_view name;
};

struct ProductMapping {
    std::string_view predecessor_product_id;
    std::string_view product_id;
};

struct PredecessorAccount {
    std::string_view account_id;
    std::span<const ProductMapping> products;
    // The predecessor's Ed25519 keys; empty when it has a row of its own.
    std::span<const PublicKey> public_keys;
};

struct KeygenAccount {
    std::string_view name;
    std::optional<std::string_view> contact_email;
    std::string_view account_id;
    std::span<const std::string_view> aliases;
    std::string_view api_base;
    std::span<const ProductEntry> products;
    std::optional<PredecessorAccount> predecessor;
    // The account's Ed25519 verify keys (they also sign the service's answers).
    std::span<const PublicKey> public_keys;
    // RSA keys and their scheme, for accounts whose policies sign with RSA.
    std::span<const PublicKey> rsa_public_keys;
    std::optional<RsaScheme> rsa_scheme;
};

struct QuellfernAccount {
    std::string_view account_id;
    std::span<const std::string_view> aliases;
    std::string_view name;
    std::optional<std::string_view> contact_email;
    std::span<const PublicKey> public_keys;  // Ed25519
};

struct LicenseSpringAccount {
    std::string_view product_code;
    std::span<const std::string_view> aliases;
    std::string_view name;
    std::optional<std::string_view> contact_email;
    std::string_view api_key;
    std::string_view shared_key;
};

struct DevolensAccount {
    std::uint32_t product_id;
    std::string_view name;
    std::optional<std::string_view> contact_email;
    // What panels and messages call the product; none: its ID.
    std::optional<std::string_view> product_name;
    std::span<const PublicKey> public_keys;  // RSA
    // What the product calls its flags F1..F8, the codes a licence with the flag
    // set grants; an empty name: the flag's own ("F1").
    std::array<std::string_view, 8> feature_names{};
};

// The service endpoints that are not per account.
struct ServiceEndpoints {
    std::string_view licensespring_api_base;
    std::string_view ip_lookup_primary;
    std::string_view ip_lookup_secondary;
};

// The compiled tables (defined in the generated registry_tables.cpp).
std::span<const KeygenAccount> keygen_accounts();
std::span<const QuellfernAccount> quellfern_accounts();
std::span<const LicenseSpringAccount> licensespring_accounts();
std::span<const DevolensAccount> devolens_accounts();
const ServiceEndpoints& service_endpoints();
// The LicenseSpring service's RSA keys (refresh files and answers).
std::span<const PublicKey> licensespring_public_keys();

// Lookups: rows in table order; within a row the primary key first, then the
// aliases in order; exact, case-sensitive comparison. The error is AccountNotFound.
[[nodiscard]] Result<const KeygenAccount*> lookup_keygen_account(std::string_view account);
[[nodiscard]] Result<const QuellfernAccount*> lookup_quellfern_account(std::string_view account);
[[nodiscard]] Result<const LicenseSpringAccount*> lookup_licensespring_account(std::string_view product_code);
[[nodiscard]] Result<const DevolensAccount*> lookup_devolens_account(std::uint32_t product_id);

}  // namespace dorv

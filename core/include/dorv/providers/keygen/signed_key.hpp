// Keygen signed licence keys (schemes such as ED25519_SIGN):
//   key/<base64url dataset>.<base64url signature>
// The dataset is a JSON object naming the account, the product and the licence,
// with optional free-form metadata. Keygen's default dataset also carries
// "policy" and "user" (and no "metadata"); members not read here are ignored.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dorv/base/json_reader.hpp"
#include "dorv/providers/key_license.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/providers/license.hpp"

namespace dorv::keygen::signed_key {

struct Account {
    std::string id;
};

struct Product {
    std::string id;
};

using License = KeyLicense;

// The dataset of a signed key. Its dictionary is
//   {"account": {"id"}, "license": {"id", "created", "expiry"}, "product": {"id"},
//    "metadata": {...}}
// with "metadata" left out when the metadata is empty.
class Data final : public dorv::LicenseData {
public:
    Data(Account account, Product product, License license, Json metadata)
        : account_(std::move(account)),
          product_(std::move(product)),
          license_(std::move(license)),
          metadata_(std::move(metadata)) {}

    [[nodiscard]] const Account& account() const { return account_; }
    [[nodiscard]] const Product& product() const { return product_; }
    [[nodiscard]] const License& license() const { return license_; }
    // Always a JSON object; empty when the dataset has none.
    [[nodiscard]] const Json& metadata() const { return metadata_; }

    [[nodiscard]] ProviderKind provider() const override { return ProviderKind::Keygen; }
    [[nodiscard]] std::optional<std::string> id() const override { return license_.id; }
    [[nodiscard]] std::optional<Instant> expiry() const override { return license_.expiry; }
    // metadata "userName" / "userEmail" when they are JSON strings.
    [[nodiscard]] std::optional<std::string> licensee_name() const override;
    [[nodiscard]] std::optional<std::string> licensee_email() const override;
    [[nodiscard]] std::optional<std::string> feature_uses_refusal() const override {
        return std::string(only_license_uses);
    }
    [[nodiscard]] std::optional<Instant> issued_at() const override { return license_.created; }
    // The dataset's "entitlements" when the vendor signed an array of codes there.
    [[nodiscard]] std::optional<std::set<std::string>> entitlements(Instant /*now*/) const override {
        return entitlements_;
    }
    void set_entitlements(std::optional<std::set<std::string>> codes) { entitlements_ = std::move(codes); }

private:
    Account account_;
    Product product_;
    License license_;
    Json metadata_;
    std::optional<std::set<std::string>> entitlements_;
};

// Reads a dataset (JSON object, or array in the order account, product,
// license, metadata, entitlements). An "entitlements" that is not an array of
// strings grants nothing known: none.
[[nodiscard]] Result<Data> read_data(const Json& value);

// A signed key's rows on the licence's panel (dorv/providers/license_rows.hpp).
[[nodiscard]] Result<std::vector<PanelRow>> panel_rows(const Data& key, const RowContext& context);
// Its dictionary (dorv/providers/license_dict.hpp): the dataset's members.
void write_dict(const Data& key, DictWriter& out);

}  // namespace dorv::keygen::signed_key

namespace dorv::keygen {

// A parsed signed key.
struct SignedKey {
    signed_key::Data data;
    // The key as read: line breaks removed, surrounding white space trimmed.
    std::string key;
    // The decoded signature bytes.
    std::string signature;

    // The bytes the signature covers: "key/<base64url dataset>", the key up to its ".".
    [[nodiscard]] std::string_view signing_input() const;
};

// Errors:
//   Format "Missing '.' separator" / "Key does not have expected prefix"
//   Decode (either part not URL-safe padded Base64)
//   Json   (the dataset)
[[nodiscard]] Result<SignedKey> parse_signed_key(std::string_view text);

}  // namespace dorv::keygen

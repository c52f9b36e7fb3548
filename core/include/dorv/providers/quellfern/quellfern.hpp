// Quellfern offline keys:
//   quellfernv1/<base64url payload>.<base64url signature>   (older prefix: veskv1/)
// The payload is a JSON document naming the issuing account, the product, the
// licensee, machines, the licence itself and free-form metadata. The signature
// is Ed25519 over the prefixed payload exactly as written (everything before the
// "."), made with a key of the account the payload names.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorv/base/json_reader.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/providers/key_license.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/providers/panel_rows.hpp"
#include "dorv/providers/provider.hpp"

namespace dorv::quellfern {

struct Product {
    std::string id;
    std::optional<std::string> name;
};
struct User {
    std::string id;
    std::optional<std::string> name;
    std::optional<std::string> email;
};
struct Machine {
    std::optional<std::string> name;
    std::string fingerprint;
};
using License = KeyLicense;
struct Data {
    std::string account_id;
    Product product;
    std::optional<User> user;
    std::vector<Machine> machines;
    License license;
    Json metadata = Json::object();
};

class QuellfernLicense final : public LicenseData {
public:
    QuellfernLicense(std::string key, std::string signature, Data data)
        : key_(std::move(key)), signature_(std::move(signature)), data_(std::move(data)) {}

    // read(), then verify(): the only way to a licence that can be trusted.
    [[nodiscard]] static Result<QuellfernLicense> parse(std::string_view text);
    // Cleans the text (line feeds removed, white space trimmed), decodes it,
    // reads the payload and checks the account against the registry. Does not
    // look at the signature.
    [[nodiscard]] static Result<QuellfernLicense> read(std::string_view text);
    // Reads a stored key without verifying it; a read failure becomes
    // Other "<path>: <message>".
    [[nodiscard]] static Result<QuellfernLicense> read_file(const std::filesystem::path& path);

    // Checks the signature with the keys of the account the payload names:
    // Format "signature does not verify: ... was not issued by <account name>".
    [[nodiscard]] Status verify() const;

    [[nodiscard]] const std::string& key() const { return key_; }
    [[nodiscard]] const std::string& signature() const { return signature_; }
    [[nodiscard]] const Data& data() const { return data_; }
    // The signed bytes: the key up to its ".".
    [[nodiscard]] std::string_view signed_part() const;

    [[nodiscard]] ProviderKind provider() const override { return ProviderKind::Quellfern; }
    [[nodiscard]] std::optional<std::string> id() const override { return data_.license.id; }
    [[nodiscard]] std::optional<Instant> expiry() const override { return data_.license.expiry; }
    [[nodiscard]] std::optional<std::string> licensee_name() const override;
    [[nodiscard]] std::optional<std::string> licensee_email() const override;
    [[nodiscard]] std::vector<std::string> bound_machines() const override;
    [[nodiscard]] std::optional<Instant> issued_at() const override { return data_.license.created; }
    // The metadata member "entitlements" (an array of strings); an empty set
    // when it is absent or anything else. Quellfern keys have no feature expiry.
    [[nodiscard]] std::optional<std::set<std::string>> entitlements(Instant now) const override;

private:
    std::string key_;
    std::string signature_;
    Data data_;
};

// Its rows on the licence's panel (dorv/providers/license_rows.hpp).
[[nodiscard]] Result<std::vector<PanelRow>> panel_rows(const QuellfernLicense& license, const RowContext& context);
// Its dictionary (dorv/providers/license_dict.hpp): the key's payload.
void write_dict(const QuellfernLicense& license, DictWriter& out);

// Reads the payload document (object or array form).
[[nodiscard]] Result<Data> read_data(const Json& document);

// `machine_id` names this machine in place of the platform's fingerprint
// (LicenseConfig::machine_id).
[[nodiscard]] std::unique_ptr<LicenseProvider> make_quellfern_provider(const QuellfernAccount& account,
                                                                       std::string product,
                                                                       std::optional<std::string> machine_id = {});

}  // namespace dorv::quellfern

// Devolens activation files:
//   {"licenseKey": "<standard Base64 of the licence JSON>", "signature": "<standard Base64>"}
// The licence document names the product (which selects the vendor account),
// the licence's global ID, its dates as Unix seconds, the customer and the
// machines activated so far.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dorv/base/json_reader.hpp"
#include "dorv/providers/dict_writer.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/providers/panel_rows.hpp"
#include "dorv/providers/provider.hpp"

namespace dorv::devolens {

struct Customer {
    std::optional<std::string> name;
    std::optional<std::string> email;
};

struct Machine {
    std::string mid;
};

// One of the licence's "DataObjects": a named value the vendor attached.
struct DataObject {
    std::optional<std::string> name;
    std::optional<std::string> string_value;
};

// The data object whose StringValue holds the licence's tree of features.
inline constexpr std::string_view feature_tree_object = "devolens_features";

// The licence document inside an activation file. Dates stay Unix seconds, as
// the file has them; they are checked to fit the Instant range when read.
struct ActivationFileData {
    std::uint32_t product_id = 0;
    std::optional<std::uint32_t> id;
    std::optional<std::string> key;
    std::int64_t created = 0;
    std::int64_t expires = 0;
    std::optional<std::string> notes;
    bool block = false;
    std::uint64_t global_id = 0;
    std::optional<std::uint32_t> max_no_of_machines;
    std::int64_t sign_date = 0;
    std::optional<Customer> customer;
    std::optional<std::vector<Machine>> activated_machines;
    // F1..F8: the product's eight feature flags (absent or null: not set).
    std::array<bool, 8> features{};
    std::optional<std::vector<DataObject>> data_objects;
    // The features of the tree in the first "devolens_features" data object, by
    // their dotted paths (feature_tree_paths); empty without one.
    std::vector<std::string> feature_tree;
};

// The dotted paths of every node of a feature tree: a JSON array whose items are
// each a name or [name, [children]], e.g.
//   ["ModuleA", ["ModuleB", ["Submodule 1", "Submodule 2"]]]
// gives ModuleA, ModuleB, ModuleB.Submodule 1 and ModuleB.Submodule 2, in
// document order. Empty when the text is no such tree (an item of another
// shape, an empty name, not JSON): a broken tree grants nothing.
[[nodiscard]] std::vector<std::string> feature_tree_paths(std::string_view text);

// What panels and messages call a product: the registry's product name, or the
// ID when the registry gives none.
[[nodiscard]] std::string product_text(std::uint32_t product_id);

class DevolensActivation final : public LicenseData {
public:
    DevolensActivation(ActivationFileData data, std::string document, std::string signature)
        : data_(std::move(data)), document_(std::move(document)), signature_(std::move(signature)) {}

    // read(), then verify(): the only way to a licence that can be trusted.
    [[nodiscard]] static Result<DevolensActivation> parse(std::string_view text);
    // Reads the outer file, decodes licenseKey and signature, reads the licence
    // document and checks its product against the Devolens registry; does not
    // look at the signature. Errors:
    //   Format  "Expected a Devolens activation file (JSON with licenseKey and signature): <reader message>"
    //   Decode  (either Base64 member)
    //   Json    (the licence document)
    //   AccountNotFound "Couldn't find devolens account for product ID <n>"
    [[nodiscard]] static Result<DevolensActivation> read(std::string_view text);
    // Reads a stored file without verifying it: Io when it cannot be read,
    // Other "<path>: <message>" when it does not read.
    [[nodiscard]] static Result<DevolensActivation> read_file(const std::filesystem::path& path);

    // RSASSA-PKCS1-v1_5 with SHA-256 over the decoded licenseKey bytes, with the
    // product's keys: Format "signature does not verify: ..." naming the vendor.
    [[nodiscard]] Status verify() const;

    [[nodiscard]] const ActivationFileData& data() const { return data_; }
    // The decoded licenseKey bytes: the licence document as signed.
    [[nodiscard]] const std::string& document() const { return document_; }
    // The decoded signature bytes (never part of the dictionary).
    [[nodiscard]] const std::string& signature() const { return signature_; }

    [[nodiscard]] ProviderKind provider() const override { return ProviderKind::Devolens; }
    // GlobalId in decimal.
    [[nodiscard]] std::optional<std::string> id() const override;
    // Expires; always present.
    [[nodiscard]] std::optional<Instant> expiry() const override;
    // Devolens data names no licensee: licensee_name()/licensee_email() stay absent.
    // "blocked by the vendor" when Block is set.
    [[nodiscard]] std::optional<std::string> disabled_reason() const override;
    // ActivatedMachines, when the licence limits machines (MaxNoOfMachines above 0).
    [[nodiscard]] std::vector<std::string> bound_machines() const override;
    [[nodiscard]] std::optional<Instant> issued_at() const override;
    // Each of F1..F8 that is set, under the name the registry's row gives it
    // (else "F1".."F8"), and every feature of the tree. Devolens features have
    // no expiry of their own.
    [[nodiscard]] std::optional<std::set<std::string>> entitlements(Instant now) const override;

private:
    ActivationFileData data_;
    std::string document_;
    std::string signature_;
};

// Its rows on the licence's panel (dorv/providers/license_rows.hpp).
[[nodiscard]] Result<std::vector<PanelRow>> panel_rows(const DevolensActivation& activation, const RowContext& context);
// Its dictionary (dorv/providers/license_dict.hpp): the members under their
// Devolens names; dates as integer Unix seconds.
void write_dict(const DevolensActivation& activation, DictWriter& out);

// Reads a licence document (object or array form) without the registry check.
[[nodiscard]] Result<ActivationFileData> read_activation_data(const Json& document);

// Provider for one product ID (known to the registry); activation files are
// stored as "devolens/<product id>/<global id>.skm".
// `machine_id` names this machine in place of the platform's fingerprint
// (LicenseConfig::machine_id).
[[nodiscard]] std::unique_ptr<LicenseProvider> make_devolens_provider(std::uint32_t product_id,
                                                                      std::optional<std::string> machine_id = {});

}  // namespace dorv::devolens

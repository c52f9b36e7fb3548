// The Devolens provider: activation files, stored as "devolens/<product id>/<global id>.skm".
#include <string>

#include "dorv/base/registry.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "providers/offline_provider.hpp"

namespace dorv::devolens {
namespace {

const DevolensActivation& as_activation(const LicenseData& data) {
    return static_cast<const DevolensActivation&>(data);
}

class DevolensProvider final : public OfflineProvider<DevolensActivation, ProviderKind::Devolens> {
public:
    DevolensProvider(std::uint32_t product_id, std::optional<std::string> machine_id)
        : OfflineProvider(std::move(machine_id)), product_id_(product_id) {}

    std::string product_label() const override { return product_text(product_id_); }

    Result<std::vector<ResolvedLicense>> installed() override {
        return mine(list_installed(devolens_activation_files, read_stored, in_scope(scope())));
    }

    // The file is stored exactly as handed over; the product directory and file
    // name are decimal numbers from the licence, and store_write still refuses
    // anything that is not a safe file name.
    Result<ResolvedLicense> install(std::string_view text) override {
        DORV_TRY(parsed, DevolensActivation::parse(text));
        auto data = std::make_shared<DevolensActivation>(std::move(parsed));
        std::string product = std::to_string(data->data().product_id);
        return mine(install_once(devolens_activation_files, read_stored, std::move(data), product, text, scope()));
    }

    // Accepts the global ID in decimal or the licence key.
    Status uninstall(std::string_view id_or_key, bool) override {
        const auto belongs = in_scope(scope());
        return uninstall_matching(
            devolens_activation_files, read_stored,
            [&](const LicenseData& data) {
                const auto& license = as_activation(data).data();
                return belongs(data) && (std::to_string(license.global_id) == id_or_key || license.key == id_or_key);
            },
            id_or_key, product_label());
    }

protected:
    std::optional<std::string> scope_problem(const DevolensActivation& activation) const override {
        const std::uint32_t theirs = activation.data().product_id;
        if (theirs == product_id_) return std::nullopt;
        return issued_for_another("product", product_text(theirs), product_label());
    }

private:
    std::uint32_t product_id_;
};

}  // namespace

std::string product_text(std::uint32_t product_id) {
    if (auto account = lookup_devolens_account(product_id); account && (*account)->product_name) {
        return std::string(*(*account)->product_name);
    }
    return std::to_string(product_id);
}

std::unique_ptr<LicenseProvider> make_devolens_provider(std::uint32_t product_id,
                                                        std::optional<std::string> machine_id) {
    return std::make_unique<DevolensProvider>(product_id, std::move(machine_id));
}

}  // namespace dorv::devolens

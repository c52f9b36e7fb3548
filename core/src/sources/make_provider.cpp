#include "dorv/sources/make_provider.hpp"

#include <fmt/format.h>

#include "dorv/base/registry.hpp"
#include "dorv/net/http.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/providers/keygen/provider.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"

namespace dorv {

namespace {

// A provider whose licences carry the identity the configuration gave this
// machine, so the verdict and the panels check "this machine" against it.
class NamedMachineProvider final : public LicenseProvider {
public:
    NamedMachineProvider(std::unique_ptr<LicenseProvider> inner, std::string machine_id)
        : inner_(std::move(inner)), machine_id_(std::move(machine_id)) {}

    std::string product_label() const override { return inner_->product_label(); }
    Result<std::vector<ResolvedLicense>> installed() override {
        auto listed = inner_->installed();
        if (listed) {
            for (auto& license : *listed) stamp(license);
        }
        return listed;
    }
    ResolvedLicense refresh(const ResolvedLicense& license) override { return stamp(inner_->refresh(license)); }
    ResolvedLicense resolve(std::string_view var, std::string_view text) override {
        return stamp(inner_->resolve(var, text));
    }
    ResolvedLicense resolve_with_key(std::string_view var, std::string_view text,
                                     std::string_view license_key) override {
        return stamp(inner_->resolve_with_key(var, text, license_key));
    }
    Result<ResolvedLicense> install(std::string_view text) override { return stamped(inner_->install(text)); }
    Result<ResolvedLicense> install_with_key(std::string_view text, std::string_view license_key) override {
        return stamped(inner_->install_with_key(text, license_key));
    }
    Status uninstall(std::string_view id_or_key, bool release_seat) override {
        return inner_->uninstall(id_or_key, release_seat);
    }
    Status network_ready() override { return inner_->network_ready(); }

private:
    ResolvedLicense& stamp(ResolvedLicense& license) const {
        license.machine_id = machine_id_;
        return license;
    }
    ResolvedLicense stamp(ResolvedLicense&& license) const { return std::move(stamp(license)); }
    Result<ResolvedLicense> stamped(Result<ResolvedLicense> license) const {
        if (license) stamp(*license);
        return license;
    }

    std::unique_ptr<LicenseProvider> inner_;
    std::string machine_id_;
};

Result<std::unique_ptr<LicenseProvider>> make_unnamed_provider(const LicenseConfig& config, CacheSettings cache,
                                                               CancelCheck cancel, const Clock& clock) {
    struct Make {
        CacheSettings cache;
        CancelCheck cancel;
        const Clock& clock;
        const std::optional<std::string>& machine_id;

        Result<std::unique_ptr<LicenseProvider>> operator()(const KeygenConfig& c) const {
            DORV_TRY(account, lookup_keygen_account(c.account));
            std::string product_id = keygen::resolve_product_id(*account, c.product);
            DORV_TRY(api, ApiClient::create(cache, cancel, clock));
            return keygen::make_keygen_provider(*account, std::move(product_id), std::move(api), c.require_machine,
                                                machine_id);
        }
        Result<std::unique_ptr<LicenseProvider>> operator()(const QuellfernConfig& c) const {
            DORV_TRY(account, lookup_quellfern_account(c.account));
            return quellfern::make_quellfern_provider(*account, c.product);
        }
        Result<std::unique_ptr<LicenseProvider>> operator()(const LicenseSpringConfig& c) const {
            DORV_TRY(account, lookup_licensespring_account(c.product_code));
            DORV_TRY(api, ApiClient::create(cache, cancel, clock));
            return licensespring::make_licensespring_provider(*account, c.product_code, std::move(api),
                                                              std::string(service_endpoints().licensespring_api_base),
                                                              machine_id);
        }
        Result<std::unique_ptr<LicenseProvider>> operator()(const DevolensConfig& c) const {
            DORV_CHECK(lookup_devolens_account(c.product_id));
            return devolens::make_devolens_provider(c.product_id);
        }
    };
    return std::visit(Make{cache, cancel, clock, config.machine_id()}, config.value());
}

}  // namespace

Result<std::unique_ptr<LicenseProvider>> make_provider(const LicenseConfig& config, CacheSettings cache,
                                                       CancelCheck cancel, const Clock& clock) {
    DORV_TRY(provider, make_unnamed_provider(config, cache, cancel, clock));
    if (!config.machine_id()) return provider;
    return std::unique_ptr<LicenseProvider>(
        std::make_unique<NamedMachineProvider>(std::move(provider), *config.machine_id()));
}

}  // namespace dorv

#include "dorv/sources/make_provider.hpp"

#include "dorv/base/registry.hpp"
#include "dorv/net/http.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/providers/keygen/provider.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"

namespace dorv {

// Every provider is made with the configuration's machine identity and names it
// on the licences it returns.
Result<std::unique_ptr<LicenseProvider>> make_provider(const LicenseConfig& config, CacheSettings cache,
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
            return quellfern::make_quellfern_provider(*account, c.product, machine_id);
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
            return devolens::make_devolens_provider(c.product_id, machine_id);
        }
    };
    return std::visit(Make{cache, cancel, clock, config.machine_id()}, config.value());
}

}  // namespace dorv

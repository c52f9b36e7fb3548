// What a licence's panel shows beyond its data, asked through a provider made for the call.
#include "dorv/sources/sources.hpp"

namespace dorv {

Result<std::shared_ptr<const LiveFacts>> fetch_live_facts(const LicenseConfig& config, CacheSettings cache,
                                                          const ResolvedLicense& license, CancelCheck cancel,
                                                          const Clock& clock) {
    if (!license.data) return std::shared_ptr<const LiveFacts>();
    DORV_TRY(provider, make_provider(config, cache, cancel, clock));
    return provider->fetch_live_facts(license);
}

}  // namespace dorv

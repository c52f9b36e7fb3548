// The end of this machine's lease on a licence, read through a provider made for the call.
#include "dorv/sources/sources.hpp"

namespace dorv {

std::optional<Instant> lease_expiry(const LicenseConfig& config, const ResolvedLicense& license, const Clock& clock) {
    if (!license.data) return std::nullopt;
    // Reading the store needs neither the response cache nor the network.
    auto provider = make_provider(config, CacheSettings{}, nullptr, clock);
    if (!provider) return std::nullopt;
    return (*provider)->lease_expiry(license);
}

}  // namespace dorv

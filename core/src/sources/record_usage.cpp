// A use of a resolved licence, counted at its service through a provider made for the call.
#include "dorv/sources/sources.hpp"

namespace dorv {

Result<UsageCount> record_usage(const LicenseConfig& config, CacheSettings cache, const ResolvedLicense& license,
                                std::int64_t amount, const std::optional<std::string>& feature, CancelCheck cancel,
                                const Clock& clock) {
    if (amount < 1 || amount > max_usage_amount) {
        return fail(CoreError::plain(ErrorKind::Format, "amount must be between 1 and 2147483647"));
    }
    if (!license.data) return fail(usage_not_counted());
    DORV_TRY(provider, make_provider(config, cache, cancel, clock));
    return provider->record_usage(license, amount, feature);
}

}  // namespace dorv

// A seat for a resolved licence, with a provider of its own.
#include "dorv/sources/sources.hpp"

namespace dorv {

Result<std::unique_ptr<Seat>> keep_alive(const LicenseConfig& config, CacheSettings cache,
                                         const ResolvedLicense& license, SeatRelease release, const LicenseJudge& judge,
                                         Seat::LostHandler on_lost, const Clock& clock) {
    // The seat's thread is the provider's only user; its requests end when the seat does.
    DORV_TRY(provider, make_provider(config, cache, seat_cancel_check, clock));
    // A licence found with required entitlements must still grant them after
    // each renewal: the judge sees what the renewal brought under the same demand.
    LicenseJudge judge_required = judge;
    if (!license.required_entitlements.empty()) {
        provider->require_entitlements(license.required_entitlements);
        judge_required = [judge, required = license.required_entitlements](const ResolvedLicense& renewed,
                                                                           Instant now) {
            ResolvedLicense demanded = renewed;
            demanded.required_entitlements = required;
            return judge(demanded, now);
        };
    }
    auto keeper = provider->keep_alive(license, judge_required);
    return std::make_unique<Seat>(std::move(provider), std::move(keeper), release, clock, std::move(on_lost));
}

}  // namespace dorv

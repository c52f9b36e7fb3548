// A seat for a resolved licence, with a provider of its own.
#include "dorv/sources/sources.hpp"

namespace dorv {

Result<std::unique_ptr<Seat>> keep_alive(const LicenseConfig& config, CacheSettings cache,
                                         const ResolvedLicense& license, SeatRelease release, const LicenseJudge& judge,
                                         Seat::LostHandler on_lost, const Clock& clock) {
    // The seat's thread is the provider's only user; its requests end when the seat does.
    DORV_TRY(provider, make_provider(config, cache, seat_cancel_check, clock));
    auto keeper = provider->keep_alive(license, judge);
    return std::make_unique<Seat>(std::move(provider), std::move(keeper), release, clock, std::move(on_lost));
}

}  // namespace dorv

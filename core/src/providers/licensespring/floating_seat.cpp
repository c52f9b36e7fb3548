// The seat of a LicenseSpring licence: floating slots checked at half their
// timeout and released at the end.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>

#include "dorv/providers/licensespring/floating_seat.hpp"
#include "dorv/providers/licensespring/license.hpp"

namespace dorv::licensespring {

std::chrono::milliseconds floating_slot_time(const LicenseDocument& document) {
    constexpr double milliseconds_per_minute = 60'000;
    if (!document.floating_timeout_minutes) return default_floating_timeout;
    const double milliseconds = std::min(*document.floating_timeout_minutes * milliseconds_per_minute, 1e15);
    return std::max(std::chrono::milliseconds{1000}, std::chrono::milliseconds{std::llround(milliseconds)});
}

std::optional<Instant> floating_seat_end(const LicenseDocument& document) {
    if (!document.is_floating_cloud || !document.date) return std::nullopt;
    Instant until = *document.date + floating_slot_time(document);
    if (document.borrowed_until && *document.borrowed_until > until) until = *document.borrowed_until;
    return until;
}

namespace {

LicenseDeadlines deadlines_of(const LicenseDocument& document) {
    const LicenseSpringDocument data(document);
    return LicenseDeadlines(&data);
}

class FloatingSeatKeeper final : public SeatKeeper {
public:
    FloatingSeatKeeper(LicenseSpringClient& client, LicenseDocument document)
        : client_(client), document_(std::move(document)), deadlines_(deadlines_of(document_)) {}

    SeatStep start(Instant now) override {
        if (auto why = deadlines_.passed(now)) return SeatStep::lose(std::move(*why));
        if (!document_.is_floating_cloud) return deadlines_.watch(now);
        // The document's signed date is when the service last held the slot for
        // this device; an older one (a stored refresh file) has it checked at once.
        const Instant held = std::min(now, document_.date.value_or(now));
        const auto slot = floating_slot_time(document_);
        slot_end_ = held + slot;
        retry_ = RetryWait(std::chrono::duration_cast<std::chrono::seconds>(slot / 2));
        return SeatStep::at(deadlines_.before_next(std::max(now, Instant{held + slot / 2})));
    }

    SeatStep renew(Instant now) override {
        if (auto why = deadlines_.passed(now)) return SeatStep::lose(std::move(*why));
        if (auto why = clock_turned_back(now)) return SeatStep::lose(std::move(*why));
        if (!document_.is_floating_cloud) return deadlines_.watch(now);
        // Past the cache: only the service's own answer holds the slot.
        auto checked =
            client_.check_license(document_.license_key, document_.product_details.short_code, CacheUse::Bypass);
        if (checked) {
            document_ = std::move(*checked);
            deadlines_ = deadlines_of(document_);
            if (auto why = deadlines_.passed(now)) return SeatStep::lose(std::move(*why));
            if (!document_.is_floating_cloud) return deadlines_.watch(now);
            const auto slot = floating_slot_time(document_);
            slot_end_ = now + slot;
            retry_ = RetryWait(std::chrono::duration_cast<std::chrono::seconds>(slot / 2));
            return SeatStep::at(deadlines_.before_next(now + slot / 2));
        }
        if (seat_cancel_requested()) return SeatStep::idle();
        if (is_service_verdict(checked.error())) {
            return SeatStep::lose(
                fmt::format("the licence server refused this device's floating seat: {}", one_line(checked.error())));
        }
        if (now >= slot_end_) {
            return SeatStep::lose(fmt::format("the floating seat could not be renewed before it timed out: {}",
                                              one_line(checked.error())));
        }
        return SeatStep::at(deadlines_.before_next(std::min(now + retry_.next(), slot_end_)));
    }

    void release(SeatRelease what) override {
        if (what == SeatRelease::Nothing || !document_.is_floating_cloud) return;
        (void)client_.release_floating(document_.license_key, document_.product_details.short_code);
    }

private:
    LicenseSpringClient& client_;
    LicenseDocument document_;
    LicenseDeadlines deadlines_;
    Instant slot_end_{};
    RetryWait retry_{std::chrono::duration_cast<std::chrono::seconds>(default_floating_timeout / 2)};
};

}  // namespace

std::unique_ptr<SeatKeeper> keep_floating_seat(LicenseSpringClient& client, const ResolvedLicense& license) {
    const auto* document = dynamic_cast<const LicenseSpringDocument*>(license.data.get());
    if (document == nullptr || license.out_of_scope) return watch_deadlines(license);
    return std::make_unique<FloatingSeatKeeper>(client, document->document());
}

}  // namespace dorv::licensespring

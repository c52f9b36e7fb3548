// The seat of a LicenseSpring licence: floating slots checked at half their
// timeout and released at the end.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <optional>
#include <string>

#include "dorv/providers/licensespring/floating_seat.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "dorv/store/seat_lock.hpp"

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

// The wrapper lives only until this returns, so LicenseDeadlines must not hold on to the pointer.
LicenseDeadlines deadlines_of(const LicenseDocument& document) {
    const LicenseSpringDocument data(document);
    return LicenseDeadlines(&data);
}

class FloatingSeatKeeper final : public SeatKeeper {
public:
    FloatingSeatKeeper(LicenseSpringClient& client, const ResolvedLicense& resolved, LicenseDocument document,
                       LicenseJudge judge)
        : client_(client),
          source_(resolved.source),
          machine_id_(resolved.machine_id),
          judge_(std::move(judge)),
          document_(std::move(document)),
          deadlines_(deadlines_of(document_)) {
        // Every seat of this device shares its slot; the last to end gives it back.
        if (document_.is_floating_cloud) {
            if (auto held = SeatLock::share("licensespring", std::to_string(document_.id))) hold_ = std::move(*held);
        }
    }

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
            if (auto why = judged(now)) return SeatStep::lose(std::move(*why));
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
                fmt::format("the license server refused this device's floating seat: {}", one_line(checked.error())));
        }
        if (now >= slot_end_) {
            return SeatStep::lose(fmt::format("the floating seat could not be renewed before it timed out: {}",
                                              one_line(checked.error())));
        }
        return SeatStep::at(deadlines_.before_next(std::min(now + retry_.next(), slot_end_)));
    }

    void release(SeatRelease what) override {
        if (what == SeatRelease::Nothing || !document_.is_floating_cloud) return;
        // Another seat (another application, another copy of this one) still uses this device's slot.
        if (hold_ && !hold_->last_out()) return;
        (void)client_.release_floating(document_.license_key, document_.product_details.short_code);
    }

    void end() override { hold_.reset(); }

private:
    // What the finder would say of the document the service just gave, as
    // resolution gives an answer of the service.
    std::optional<std::string> judged(Instant now) const {
        ResolvedLicense renewed{source_, std::make_shared<const LicenseSpringDocument>(document_)};
        renewed.machine_id = machine_id_;
        return judge_(renewed, now);
    }

    LicenseSpringClient& client_;
    LicenseSource source_;
    std::optional<std::string> machine_id_;
    LicenseJudge judge_;
    LicenseDocument document_;
    LicenseDeadlines deadlines_;
    Instant slot_end_{};
    RetryWait retry_{std::chrono::duration_cast<std::chrono::seconds>(default_floating_timeout / 2)};
    // None when the lock could not be had: the slot is then given back as if
    // this were the last seat.
    std::optional<SeatLock> hold_;
};

}  // namespace

std::unique_ptr<SeatKeeper> keep_floating_seat(LicenseSpringClient& client, const ResolvedLicense& license,
                                               LicenseJudge judge) {
    const auto* document = dynamic_cast<const LicenseSpringDocument*>(license.data.get());
    if (document == nullptr || license.out_of_scope) return watch_deadlines(license);
    return std::make_unique<FloatingSeatKeeper>(client, license, document->document(), std::move(judge));
}

}  // namespace dorv::licensespring

// Keeping a Keygen licence's seat: a machine that must send heartbeats has its
// lease renewed at half the heartbeat window, as resolution renews it (ping,
// then check-out, lease file written), and the licence of each renewed lease is
// judged as the finder would judge it; every licence has its deadlines watched;
// a floating licence's machine is deactivated when the seat ends.
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>

#include "dorv/net/http.hpp"
#include "dorv/store/seat_lock.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {
namespace {

// Keygen's heartbeat window when the machine names none.
constexpr std::int64_t default_heartbeat_seconds = 600;

// Half the machine's heartbeat window, at least a second.
std::chrono::seconds renewal_interval(const Machine& machine) {
    const std::int64_t window = machine.attributes.heartbeat_duration.value_or(default_heartbeat_seconds);
    return std::chrono::seconds{std::max<std::int64_t>(1, window / 2)};
}

// A refusal the service would give again: a 4xx answer, except those a later
// try may get past: a proxy asking for credentials (407), a timeout (408), a
// conflict (409), "too early" (425) and "too many requests" (429).
bool refused_for_good(const CoreError& error) {
    const std::uint16_t status = error.status().value_or(0);
    return is_definitive_refusal(status) && status != 409 && status != 425;
}

class KeygenSeatKeeper final : public SeatKeeper {
public:
    KeygenSeatKeeper(const Context& context, const ResolvedLicense& resolved, std::shared_ptr<const LicenseData> record,
                     std::optional<std::string> fingerprint, LicenseJudge judge)
        : context_(context),
          source_(resolved.source),
          machine_id_(resolved.machine_id),
          judge_(std::move(judge)),
          license_(std::move(record)),
          auth_(license_auth(*license_)),
          fingerprint_(std::move(fingerprint)),
          deadlines_(license_.get()),
          heartbeat_(fingerprint_ && license_->attributes().require_heartbeat) {
        // Every seat on this machine shares it; the last to end gives it back.
        if (fingerprint_) {
            if (auto held = SeatLock::share("keygen", license_->license_id())) hold_ = std::move(*held);
        }
    }

    SeatStep start(Instant now) override {
        if (auto why = deadlines_.passed(now)) return SeatStep::lose(std::move(*why));
        if (!heartbeat_) return deadlines_.watch(now);
        auto lease = read_lease(context_.lease_owner(license_->key(), *fingerprint_), context_.client.clock());
        auto window = lease.window();
        if (!window) return SeatStep::at(now);
        lease_end_ = window->end;
        interval_ = renewal_interval(lease.usable->machine);
        retry_ = RetryWait(interval_);
        return SeatStep::at(deadlines_.before_next(std::max(now, Instant{lease.usable->meta.issued + interval_})));
    }

    SeatStep renew(Instant now) override {
        if (auto why = deadlines_.passed(now)) return SeatStep::lose(std::move(*why));
        if (auto why = clock_turned_back(now)) return SeatStep::lose(std::move(*why));
        if (!heartbeat_) return deadlines_.watch(now);
        auto renewed = context_.api().renew_lease(auth_, *fingerprint_);
        if (renewed) {
            if (auto why = judged(*renewed, now)) return SeatStep::lose(std::move(*why));
            if (auto window = lease_window(*renewed)) lease_end_ = window->end;
            interval_ = renewal_interval(renewed->machine);
            deadlines_ = LicenseDeadlines(&renewed->license);
            retry_ = RetryWait(interval_);
            return SeatStep::at(deadlines_.before_next(now + interval_));
        }
        // The seat is ending and cancelled the exchange: that says nothing of the seat.
        if (seat_cancel_requested()) return SeatStep::idle();
        const CoreError& failure = renewed.error();
        // The machine's lease speaks for a seat that is gone: resolution would
        // delete it too, and activate this machine again.
        if (has_code(failure, {"MACHINE_HEARTBEAT_DEAD", "NOT_FOUND"})) (void)delete_lease(license_->key());
        if (has_code(failure, {"MACHINE_HEARTBEAT_DEAD"})) {
            return SeatStep::lose("the license server says this machine's heartbeat is dead: its seat is gone");
        }
        if (has_code(failure, {"NOT_FOUND"})) {
            return SeatStep::lose("the license server no longer knows this machine: its seat is gone");
        }
        // Refused for good: in the service's words, not retried as an outage.
        if (refused_for_good(failure)) return SeatStep::lose(one_line(failure));
        if (!lease_end_ || now >= *lease_end_) {
            return SeatStep::lose(
                fmt::format("the seat could not be renewed before its lease ended: {}", one_line(failure)));
        }
        return SeatStep::at(deadlines_.before_next(std::min(now + retry_.next(), *lease_end_)));
    }

    void release(SeatRelease what) override {
        if (!fingerprint_) return;
        const bool give_back =
            what == SeatRelease::All || (what == SeatRelease::Floating && license_->attributes().floating);
        if (!give_back) return;
        // Another seat (another application, another copy of this one) still uses this machine.
        if (hold_ && !hold_->last_out()) return;
        if (context_.api().release_seat(auth_, *fingerprint_)) (void)delete_lease(license_->key());
    }

    void end() override { hold_.reset(); }

private:
    // What the finder would say of the renewed lease's licence: answered for by
    // the service (as resolution gives a lease), and checked out for the
    // machine file's own signed window.
    std::optional<std::string> judged(const MachineFile& lease, Instant now) const {
        LicenseData license = lease.license;
        license.set_checkout(lease.meta);
        ResolvedLicense renewed{source_, share(std::move(license))};
        renewed.service_verdict = true;
        renewed.machine_id = machine_id_;
        return judge_(renewed, now);
    }

    const Context& context_;
    LicenseSource source_;
    std::optional<std::string> machine_id_;
    LicenseJudge judge_;
    std::shared_ptr<const LicenseData> license_;
    LicenseAuth auth_;
    std::optional<std::string> fingerprint_;
    LicenseDeadlines deadlines_;
    bool heartbeat_;
    // None when the lock could not be had: the machine is then given back as if
    // this were the last seat.
    std::optional<SeatLock> hold_;
    std::optional<Instant> lease_end_;
    std::chrono::seconds interval_{default_heartbeat_seconds / 2};
    RetryWait retry_{interval_};
};

}  // namespace

std::unique_ptr<SeatKeeper> keep_alive(const Context& context, const ResolvedLicense& license, LicenseJudge judge) {
    auto record = std::dynamic_pointer_cast<const LicenseData>(license.data);
    // Signed keys hold no seat; another product's licence is not shown to the service.
    if (!record || license.out_of_scope || scope_problem(context, *record)) return watch_deadlines(license);
    auto fingerprint = context.fingerprint();
    return std::make_unique<KeygenSeatKeeper>(
        context, license, std::move(record),
        fingerprint ? std::optional<std::string>(std::move(*fingerprint)) : std::nullopt, std::move(judge));
}

}  // namespace dorv::keygen::flow

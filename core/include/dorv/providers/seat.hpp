// Keeping a licence's seat while the application runs: a background thread that
// renews what the licence service needs renewed (a Keygen heartbeat lease, a
// LicenseSpring floating slot), watches the licence's expiry and check-out
// window, and gives the seat back when the application is done with it.
//
// The provider knows what a licence needs (LicenseProvider::keep_alive gives its
// SeatKeeper); the Seat owns the thread that asks the keeper at the times it
// names. Time comes from a Clock, so tests move it and call wake().
//
//   auto keeper = provider->keep_alive(licence, judge);
//   Seat seat(std::move(provider), std::move(keeper), SeatRelease::Floating, now_utc,
//             [](const std::string& problem) { report(problem); });
//   ...
//   seat.stop();   // gives the seat back, waits a second at most for the thread
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "dorv/base/cancel.hpp"
#include "dorv/base/clock.hpp"
#include "dorv/base/error.hpp"
#include "dorv/base/time.hpp"
#include "dorv/providers/license.hpp"

namespace dorv {

class LicenseProvider;

// What a seat gives back when it ends.
enum class SeatRelease {
    // Seats that float: LicenseSpring floating slots, Keygen machines of a
    // floating licence.
    Floating,
    // Those, and also this machine's Keygen activation.
    All,
    // Nothing: the service frees the seat when its time runs out.
    Nothing,
};

// What a keeper says after starting or renewing: when to come back, or that the
// seat is lost and why (one line).
struct SeatStep {
    std::optional<Instant> next;
    std::optional<std::string> lost;

    [[nodiscard]] static SeatStep at(Instant when) { return SeatStep{when, std::nullopt}; }
    // Nothing left to renew or watch.
    [[nodiscard]] static SeatStep idle() { return SeatStep{}; }
    // `why` becomes the seat's problem as the verdict words its reasons: one line
    // (line ends as "; ", tabs as blanks) without the control characters that
    // could drive a terminal, for a service's words may carry escape sequences.
    [[nodiscard]] static SeatStep lose(std::string_view why);
};

// How a keeper judges each licence its service hands it on a renewal (a Keygen
// machine file, a LicenseSpring document): why that licence cannot be used at
// `now`, as one line, or none. It is the finder's verdict in the finder's words;
// the verdict lives above the providers, so whoever starts the seat hands it down.
// A licence found with required entitlements is judged with them too
// (ResolvedLicense::required_entitlements): a renewal that no longer grants
// them loses the seat.
using LicenseJudge = std::function<std::optional<std::string>(const ResolvedLicense& license, Instant now)>;

// The provider's part of a seat: one licence, renewed as its service needs.
// A keeper is used by one thread at a time.
class SeatKeeper {
public:
    virtual ~SeatKeeper() = default;
    // The first step, at the time the seat starts; sends nothing.
    [[nodiscard]] virtual SeatStep start(Instant now) = 0;
    // Renews (or checks) at `now`, when the last step asked for it.
    [[nodiscard]] virtual SeatStep renew(Instant now) = 0;
    // Gives the seat back as `what` says; best effort, failures are ignored.
    virtual void release(SeatRelease what) = 0;
    // The seat has ended (after the release, if any): lets go of what the
    // keeper holds on this machine (its SeatLock, dorv/store/seat_lock.hpp).
    virtual void end() {}
};

// The deadlines a licence carries by itself: its expiry and the end of the
// window of the copy checked out for offline use.
class LicenseDeadlines {
public:
    LicenseDeadlines() = default;
    explicit LicenseDeadlines(const LicenseData* data);

    // Why the licence no longer holds at `now`, or none.
    [[nodiscard]] std::optional<std::string> passed(Instant now) const;
    // The earliest deadline, or none.
    [[nodiscard]] std::optional<Instant> next() const;
    // The earlier of `when` and the next deadline.
    [[nodiscard]] Instant before_next(Instant when) const;
    // The step of a seat that only watches: lost when a deadline has passed or the
    // clock was turned back (clock_turned_back), else back at the next deadline
    // or after watch_interval, whichever comes first.
    [[nodiscard]] SeatStep watch(Instant now) const;

private:
    std::optional<Instant> expiry_;
    std::optional<Instant> checkout_end_;
    bool marked_expired_ = false;
};

// How often a seat with nothing to renew looks at its licence and the clock again.
inline constexpr std::chrono::hours watch_interval{1};

// Why no licence can be judged at `now`: the clock lies behind the latest signed
// time this machine has seen (dorv/store/trusted_time.hpp); none otherwise.
[[nodiscard]] std::optional<std::string> clock_turned_back(Instant now);

// A keeper that renews nothing and only watches the licence's deadlines: what
// every licence gets from a provider without seats to renew.
[[nodiscard]] std::unique_ptr<SeatKeeper> watch_deadlines(const ResolvedLicense& license);

// A wait that grows after each failed renewal: 1 s, 2 s, 4 s, ... up to `cap`.
class RetryWait {
public:
    explicit RetryWait(std::chrono::seconds cap) : cap_(cap) {}
    [[nodiscard]] std::chrono::seconds next();
    void reset() { failures_ = 0; }

private:
    std::chrono::seconds cap_;
    unsigned failures_ = 0;
};

// One line of an error's display text (its lines joined with "; ").
[[nodiscard]] std::string one_line(const CoreError& error);

// The cancel check for the providers a seat uses: true on a seat's thread once
// its seat is stopping (at once for renewals, after a short grace for the
// release), false on every other thread.
[[nodiscard]] bool seat_cancel_requested();
inline constexpr CancelCheck seat_cancel_check = &seat_cancel_requested;

// A licence kept alive by a thread of its own. The provider must have been made
// with seat_cancel_check, so that stop() ends a request under way.
//
// The thread holds a share of everything it uses, so the Seat may be stopped or
// freed anywhere, the lost handler on the seat's own thread included: there the
// stop is only asked for, and the thread ends by itself once the handler returns.
class Seat {
public:
    using LostHandler = std::function<void(const std::string& problem)>;

    struct State {
        bool lost = false;
        std::optional<std::string> problem;
        std::optional<Instant> next_renewal;
        // Renewals attempted so far (successful or not).
        std::uint64_t renewals = 0;
        bool running = false;
    };

    // Takes the keeper's first step, then starts the thread. `on_lost` is called
    // once, on the seat's thread, when the seat is lost; never after stop() has begun.
    Seat(std::unique_ptr<LicenseProvider> provider, std::unique_ptr<SeatKeeper> keeper, SeatRelease release,
         Clock clock, LostHandler on_lost);
    // stop(); a thread still running then is left to end by itself.
    ~Seat();
    Seat(const Seat&) = delete;
    Seat& operator=(const Seat&) = delete;
    Seat(Seat&&) = delete;
    Seat& operator=(Seat&&) = delete;

    // Ends the thread (a request under way is cancelled), gives the seat back as
    // the release setting says (unless `give_back` is false) with at most
    // `release_grace` for it, and waits for the thread, at most `stop_wait` from
    // the first request to stop. A thread still running then (its lost handler has
    // not returned) is left to end by itself: it gives nothing back and calls
    // nothing. On the seat's own thread, only asks. Idempotent.
    void stop(bool give_back = true);
    // The first half of stop(): asks the thread to end and returns at once.
    void request_stop(bool give_back = true);
    // Makes the thread read the clock again (tests that move it).
    void wake();
    [[nodiscard]] State state() const;
    // Whether the caller is this seat's own thread (its lost handler).
    [[nodiscard]] bool on_own_thread() const;

    // How long the release may take, from the first request to stop.
    static constexpr std::chrono::milliseconds release_grace{800};
    // How long stop() waits for the thread, from the first request to stop.
    static constexpr std::chrono::seconds stop_wait{1};

    // What seat_cancel_requested asks on the seat's own thread.
    struct Signal {
        std::atomic<bool> stopping{false};
        std::atomic<bool> releasing{false};
        // stop() stopped waiting for the thread.
        std::atomic<bool> abandoned{false};
        std::atomic<std::int64_t> release_deadline_ns{0};
        [[nodiscard]] bool cancel_now() const;
    };

private:
    // What the thread uses: the Seat and its thread each hold a share.
    struct Shared;

    std::shared_ptr<Shared> shared_;
    // Guards thread_: stop() may come from several threads at once.
    std::mutex thread_mutex_;
    std::thread thread_;
};

}  // namespace dorv

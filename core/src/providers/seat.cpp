// The seat's thread: waits for the keeper's next time, renews, and gives the
// seat back when it ends.
#include <csignal>

#include <algorithm>
#include <chrono>

#include "dorv/providers/provider.hpp"
#include "dorv/providers/seat.hpp"

namespace dorv {
namespace {

// The signal of the seat whose thread this is; none on every other thread.
thread_local const Seat::Signal* current_signal = nullptr;

std::int64_t steady_ns() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// A wait until `next`, read against the clock now. Long waits are cut into
// hours: the clock may jump, and wake() is not the only way time moves.
std::chrono::nanoseconds wait_until(Instant next, Instant now) {
    constexpr std::chrono::nanoseconds longest = std::chrono::hours(1);
    const InstantDuration gap = next - now;
    if (gap <= InstantDuration{0}) return std::chrono::nanoseconds{0};
    if (gap >= InstantDuration{longest}) return longest;
    return std::chrono::nanoseconds{static_cast<std::int64_t>(gap.count())};
}

// Blocks every signal on the calling thread while it lives, and restores the
// mask it found. A thread started under it inherits the full mask, so the
// process's signals (Ctrl-C above all) go to the application's threads, never
// to the seat's, whose waits they would not interrupt.
class SignalsBlocked {
public:
    SignalsBlocked() {
        sigset_t all;
        sigfillset(&all);
        pthread_sigmask(SIG_BLOCK, &all, &previous_);
    }
    ~SignalsBlocked() { pthread_sigmask(SIG_SETMASK, &previous_, nullptr); }
    SignalsBlocked(const SignalsBlocked&) = delete;
    SignalsBlocked& operator=(const SignalsBlocked&) = delete;
    SignalsBlocked(SignalsBlocked&&) = delete;
    SignalsBlocked& operator=(SignalsBlocked&&) = delete;

private:
    sigset_t previous_{};
};

}  // namespace

bool Seat::Signal::cancel_now() const {
    if (!stopping.load()) return false;
    if (!releasing.load()) return true;
    return steady_ns() > release_deadline_ns.load();
}

bool seat_cancel_requested() { return current_signal != nullptr && current_signal->cancel_now(); }

Seat::Seat(std::unique_ptr<LicenseProvider> provider, std::unique_ptr<SeatKeeper> keeper, SeatRelease release,
           Clock clock, LostHandler on_lost)
    : provider_(std::move(provider)),
      keeper_(std::move(keeper)),
      release_(release),
      clock_(std::move(clock)),
      on_lost_(std::move(on_lost)) {
    // The first step is taken here, so the seat says from the start when it acts
    // next; a loss it finds is reported on the seat's thread like any other.
    const SeatStep first = keeper_->start(clock_());
    state_.running = true;
    state_.next_renewal = first.next;
    if (first.lost) {
        state_.lost = true;
        state_.problem = first.lost;
    }
    const SignalsBlocked blocked;
    thread_ = std::thread([this] { run(); });
}

Seat::~Seat() { stop(); }

void Seat::request_stop(bool give_back) {
    {
        std::lock_guard lock(mutex_);
        if (!stop_requested_) {
            stop_requested_ = true;
            give_back_ = give_back;
            signal_.stopping.store(true);
        }
    }
    wakeup_.notify_all();
}

void Seat::stop(bool give_back) {
    request_stop(give_back);
    std::lock_guard join(join_mutex_);
    if (thread_.joinable()) thread_.join();
}

void Seat::wake() {
    { std::lock_guard lock(mutex_); }
    wakeup_.notify_all();
}

Seat::State Seat::state() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Seat::apply(const SeatStep& step) {
    if (step.lost) {
        lose(*step.lost);
        return;
    }
    std::lock_guard lock(mutex_);
    state_.next_renewal = step.next;
}

void Seat::lose(const std::string& problem) {
    {
        std::lock_guard lock(mutex_);
        if (state_.lost) return;
        state_.lost = true;
        state_.problem = problem;
        state_.next_renewal.reset();
        if (stop_requested_) return;
    }
    if (on_lost_) on_lost_(problem);
}

void Seat::run() {
    current_signal = &signal_;
    std::optional<std::string> lost_at_start;
    {
        std::lock_guard lock(mutex_);
        if (!stop_requested_) lost_at_start = state_.problem;
    }
    if (lost_at_start && on_lost_) on_lost_(*lost_at_start);
    while (true) {
        {
            std::unique_lock lock(mutex_);
            while (!stop_requested_) {
                if (!state_.next_renewal) {
                    wakeup_.wait(lock);
                    continue;
                }
                const Instant now = clock_();
                if (now >= *state_.next_renewal) break;
                wakeup_.wait_for(lock, wait_until(*state_.next_renewal, now));
            }
            if (stop_requested_) break;
            ++state_.renewals;
        }
        apply(keeper_->renew(clock_()));
    }
    bool give_back = false;
    {
        std::lock_guard lock(mutex_);
        give_back = give_back_ && release_ != SeatRelease::Nothing;
    }
    if (give_back) {
        signal_.release_deadline_ns.store(steady_ns() +
                                          std::chrono::duration_cast<std::chrono::nanoseconds>(release_grace).count());
        signal_.releasing.store(true);
        keeper_->release(release_);
    }
    keeper_->end();
    {
        std::lock_guard lock(mutex_);
        state_.running = false;
        state_.next_renewal.reset();
    }
    current_signal = nullptr;
}

}  // namespace dorv

// The seat's thread: waits for the keeper's next time, renews, and gives the
// seat back when it ends.
#include <csignal>

#include <algorithm>
#include <chrono>
#include <condition_variable>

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

#ifdef _WIN32
// Nothing to block: Windows sends Ctrl-C to a control handler on a thread of
// its own, never to the seat's.
class SignalsBlocked {};
#else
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
#endif

}  // namespace

bool Seat::Signal::cancel_now() const {
    if (!stopping.load()) return false;
    if (abandoned.load() || !releasing.load()) return true;
    return steady_ns() > release_deadline_ns.load();
}

bool seat_cancel_requested() { return current_signal != nullptr && current_signal->cancel_now(); }

struct Seat::Shared {
    Shared(std::unique_ptr<LicenseProvider> provider_in, std::unique_ptr<SeatKeeper> keeper_in, SeatRelease release_in,
           Clock clock_in, LostHandler on_lost_in)
        : provider(std::move(provider_in)),
          keeper(std::move(keeper_in)),
          release(release_in),
          clock(std::move(clock_in)),
          on_lost(std::move(on_lost_in)) {}

    // The keeper may use the provider, so it is freed first.
    std::unique_ptr<LicenseProvider> provider;
    std::unique_ptr<SeatKeeper> keeper;
    const SeatRelease release;
    const Clock clock;
    const LostHandler on_lost;

    std::mutex mutex;
    std::condition_variable wakeup;  // the thread waits on it
    std::condition_variable ended;   // stop() waits on it
    State state;
    bool stop_requested = false;
    bool give_back = true;
    bool finished = false;
    std::chrono::steady_clock::time_point stop_deadline;
    Signal signal;

    void run();
    void apply(const SeatStep& step);
    void lose(const std::string& problem);
    // Waits for the thread until the stop deadline; true when it finished. A
    // thread that did not is abandoned: it gives nothing back and calls nothing.
    bool wait_for_end();
};

Seat::Seat(std::unique_ptr<LicenseProvider> provider, std::unique_ptr<SeatKeeper> keeper, SeatRelease release,
           Clock clock, LostHandler on_lost)
    : shared_(std::make_shared<Shared>(std::move(provider), std::move(keeper), release, std::move(clock),
                                       std::move(on_lost))) {
    // The first step is taken here, so the seat says from the start when it acts
    // next; a loss it finds is reported on the seat's thread like any other.
    const SeatStep first = shared_->keeper->start(shared_->clock());
    shared_->state.running = true;
    shared_->state.next_renewal = first.next;
    if (first.lost) {
        shared_->state.lost = true;
        shared_->state.problem = first.lost;
    }
    [[maybe_unused]] const SignalsBlocked blocked;
    thread_ = std::thread([shared = shared_] { shared->run(); });
}

Seat::~Seat() {
    stop();
    // Freed on its own thread (from the lost handler): the thread ends by itself,
    // with its share of what it uses.
    std::lock_guard lock(thread_mutex_);
    if (thread_.joinable()) thread_.detach();
}

bool Seat::on_own_thread() const { return current_signal == &shared_->signal; }

void Seat::request_stop(bool give_back) {
    {
        std::lock_guard lock(shared_->mutex);
        if (!shared_->stop_requested) {
            const auto now = std::chrono::steady_clock::now();
            shared_->stop_requested = true;
            shared_->give_back = give_back;
            shared_->stop_deadline = now + stop_wait;
            shared_->signal.release_deadline_ns.store(
                std::chrono::duration_cast<std::chrono::nanoseconds>((now + release_grace).time_since_epoch()).count());
            shared_->signal.stopping.store(true);
        }
    }
    shared_->wakeup.notify_all();
}

void Seat::stop(bool give_back) {
    request_stop(give_back);
    // Waiting here would be waiting for the caller itself.
    if (on_own_thread()) return;
    const bool ended = shared_->wait_for_end();
    std::lock_guard lock(thread_mutex_);
    if (!thread_.joinable()) return;
    if (ended) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

void Seat::wake() {
    { std::lock_guard lock(shared_->mutex); }
    shared_->wakeup.notify_all();
}

Seat::State Seat::state() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->state;
}

bool Seat::Shared::wait_for_end() {
    std::unique_lock lock(mutex);
    ended.wait_until(lock, stop_deadline, [this] { return finished; });
    if (finished) return true;
    signal.abandoned.store(true);
    state.running = false;
    state.next_renewal.reset();
    return false;
}

void Seat::Shared::apply(const SeatStep& step) {
    if (step.lost) {
        lose(*step.lost);
        return;
    }
    std::lock_guard lock(mutex);
    state.next_renewal = step.next;
}

void Seat::Shared::lose(const std::string& problem) {
    {
        std::lock_guard lock(mutex);
        if (state.lost) return;
        state.lost = true;
        state.problem = problem;
        state.next_renewal.reset();
        if (stop_requested) return;
    }
    if (on_lost) on_lost(problem);
}

void Seat::Shared::run() {
    current_signal = &signal;
    std::optional<std::string> lost_at_start;
    {
        std::lock_guard lock(mutex);
        if (!stop_requested) lost_at_start = state.problem;
    }
    if (lost_at_start && on_lost) on_lost(*lost_at_start);
    while (true) {
        {
            std::unique_lock lock(mutex);
            while (!stop_requested) {
                if (!state.next_renewal) {
                    wakeup.wait(lock);
                    continue;
                }
                const Instant now = clock();
                if (now >= *state.next_renewal) break;
                wakeup.wait_for(lock, wait_until(*state.next_renewal, now));
            }
            if (stop_requested) break;
            ++state.renewals;
        }
        apply(keeper->renew(clock()));
    }
    bool give_back_now = false;
    {
        // Nothing is given back by a thread stop() no longer waits for, nor past
        // the release's time (a lost handler held the thread up).
        std::lock_guard lock(mutex);
        give_back_now = give_back && release != SeatRelease::Nothing && !signal.abandoned.load() &&
                        steady_ns() < signal.release_deadline_ns.load();
        if (give_back_now) signal.releasing.store(true);
    }
    if (give_back_now) keeper->release(release);
    keeper->end();
    {
        std::lock_guard lock(mutex);
        state.running = false;
        state.next_renewal.reset();
        finished = true;
    }
    ended.notify_all();
    current_signal = nullptr;
}

}  // namespace dorv

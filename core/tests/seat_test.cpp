// Seats kept alive on a thread of their own: the thread's timing and ending with
// a scripted keeper and a clock the test moves, then the Keygen and LicenseSpring
// keepers against their stand-ins.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/machine/fingerprint.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/providers/keygen/lease.hpp"
#include "dorv/providers/provider.hpp"
#include "dorv/providers/seat.hpp"
#include "dorv/sources/sources.hpp"
#include "dorv/store/trusted_time.hpp"
#include "standin_fixture.hpp"
#include "stub_license.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::milliseconds;
using std::chrono::minutes;
using std::chrono::seconds;

// A clock that stands still until the test moves it.
class ManualClock {
public:
    // The time lives in a shared block, so a clock function handed to a seat stays valid even if
    // this object is destroyed or assigned over.
    explicit ManualClock(Instant start) : shared_(std::make_shared<Shared>(start)) {}

    // The function holds its own reference to the shared time. It takes the mutex because the
    // seat's thread reads the time while the test moves it.
    [[nodiscard]] Clock clock() const {
        return [shared = shared_] {
            std::lock_guard lock(shared->mutex);
            return shared->now;
        };
    }
    [[nodiscard]] Instant now() const { return clock()(); }
    // Moving the clock does not wake a seat that is waiting, so callers follow it with wake(). It
    // can be const because only the shared block changes, which lets the fixtures' const helpers
    // call it.
    void advance(InstantDuration by) const {
        std::lock_guard lock(shared_->mutex);
        shared_->now += by;
    }

private:
    struct Shared {
        explicit Shared(Instant start) : now(start) {}
        std::mutex mutex;
        Instant now;
    };
    std::shared_ptr<Shared> shared_;
};

// Polls until `done` holds, for at most five seconds.
bool eventually(const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done()) return true;
        std::this_thread::sleep_for(milliseconds(10));
    }
    // One last look after the deadline catches a condition that came true during the final sleep.
    return done();
}

// Counts the lost reports a seat makes.
struct LostReports {
    std::mutex mutex;
    std::vector<std::string> problems;

    // The handler keeps a pointer to this object and is called on the seat's thread, so the object
    // must outlive the seat. The tests declare it before the seat for that reason.
    Seat::LostHandler handler() {
        return [this](const std::string& problem) {
            std::lock_guard lock(mutex);
            problems.push_back(problem);
        };
    }
    // A copy is returned so that the caller can compare it without holding the lock.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex);
        return problems;
    }
};

// --- the thread, with a scripted keeper ------------------------------------------------------

struct Script {
    // The mutex guards what the seat's thread records. The fields first and on_renew are read
    // without it, so a test must set them before it makes the seat.
    std::mutex mutex;
    std::vector<Instant> renewals;
    std::vector<SeatRelease> releases;
    // It stays empty until release() runs, so a test can tell a release that was not cancelled
    // from no release at all.
    std::optional<bool> cancelled_at_release;
    // The keeper is owned by the seat's thread, so a count of zero tells the test that the thread
    // no longer uses this script.
    std::atomic<int> keepers_alive{0};
    std::function<SeatStep(Instant)> on_renew = [](Instant now) { return SeatStep::at(now + seconds(10)); };
    Instant first{};

    std::size_t renewal_count() {
        std::lock_guard lock(mutex);
        return renewals.size();
    }
};

class ScriptedKeeper final : public SeatKeeper {
public:
    // The keeper holds the script by reference, and a thread left to itself may keep the keeper
    // for longer than the seat. The script has to outlive both.
    explicit ScriptedKeeper(Script& script) : script_(script) { ++script_.keepers_alive; }
    ~ScriptedKeeper() override { --script_.keepers_alive; }
    ScriptedKeeper(const ScriptedKeeper&) = delete;
    ScriptedKeeper& operator=(const ScriptedKeeper&) = delete;
    ScriptedKeeper(ScriptedKeeper&&) = delete;
    ScriptedKeeper& operator=(ScriptedKeeper&&) = delete;
    SeatStep start(Instant) override { return SeatStep::at(script_.first); }
    // The call is recorded and the lock let go before on_renew runs. Some scripts block there, and
    // a lock still held would stop the test from reading the renewal count.
    SeatStep renew(Instant now) override {
        {
            std::lock_guard lock(script_.mutex);
            script_.renewals.push_back(now);
        }
        return script_.on_renew(now);
    }
    void release(SeatRelease what) override {
        std::lock_guard lock(script_.mutex);
        script_.releases.push_back(what);
        // The cancel flag is read here because it is only meaningful on the seat's own thread,
        // during the call.
        script_.cancelled_at_release = seat_cancel_requested();
    }

private:
    Script& script_;
};

class SeatThreadTest : public ::testing::Test {
protected:
    // No licence is passed because the scripted keeper needs none. Everything the seat uses
    // belongs to the fixture, which outlives a seat held in the test body.
    std::unique_ptr<Seat> start_seat(SeatRelease release = SeatRelease::Floating) {
        return std::make_unique<Seat>(nullptr, std::make_unique<ScriptedKeeper>(script_), release, clock_.clock(),
                                      lost_.handler());
    }

    ManualClock clock_{dorv::testing::at("2026-01-01T00:00:00Z")};
    Script script_;
    LostReports lost_;
};

// The seat goes by the clock it was given, not by real time. With the start as T, the renewal is
// due at T+10 s, must not happen at T+9 s, and names T+20 s as the next.
TEST_F(SeatThreadTest, renews_when_the_clock_reaches_the_time_its_keeper_names) {
    script_.first = clock_.now() + seconds(10);
    auto seat = start_seat();
    ASSERT_TRUE(eventually([&] { return seat->state().next_renewal == script_.first; }));

    clock_.advance(seconds(9));
    seat->wake();
    // Nothing is supposed to happen, so there is no event to wait for; the real pause gives a
    // wrong renewal time to show itself.
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(script_.renewal_count(), 0u) << "renewed before its time";

    clock_.advance(seconds(1));
    seat->wake();
    ASSERT_TRUE(eventually([&] { return script_.renewal_count() == 1; }));
    EXPECT_TRUE(eventually([&] { return seat->state().next_renewal == script_.first + seconds(10); }));
    EXPECT_EQ(seat->state().renewals, 1u);

    seat->stop();
    EXPECT_FALSE(seat->state().running);
    EXPECT_EQ(script_.releases, std::vector<SeatRelease>{SeatRelease::Floating});
    // An empty value would not equal false either, so this also proves that the release took
    // place. The stop's cancel request must be cleared by then, or a keeper would drop the call
    // that gives the seat back.
    EXPECT_EQ(script_.cancelled_at_release, false) << "the release gets its grace";
    EXPECT_TRUE(lost_.seen().empty());
}

TEST_F(SeatThreadTest, a_lost_seat_is_reported_once_and_renewed_no_more) {
    // A first renewal due at the current time makes the thread renew at once, without the clock
    // being moved.
    script_.first = clock_.now();
    script_.on_renew = [](Instant) { return SeatStep::lose("the seat went away"); };
    auto seat = start_seat();
    ASSERT_TRUE(eventually([&] { return seat->state().lost; }));
    // A day passes and the seat is woken, so a seat that still had a renewal planned would run it
    // now. A lost seat must have no next time and make no second report.
    clock_.advance(hours(24));
    seat->wake();
    std::this_thread::sleep_for(milliseconds(100));

    const auto state = seat->state();
    EXPECT_EQ(state.problem, "the seat went away");
    EXPECT_EQ(state.next_renewal, std::nullopt);
    EXPECT_EQ(script_.renewal_count(), 1u);
    EXPECT_EQ(lost_.seen(), std::vector<std::string>{"the seat went away"});
}

// A service's words reach the seat's problem and on_lost as one line that
// cannot drive a terminal, as the verdict's reasons do.
TEST_F(SeatThreadTest, a_lost_seats_problem_is_one_line_without_control_characters) {
    script_.first = clock_.now();
    // The message mixes the cases. Escape and bell characters are removed, the line feed becomes
    // "; ", the tab becomes a space, and the lone byte 0x9b, which is not valid UTF-8, becomes the
    // replacement character.
    script_.on_renew = [](Instant) { return SeatStep::lose("refused: \x1b]0;owned\x07gone\x1b[2J\nnext\tline\x9b"); };
    auto seat = start_seat();
    // The wait is for the handler's report and not for the lost flag, so that the report is there
    // when it is compared below.
    ASSERT_TRUE(eventually([&] { return !lost_.seen().empty(); }));
    const std::string clean = "refused: ]0;ownedgone[2J; next line\xef\xbf\xbd";
    EXPECT_EQ(seat->state().problem, clean);
    EXPECT_EQ(lost_.seen(), std::vector<std::string>{clean});
}

// A stop must cut short both a long wait and a renewal under way. What is given back then depends
// on the seat's release setting and on the argument of stop().
TEST_F(SeatThreadTest, stop_ends_the_thread_at_once_whatever_it_is_doing) {
    struct Case {
        const char* name;
        // Whether the renewal is under way (waiting for its cancel check) when stop() comes.
        bool in_renewal;
        SeatRelease release;
        bool give_back;
        std::vector<SeatRelease> releases;
    };
    // A seat set to release nothing does not call the keeper's release at all, and stop(false)
    // suppresses the call even for a seat set to release everything.
    const std::vector<Case> cases = {
        {"waiting an hour", false, SeatRelease::All, true, {SeatRelease::All}},
        {"in a renewal", true, SeatRelease::Floating, true, {SeatRelease::Floating}},
        {"nothing to give back", false, SeatRelease::Nothing, true, {}},
        {"told not to give back", true, SeatRelease::All, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Script script;
        std::atomic<bool> renewing{false};
        script.first = c.in_renewal ? clock_.now() : clock_.now() + hours(1);
        // This renewal ends only when the cancel is requested, so without that request stop()
        // could not end it in time. It then answers with an ordinary next time, and the seat must
        // not count as lost.
        script.on_renew = [&](Instant now) {
            renewing = true;
            while (!seat_cancel_requested()) std::this_thread::sleep_for(milliseconds(5));
            return SeatStep::at(now + hours(1));
        };
        Seat seat(nullptr, std::make_unique<ScriptedKeeper>(script), c.release, clock_.clock(), lost_.handler());
        // Without this wait, stop() could come before the renewal had begun, and the case would
        // only repeat the one that waits.
        if (c.in_renewal) ASSERT_TRUE(eventually([&] { return renewing.load(); }));

        const auto started = std::chrono::steady_clock::now();
        seat.stop(c.give_back);
        EXPECT_LT(std::chrono::steady_clock::now() - started, seconds(1));
        EXPECT_EQ(script.releases, c.releases);
        EXPECT_FALSE(seat.state().lost);
    }
    EXPECT_TRUE(lost_.seen().empty());
}

// The lost handler runs on the seat's own thread: it may stop the seat or free it
// there, and the thread ends by itself once the handler returns, giving the seat back.
TEST(SeatOwnThreadTest, the_lost_handler_may_stop_or_free_its_own_seat) {
    // Both ways end the seat from inside its own thread, where a plain join is impossible:
    // std::thread throws when a thread joins itself. The thread must go on without the Seat object
    // once the handler has freed it.
    for (const bool free_it : {false, true}) {
        SCOPED_TRACE(free_it ? "freed" : "stopped");
        ManualClock clock(dorv::testing::at("2026-01-01T00:00:00Z"));
        Script script;
        // The renewal lies ahead of the clock, so the loss cannot happen before the pointer that
        // the handler uses has been assigned.
        script.first = clock.now() + seconds(10);
        script.on_renew = [](Instant) { return SeatStep::lose("the seat went away"); };
        std::atomic<bool> woken{false};
        std::atomic<bool> threw{false};
        std::atomic<bool> returned{false};
        std::unique_ptr<Seat> seat;
        seat = std::make_unique<Seat>(nullptr, std::make_unique<ScriptedKeeper>(script), SeatRelease::Floating,
                                      clock.clock(), [&](const std::string&) {
                                          // Not before the test is done with the seat.
                                          while (!woken) std::this_thread::yield();
                                          // An exception is caught and noted here, since one that
                                          // left a thread's function would end the whole test
                                          // program.
                                          try {
                                              if (free_it) {
                                                  seat.reset();
                                              } else {
                                                  seat->stop();
                                              }
                                          } catch (...) {
                                              threw = true;
                                          }
                                          returned = true;
                                      });
        clock.advance(seconds(10));
        seat->wake();
        // The flag is set after the test's last direct use of the seat. From here on the handler
        // may free it, so the test touches the pointer again only in the case that stops it.
        woken = true;
        ASSERT_TRUE(eventually([&] { return returned.load(); }));
        EXPECT_FALSE(threw.load());
        // The release comes after the handler has returned, on a thread that nobody joins, so the
        // test polls for it under the script's lock.
        ASSERT_TRUE(eventually([&] {
            std::lock_guard lock(script.mutex);
            return !script.releases.empty();
        })) << "the thread ends by itself once the handler returns";
        if (!free_it) {
            EXPECT_TRUE(eventually([&] { return !seat->state().running; }));
            seat.reset();
        }
        // The keeper lives with the thread: once it is freed, the thread touches nothing of this test.
        ASSERT_TRUE(eventually([&] { return script.keepers_alive.load() == 0; }));
        // Exactly one release is expected, although the stopped seat is also freed afterwards. The
        // list can be read without the lock because the keeper is already gone.
        EXPECT_EQ(script.releases, std::vector<SeatRelease>{SeatRelease::Floating});
    }
}

// stop() waits a second for a handler that does not return, then leaves the thread
// to finish by itself: it gives nothing back and reports nothing more.
TEST(SeatOwnThreadTest, stop_leaves_a_thread_whose_lost_handler_blocks) {
    ManualClock clock(dorv::testing::at("2026-01-01T00:00:00Z"));
    Script script;
    script.first = clock.now();
    script.on_renew = [](Instant) { return SeatStep::lose("the seat went away"); };
    std::mutex gate;
    std::condition_variable opened;
    bool open = false;
    std::atomic<bool> in_handler{false};
    auto seat = std::make_unique<Seat>(nullptr, std::make_unique<ScriptedKeeper>(script), SeatRelease::All,
                                       clock.clock(), [&](const std::string&) {
                                           in_handler = true;
                                           std::unique_lock lock(gate);
                                           opened.wait(lock, [&] { return open; });
                                       });
    ASSERT_TRUE(eventually([&] { return in_handler.load(); }));
    // The flag is changed under the mutex and the waiter is notified after it, so the handler
    // cannot miss the change between its check and its wait.
    auto let_go = [&] {
        {
            std::lock_guard lock(gate);
            open = true;
        }
        opened.notify_all();
    };

    // stop() on a thread of its own, so that a stop() that waits for good fails the test instead of hanging it.
    auto stopped = std::async(std::launch::async, [&] { seat->stop(); });
    // Five seconds leave ample room over the one second that stop() grants the handler.
    const bool returned = stopped.wait_for(seconds(5)) == std::future_status::ready;
    // If stop() is stuck, opening the gate lets it finish. Otherwise the wait below would hang and
    // the failure would never be reported.
    if (!returned) let_go();
    stopped.wait();
    ASSERT_TRUE(returned) << "stop() waited for the handler";
    // The seat reports that it is not running although its thread is still inside the handler.
    EXPECT_FALSE(seat->state().running);
    seat.reset();

    let_go();
    // The gate, the script and the clock are locals of this test, so it must not return before the
    // thread has let go of its keeper.
    ASSERT_TRUE(eventually([&] { return script.keepers_alive.load() == 0; })) << "the thread ends by itself";
    // The seat was set to release everything, so an empty list shows that the abandoned thread
    // skipped the release.
    EXPECT_TRUE(script.releases.empty()) << "a thread left running gave the seat back";
}

// The test's own thread belongs to no seat, so the check must answer false here and not fail.
TEST(SeatCancelTest, the_cancel_check_answers_only_on_a_seat_thread) { EXPECT_FALSE(seat_cancel_requested()); }

// The deadlines combine the licence's expiry with the end of its check-out. The earlier one is the
// next deadline, and the reason given names the one that has passed.
TEST(LicenseDeadlinesTest, a_license_passes_at_its_expiry_or_the_end_of_its_check_out) {
    using dorv::testing::at;
    struct Case {
        const char* name;
        std::optional<Instant> expiry;
        std::optional<Instant> checkout;
        std::optional<Instant> next;
        std::optional<std::string> at_noon;
    };
    // The last case asks at 12:00 about a check-out that ends at 12:00, so a deadline has passed
    // at its very instant. In the expired case next() still gives the time that lies behind, not
    // an empty value.
    const std::vector<Case> cases = {
        {"no deadline", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
        {"expiry ahead", at("2026-01-02T00:00:00Z"), std::nullopt, at("2026-01-02T00:00:00Z"), std::nullopt},
        {"expired", at("2026-01-01T11:00:00Z"), std::nullopt, at("2026-01-01T11:00:00Z"),
         "the license expired at 2026-01-01T11:00:00Z"},
        {"check-out ends first", at("2027-01-01T00:00:00Z"), at("2026-01-01T12:00:00Z"), at("2026-01-01T12:00:00Z"),
         "the license file's check-out ended at 2026-01-01T12:00:00Z: check it out again"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        dorv::testing::StubLicense data(ProviderKind::Quellfern, "q-1");
        data.expiry_value = c.expiry;
        data.checkout_end = c.checkout;
        const LicenseDeadlines deadlines(&data);
        EXPECT_EQ(deadlines.next(), c.next);
        EXPECT_EQ(deadlines.passed(at("2026-01-01T12:00:00Z")), c.at_noon);
    }
}

// For a licence with no seat at a service, the keeper only looks at deadlines and at the clock.
// The test calls it directly with chosen times, so no thread is involved.
TEST(LicenseWatchTest, a_license_without_seats_is_looked_at_hourly_and_lost_to_a_clock_turned_back) {
    using dorv::testing::at;
    // The last verified time is kept between calls, so the test needs a home of its own to neither
    // see nor leave one elsewhere.
    dorv::testing::TemporaryHome home;
    auto data = std::make_shared<dorv::testing::StubLicense>(ProviderKind::Quellfern, "q-1");
    data->expiry_value = at("2026-01-01T12:30:00Z");
    auto watch = watch_deadlines(ResolvedLicense{LicenseSource::env("KEY"), data});

    // An hour from 10:00 is 11:00, which comes before the expiry at 12:30, so the hourly look is
    // next.
    EXPECT_EQ(watch->start(at("2026-01-01T10:00:00Z")).next, at("2026-01-01T11:00:00Z"));
    // An hour from 12:00 would be 13:00, past the expiry, so the next look is moved forward to
    // 12:30.
    EXPECT_EQ(watch->renew(at("2026-01-01T12:00:00Z")).next, at("2026-01-01T12:30:00Z")) << "the expiry comes first";
    EXPECT_EQ(watch->renew(at("2026-01-01T12:30:00Z")).lost, "the license expired at 2026-01-01T12:30:00Z");

    note_signed_time(at("2026-01-01T11:00:00Z"));
    // At 10:00 the expiry is still ahead, so the loss can come only from the clock being an hour
    // behind the time noted above.
    EXPECT_EQ(watch->renew(at("2026-01-01T10:00:00Z")).lost,
              "the system clock is behind the last verified time (2026-01-01T11:00:00Z); set the clock right");
}

// --- Keygen ----------------------------------------------------------------------------------

class KeygenSeatTest : public dorv::testing::StandinTest {
protected:
    KeygenSeatTest() : StandinTest({"keygen"}) {}

    json control(const std::string& command, const json& arguments = json::object()) const {
        return standins_->control("keygen", command, arguments);
    }
    // The log also holds the requests made while the licence was resolved, so tests take a count
    // beforehand and compare against it.
    std::size_t requests_ending(std::string_view tail) const {
        std::size_t count = 0;
        for (const auto& request : standins_->log("keygen")) {
            if (request["target"].get<std::string>().ends_with(tail)) ++count;
        }
        return count;
    }
    std::size_t machines() const { return control("state")["machines"].size(); }

    // The licence resolved from its key, as the application would have it.
    ResolvedLicense resolve(const json& seeded) { return resolve(seeded, config_); }
    // The seat's clock is also the provider's, so the lease it makes and the renewals that follow
    // are measured on the same time.
    ResolvedLicense resolve(const json& seeded, const LicenseConfig& config) {
        auto provider = make_provider(config, cache_, nullptr, clock_.clock());
        EXPECT_TRUE(provider.has_value());
        auto resolved = (*provider)->resolve("KEY", seeded["key"].get<std::string>());
        EXPECT_NE(resolved.data, nullptr);
        EXPECT_FALSE(resolved.problem.has_value()) << resolved.problem->display();
        return resolved;
    }
    std::unique_ptr<Seat> keep(const ResolvedLicense& license, SeatRelease release = SeatRelease::Floating) {
        auto seat =
            keep_alive(config_, cache_, license, release, renewed_license_problem, lost_.handler(), clock_.clock());
        EXPECT_TRUE(seat.has_value());
        return seat ? std::move(*seat) : nullptr;
    }
    // Moves the seat's clock on and lets it catch up.
    void move_on(Seat& seat, InstantDuration by) const {
        clock_.advance(by);
        seat.wake();
    }
    // Moves the seat's clock to its next renewal, once one is due later than now;
    // the time it moved by.
    InstantDuration reach_next_renewal(Seat& seat) const {
        // After a move the state may still show the renewal time just reached. Waiting for one
        // later than now keeps that old value from being taken as a gap of zero.
        EXPECT_TRUE(eventually([&] {
            const auto next = seat.state().next_renewal;
            return next && *next > clock_.now();
        }));
        // If the wait above failed there may be no next time; the fallback gives a gap of zero, so
        // the helper returns and the recorded failure is what shows.
        const InstantDuration gap = seat.state().next_renewal.value_or(clock_.now()) - clock_.now();
        move_on(seat, std::max(gap, InstantDuration{0}));
        return gap;
    }

    // The home is the first member and so is destroyed last, after the settings and the clock that
    // go with it.
    dorv::testing::TemporaryHome home_;
    const LicenseConfig config_ = LicenseConfig::keygen("quellfern-demo", "Demo Studio");
    const CacheSettings cache_{0, 0};
    ManualClock clock_{now_utc()};
    LostReports lost_;
};

TEST_F(KeygenSeatTest, a_heartbeat_lease_is_renewed_each_half_window_until_the_service_is_gone_past_its_end) {
    // A window of 120 seconds means a renewal every 60 seconds, which is the gap the loop below
    // checks.
    const json seeded = control("seed_license", {{"requireHeartbeat", true}, {"heartbeatDuration", 120}});
    const auto license = resolve(seeded);
    // Resolving the licence has already sent requests to the service, so both counts start from
    // here.
    const std::size_t pings = requests_ending("/actions/ping");
    const std::size_t check_outs =
        requests_ending("/actions/check-out?ttl=3600&include=license%2Clicense.entitlements");
    auto seat = keep(license);
    (void)reach_next_renewal(*seat);
    ASSERT_TRUE(eventually([&] { return requests_ending("/actions/ping") == pings + 1; }));

    // Each renewal must send one ping and one check-out. The first was reached above without
    // looking at its gap, so the loop starts at the second.
    for (std::size_t window = 2; window <= 4; ++window) {
        EXPECT_EQ(reach_next_renewal(*seat), InstantDuration{seconds(60)}) << "half the heartbeat window";
        ASSERT_TRUE(eventually([&] { return requests_ending("/actions/ping") == pings + window; })) << window;
        ASSERT_TRUE(eventually([&] {
            return requests_ending("/actions/check-out?ttl=3600&include=license%2Clicense.entitlements") ==
                   check_outs + window;
        }));
    }
    EXPECT_EQ(control("state")["machines"][0]["attributes"]["heartbeatStatus"], "ALIVE");

    // The service stops answering: retries, never past the lease's end, then the seat is lost.
    (void)control("fail", {{"path", "/actions/ping"}, {"status", 503}});
    // The end is read from the stored lease after the pings have begun to fail, so it is the limit
    // left by the last renewal that worked.
    const auto lease_end = keygen::lease_expiry(license);
    ASSERT_TRUE(lease_end.has_value());
    const auto renewals = seat->state().renewals;
    move_on(*seat, seconds(60));
    // A failed attempt counts as a renewal too, which is how the test knows that the service was
    // asked and refused.
    ASSERT_TRUE(eventually([&] { return seat->state().renewals == renewals + 1; }));
    ASSERT_TRUE(eventually([&] { return seat->state().next_renewal.has_value(); }));
    // A retry planned later than the lease's end would leave a time in which the application runs
    // on a lease already over.
    EXPECT_LE(*seat->state().next_renewal, *lease_end);
    EXPECT_FALSE(seat->state().lost);

    // An hour is far beyond a lease made for a 120-second window, so the next attempt finds it
    // ended and the seat is lost.
    move_on(*seat, hours(1));
    ASSERT_TRUE(eventually([&] { return seat->state().lost; }));
    const auto reports = lost_.seen();
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_TRUE(
        reports[0].starts_with("the seat could not be renewed before its lease ended: The license server is "
                               "unavailable (HTTP 503)."))
        << reports[0];
    EXPECT_EQ(seat->state().problem, reports[0]);
}

// The service can delete a machine whose heartbeats stopped, or keep it marked as dead. The seat
// is lost either way, but the message and the machines left at the service differ.
TEST_F(KeygenSeatTest, a_machine_the_service_let_die_loses_its_seat) {
    struct Case {
        const char* strategy;
        const char* problem;
    };
    const Case cases[] = {
        {"DEACTIVATE_DEAD", "the license server no longer knows this machine: its seat is gone"},
        {"KEEP_DEAD", "the license server says this machine's heartbeat is dead: its seat is gone"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.strategy);
        standins_->reset();
        LostReports lost;
        const json seeded =
            control("seed_license",
                    {{"requireHeartbeat", true}, {"heartbeatDuration", 120}, {"heartbeatCullStrategy", c.strategy}});
        const auto license = resolve(seeded);
        // The seat releases nothing, so the machine count below shows only what the service did.
        auto seat = keep_alive(config_, cache_, license, SeatRelease::Nothing, renewed_license_problem, lost.handler(),
                               clock_.clock());
        ASSERT_TRUE(seat.has_value());
        (void)control("clock", {{"advance", 121}});
        (void)reach_next_renewal(**seat);
        // The service's clock was moved 121 seconds, one past the window of 120, so the machine is
        // dead by the time the seat's own clock reaches its renewal. The two clocks move
        // separately.
        ASSERT_TRUE(eventually([&] { return (*seat)->state().lost; }));
        EXPECT_EQ(lost.seen(), std::vector<std::string>{c.problem});
        EXPECT_EQ(machines(), std::string_view(c.strategy) == "KEEP_DEAD" ? 1u : 0u);
        // The stored lease must go with the seat, or a later start on this machine could still use
        // it.
        EXPECT_EQ(keygen::lease_expiry(license), std::nullopt) << "the lease of a seat that is gone stays";
        (void)control("clock", {{"reset", true}});
    }
}

// A floating setting gives back only machines of a floating licence, so a node-locked machine
// stays activated unless everything is to be released.
TEST_F(KeygenSeatTest, the_machine_is_given_back_as_the_release_setting_says) {
    struct Case {
        const char* name;
        int max_machines;  // anything but 1 makes the stand-in's policy floating
        SeatRelease release;
        std::size_t machines_left;
    };
    const Case cases[] = {
        {"floating licence, floating seats released", 2, SeatRelease::Floating, 0},
        {"node-locked licence, floating seats released", 1, SeatRelease::Floating, 1},
        {"node-locked licence, everything released", 1, SeatRelease::All, 0},
        {"floating licence, nothing released", 2, SeatRelease::Nothing, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standins_->reset();
        const auto license = resolve(control("seed_license", {{"maxMachines", c.max_machines}}));
        // Resolving the key has activated this machine; without this check, a count of zero after
        // the stop would prove nothing.
        ASSERT_EQ(machines(), 1u);
        auto seat = keep(license, c.release);
        seat->stop();
        EXPECT_EQ(machines(), c.machines_left);
    }
    EXPECT_TRUE(lost_.seen().empty());
}

TEST_F(KeygenSeatTest, a_seat_under_a_configured_machine_sends_its_heartbeats_so_no_other_machine_takes_it) {
    // One floating seat; a machine whose heartbeats stop is deleted once they are due.
    const json seeded = control("seed_license", {{"requireHeartbeat", true},
                                                 {"heartbeatDuration", 120},
                                                 {"heartbeatCullStrategy", "DEACTIVATE_DEAD"},
                                                 {"floating", true},
                                                 {"maxMachines", 1}});
    // Both configurations run on the same computer and differ only in the machine id, which the
    // service takes as the fingerprint.
    const LicenseConfig here = config_.with_machine_id("container-a");
    const LicenseConfig there = config_.with_machine_id("container-b");
    const auto license = resolve(seeded, here);
    const std::size_t pings = requests_ending("/actions/ping");
    auto seat = keep_alive(here, cache_, license, SeatRelease::Floating, renewed_license_problem, lost_.handler(),
                           clock_.clock());
    ASSERT_TRUE(seat.has_value());

    // Two heartbeat windows at the service; the seat renews each half window.
    bool pinging = true;
    // Four steps of 60 seconds make 240, which is two windows of 120. Each ping comes 60 seconds
    // after the one before, so the machine stays alive only if the seat pings under the configured
    // id.
    for (std::size_t half = 1; half <= 4; ++half) {
        (void)control("clock", {{"advance", 60}});
        (void)reach_next_renewal(**seat);
        // Once a ping fails to arrive, the short-circuit skips the waiting in later steps, while
        // both clocks still move through all of them.
        pinging = pinging && eventually([&] { return requests_ending("/actions/ping") >= pings + half; });
    }
    EXPECT_TRUE(pinging) << "the seat sends the heartbeats of its machine";

    // The other machine goes by the system clock, a few minutes behind the service's.
    auto provider = make_provider(there, cache_, nullptr, now_utc);
    ASSERT_TRUE(provider.has_value());
    const auto other = (*provider)->resolve("KEY", seeded["key"].get<std::string>());
    // The seat limit is one and the first machine is still alive, so the second activation must be
    // refused.
    ASSERT_TRUE(other.problem.has_value()) << "a second machine took the seat";
    EXPECT_EQ(other.problem->display(), "machine count has exceeded maximum allowed for license (1)");
    const json machines_now = control("state")["machines"];
    ASSERT_EQ(machines_now.size(), 1u);
    // The machine left at the service is still the first one, so the refused attempt did not
    // replace it.
    EXPECT_EQ(machines_now[0]["attributes"]["fingerprint"], "container-a");

    (*seat)->stop();
    EXPECT_EQ(machines(), 0u) << "the floating machine is given back at the end";
    EXPECT_TRUE(lost_.seen().empty());
}

// Seats on one computer share a single machine at the service. Giving it back with the first seat
// that stops would take it from the other, so only the last one out sends the deactivation.
TEST_F(KeygenSeatTest, the_machine_goes_back_only_with_the_last_seat_that_holds_it) {
    // Two applications on this machine keep seats of one floating licence: one machine at the service.
    const auto license = resolve(control("seed_license", {{"maxMachines", 2}}));
    ASSERT_EQ(machines(), 1u);
    auto first = keep(license);
    auto second = keep(license);
    // Counting the delete requests shows more than the machine count does: a second, needless
    // deactivation would leave the count at zero as well.
    const auto deactivations = [&] {
        std::size_t count = 0;
        for (const auto& request : standins_->log("keygen")) count += request["method"] == "DELETE" ? 1 : 0;
        return count;
    };

    first->stop();
    EXPECT_EQ(deactivations(), 0u) << "the other seat still holds the machine";
    EXPECT_EQ(machines(), 1u);
    second->stop();
    EXPECT_EQ(deactivations(), 1u);
    EXPECT_EQ(machines(), 0u);
    EXPECT_TRUE(lost_.seen().empty());
}

// A renewal is not over with a successful ping. The licence that comes back with the check-out is
// judged again, and a problem found there loses the seat.
TEST_F(KeygenSeatTest, a_renewed_lease_the_finder_would_refuse_loses_the_seat_in_the_finders_words) {
    const json seeded = control("seed_license", {{"requireHeartbeat", true}, {"heartbeatDuration", 120}});
    const auto license = resolve(seeded);
    auto seat = keep(license);
    // The service goes on answering pings and signing check-outs, which now say "suspended".
    (void)control("update_license", {{"license", seeded["id"]}, {"suspended", true}});
    const std::size_t check_outs =
        requests_ending("/actions/check-out?ttl=3600&include=license%2Clicense.entitlements");
    (void)reach_next_renewal(*seat);
    ASSERT_TRUE(eventually([&] { return seat->state().lost; }));
    // The extra check-out shows that the seat was lost after the service had answered, not because
    // a request failed.
    EXPECT_EQ(requests_ending("/actions/check-out?ttl=3600&include=license%2Clicense.entitlements"), check_outs + 1);
    EXPECT_EQ(lost_.seen(), std::vector<std::string>{"suspended by the vendor"});
}

TEST_F(KeygenSeatTest, a_ping_refused_for_good_loses_the_seat_and_one_asked_to_wait_is_retried) {
    struct Case {
        int status;
        std::optional<std::string> problem;  // none: retried, the seat still held
    };
    // 401, 403 and 422 are final, and the seat is lost with the service's own detail as the
    // problem. 408, 409, 425 and 429 ask for another try later. Every case gets the same error
    // text, so the status alone decides.
    const Case cases[] = {
        {403, "License is banned"}, {422, "License is banned"}, {401, "License is banned"}, {408, std::nullopt},
        {409, std::nullopt},        {425, std::nullopt},        {429, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        standins_->reset();
        LostReports lost;
        const auto license = resolve(control("seed_license", {{"requireHeartbeat", true}, {"heartbeatDuration", 120}}));
        auto seat = keep_alive(config_, cache_, license, SeatRelease::Nothing, renewed_license_problem, lost.handler(),
                               clock_.clock());
        ASSERT_TRUE(seat.has_value());
        (void)control("fail", {{"path", "/actions/ping"},
                               {"status", c.status},
                               {"errors", {{{"title", "Forbidden"}, {"detail", "License is banned"}}}}});
        // The count is taken after the failure is set up, so the next renewal is the one that
        // meets it.
        const auto renewals = (*seat)->state().renewals;
        (void)reach_next_renewal(**seat);
        ASSERT_TRUE(eventually([&] { return (*seat)->state().renewals == renewals + 1; }));
        // The state is settled once the seat is lost or has named a later time. Checking for just
        // any next time could catch the one already reached.
        ASSERT_TRUE(eventually([&] {
            const auto state = (*seat)->state();
            return state.lost || (state.next_renewal && *state.next_renewal > clock_.now());
        }));
        // A retry leaves the problem empty, so an application that watches the state sees nothing
        // wrong while the lease still holds.
        EXPECT_EQ((*seat)->state().problem, c.problem);
        if (c.problem) {
            EXPECT_EQ(lost.seen(), std::vector<std::string>{*c.problem});
        } else {
            EXPECT_TRUE(lost.seen().empty());
        }
    }
}

// --- LicenseSpring ---------------------------------------------------------------------------

class LicenseSpringSeatTest : public dorv::testing::StandinTest {
protected:
    LicenseSpringSeatTest() : StandinTest({"licensespring"}) {}

    json control(const std::string& command, const json& arguments = json::object()) const {
        return standins_->control("licensespring", command, arguments);
    }
    // The endpoint is compared with the start of the target because the checks carry their
    // arguments behind it in a query.
    std::size_t requests_to(std::string_view endpoint) const {
        std::size_t count = 0;
        for (const auto& request : standins_->log("licensespring")) {
            if (request["target"].get<std::string>().starts_with(endpoint)) ++count;
        }
        return count;
    }

    // A floating licence with one slot, held by this machine.
    ResolvedLicense floating_license() {
        (void)control("seed_license",
                      {{"key", key_}, {"floating", true}, {"floating_users", 1}, {"floating_timeout", 10}});
        auto provider = make_provider(config_, cache_, nullptr, clock_.clock());
        EXPECT_TRUE(provider.has_value());
        auto resolved = (*provider)->resolve("KEY", key_);
        // The licence data is enough here. A problem, if there is one, only goes into the failure
        // text.
        EXPECT_NE(resolved.data, nullptr) << (resolved.problem ? resolved.problem->display() : "");
        return resolved;
    }
    std::unique_ptr<Seat> keep(const ResolvedLicense& license) {
        auto seat = keep_alive(config_, cache_, license, SeatRelease::Floating, renewed_license_problem,
                               lost_.handler(), clock_.clock());
        EXPECT_TRUE(seat.has_value());
        return seat ? std::move(*seat) : nullptr;
    }
    void move_on(Seat& seat, InstantDuration by) const {
        clock_.advance(by);
        seat.wake();
    }
    // The state is keyed by licence key, and the devices listed under it are those that hold a
    // slot now.
    std::size_t devices_in_use() const { return control("state")[key_]["floating_devices"].size(); }

    dorv::testing::TemporaryHome home_;
    const std::string key_ = "QLMT-FLOT-SEAT-0001";
    const LicenseConfig config_ = LicenseConfig::licensespring("demo-studio");
    const CacheSettings cache_{0, 0};
    // The service refuses requests dated more than 15 minutes from its own time.
    ManualClock clock_{now_utc()};
    LostReports lost_;
};

// The slot times out after 10 minutes, so the seat checks it after 5, which leaves the other half
// for retries.
TEST_F(LicenseSpringSeatTest, a_floating_slot_is_checked_at_half_its_timeout_and_released_at_the_end) {
    const auto license = floating_license();
    auto seat = keep(license);
    // The seat starts on its own thread, so the test waits until a renewal is planned before it
    // counts the checks.
    ASSERT_TRUE(eventually([&] { return seat->state().next_renewal.has_value(); }));
    const std::size_t checks = requests_to("/api/v4/check_license");

    // Four minutes are short of the five and nothing may be sent; the two minutes added below make
    // six and bring exactly one check.
    move_on(*seat, minutes(4));
    std::this_thread::sleep_for(milliseconds(100));
    EXPECT_EQ(requests_to("/api/v4/check_license"), checks) << "checked before half the timeout";
    move_on(*seat, minutes(2));
    ASSERT_TRUE(eventually([&] { return requests_to("/api/v4/check_license") == checks + 1; }));
    EXPECT_EQ(devices_in_use(), 1u);

    seat->stop();
    EXPECT_EQ(requests_to("/api/v4/floating/release"), 1u);
    // The request alone would not show that it named the right device, so the service's own list
    // must be empty too.
    EXPECT_EQ(devices_in_use(), 0u);
    EXPECT_TRUE(lost_.seen().empty());
}

TEST_F(LicenseSpringSeatTest, a_seat_under_a_configured_machine_checks_and_releases_that_machines_slot) {
    const LicenseConfig named = config_.with_machine_id("container-a");
    (void)control("seed_license", {{"key", key_}, {"floating", true}, {"floating_users", 1}, {"floating_timeout", 10}});
    auto provider = make_provider(named, cache_, nullptr, clock_.clock());
    ASSERT_TRUE(provider.has_value());
    const auto license = (*provider)->resolve("KEY", key_);
    ASSERT_NE(license.data, nullptr) << (license.problem ? license.problem->display() : "");
    auto seat = keep_alive(named, cache_, license, SeatRelease::Floating, renewed_license_problem, lost_.handler(),
                           clock_.clock());
    ASSERT_TRUE(seat.has_value());
    const std::size_t checks = requests_to("/api/v4/check_license");

    // Six minutes are past half of the 10-minute timeout, so one check is due.
    move_on(**seat, minutes(6));
    EXPECT_TRUE(eventually([&] { return requests_to("/api/v4/check_license") == checks + 1; }))
        << "the slot is checked at half its timeout";
    (*seat)->stop();
    EXPECT_EQ(requests_to("/api/v4/floating/release"), 1u);
    EXPECT_EQ(devices_in_use(), 0u);
    // The log covers the resolve as well as the seat, so each check sent in this test must carry
    // the configured id and not the computer's own fingerprint.
    for (const auto& request : standins_->log("licensespring")) {
        const auto target = request["target"].get<std::string>();
        if (target.starts_with("/api/v4/check_license")) {
            EXPECT_NE(target.find("hardware_id=container-a"), std::string::npos) << target;
        }
    }
}

// This is the rule the Keygen machine follows above, applied to a slot: a slot belongs to the
// device, so the seats on that device share it.
TEST_F(LicenseSpringSeatTest, the_slot_goes_back_only_with_the_last_seat_of_this_device) {
    const auto license = floating_license();
    auto first = keep(license);
    auto second = keep(license);
    first->stop();
    EXPECT_EQ(requests_to("/api/v4/floating/release"), 0u) << "the other seat still holds the slot";
    EXPECT_EQ(devices_in_use(), 1u);
    second->stop();
    EXPECT_EQ(requests_to("/api/v4/floating/release"), 1u);
    EXPECT_EQ(devices_in_use(), 0u);
    EXPECT_TRUE(lost_.seen().empty());
}

TEST_F(LicenseSpringSeatTest, a_slot_lost_to_another_device_or_to_its_timeout_loses_the_seat) {
    struct Case {
        const char* name;
        // The braces below give a JSON array, since its first element is a plain string: element 0
        // is the command and element 1 the object with its arguments.
        json setup;  // a licensespring control command and its arguments
        InstantDuration wait;
        const char* problem_start;
    };
    // Five minutes reach the first check, at half the timeout, where a definite refusal loses the
    // seat at once. An unavailable service must be retried until the timeout of 10 minutes, so
    // that case waits 11. In the expired case the licence ended an hour before the real time and
    // the clock moves on by 5 minutes, which makes 65.
    const std::vector<Case> cases = {
        {"another device took the slot",
         {"seed_license",
          {{"key", key_}, {"floating", true}, {"active", true}, {"floating_in_use_devices", {"another-device"}}}},
         minutes(5),
         "the license server refused this device's floating seat: licensespring::validate(): floating_not_available"},
        {"the service's document says the license expired",
         {"seed_license",
          {{"key", key_},
           {"floating", true},
           {"active", true},
           {"validity_period", format_rfc3339(now_utc() - hours(1))}}},
         minutes(5),
         "expired 65 minutes ago ("},
        {"the service is down past the timeout",
         {"fail", {{"endpoint", "check_license"}, {"kind", "server"}}},
         minutes(11),
         "the floating seat could not be renewed before it timed out: The license server is unavailable (HTTP 503)."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standins_->reset();
        // Without a fresh clock the moves would add up to 5 + 5 + 11 = 21 minutes, more than the
        // 15 the service allows between a request's date and its own time.
        clock_ = ManualClock(now_utc());
        LostReports lost;
        // The licence is resolved while everything is in order. The setup that follows changes the
        // service only after the seat has been taken.
        const auto license = floating_license();
        auto seat = keep_alive(config_, cache_, license, SeatRelease::Floating, renewed_license_problem, lost.handler(),
                               clock_.clock());
        ASSERT_TRUE(seat.has_value());
        (void)control(c.setup[0], c.setup[1]);
        move_on(**seat, c.wait);
        ASSERT_TRUE(eventually([&] { return (*seat)->state().lost; }));
        const auto reports = lost.seen();
        // However the slot was lost, the application hears of it exactly once.
        ASSERT_EQ(reports.size(), 1u);
        EXPECT_TRUE(reports[0].starts_with(c.problem_start)) << reports[0];
    }
}

}  // namespace
}  // namespace dorv

// LicenseSpring documents that name no machine: the verdict on each kind, then
// through the provider against the stand-in with a clock the test moves. A
// floating copy counts as long as the slot it held, wherever it comes from (a
// refresh file, the cache, an answer standing in for a failed call); a
// node-locked one only on a fresh answer.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/machine/fingerprint.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "dorv/sources/make_provider.hpp"
#include "dorv/sources/verdict.hpp"
#include "standin_fixture.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using nlohmann::json;
using std::chrono::minutes;

// The system clock moved on by what the test says.
class MovedClock {
public:
    // The returned function holds its own share of the offset, so a clock handed to a provider
    // earlier still follows a later move_on(). Real time keeps running beneath the offset.
    [[nodiscard]] Clock clock() const {
        return [offset = offset_] { return now_utc() + *offset; };
    }
    void move_on(minutes by) const { *offset_ += by; }

private:
    // Copies share one offset; a newly made MovedClock starts its own at zero, which is how a test
    // winds the clock back.
    std::shared_ptr<minutes> offset_ = std::make_shared<minutes>(0);
};

Instant at(const char* text) { return *parse_rfc3339(text); }

// The verdict on one document; `members` join those of a licence of this product.
std::optional<LicenseProblem> verdict_on(const std::string& members, bool fresh_answer, Instant now) {
    // The members are spliced in before the closing brace, so a non-empty argument has to begin
    // with a comma.
    auto document = licensespring::read_license_document(
        R"({"id":7,"license_key":"ABCD-EFGH-IJKL-MNOP","is_expired":false,"active":true,)"
        R"("product_details":{"product_name":"Demo Studio","short_code":"demo-studio"})" +
        members + "}");
    // An empty return value also means that there is no problem, so a document that does not read
    // is marked as a failure first.
    if (!document) {
        ADD_FAILURE() << document.error().display();
        return std::nullopt;
    }
    ResolvedLicense license{LicenseSource::env("KEY"),
                            std::make_shared<licensespring::LicenseSpringDocument>(std::move(*document))};
    license.fresh_answer = fresh_answer;
    // The callback supplies the machine's name, so the verdict does not depend on the computer the
    // test runs on.
    return find_license_problem(license, now, [] { return Result<std::string>("this-machine"); });
}

TEST(LicenseSpringVerdict, a_copy_counts_for_the_seat_it_held_or_the_machine_it_names) {
    const std::string dated = R"(,"date":"Sun, 01 Jun 2025 12:00:00 GMT")";
    const std::string floating = dated + R"(,"is_floating_cloud":true,"floating_timeout":10)";
    const LicenseProblem unnamed{LicenseProblemKind::NoMachineNamed};
    const auto seat_ended = [](const char* when) {
        return LicenseProblem{LicenseProblemKind::SeatEnded, at(when), std::nullopt};
    };
    struct Case {
        const char* name;
        std::string members;
        bool fresh_answer;
        const char* now;
        std::optional<LicenseProblem> problem;
    };
    // With the date 12:00:00 and a timeout of 10 the slot ends at 12:10:00, and the end itself no
    // longer counts: 12:09:59 passes, 12:10:00 does not. Of slot and borrow the later end holds,
    // so a borrow until 12:01 still leaves 12:10. Without a date there is no end to work out, and
    // only a fresh answer will do. A node-locked document needs this machine's name or, if it
    // names none, a fresh answer; another machine's name is a problem of its own.
    const Case cases[] = {
        {"floating, within its slot", floating, false, "2025-06-01T12:09:59Z", std::nullopt},
        {"floating, at its slot's end", floating, false, "2025-06-01T12:10:00Z", seat_ended("2025-06-01T12:10:00Z")},
        {"floating, fresh but past its slot", floating, true, "2025-06-01T12:30:00Z",
         seat_ended("2025-06-01T12:10:00Z")},
        {"floating, no timeout given: ten minutes", dated + R"(,"is_floating_cloud":true)", false,
         "2025-06-01T12:10:00Z", seat_ended("2025-06-01T12:10:00Z")},
        {"floating, borrowed for two days", floating + R"(,"borrowed_until":"2025-06-03T12:00:00Z")", false,
         "2025-06-03T11:59:59Z", std::nullopt},
        {"floating, past its borrow", floating + R"(,"borrowed_until":"2025-06-03T12:00:00Z")", false,
         "2025-06-03T12:00:00Z", seat_ended("2025-06-03T12:00:00Z")},
        {"floating, a borrow ending before the slot does not shorten it",
         floating + R"(,"borrowed_until":"2025-06-01T12:01:00Z")", false, "2025-06-01T12:05:00Z", std::nullopt},
        {"floating, a borrow that is no date extends nothing", floating + R"(,"borrowed_until":"soon")", false,
         "2025-06-01T12:10:00Z", seat_ended("2025-06-01T12:10:00Z")},
        {"floating, undated, not a fresh answer", R"(,"is_floating_cloud":true,"floating_timeout":10)", false,
         "2025-06-01T12:05:00Z", unnamed},
        {"floating, undated, a fresh answer", R"(,"is_floating_cloud":true,"floating_timeout":10)", true,
         "2025-06-01T12:05:00Z", std::nullopt},
        {"node-locked, no machine, not a fresh answer", dated, false, "2025-06-01T12:05:00Z", unnamed},
        {"node-locked, no machine, a fresh answer", dated, true, "2025-06-01T12:05:00Z", std::nullopt},
        {"node-locked, this machine", dated + R"(,"hardware_id":"this-machine")", false, "2025-06-01T12:05:00Z",
         std::nullopt},
        {"node-locked, another machine", dated + R"(,"hardware_id":"another-machine")", false, "2025-06-01T12:05:00Z",
         LicenseProblem{LicenseProblemKind::OtherMachines}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(verdict_on(c.members, c.fresh_answer, at(c.now)), c.problem) << c.name;
    }
}

class LicenseSpringCopies : public testing::StandinTest {
protected:
    LicenseSpringCopies() : StandinTest({"licensespring"}) {}

    json control(const std::string& command, const json& arguments) const {
        return standins_->control("licensespring", command, arguments);
    }
    // Makes a new provider for each call, all on the same moved clock, so an answer passes from
    // one call to the next through the stored cache and not through the object.
    std::unique_ptr<LicenseProvider> provider(CacheSettings cache) const {
        auto made = make_provider(LicenseConfig::licensespring("demo-studio"), cache, nullptr, time_.clock());
        EXPECT_TRUE(made.has_value()) << made.error().display();
        return made ? std::move(*made) : nullptr;
    }
    // Makes the check of a licence fail as a server error; the tests lift this again with reset().
    void service_down() const { (void)control("fail", {{"endpoint", "check_license"}, {"kind", "server"}}); }
    std::optional<std::string> problem(const ResolvedLicense& license) const {
        return license_problem(license, time_.clock());
    }

    const std::string key_ = "QLMT-FLOT-COPY-0001";
    testing::TemporaryHome home_;
    MovedClock time_;
};

TEST_F(LicenseSpringCopies, a_floating_copy_counts_only_while_the_slot_it_held_lasts) {
    enum class Origin { RefreshFile, CachedAnswer, StaleAnswer };
    struct Case {
        const char* name;
        Origin origin;
        minutes later;
        bool counts;
    };
    const Case cases[] = {
        {"a refresh file within its slot", Origin::RefreshFile, minutes(5), true},
        {"a refresh file past its slot", Origin::RefreshFile, minutes(11), false},
        {"a cached answer within its slot", Origin::CachedAnswer, minutes(5), true},
        {"a cached answer past its slot", Origin::CachedAnswer, minutes(11), false},
        {"a stale answer within its slot", Origin::StaleAnswer, minutes(5), true},
        {"a stale answer past its slot", Origin::StaleAnswer, minutes(11), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const testing::TemporaryHome home;  // a response cache of its own
        // The round before left the service failing, so it is reset before the licence is seeded
        // and asked for.
        standins_->reset();
        // Without a new clock the moves would add up: the second round would stand at 5 + 11 = 16
        // minutes.
        time_ = MovedClock();
        (void)control(
            "seed_license",
            {{"key", key_}, {"active", true}, {"floating", true}, {"floating_users", 1}, {"floating_timeout", 10}});
        // The first value lets a stored answer serve in place of a request, the second lets it
        // stand in when the request fails. Both periods outlast the eleven minutes, so it is the
        // slot that ends the copy and not the cache.
        const CacheSettings cache = c.origin == Origin::CachedAnswer  ? CacheSettings{3600, 0}
                                    : c.origin == Origin::StaleAnswer ? CacheSettings{0, 3600}
                                                                      : CacheSettings{};
        std::string text = key_;
        if (c.origin == Origin::RefreshFile) {
            text = control("refresh_file", {{"key", key_}})["json"].get<std::string>();
        } else {
            // Has to come before the failure below: this call stores the answer that is later
            // served as the copy. A refresh file needs no such call.
            const auto fresh = provider(cache)->resolve("KEY", key_);
            ASSERT_EQ(problem(fresh), std::nullopt);
        }
        service_down();

        time_.move_on(c.later);
        const auto copy = provider(cache)->resolve("KEY", text);
        // Even past its slot the copy comes back with its data. Resolving does not turn it away;
        // the verdict below does.
        ASSERT_NE(copy.data, nullptr) << (copy.problem ? copy.problem->display() : "");
        const auto reason = problem(copy);
        if (c.counts) {
            EXPECT_EQ(reason, std::nullopt);
        } else {
            if (!reason) {
                ADD_FAILURE() << "the copy outlives its slot";
                continue;
            }
            // The time in the middle depends on the real clock, so only the start and the end of
            // the message are compared.
            EXPECT_TRUE(reason->starts_with("floating seat ended ") && reason->ends_with(": take a seat again online"))
                << *reason;
        }
    }
}

// A cached answer no longer holds the slot once its time is up: the check that
// takes the slot again goes to the service.
TEST_F(LicenseSpringCopies, a_cached_floating_answer_past_its_slot_is_checked_again) {
    const auto seed = [&](int timeout) {
        (void)control("seed_license", {{"key", key_},
                                       {"active", true},
                                       {"floating", true},
                                       {"floating_users", 1},
                                       {"floating_timeout", timeout}});
    };
    // A slot of one minute ends long before the cache period, so after two minutes the stored
    // answer is still young enough for the cache but no longer holds the slot.
    seed(1);
    const CacheSettings cache{3600, 0};
    ASSERT_EQ(problem(provider(cache)->resolve("KEY", key_)), std::nullopt);
    const std::size_t requests = standins_->log("licensespring").size();

    time_.move_on(minutes(2));
    seed(10);  // what the service answers now holds for ten minutes from its date
    const auto again = provider(cache)->resolve("KEY", key_);
    // Exactly one more request: the stored answer was not used, and the check was not repeated.
    EXPECT_EQ(standins_->log("licensespring").size(), requests + 1);
    EXPECT_EQ(problem(again), std::nullopt);
}

TEST_F(LicenseSpringCopies, a_node_locked_document_that_names_no_machine_counts_only_on_a_fresh_answer) {
    (void)control("seed_license", {{"key", key_}, {"active", true}});
    const std::string file = control("refresh_file", {{"key", key_}})["json"].get<std::string>();
    service_down();
    const auto offline = provider(CacheSettings{})->resolve("KEY", file);
    ASSERT_NE(offline.data, nullptr);
    const auto reason = problem(offline);
    ASSERT_TRUE(reason.has_value()) << "a refresh file naming no machine runs on any machine";
    EXPECT_EQ(*reason, "the license names no machine: only its license server can confirm it for this one");

    // The service's answer names the machine it was asked for.
    standins_->reset();
    auto fingerprint = get_machine_id();
    ASSERT_TRUE(fingerprint.has_value());
    (void)control("seed_license", {{"key", key_}, {"active", true}, {"hardware_id", *fingerprint}});
    // The same file is given again. With the service answering, the verdict rests on its answer
    // and not on the copy in the file, which still names no machine.
    EXPECT_EQ(problem(provider(CacheSettings{})->resolve("KEY", file)), std::nullopt);
}

}  // namespace
}  // namespace dorv

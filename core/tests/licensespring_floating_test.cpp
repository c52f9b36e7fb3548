// LicenseSpring documents that name no machine, through the provider against the
// stand-in with a clock the test moves: a floating copy counts as long as the
// slot it held, wherever it comes from (a refresh file, the cache, an answer
// standing in for a failed call); a node-locked one only on a fresh answer.
#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/machine/fingerprint.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/sources/make_provider.hpp"
#include "standin_fixture.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using nlohmann::json;
using std::chrono::minutes;

// The system clock moved on by what the test says.
class MovedClock {
public:
    [[nodiscard]] Clock clock() const {
        return [offset = offset_] { return now_utc() + *offset; };
    }
    void move_on(minutes by) const { *offset_ += by; }

private:
    std::shared_ptr<minutes> offset_ = std::make_shared<minutes>(0);
};

class LicenseSpringCopies : public testing::StandinTest {
protected:
    LicenseSpringCopies() : StandinTest({"licensespring"}) {}

    json control(const std::string& command, const json& arguments) const {
        return standins_->control("licensespring", command, arguments);
    }
    std::unique_ptr<LicenseProvider> provider(CacheSettings cache) const {
        auto made = make_provider(LicenseConfig::licensespring("demo-studio"), cache, nullptr, time_.clock());
        EXPECT_TRUE(made.has_value()) << made.error().display();
        return made ? std::move(*made) : nullptr;
    }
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
        standins_->reset();
        time_ = MovedClock();
        (void)control(
            "seed_license",
            {{"key", key_}, {"active", true}, {"floating", true}, {"floating_users", 1}, {"floating_timeout", 10}});
        const CacheSettings cache = c.origin == Origin::CachedAnswer  ? CacheSettings{3600, 0}
                                    : c.origin == Origin::StaleAnswer ? CacheSettings{0, 3600}
                                                                      : CacheSettings{};
        std::string text = key_;
        if (c.origin == Origin::RefreshFile) {
            text = control("refresh_file", {{"key", key_}})["json"].get<std::string>();
        } else {
            const auto fresh = provider(cache)->resolve("KEY", key_);
            ASSERT_EQ(problem(fresh), std::nullopt);
        }
        if (c.origin != Origin::CachedAnswer) service_down();

        time_.move_on(c.later);
        const auto copy = provider(cache)->resolve("KEY", text);
        ASSERT_NE(copy.data, nullptr) << (copy.problem ? copy.problem->display() : "");
        const auto reason = problem(copy);
        if (c.counts) {
            EXPECT_EQ(reason, std::nullopt);
        } else {
            if (!reason) {
                ADD_FAILURE() << "the copy outlives its slot";
                continue;
            }
            EXPECT_TRUE(reason->starts_with("floating seat ended ") && reason->ends_with(": take a seat again online"))
                << *reason;
        }
    }
}

TEST_F(LicenseSpringCopies, a_node_locked_document_that_names_no_machine_counts_only_on_a_fresh_answer) {
    (void)control("seed_license", {{"key", key_}, {"active", true}});
    const std::string file = control("refresh_file", {{"key", key_}})["json"].get<std::string>();
    service_down();
    const auto offline = provider(CacheSettings{})->resolve("KEY", file);
    ASSERT_NE(offline.data, nullptr);
    const auto reason = problem(offline);
    ASSERT_TRUE(reason.has_value()) << "a refresh file naming no machine runs on any machine";
    EXPECT_EQ(*reason, "the licence names no machine: only its licence server can confirm it for this one");

    // The service's answer names the machine it was asked for.
    standins_->reset();
    auto fingerprint = get_machine_id();
    ASSERT_TRUE(fingerprint.has_value());
    (void)control("seed_license", {{"key", key_}, {"active", true}, {"hardware_id", *fingerprint}});
    EXPECT_EQ(problem(provider(CacheSettings{})->resolve("KEY", file)), std::nullopt);
}

}  // namespace
}  // namespace dorv

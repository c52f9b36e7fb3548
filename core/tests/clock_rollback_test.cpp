// A clock turned back, and cache entries dated after now, through the providers
// against the Keygen and LicenseSpring stand-ins: nothing dated in the future
// (a cached answer, a lease, a licence file's check-out) lets a licence the
// vendor has since switched off, or one that has expired, pass as valid.
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/machine/fingerprint.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/providers/keygen/api.hpp"
#include "dorv/store/trusted_time.hpp"
#include "standin_fixture.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using nlohmann::json;
using std::chrono::hours;
namespace fs = std::filesystem;

constexpr CacheSettings fresh_for_an_hour{3600, 0};
constexpr std::string_view behind_the_mark = "the system clock is behind the last verified time (";

// The system clock moved by an offset the test sets.
class MovableClock {
public:
    [[nodiscard]] Clock clock() const {
        return [offset = offset_] { return now_utc() + *offset; };
    }
    void turn_back(hours by) { *offset_ = -by; }

private:
    std::shared_ptr<hours> offset_ = std::make_shared<hours>(0);
};

// The stand-in sets are those of the other suites (one process per set, each
// service at its own fixed address).
class ClockRollback : public testing::StandinTest {
protected:
    explicit ClockRollback(std::string service) : StandinTest({std::move(service)}) {}

    std::unique_ptr<LicenseProvider> provider(const LicenseConfig& config, CacheSettings cache = fresh_for_an_hour) {
        auto made = make_provider(config, cache, nullptr, time_.clock());
        EXPECT_TRUE(made.has_value()) << made.error().display();
        return made ? std::move(*made) : nullptr;
    }

    std::unique_ptr<LicenseProvider> keygen(CacheSettings cache = fresh_for_an_hour) {
        return provider(LicenseConfig::keygen("quellfern-demo", "Demo Studio"), cache);
    }

    json keygen_control(const std::string& command, const json& arguments) const {
        return standins_->control("keygen", command, arguments);
    }

    std::size_t keygen_requests() const { return standins_->log("keygen").size(); }

    std::optional<std::string> problem(const ResolvedLicense& license) const {
        return license_problem(license, time_.clock());
    }

    testing::TemporaryHome home_;
    MovableClock time_;
};

class KeygenClockRollback : public ClockRollback {
protected:
    KeygenClockRollback() : ClockRollback("keygen") {}
};

class LicenseSpringClockRollback : public ClockRollback {
protected:
    LicenseSpringClockRollback() : ClockRollback("licensespring") {}
};

TEST_F(KeygenClockRollback, a_cached_keygen_answer_signed_after_now_is_not_served) {
    const json license = keygen_control("seed_license", json::object());
    const std::string key = license["key"];
    auto first = keygen()->resolve("KEY", key);
    ASSERT_EQ(problem(first), std::nullopt);

    (void)keygen_control("update_license", {{"license", license["id"]}, {"suspended", true}});
    time_.turn_back(hours(24));
    const std::size_t before = keygen_requests();
    auto again = keygen()->resolve("KEY", key);
    EXPECT_GT(keygen_requests(), before) << "the cached answer is dated a day after the clock";
    const auto reason = problem(again);
    ASSERT_TRUE(reason.has_value());
    EXPECT_TRUE(reason->starts_with(behind_the_mark)) << *reason;
}

TEST_F(KeygenClockRollback, a_lease_issued_after_now_does_not_answer_on_its_own) {
    const json license = keygen_control("seed_license", {{"requireHeartbeat", true}});
    const std::string key = license["key"];
    auto first = keygen()->resolve("KEY", key);
    ASSERT_EQ(problem(first), std::nullopt);
    ASSERT_TRUE(first.data);

    (void)keygen_control("update_license", {{"license", license["id"]}, {"suspended", true}});
    time_.turn_back(hours(24));
    const std::size_t before = keygen_requests();
    auto again = keygen()->resolve("KEY", key);
    EXPECT_GT(keygen_requests(), before) << "a lease issued a day after the clock is no lease";
    const auto reason = problem(again);
    ASSERT_TRUE(reason.has_value());
    EXPECT_TRUE(reason->starts_with(behind_the_mark)) << *reason;
}

// An expired licence, checked out (and so signed) now: with the clock three days
// back its expiry looks ahead, but its check-out's "issued" gives the clock away.
TEST_F(KeygenClockRollback, a_license_file_checked_out_after_now_is_not_valid) {
    const json license = keygen_control("seed_license", {{"created", format_rfc3339(now_utc() - hours(24 * 30))},
                                                         {"expiry", format_rfc3339(now_utc() - hours(1))}});
    // Checked out as the vendor would hand it over.
    auto client = ApiClient::create(CacheSettings{});
    ASSERT_TRUE(client.has_value());
    auto account = lookup_keygen_account("quellfern-demo");
    ASSERT_TRUE(account.has_value());
    const keygen::LicenseAuth auth{license["key"].get<std::string>(), license["license"]["attributes"]["metadata"]};
    auto file = keygen::KeygenApi(*client, **account).check_out_license(auth, license["id"].get<std::string>());
    ASSERT_TRUE(file.has_value()) << file.error().display();

    time_.turn_back(hours(72));
    (void)keygen_control("fail", {{"path", ""}, {"action", "reset"}});
    auto resolved = keygen()->resolve("KEY", *file);
    ASSERT_TRUE(resolved.data);
    const auto reason = problem(resolved);
    ASSERT_TRUE(reason.has_value()) << "an expired licence passes as valid";
    EXPECT_TRUE(reason->starts_with(behind_the_mark)) << *reason;
}

// An entry whose stored timestamp was edited to 2100 would never age.
TEST_F(LicenseSpringClockRollback, a_licensespring_entry_stored_after_now_is_not_fresh) {
    const std::string key = "QLMT-CLCK-BACK-0001";
    auto fingerprint = get_machine_id();
    ASSERT_TRUE(fingerprint.has_value());
    const json seed = {{"key", key}, {"active", true}, {"hardware_id", *fingerprint}};
    (void)standins_->control("licensespring", "seed_license", seed);
    auto first = provider(LicenseConfig::licensespring("demo-studio"))->resolve("KEY", key);
    ASSERT_EQ(problem(first), std::nullopt) << (first.problem ? first.problem->display() : "");

    std::size_t edited = 0;
    for (const auto& entry : fs::directory_iterator(home_.path() / ".cache/dorv")) {
        if (entry.path().extension() != ".json") continue;
        std::ifstream in(entry.path());
        json stored = json::parse(in);
        stored["timestamp"] = 4102444800;  // 2100-01-01
        std::ofstream(entry.path(), std::ios::trunc) << stored.dump();
        ++edited;
    }
    ASSERT_EQ(edited, 1u);

    json disabled = seed;
    disabled["enabled"] = false;
    (void)standins_->control("licensespring", "seed_license", disabled);
    const std::size_t before = standins_->log("licensespring").size();
    auto again = provider(LicenseConfig::licensespring("demo-studio"))->resolve("KEY", key);
    EXPECT_GT(standins_->log("licensespring").size(), before);
    EXPECT_TRUE(problem(again).has_value()) << "a licence the vendor disabled passes as valid";
}

}  // namespace
}  // namespace dorv

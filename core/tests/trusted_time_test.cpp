// The trusted-time mark: what moves it, how it is stored, what a broken file
// means, and the verdict it gives every licence once the clock is behind it.
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "dorv/present/verdict.hpp"
#include "dorv/store/trusted_time.hpp"
#include "stub_license.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using std::chrono::minutes;
using testing::at;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(TrustedTime, only_a_later_signed_time_moves_the_mark) {
    testing::TemporaryHome home;
    const fs::path file = home.data_root() / "trusted-time";
    EXPECT_EQ(read_trusted_time(), std::nullopt) << "no file, no mark";

    note_signed_time(at("2025-06-01T12:00:00Z"));
    EXPECT_EQ(read_trusted_time(), at("2025-06-01T12:00:00Z"));
    EXPECT_EQ(read_file(file), "2025-06-01T12:00:00Z\n");
#ifndef _WIN32
    // Windows: the user-only access list is written, but Wine keeps none to read back.
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif

    note_signed_time(at("2025-05-01T00:00:00Z"));
    note_signed_time(std::nullopt);
    EXPECT_EQ(read_trusted_time(), at("2025-06-01T12:00:00Z")) << "an earlier time never moves it back";
    note_signed_time(at("2025-06-01T12:00:01Z"));
    EXPECT_EQ(read_trusted_time(), at("2025-06-01T12:00:01Z"));
}

// Anyone with a vendor's key can sign a date in 2999; the mark would then refuse
// every licence until the file was deleted.
TEST(TrustedTime, a_signed_time_ahead_of_the_clock_by_more_than_the_tolerance_moves_no_mark) {
    testing::TemporaryHome home;
    const Instant now = at("2025-06-01T12:00:00Z");
    const Clock clock = [now] { return now; };
    note_signed_time(now + minutes(15) + std::chrono::seconds(1), clock);
    EXPECT_EQ(read_trusted_time(), std::nullopt);
    note_signed_time(now + minutes(15), clock);
    EXPECT_EQ(read_trusted_time(), now + minutes(15));
    EXPECT_TRUE(signed_time_ahead(now + minutes(16), now));
    EXPECT_FALSE(signed_time_ahead(now + minutes(15), now));
}

TEST(TrustedTime, a_file_that_does_not_hold_one_instant_is_no_mark_and_is_replaced) {
    for (const char* text : {"", "yesterday\n", "2025-06-01T12:00:00Z\n2025-06-02T12:00:00Z\n", "\x80\xff"}) {
        SCOPED_TRACE(text);
        testing::TemporaryHome home;
        const fs::path file = home.data_root() / "trusted-time";
        fs::create_directories(file.parent_path());
        std::ofstream(file) << text;
        EXPECT_EQ(read_trusted_time(), std::nullopt);
        note_signed_time(at("2025-06-01T12:00:00Z"));
        EXPECT_EQ(read_trusted_time(), at("2025-06-01T12:00:00Z"));
    }
    // A directory in its place cannot be read or replaced: still no mark, and no failure.
    testing::TemporaryHome home;
    fs::create_directories(home.data_root() / "trusted-time");
    note_signed_time(at("2025-06-01T12:00:00Z"));
    EXPECT_EQ(read_trusted_time(), std::nullopt);
}

TEST(TrustedTime, the_clock_is_behind_only_beyond_the_answer_tolerance) {
    const Instant mark = at("2025-06-01T12:00:00Z");
    EXPECT_FALSE(clock_behind_mark(std::nullopt, at("2000-01-01T00:00:00Z")));
    EXPECT_FALSE(clock_behind_mark(mark, mark + minutes(60)));
    EXPECT_FALSE(clock_behind_mark(mark, mark - minutes(15)));
    EXPECT_TRUE(clock_behind_mark(mark, mark - minutes(15) - std::chrono::seconds(1)));
    EXPECT_TRUE(clock_behind_mark(mark, mark - std::chrono::hours(72)));
}

TEST(TrustedTime, every_license_gets_the_clock_problem_first_once_the_clock_is_behind) {
    const MachineIdSource machine_id = [] { return Result<std::string>("this-machine"); };
    const Instant mark = at("2025-06-01T12:00:00Z");
    const std::string behind =
        "the system clock is behind the last verified time (2025-06-01T12:00:00Z); set the clock right";
    const ResolvedLicense usable{LicenseSource::env("KEY"),
                                 std::make_shared<const testing::StubLicense>(ProviderKind::Quellfern, "lic-1")};
    const ResolvedLicense without_data{LicenseSource::env("KEY"), nullptr};

    EXPECT_EQ(license_problem(usable, mark - minutes(16), machine_id, mark), behind);
    EXPECT_EQ(license_problem(without_data, mark - minutes(16), machine_id, mark), behind);
    EXPECT_EQ(license_problem(usable, mark - minutes(15), machine_id, mark), std::nullopt);
    EXPECT_EQ(license_problem(usable, mark - minutes(16), machine_id, std::nullopt), std::nullopt);

    // The stored mark, read by the verdict that goes by a clock.
    testing::TemporaryHome home;
    const Clock three_days_back = [&] { return mark - std::chrono::hours(72); };
    EXPECT_EQ(license_problem(usable, three_days_back), std::nullopt) << "no mark stored yet";
    note_signed_time(mark);
    EXPECT_EQ(license_problem(usable, three_days_back), behind);
}

}  // namespace
}  // namespace dorv

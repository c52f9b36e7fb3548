// The lock the live seats of one licence share on this machine: where it lives,
// who is the last out, and that a process that dies holds nothing.
#ifndef _WIN32
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#endif
#include <filesystem>

#include <gtest/gtest.h>

#include "dorv/store/seat_lock.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

namespace fs = std::filesystem;

#ifndef _WIN32
// The mask drops the file type and keeps the permission bits. If stat fails, the expectation
// records it and the zeroed struct gives 0.
mode_t mode_of(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
    return info.st_mode & 0777;
}
#endif

// Seats of one licence hold its lock file together, and last_out() succeeds only for a seat that
// no other one shares it with.
TEST(SeatLock, the_last_of_the_seats_sharing_a_licence_is_the_one_out) {
    testing::TemporaryHome home;
    auto first = SeatLock::share("keygen", "lic-1");
    ASSERT_TRUE(first.has_value()) << first.error().display();
    const fs::path file = home.data_root() / "seats" / "keygen-lic-1.lock";
    EXPECT_EQ(SeatLock::path_for("keygen", "lic-1"), file);
#ifdef _WIN32
    EXPECT_TRUE(fs::is_regular_file(file));
#else
    EXPECT_EQ(mode_of(file), 0600u);
    EXPECT_EQ(mode_of(file.parent_path()), 0700u);
#endif

    auto other_licence = SeatLock::share("keygen", "lic-2");
    ASSERT_TRUE(other_licence.has_value());
    {
        auto second = SeatLock::share("keygen", "lic-1");
        ASSERT_TRUE(second.has_value()) << second.error().display();
        // A refused last_out() also gives up the caller's own share: first is still alive on the
        // next line, yet second is then the last one out.
        EXPECT_FALSE(first->last_out()) << "the second seat still holds the licence";
        EXPECT_TRUE(second->last_out()) << "a seat of another licence is no seat of this one";
        EXPECT_FALSE(SeatLock::share("keygen", "lic-1").has_value()) << "no seat joins while the last gives back";
    }
    EXPECT_TRUE(SeatLock::share("keygen", "lic-1").has_value()) << "the exclusive hold ends with its seat";
}

#ifndef _WIN32
// The hold belongs to the process, so it must end when the process is killed without running any
// destructor.
TEST(SeatLock, a_process_that_was_killed_holds_nothing) {
    testing::TemporaryHome home;
    // The child writes one byte once it has tried for the lock, so the parent never asks too
    // early.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        auto held = SeatLock::share("licensespring", "42");
        const char byte = held ? 'y' : 'n';
        (void)::write(ready[1], &byte, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its write end, so a child that dies early makes this read return 0
    // instead of blocking.
    EXPECT_EQ(::read(ready[0], &byte, 1), 1);
    ::close(ready[0]);
    EXPECT_EQ(byte, 'y');
    auto mine = SeatLock::share("licensespring", "42");
    EXPECT_TRUE(mine.has_value());
    EXPECT_FALSE(mine && mine->last_out()) << "the other process holds the licence";
    ::kill(child, SIGKILL);
    int status = 0;
    // Waiting makes sure the child has really ended; the kill alone may return before its lock is
    // dropped.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    auto again = SeatLock::share("licensespring", "42");
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->last_out());
}
#endif

TEST(SeatLock, an_identifier_that_is_no_file_name_is_refused_and_makes_nothing) {
    testing::TemporaryHome home;
    for (const char* id : {"", "../x", "a/b", "x\ny"}) {
        SCOPED_TRACE(id);
        auto lock = SeatLock::share("keygen", id);
        ASSERT_FALSE(lock.has_value());
        EXPECT_EQ(lock.error().kind(), ErrorKind::Format);
    }
    // The identifier is checked before the lock directory is made.
    EXPECT_FALSE(fs::exists(home.data_root() / "seats"));
}

}  // namespace
}  // namespace dorv

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dorv/machine/fingerprint.hpp"

namespace fs = std::filesystem;

namespace {

dorv::Result<std::string> from_shell(const std::string& script) {
    return dorv::machine_id_from_command({"sh", "-c", script}, "macos");
}

class ScratchDir {
public:
    ScratchDir() {
        std::string pattern = (fs::temp_directory_path() / "dorv-fingerprint-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
    }
    ~ScratchDir() {
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] fs::path write(const std::string& name, const std::string& contents) const {
        std::ofstream(path_ / name, std::ios::binary) << contents;
        return path_ / name;
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

TEST(MachineIdFromCommand, cleans_the_printed_uuid) {
    struct Case {
        const char* script;
        std::string expected;
    };
    const Case cases[] = {
        {"printf '  3D12-AB \\n'", "3D12-AB"},
        {R"(printf 'AB\tC\nD\r\n')", "ABCD"},
        // C0 control, NEL (C1 and white space), no-break space.
        {R"(printf 'A\001B\302\205C\302\240D')", "ABCD"},
        {"printf 'A\\377B'",
         "A\xEF\xBF\xBD"
         "B"},
        {"echo noise >&2; printf X", "X"},
        // Standard input is empty, never the caller's.
        {"read line || printf EMPTY", "EMPTY"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.script);
        auto id = from_shell(c.script);
        ASSERT_TRUE(id) << id.error().debug();
        EXPECT_EQ(*id, c.expected);
    }
}

TEST(MachineIdFromCommand, failure_texts) {
    const std::string no_id = "Unable to get machine ID: Failed to obtain id on platform macos";
    const std::string failed = "Unable to get machine ID: Command execution failed";
    struct Case {
        std::vector<std::string> argv;
        std::string display;
    };
    const Case cases[] = {
        {{"dorv-no-such-program"},
         "Unable to get machine ID: File operation failed: No such file or directory (os error 2)"},
        {{"sh", "-c", "exit 3"}, failed},
        {{"sh", "-c", "printf ID; exit 1"}, failed},
        {{"sh", "-c", "kill -9 $$"}, failed},
        {{"sh", "-c", "true"}, no_id},
        {{"sh", "-c", "printf ' \\n\\t '"}, no_id},
        // Only a control character: nothing would be left to name the machine.
        {{"sh", "-c", "printf '\\001'"}, no_id},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argv.back());
        auto id = dorv::machine_id_from_command(c.argv, "macos");
        ASSERT_FALSE(id) << *id;
        EXPECT_EQ(id.error().kind(), dorv::ErrorKind::Internal);
        EXPECT_EQ(id.error().display(), c.display);
    }
}

TEST(MachineIdFromFiles, first_usable_candidate_wins) {
    ScratchDir dir;
    const std::vector<fs::path> candidates = {
        dir.path() / "missing",
        dir.write("empty", ""),
        dir.write("first-boot", "uninitialized\n"),
        dir.write("machine-id", "  3d1219c7c4c5404a\n"),
        dir.write("later", "not-this-one\n"),
    };
    auto id = dorv::machine_id_from_files(candidates);
    ASSERT_TRUE(id) << id.error().debug();
    EXPECT_EQ(*id, "3d1219c7c4c5404a");

    // Every call reads again.
    (void)dir.write("machine-id", "0123abcd\n");
    EXPECT_EQ(dorv::machine_id_from_files(candidates).value_or(""), "0123abcd");
}

TEST(MachineIdFromFiles, no_id_names_the_files_and_the_fixes) {
    // As in a container started from a base image: one file missing, the other
    // empty, written by a first boot that never finished, or only white space.
    for (const std::string second : {"", "uninitialized\n", " \n"}) {
        ScratchDir dir;
        const std::vector<fs::path> nothing = {dir.path() / "etc-machine-id", dir.write("dbus-machine-id", second)};
        auto none = dorv::machine_id_from_files(nothing);
        ASSERT_FALSE(none) << *none;
        EXPECT_EQ(none.error().kind(), dorv::ErrorKind::Internal);
        EXPECT_EQ(none.error().display(),
                  "Unable to get machine ID: no machine ID in " + nothing[0].string() + " or " + nothing[1].string() +
                      ". In a container, mount the host's /etc/machine-id read-only "
                      "(docker run -v /etc/machine-id:/etc/machine-id:ro) or give the image its own with "
                      "systemd-machine-id-setup or dbus-uuidgen --ensure=/etc/machine-id");
    }
}

TEST(MachineIdFromFiles, a_candidate_that_is_no_regular_file_gets_the_advice_of_a_missing_one) {
    ScratchDir dir;
    const fs::path fifo = dir.path() / "etc-machine-id";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::vector<fs::path> candidates = {fifo, dir.path() / "dbus-machine-id"};
    auto none = dorv::machine_id_from_files(candidates);
    ASSERT_FALSE(none) << *none;
    EXPECT_EQ(none.error().display(),
              "Unable to get machine ID: no machine ID in " + candidates[0].string() + " or " + candidates[1].string() +
                  ". In a container, mount the host's /etc/machine-id read-only "
                  "(docker run -v /etc/machine-id:/etc/machine-id:ro) or give the image its own with "
                  "systemd-machine-id-setup or dbus-uuidgen --ensure=/etc/machine-id");
}

TEST(MachineIdFromFiles, unreadable_candidate_is_reported_when_nothing_else_works) {
    ScratchDir dir;
    const std::vector<fs::path> unreadable = {dir.path(), dir.path() / "missing"};
    auto failed = dorv::machine_id_from_files(unreadable);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(),
              "Unable to get machine ID: File operation failed: Is a directory (os error 21)");

    const std::vector<fs::path> fallback = {dir.path(), dir.write("id", "abc\n")};
    EXPECT_EQ(dorv::machine_id_from_files(fallback).value_or(""), "abc");
}

#ifndef __APPLE__
TEST(MachineId, reads_this_machines_systemd_id) {
    std::string expected;
    for (const auto& path : dorv::linux_machine_id_files()) {
        std::ifstream in(path);
        if (in >> expected && expected != "uninitialized") break;
        expected.clear();
    }
    if (expected.empty()) GTEST_SKIP() << "no systemd machine ID on this machine";
    auto id = dorv::get_machine_id();
    ASSERT_TRUE(id) << id.error().debug();
    EXPECT_EQ(*id, expected);
}
#endif

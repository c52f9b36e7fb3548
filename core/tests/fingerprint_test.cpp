/*
 * Checks how a machine ID is obtained from each kind of source: the output of a command, a list of
 * candidate files, a Windows registry value, and finally the machine the tests run on. The sources
 * are fed scratch data, so cleaning rules and error texts can be compared exactly, and the scratch
 * directory or key goes away with its object. The platform conditions follow what each test needs:
 * a POSIX shell, FIFOs, systemd files or the registry.
 */
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <regex>
#include <string>
#include <vector>

#include "dorv/machine/fingerprint.hpp"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32
// Lets a test state the command's output as a shell script. "macos" is only the platform name that
// shows up in error texts, so these tests run on other POSIX systems as well.
dorv::Result<std::string> from_shell(const std::string& script) {
    return dorv::machine_id_from_command({"sh", "-c", script}, "macos");
}
#endif

// A directory of its own for each instance, so tests running side by side don't see each other's
// files.
class ScratchDir {
public:
    ScratchDir() {
#ifdef _WIN32
        std::random_device random;
        do {
            // create_directory returns false when the directory already exists, in which case
            // another random name is drawn.
            path_ = fs::temp_directory_path() / ("dorv-fingerprint-" + std::to_string(random()));
        } while (!fs::create_directory(path_));
#else
        // mkdtemp replaces the six X characters in place, so it needs a string it can write to,
        // and creates the directory in the same step.
        std::string pattern = (fs::temp_directory_path() / "dorv-fingerprint-XXXXXX").string();
        path_ = ::mkdtemp(pattern.data());
#endif
    }
    ~ScratchDir() {
        std::error_code ec;
        // The error_code overload is used because a destructor must not throw; a directory that
        // can't be removed is left behind.
        fs::remove_all(path_, ec);
    }
    // Writing a name again replaces its contents. Binary mode keeps "\n" a single byte on Windows,
    // and the stream is closed before the path is returned, so a reader sees the full text.
    [[nodiscard]] fs::path write(const std::string& name, const std::string& contents) const {
        std::ofstream(path_ / name, std::ios::binary) << contents;
        return path_ / name;
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

}  // namespace

#ifndef _WIN32
TEST(MachineIdFromCommand, cleans_the_printed_uuid) {
    struct Case {
        const char* script;
        std::string expected;
    };
    // In the invalid UTF-8 case, byte 377 (octal) becomes U+FFFD, the bytes EF BF BD. That literal
    // is split before "B" because a hex escape would otherwise take the B as another digit. The
    // noise case shows that standard error isn't mixed into the ID.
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

// Separates three outcomes: the program can't be started, it ends badly, or it ends well with
// nothing usable in its output. All of them are reported as Internal errors.
TEST(MachineIdFromCommand, failure_texts) {
    const std::string no_id = "Unable to get machine ID: Failed to obtain id on platform macos";
    const std::string failed = "Unable to get machine ID: Command execution failed";
    struct Case {
        std::vector<std::string> argv;
        std::string display;
    };
    // "printf ID; exit 1" prints a usable ID and still fails: the exit status is judged before the
    // output. Death by a signal counts as a failed command too.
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
#endif

TEST(MachineIdFromFiles, first_usable_candidate_wins) {
    ScratchDir dir;
    // A missing file, an empty one and one holding "uninitialized" are passed over in turn.
    // "later" is usable as well, but must not be reached.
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
    // With the ID file rewritten between the two calls, an answer kept from the first call would
    // still be "3d1219c7c4c5404a".
    EXPECT_EQ(dorv::machine_id_from_files(candidates).value_or(""), "0123abcd");
}

TEST(MachineIdFromFiles, no_id_names_the_files_and_the_fixes) {
    // As in a container started from a base image: one file missing, the other
    // empty, written by a first boot that never finished, or only white space.
    for (const std::string second : {"", "uninitialized\n", " \n"}) {
        // A new directory for each variant; the expected message is built from the paths in it, in
        // the order the candidates were given.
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

#ifndef _WIN32
// Opening a FIFO for reading normally waits until someone writes to it. No one does here, so the
// candidate has to be recognised as no regular file before it is opened, or the test would hang.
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
#endif

// A directory stands in for a file that is there but can't be read. The missing candidate after it
// must not replace that error with the advice about containers.
TEST(MachineIdFromFiles, unreadable_candidate_is_reported_when_nothing_else_works) {
    ScratchDir dir;
    const std::vector<fs::path> unreadable = {dir.path(), dir.path() / "missing"};
    auto failed = dorv::machine_id_from_files(unreadable);
    ASSERT_FALSE(failed);
#ifdef _WIN32
    // Windows refuses to open a folder as a file with its own words.
    EXPECT_EQ(failed.error().display().rfind("Unable to get machine ID: File operation failed: ", 0), 0u)
        << failed.error().display();
#else
    EXPECT_EQ(failed.error().display(),
              "Unable to get machine ID: File operation failed: Is a directory (os error 21)");
#endif

    // The read error counts only when no candidate yields an ID; here the second one does, so the
    // error is dropped.
    const std::vector<fs::path> fallback = {dir.path(), dir.write("id", "abc\n")};
    EXPECT_EQ(dorv::machine_id_from_files(fallback).value_or(""), "abc");
}

#if !defined(__APPLE__) && !defined(_WIN32)
// Works out the expected ID on its own, from the same file list and in the same order as the code
// under test.
TEST(MachineId, reads_this_machines_systemd_id) {
    std::string expected;
    for (const auto& path : dorv::linux_machine_id_files()) {
        std::ifstream in(path);
        // Extraction skips white space and takes one word, which does the trimming. The clear
        // below is needed so that "uninitialized" from the last file isn't taken for an ID after
        // the loop.
        if (in >> expected && expected != "uninitialized") break;
        expected.clear();
    }
    if (expected.empty()) GTEST_SKIP() << "no systemd machine ID on this machine";
    auto id = dorv::get_machine_id();
    ASSERT_TRUE(id) << id.error().debug();
    EXPECT_EQ(*id, expected);
}
#endif

#ifdef _WIN32
namespace {

// A key of its own under HKEY_CURRENT_USER\Software, deleted with everything in it.
class ScratchKey {
public:
    ScratchKey() {
        std::random_device random;
        name_ = L"Software\\dorv-fingerprint-" + std::to_wstring(random());
        ::RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key_, nullptr);
    }
    // The handle is closed first, then the key is deleted by name together with its values.
    ~ScratchKey() {
        ::RegCloseKey(key_);
        ::RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
    }
    // A copy would close the same handle and delete the same key a second time.
    ScratchKey(const ScratchKey&) = delete;
    ScratchKey& operator=(const ScratchKey&) = delete;

    // The registry wants the size in bytes with the terminating null included: "AB" is stored as 3
    // * 2 = 6 bytes.
    void set_text(const wchar_t* value, const std::wstring& text) const {
        ::RegSetValueExW(key_, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    }
    void set_number(const wchar_t* value, DWORD number) const {
        ::RegSetValueExW(key_, value, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), sizeof number);
    }
    // Refers to the value by hive, key path and name, not by the open handle, so the code under
    // test opens the key itself.
    [[nodiscard]] dorv::RegistryString value(const wchar_t* name) const {
        return {dorv::RegistryHive::CurrentUser, name_, name};
    }
    // The form in which error texts name a value. Copying wide characters one by one into a narrow
    // string is right only for ASCII, which the generated key name is.
    [[nodiscard]] std::string display_name(const char* value) const {
        std::string key(name_.begin(), name_.end());  // ASCII
        return "HKEY_CURRENT_USER\\" + key + "\\" + value;
    }

private:
    std::wstring name_;
    HKEY key_ = nullptr;
};

}  // namespace

TEST(MachineIdFromRegistry, cleans_the_value_it_reads) {
    struct Case {
        std::wstring text;
        std::string expected;
    };
    // The literals are split after hex escapes, which would otherwise swallow a following B or C
    // as digits. The last character of the third case, U+00E9, must come out as its UTF-8 bytes C3
    // A9.
    const Case cases[] = {
        {L"3d1219c7-c4c5-404a-9d2e-6f0a1b2c3d4e", "3d1219c7-c4c5-404a-9d2e-6f0a1b2c3d4e"},
        {L"  3D12-AB \r\n", "3D12-AB"},
        // C0 control, NEL and no-break space go; the text is UTF-16 in the registry.
        {L"A\x01"
         L"B\x85"
         L"C\xa0"
         L"D\u00e9",
         "ABCD\xc3\xa9"},
        // An unpaired surrogate is replaced, as invalid UTF-8 is.
        {std::wstring(L"A") + wchar_t(0xD800) + L"B",
         "A\xEF\xBF\xBD"
         "B"},
    };
    ScratchKey key;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        key.set_text(L"MachineGuid", c.text);
        auto id = dorv::machine_id_from_registry(key.value(L"MachineGuid"));
        ASSERT_TRUE(id) << id.error().debug();
        EXPECT_EQ(*id, c.expected);
    }
}

TEST(MachineIdFromRegistry, failures_name_the_value) {
    ScratchKey key;
    key.set_text(L"Blank", L" \t\r\n");
    key.set_number(L"Number", 7);
    const std::string unreadable = " could not be read: File operation failed: ";
    // Only the start and end of a message are fixed, because the words between them come from
    // Windows. An empty display_end marks a message that is compared whole.
    struct Case {
        dorv::RegistryString where;
        std::string display_start;
        std::string display_end;
    };
    // "Blank" can be read but has nothing left after cleaning, so it gets the "no machine ID" text
    // and no system error. "Number" exists with the wrong type and must not be turned into "7".
    const Case cases[] = {
        {key.value(L"Blank"), "Unable to get machine ID: no machine ID in " + key.display_name("Blank"), ""},
        {key.value(L"Missing"), "Unable to get machine ID: " + key.display_name("Missing") + unreadable,
         "(os error 2)"},
        {key.value(L"Number"), "Unable to get machine ID: " + key.display_name("Number") + unreadable,
         "(os error 1630)"},  // ERROR_UNSUPPORTED_TYPE
        {{dorv::RegistryHive::CurrentUser, L"Software\\dorv-no-such-key", L"MachineGuid"},
         "Unable to get machine ID: HKEY_CURRENT_USER\\Software\\dorv-no-such-key\\MachineGuid" + unreadable,
         "(os error 2)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.display_start);
        auto id = dorv::machine_id_from_registry(c.where);
        ASSERT_FALSE(id) << *id;
        EXPECT_EQ(id.error().kind(), dorv::ErrorKind::Internal);
        const std::string& display = id.error().display();
        EXPECT_EQ(display.rfind(c.display_start, 0), 0u) << display;
        EXPECT_TRUE(display.ends_with(c.display_end)) << display;
        if (c.display_end.empty()) {
            EXPECT_EQ(display, c.display_start);
        }
    }
}

TEST(MachineId, reads_this_machines_guid) {
    // Read here through the other registry calls, from the 64-bit view.
    HKEY key = nullptr;
    ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography", 0,
                              KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key),
              ERROR_SUCCESS);
    wchar_t guid[64] = {};
    // Sizes are in bytes: 128 for the array, less 2 for one wchar_t. The last element therefore
    // stays zero and ends the string even if the stored value has no terminator.
    DWORD size = sizeof guid - sizeof(wchar_t);
    const LSTATUS read =
        ::RegQueryValueExW(key, L"MachineGuid", nullptr, nullptr, reinterpret_cast<BYTE*>(guid), &size);
    ::RegCloseKey(key);
    ASSERT_EQ(read, ERROR_SUCCESS);
    const std::wstring expected(guid);

    auto id = dorv::get_machine_id();
    ASSERT_TRUE(id) << id.error().debug();
    EXPECT_TRUE(std::regex_match(*id, std::regex("[0-9a-f]{8}(-[0-9a-f]{4}){3}-[0-9a-f]{12}"))) << *id;
    EXPECT_EQ(*id, std::string(expected.begin(), expected.end()));
    // An ID supplied by the application is returned unchanged, even on a machine that has a GUID
    // of its own.
    EXPECT_EQ(dorv::machine_fingerprint("given-by-the-app").value_or(""), "given-by-the-app");
}
#endif

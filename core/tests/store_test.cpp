// The per-user roots and the installed-licence store.
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dorv/base/fs.hpp"
#include "dorv/store/store.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TemporaryHome;

void touch(const fs::path& path, const std::string& text = "x") {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

#ifdef _WIN32
// The variable the data and cache roots live under, and bases for it that are
// absolute here.
constexpr const char* root_variable = "LOCALAPPDATA";
const std::vector<const char*> absolute_bases{"C:\\srv\\data", "C:\\srv\\data\\", "C:\\", "C:/srv/data"};
// What the data root is under a base: <base>\dorv\data.
fs::path data_root_under(const fs::path& base) { return base / "dorv" / "data"; }

// The variable as a UTF-8 path sets it: through the wide environment, which the
// narrow one would read in the ANSI code page.
class ScopedRootVariable {
public:
    explicit ScopedRootVariable(const fs::path& value) {
        if (const wchar_t* old = _wgetenv(L"LOCALAPPDATA")) old_ = old;
        _wputenv_s(L"LOCALAPPDATA", value.c_str());
    }
    ~ScopedRootVariable() { _wputenv_s(L"LOCALAPPDATA", old_ ? old_->c_str() : L""); }
    ScopedRootVariable(const ScopedRootVariable&) = delete;
    ScopedRootVariable& operator=(const ScopedRootVariable&) = delete;

private:
    std::optional<std::wstring> old_;
};
#else
constexpr const char* root_variable = "XDG_DATA_HOME";
const std::vector<const char*> absolute_bases{"/srv/data", "/srv/data/", "/", "/srv//data//."};
fs::path data_root_under(const fs::path& base) { return base / "dorv"; }

class ScopedRootVariable {
public:
    explicit ScopedRootVariable(const fs::path& value) : env_(root_variable, value.c_str()) {}

private:
    ScopedEnv env_;
};

mode_t mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}
#endif

#ifdef _WIN32
TEST(Roots, local_app_data_counts_only_when_absolute) {
    TemporaryHome home;
    EXPECT_EQ(data_root().value(), home.path() / "dorv" / "data");
    EXPECT_EQ(cache_root().value(), home.path() / "dorv" / "cache");
    for (const char* value : {"", "relative\\data", "\\no-drive"}) {
        SCOPED_TRACE(value);
        ScopedEnv relative("LOCALAPPDATA", value);
        // The user's Known Folder instead, never a root under the working directory.
        const fs::path root = data_root().value();
        EXPECT_TRUE(root.is_absolute()) << root;
        EXPECT_EQ(root.filename(), "data");
        EXPECT_EQ(root.parent_path().filename(), "dorv");
    }
}
#else
TEST(Roots, xdg_variables_count_only_when_absolute) {
    TemporaryHome home;
    EXPECT_EQ(data_root().value(), home.path() / ".local/share/dorv");
    EXPECT_EQ(cache_root().value(), home.path() / ".cache/dorv");
    {
        ScopedEnv relative("XDG_DATA_HOME", "relative/data");
        EXPECT_EQ(data_root().value(), home.path() / ".local/share/dorv");
    }
    ScopedEnv absolute("XDG_DATA_HOME", "/srv/data");
    ScopedEnv cache("XDG_CACHE_HOME", "/srv/cache");
    EXPECT_EQ(data_root().value(), fs::path("/srv/data/dorv"));
    EXPECT_EQ(cache_root().value(), fs::path("/srv/cache/dorv"));
}
#endif

// The roots are joined as strings; they must come out as path's operator/
// writes them, separators and all (path equality would not tell).
TEST(Roots, joined_as_the_path_operator_joins) {
    TemporaryHome home;
    for (const char* base : absolute_bases) {
        ScopedEnv data(root_variable, base);
        EXPECT_EQ(data_root().value().native(), data_root_under(base).native());
        EXPECT_EQ(store_dir("keygen").value().native(), (data_root_under(base) / "keygen").native());
        EXPECT_EQ(store_path(quellfern_keys, "prod", "lic-1").value().native(),
                  (data_root_under(base) / "quellfern" / "prod" / "lic-1.key").native());
    }
#ifndef _WIN32
    ScopedEnv root_home("HOME", "/");
    EXPECT_EQ(cache_root().value().string(), (fs::path("/") / ".cache" / "dorv").string());
#endif
}

// A root whose path is no ASCII (a user named Jørn) holds licences like any other:
// they are written, found, read and removed by the path their source names.
TEST(Roots, a_root_beyond_ascii_holds_licences_like_any_other) {
    TemporaryHome home;
    const fs::path base = home.path() / text_path("J\u00f8rn \u00c6belt\u00f8ft");
    ScopedRootVariable root(base);
    ASSERT_EQ(data_root().value(), data_root_under(base));
    auto written = store_write(quellfern_keys, "r\u00e9gion", "lic-1", "key text");
    ASSERT_TRUE(written) << written.error().debug();
    EXPECT_EQ(*written, data_root_under(base) / "quellfern" / text_path("r\u00e9gion") / "lic-1.key");
    EXPECT_TRUE(fs::is_regular_file(*written));

    auto scan = store_scan(quellfern_keys);
    ASSERT_TRUE(scan);
    auto found = scan->next();
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(*found, *written);
    // A licence's source keeps the path as UTF-8 text; the path comes back from it.
    const std::string source = path_text(*found);
    EXPECT_NE(source.find("J\u00f8rn \u00c6belt\u00f8ft"), std::string::npos) << source;
    EXPECT_EQ(text_path(source), *found);
    EXPECT_EQ(read_store_file(text_path(source)).value(), "key text");
    ASSERT_TRUE(store_remove(text_path(source)));
    EXPECT_FALSE(fs::exists(*written));
}

// HOME counts, like the XDG variables, only when it holds an absolute path (on
// Windows USERPROFILE, falling back to the profile's Known Folder).
TEST(Roots, empty_or_relative_home_falls_back_to_the_user_database) {
#ifdef _WIN32
    constexpr const char* home_variable_name = "USERPROFILE";
#else
    constexpr const char* home_variable_name = "HOME";
#endif
    for (const char* value : {"", "relative/home", "./home", "~"}) {
        SCOPED_TRACE(value);
        ScopedEnv home_variable(home_variable_name, value);
        auto home = home_dir();
        // Every account here has a database entry with a home directory.
        ASSERT_TRUE(home.has_value());
        EXPECT_TRUE(home->is_absolute()) << *home;
        EXPECT_TRUE(data_root().value().is_absolute());
    }
}

TEST(Store, write_is_private_and_replaces_through_a_rename) {
    TemporaryHome home;
    auto path = store_write(quellfern_keys, "prod", "lic-1", "first");
    ASSERT_TRUE(path) << path.error().debug();
    EXPECT_EQ(*path, home.data_root() / "quellfern" / "prod" / "lic-1.key");
#ifndef _WIN32
    // Windows: the access list is made for the user alone, but Wine neither keeps
    // it nor reads back what was written, so there is nothing faithful to check.
    EXPECT_EQ(mode_of(*path), 0600u);
    EXPECT_EQ(mode_of(path->parent_path()), 0700u);
    EXPECT_EQ(mode_of(home.data_root()), 0700u);
#endif
    ASSERT_TRUE(store_write(quellfern_keys, "prod", "lic-1", "second"));
    EXPECT_EQ(read_text_file(*path).value(), "second");
    // No temporary files are left behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(path->parent_path()), fs::directory_iterator()), 1);
}

TEST(Store, unsafe_identifiers_never_become_paths) {
    TemporaryHome home;
    for (const char* bad : {"", ".", "..", "../../escape", "a/b", "a\\b", "tab\there", "nul\x01"}) {
        auto as_license = store_write(quellfern_keys, "prod", bad, "x");
        ASSERT_FALSE(as_license) << bad;
        EXPECT_EQ(as_license.error().kind(), ErrorKind::Format);
        EXPECT_NE(as_license.error().display().find("not usable as a file name"), std::string::npos);
        EXPECT_FALSE(store_write(quellfern_keys, bad, "lic", "x")) << bad;
    }
    EXPECT_FALSE(fs::exists(home.data_root()));
}

TEST(Store, scan_keeps_second_level_files_with_the_exact_extension) {
    TemporaryHome home;
    const fs::path dir = home.data_root() / "devolens";
    touch(dir / "7/a.skm");
    touch(dir / "7/b.SKM");                   // extension in capitals
    touch(dir / "direct.skm");                // not in a product directory
    touch(dir / "7/deeper/c.skm");            // third level
    fs::create_directories(dir / "7/d.skm");  // a directory named like a licence
    touch(dir / "8/e.skm");
    touch(dir / "8/f.skm.bak");
    auto scan = store_scan(devolens_activation_files);
    ASSERT_TRUE(scan);
    std::vector<std::string> names;
    while (auto path = scan->next()) names.push_back(path->filename().string());
    std::ranges::sort(names);
    EXPECT_EQ(names, (std::vector<std::string>{"a.skm", "e.skm"}));
}

#ifndef _WIN32
TEST(Store, entries_that_cannot_be_examined_are_skipped_and_the_scan_goes_on) {
    TemporaryHome home;
    const fs::path product = home.data_root() / "devolens/7";
    std::set<std::string> expected;
    for (int i = 0; i < 20; ++i) {
        const std::string name = "licence-" + std::to_string(i) + ".skm";
        touch(product / name);
        expected.insert(name);
    }
    fs::create_symlink(product / "nowhere", product / "dangling.skm");
    fs::create_symlink(product / "loop.skm", product / "loop.skm");
    fs::create_symlink(product / "pong.skm", product / "ping.skm");
    fs::create_symlink(product / "ping.skm", product / "pong.skm");
    touch(product / "removed.skm");  // deleted once the scan has read the directory

    auto scan = store_scan(devolens_activation_files);
    ASSERT_TRUE(scan);
    std::set<std::string> found;
    auto first = scan->next();
    ASSERT_TRUE(first.has_value());
    found.insert(first->filename().string());
    if (first->filename() == "removed.skm") {
        expected.insert("removed.skm");
    } else {
        fs::remove(product / "removed.skm");
    }
    while (auto path = scan->next()) found.insert(path->filename().string());
    EXPECT_EQ(found, expected);
}
#endif

TEST(Store, missing_store_scans_empty_and_removal_keeps_the_product_directory) {
    TemporaryHome home;
    EXPECT_FALSE(store_scan(keygen_keys)->next().has_value());
    auto path = store_write(keygen_keys, "p", "l", "key").value();
    ASSERT_TRUE(store_remove(path));
    EXPECT_TRUE(fs::is_directory(path.parent_path()));
    EXPECT_FALSE(store_scan(keygen_keys)->next().has_value());
    EXPECT_EQ(store_remove(path).error().kind(), ErrorKind::Io);
}

#ifndef _WIN32
TEST(Store, no_home_means_no_roots) {
    for (const char* value : {static_cast<const char*>(nullptr), "relative/home"}) {
        ScopedEnv home("HOME", value);
        ScopedEnv data("XDG_DATA_HOME", "/srv/data");
        if (home_dir()) GTEST_SKIP() << "this account has a home directory in the user database";
        EXPECT_EQ(data_root().error().display(), "could not locate home directory");
        EXPECT_FALSE(store_scan(quellfern_keys));
    }
}
#endif

// Stores, leases and cache entries are read with read_text_file: a FIFO, device
// or directory in their place is refused at once, never waited on.
#ifdef _WIN32
TEST(Files, only_regular_files_are_read_and_nothing_blocks) {
    TemporaryHome home;
    const fs::path dir = home.path() / "files";
    touch(dir / "regular", "text");
    EXPECT_EQ(read_text_file(dir / "regular").value(), "text");
    EXPECT_EQ(read_text_file(dir / "regular", 3).error().display(),
              "File operation failed: the file holds more than 3 bytes");
    for (const char* device : {"NUL", "CONIN$"}) {
        auto read = read_text_file(device);
        ASSERT_FALSE(read.has_value()) << device;
        EXPECT_EQ(read.error().kind(), ErrorKind::Io) << device;
    }
    testing::expect_error(read_text_file("NUL").error(), ErrorKind::Io, "File operation failed: not a regular file");
    auto directory = read_text_file(dir);
    ASSERT_FALSE(directory.has_value());
    testing::expect_error(directory.error(), ErrorKind::Io, "File operation failed: Is a directory (os error 21)");
    testing::expect_error(read_text_file(dir / "missing").error(), ErrorKind::Io,
                          "File operation failed: No such file or directory (os error 2)");
}

// The replace-by-rename write and the removals, on wide paths.
TEST(Files, writes_replace_and_removals_tell_a_missing_file) {
    TemporaryHome home;
    const fs::path file = home.path() / "deep" / "er" / "entry.json";
    ASSERT_TRUE(write_file_atomically(file, "first"));
    ASSERT_TRUE(write_file_atomically(file, "second"));
    EXPECT_EQ(read_text_file(file).value(), "second");
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()), 1);
    // A file where a folder must go fails the write and leaves the file.
    auto blocked = write_file_atomically(file / "below", "x");
    ASSERT_FALSE(blocked);
    EXPECT_EQ(blocked.error().display(), "File operation failed: Not a directory (os error 20)");
    ASSERT_TRUE(remove_file(file));
    EXPECT_EQ(remove_file(file).error().display(), "File operation failed: No such file or directory (os error 2)");
    EXPECT_TRUE(remove_file_if_present(file));
    EXPECT_FALSE(remove_file_if_present(file.parent_path()));
}
#else
TEST(Files, only_regular_files_are_read_and_nothing_blocks) {
    TemporaryHome home;
    const fs::path dir = home.path() / "files";
    touch(dir / "regular", "text");
    fs::create_symlink(dir / "regular", dir / "link");
    ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
    EXPECT_EQ(read_text_file(dir / "regular").value(), "text");
    EXPECT_EQ(read_text_file(dir / "link").value(), "text") << "symbolic links are followed";
    for (const fs::path& special : {dir / "fifo", fs::path("/dev/null")}) {
        auto read = read_text_file(special);
        ASSERT_FALSE(read.has_value()) << special;
        testing::expect_error(read.error(), ErrorKind::Io, "File operation failed: not a regular file");
    }
    auto directory = read_text_file(dir);
    ASSERT_FALSE(directory.has_value());
    testing::expect_error(directory.error(), ErrorKind::Io, "File operation failed: Is a directory (os error 21)");
}
#endif

TEST(Store, not_installed_names_the_key_and_product) {
    EXPECT_EQ(not_installed("abc", "Demo").display(), "License not found: abc is not installed for Demo");
}

}  // namespace
}  // namespace dorv

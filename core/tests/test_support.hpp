// Helpers shared by the core tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/base/time.hpp"

namespace dorv::testing {

// The instant an RFC 3339 text names; a test failure (and the epoch) when it does not parse.
inline Instant at(std::string_view rfc3339) {
    auto instant = parse_rfc3339(rfc3339);
    EXPECT_TRUE(instant) << rfc3339;
    return instant.value_or(Instant{});
}

// Sets an environment variable of this process, or removes it when `value` is null.
// On Windows a variable cannot be empty: an empty value removes it there too.
inline void set_environment(const char* name, const char* value) {
#ifdef _WIN32
    ::_putenv_s(name, value != nullptr ? value : "");
#else
    if (value != nullptr) {
        ::setenv(name, value, 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

// Saves an environment variable and restores it on destruction.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        set_environment(name, value);
    }
    ~ScopedEnv() { set_environment(name_.c_str(), old_ ? old_->c_str() : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A new, empty directory under the system's temporary directory, named
// `<prefix>-<random>`; empty when none could be made.
inline std::filesystem::path make_temporary_directory(std::string_view prefix = "dorv-test") {
#ifdef _WIN32
    std::random_device random;
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%08x", static_cast<unsigned>(random()));
        std::error_code ec;
        auto path = std::filesystem::temp_directory_path(ec) / (std::string(prefix) + "-" + suffix);
        if (!ec && std::filesystem::create_directory(path, ec)) return path;
    }
    return {};
#else
    std::string pattern = (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    char* made = ::mkdtemp(pattern.data());
    return made ? std::filesystem::path(made) : std::filesystem::path();
#endif
}

// A fresh temporary home for the library's data and cache roots: HOME with the
// XDG base variables unset, on Windows LOCALAPPDATA.
class TemporaryHome {
public:
    TemporaryHome()
        : path_(make_temporary_directory()),
#ifdef _WIN32
          local_app_data_("LOCALAPPDATA", path_.string().c_str())
#else
          home_("HOME", path_.c_str()),
          data_("XDG_DATA_HOME", nullptr),
          cache_("XDG_CACHE_HOME", nullptr)
#endif
    {
    }
    ~TemporaryHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
#ifdef _WIN32
    [[nodiscard]] std::filesystem::path data_root() const { return path_ / "dorv" / "data"; }
    [[nodiscard]] std::filesystem::path cache_root() const { return path_ / "dorv" / "cache"; }
#else
    [[nodiscard]] std::filesystem::path data_root() const { return path_ / ".local/share/dorv"; }
    [[nodiscard]] std::filesystem::path cache_root() const { return path_ / ".cache/dorv"; }
#endif

private:
    std::filesystem::path path_;
#ifdef _WIN32
    ScopedEnv local_app_data_;
#else
    ScopedEnv home_;
    ScopedEnv data_;
    ScopedEnv cache_;
#endif
};

// Asserts an error's kind and exact display text.
inline void expect_error(const CoreError& error, ErrorKind kind, const std::string& display) {
    EXPECT_EQ(kind_name(error.kind()), kind_name(kind)) << error.debug();
    EXPECT_EQ(error.display(), display);
}

}  // namespace dorv::testing

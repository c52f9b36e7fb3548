// Helpers shared by the core tests.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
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

// Saves an environment variable and restores it on destruction.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old;
        if (value) {
            ::setenv(name, value, 1);
        } else {
            ::unsetenv(name);
        }
    }
    ~ScopedEnv() {
        if (old_) {
            ::setenv(name_.c_str(), old_->c_str(), 1);
        } else {
            ::unsetenv(name_.c_str());
        }
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    std::optional<std::string> old_;
};

// A fresh temporary HOME with the XDG base variables unset.
class TemporaryHome {
public:
    TemporaryHome()
        : path_(make_dir()),
          home_("HOME", path_.c_str()),
          data_("XDG_DATA_HOME", nullptr),
          cache_("XDG_CACHE_HOME", nullptr) {}
    ~TemporaryHome() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    [[nodiscard]] std::filesystem::path data_root() const { return path_ / ".local/share/dorv"; }

private:
    static std::filesystem::path make_dir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "dorv-test-XXXXXX").string();
        char* made = ::mkdtemp(pattern.data());
        return made ? std::filesystem::path(made) : std::filesystem::path();
    }
    std::filesystem::path path_;
    ScopedEnv home_;
    ScopedEnv data_;
    ScopedEnv cache_;
};

// Asserts an error's kind and exact display text.
inline void expect_error(const CoreError& error, ErrorKind kind, const std::string& display) {
    EXPECT_EQ(kind_name(error.kind()), kind_name(kind)) << error.debug();
    EXPECT_EQ(error.display(), display);
}

}  // namespace dorv::testing

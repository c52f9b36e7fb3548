// The per-user roots and whole-file operations: the parts every platform shares,
// and the POSIX ones (the Windows ones are in fs_windows.cpp).
#include "dorv/base/fs.hpp"

#ifndef _WIN32
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <limits>
#include <random>
#include <vector>

namespace fs = std::filesystem;

namespace dorv {

fs::path joined_path(const fs::path& base, std::initializer_list<std::string_view> parts) {
    fs::path::string_type joined = base.native();
    for (std::string_view part : parts) {
        if (!joined.empty() && joined.back() != fs::path::preferred_separator && joined.back() != '/') {
            joined.push_back(fs::path::preferred_separator);
        }
#ifdef _WIN32
        joined.append(text_path(part).native());
#else
        joined.append(part);
#endif
    }
    return {std::move(joined)};
}

#ifdef _WIN32
std::string path_text(const fs::path& path) {
    const std::u8string text = path.u8string();
    return {text.begin(), text.end()};
}
fs::path text_path(std::string_view utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
#else
std::string path_text(const fs::path& path) { return path.native(); }
fs::path text_path(std::string_view utf8) { return fs::path(std::string(utf8)); }
#endif

Result<std::string> read_text_file(const fs::path& path) {
    return read_text_file(path, std::numeric_limits<std::size_t>::max());
}

#ifndef _WIN32
namespace {

std::string temporary_suffix() {
    std::random_device device;
    return fmt::format(".{:08x}.tmp", device());
}

CoreError no_home() { return CoreError::plain(ErrorKind::Io, "could not locate home directory"); }

std::optional<fs::path> env_absolute(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return std::nullopt;
    return fs::path(value);
}

Result<fs::path> root_under(const char* xdg_variable, const char* home_relative) {
    auto home = home_dir();
    if (!home) return fail(no_home());
    if (auto base = env_absolute(xdg_variable)) return joined_path(*base, {"dorv"});
    return joined_path(*home, {home_relative, "dorv"});
}

}  // namespace

Status create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(CoreError::io(ENOTDIR));
    }
    if (auto parent = dir.parent_path(); parent != dir) {
        DORV_CHECK(create_private_dirs(parent));
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(CoreError::io(errno));
    return {};
}

std::optional<fs::path> home_dir() {
    // Like the XDG variables, HOME counts only when it holds an absolute path:
    // a relative one would put the store under whatever the working directory is.
    if (auto home = env_absolute("HOME")) return home;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

Result<fs::path> data_root() { return root_under("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> cache_root() { return root_under("XDG_CACHE_HOME", ".cache"); }

Status write_file_atomically(const fs::path& path, std::string_view contents) {
    DORV_CHECK(create_private_dirs(path.parent_path()));
    fs::path temporary = path;
    temporary += temporary_suffix();
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return fail(CoreError::io(errno));
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        ssize_t written = ::write(fd, data, left);
        if (written < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return fail(CoreError::io(error));
        }
        data += written;
        left -= static_cast<std::size_t>(written);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return fail(CoreError::io(error));
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return fail(CoreError::io(error));
    }
    return {};
}

Result<std::string> read_text_file(const fs::path& path, std::size_t largest) {
    // Without blocking: opening a FIFO for reading would wait for a writer. Only
    // regular files are read (symbolic links are followed to theirs); for them
    // O_NONBLOCK changes nothing.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return fail(CoreError::io(errno));
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        int error = errno;
        ::close(fd);
        return fail(CoreError::io(error));
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        // A directory fails as reading one always has.
        if (S_ISDIR(st.st_mode)) return fail(CoreError::io(EISDIR));
        return fail(CoreError::io_message("not a regular file"));
    }
    if (static_cast<std::uintmax_t>(st.st_size) > largest) {
        ::close(fd);
        return fail(CoreError::io_message(fmt::format("the file holds more than {} bytes", largest)));
    }
    std::string contents;
    char buffer[16384];
    for (;;) {
        ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got < 0) {
            if (errno == EINTR) continue;
            int error = errno;
            ::close(fd);
            return fail(CoreError::io(error));
        }
        if (got == 0) break;
        contents.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fd);
    return contents;
}

Status remove_file(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return fail(CoreError::io(errno));
    return {};
}

Status remove_file_if_present(const fs::path& path) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(CoreError::io(errno));
    return {};
}
#endif

}  // namespace dorv

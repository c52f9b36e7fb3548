#include "dorv/store/store.hpp"

#include "dorv/base/config.hpp"

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <random>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace dorv {
namespace {

CoreError no_home() { return CoreError::other("could not locate home directory"); }

const char* env_absolute(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') return nullptr;
    return value;
}

// `base` with each of `parts` appended as operator/ appends a relative path,
// built as one string: the store's paths are formed on every call, and every
// operator/ takes the whole path apart again.
fs::path joined(std::string base, std::initializer_list<std::string_view> parts) {
    for (std::string_view part : parts) {
        if (!base.empty() && base.back() != '/') base.push_back('/');
        base.append(part);
    }
    return fs::path(std::move(base));
}

Result<fs::path> root_under(const char* xdg_variable, const char* home_relative) {
    auto home = home_dir();
    if (!home) return fail(no_home());
    if (const char* base = env_absolute(xdg_variable)) return joined(base, {"dorv"});
    return joined(home->native(), {home_relative, "dorv"});
}

// mkdir -p with 0700 for the directories it creates.
Status create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    struct stat st{};
    if (::stat(dir.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return {};
        return fail(CoreError::io(ENOTDIR));
    }
    if (auto parent = dir.parent_path(); parent != dir) {
        if (auto made = create_private_dirs(parent); !made) return made;
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(CoreError::io(errno));
    return {};
}

std::string temporary_suffix() {
    std::random_device device;
    return fmt::format(".{:08x}.tmp", device());
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (const char* home = std::getenv("HOME"); home != nullptr && home[0] != '\0') return fs::path(home);
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    struct passwd entry{};
    struct passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
        found->pw_dir != nullptr && found->pw_dir[0] != '\0') {
        return fs::path(found->pw_dir);
    }
    return std::nullopt;
}

Result<fs::path> data_root() { return root_under("XDG_DATA_HOME", ".local/share"); }
Result<fs::path> cache_root() { return root_under("XDG_CACHE_HOME", ".cache"); }

Result<fs::path> store_dir(std::string_view store_name) {
    auto root = data_root();
    if (!root) return fail(root.error());
    return joined(root->native(), {store_name});
}

Result<fs::path> store_path(StoreKind kind, std::string_view product, std::string_view licence) {
    auto dir = store_dir(kind.store_name);
    if (!dir) return dir;
    return *dir / product / fmt::format("{}.{}", licence, kind.extension);
}

bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

Status write_file_atomically(const fs::path& path, std::string_view contents) {
    if (auto made = create_private_dirs(path.parent_path()); !made) return made;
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

Result<fs::path> store_write(StoreKind kind, std::string_view product, std::string_view licence,
                             std::string_view contents) {
    for (std::string_view name : {product, licence}) {
        if (!is_safe_file_name(name)) {
            return fail(CoreError::format(
                fmt::format("identifier {} is not usable as a file name", quoted(name))));
        }
    }
    auto path = store_path(kind, product, licence);
    if (!path) return path;
    if (auto written = write_file_atomically(*path, contents); !written) return fail(written.error());
    return path;
}

StoreScan::StoreScan(StoreKind kind) : extension_(fmt::format(".{}", kind.extension)) {
    auto dir = store_dir(kind.store_name);
    if (!dir) return;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (!ec) outer_ = std::move(it);
}

std::optional<fs::path> StoreScan::next() {
    std::error_code ec;
    while (outer_) {
        if (inner_) {
            while (*inner_ != fs::directory_iterator()) {
                fs::path candidate = (*inner_)->path();
                inner_->increment(ec);
                if (ec) inner_ = fs::directory_iterator();
                // An entry that cannot be examined (a dangling link, a link loop,
                // a file removed since the directory was read) is passed over;
                // the entries after it are still candidates.
                std::error_code entry_ec;
                if (candidate.extension() == extension_ && fs::is_regular_file(candidate, entry_ec)) {
                    return candidate;
                }
            }
            inner_.reset();
        }
        if (*outer_ == fs::directory_iterator()) {
            outer_.reset();
            break;
        }
        fs::path product_dir = (*outer_)->path();
        outer_->increment(ec);
        if (ec) outer_ = fs::directory_iterator();
        std::error_code open_ec;
        fs::directory_iterator it(product_dir, open_ec);
        if (!open_ec) inner_ = std::move(it);
    }
    return std::nullopt;
}

Result<StoreScan> store_scan(StoreKind kind) {
    auto dir = store_dir(kind.store_name);
    if (!dir) return fail(dir.error());
    return StoreScan(kind);
}

Status store_remove(const fs::path& path) {
    if (::unlink(path.c_str()) != 0) return fail(CoreError::io(errno));
    return {};
}

CoreError not_installed(std::string_view id_or_key, std::string_view product_label) {
    return CoreError::license_not_found(fmt::format("{} is not installed for {}", id_or_key, product_label));
}

Result<std::string> read_text_file(const fs::path& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return fail(CoreError::io(errno));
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

}  // namespace dorv

// Reading the licence file an install_file entry names.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>

#include <fmt/format.h>

#include "dorv/base/fs.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/menu/menu.hpp"

namespace dorv {
namespace {

CoreError unreadable(const std::string& path, std::string_view reason) {
    return CoreError::plain(ErrorKind::Io, fmt::format("Could not read {}: {}", path, reason));
}

#ifdef _WIN32
Result<std::string> read_whole_file(const std::string& path) {
    // The typed path is UTF-8; read through the wide file functions.
    auto text = read_text_file(text_path(path));
    if (!text) return fail(unreadable(path, text.error().message()));
    return text;
}
#else
CoreError unreadable_errno(const std::string& path, int error) {
    return unreadable(path, fmt::format("{} (os error {})", os_error_text(error), error));
}

// Closes the descriptor on every way out.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) ::close(fd_);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    [[nodiscard]] int get() const { return fd_; }

private:
    int fd_;
};

Result<std::string> read_whole_file(const std::string& path) {
    FileDescriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) return fail(unreadable_errno(path, errno));
    struct stat status {};
    if (::fstat(file.get(), &status) != 0) return fail(unreadable_errno(path, errno));
    // A directory opens fine; reading it is what fails, as it would anywhere else.
    if (S_ISDIR(status.st_mode)) return fail(unreadable_errno(path, EISDIR));

    std::string text;
    char buffer[16384];
    for (;;) {
        const ssize_t count = ::read(file.get(), buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR) continue;
            return fail(unreadable_errno(path, errno));
        }
        if (count == 0) break;
        text.append(buffer, static_cast<std::size_t>(count));
    }
    return text;
}
#endif

}  // namespace

Result<std::string> read_license_file(const std::string& path) {
    DORV_TRY(text, read_whole_file(path));
    if (!is_valid_utf8(text)) return fail(unreadable(path, "the file is not valid UTF-8 text"));
    return text;
}

}  // namespace dorv

#include "dorv/term/output.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#endif
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "dorv/base/error.hpp"
#ifdef _WIN32
#include "dorv/base/win32_text.hpp"
#endif

namespace dorv::term {
namespace {

#ifdef _WIN32

// The console on `fd`, or none when `fd` is something else.
HANDLE console_of(int fd) {
    const auto handle = reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
    DWORD mode = 0;
    if (handle == INVALID_HANDLE_VALUE || ::GetConsoleMode(handle, &mode) == 0) return nullptr;
    return handle;
}

std::expected<void, std::string> write_console(HANDLE console, std::string_view bytes) {
    std::wstring text = win32::wide_from_utf8(bytes);
    std::wstring_view rest = text;
    while (!rest.empty()) {
        DWORD written = 0;
        if (::WriteConsoleW(console, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) == 0) {
            return std::unexpected(win32::error_text(::GetLastError()));
        }
        rest.remove_prefix(written);
    }
    return {};
}

#endif

}  // namespace

std::expected<void, std::string> write_all(int fd, std::string_view bytes) {
#ifdef _WIN32
    if (HANDLE console = console_of(fd)) return write_console(console, bytes);
#endif
    while (!bytes.empty()) {
        const auto count = ::write(fd, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            return std::unexpected(fmt::format("{} (os error {})", os_error_text(error), error));
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

bool is_terminal(int fd) {
#ifdef _WIN32
    return console_of(fd) != nullptr;
#else
    return ::isatty(fd) == 1;
#endif
}

}  // namespace dorv::term

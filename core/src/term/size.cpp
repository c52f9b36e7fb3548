#include "dorv/term/size.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace dorv::term {

#ifdef _WIN32

namespace {

// The visible window of the console's screen buffer, not the buffer itself,
// which is as tall as its scroll-back.
std::optional<TerminalSize> console_size(HANDLE console) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (console == INVALID_HANDLE_VALUE || ::GetConsoleScreenBufferInfo(console, &info) == 0) return std::nullopt;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    if (columns <= 0 || rows <= 0) return std::nullopt;
    return TerminalSize{static_cast<std::size_t>(columns), static_cast<std::size_t>(rows)};
}

}  // namespace

std::optional<TerminalSize> terminal_size(int fd) {
    return console_size(reinterpret_cast<HANDLE>(::_get_osfhandle(fd)));
}

// The process's console, whatever standard output is redirected to.
std::optional<TerminalSize> controlling_terminal_size() {
    const HANDLE console = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                         nullptr, OPEN_EXISTING, 0, nullptr);
    if (console == INVALID_HANDLE_VALUE) return std::nullopt;
    const auto size = console_size(console);
    ::CloseHandle(console);
    return size;
}

#else

std::optional<TerminalSize> terminal_size(int fd) {
    winsize size{};
    if (::ioctl(fd, TIOCGWINSZ, &size) != 0 || size.ws_col == 0 || size.ws_row == 0) return std::nullopt;
    return TerminalSize{size.ws_col, size.ws_row};
}

std::optional<TerminalSize> controlling_terminal_size() {
    const int fd = ::open("/dev/tty", O_RDONLY | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    const auto size = terminal_size(fd);
    ::close(fd);
    return size;
}

#endif

}  // namespace dorv::term

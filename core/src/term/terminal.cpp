#include "dorv/term/terminal.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <poll.h>
#endif

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "dorv/base/error.hpp"
#ifdef _WIN32
#include "dorv/base/win32_text.hpp"
#endif
#include "dorv/term/ansi.hpp"
#include "dorv/term/output.hpp"
#include "dorv/term/size.hpp"

namespace dorv::term {
namespace {

// How long a lone ESC waits for the rest of an escape sequence. Terminals send
// a key's sequence in one write, so a short pause tells the Escape key apart.
constexpr int escape_pause_ms = 50;

#ifndef _WIN32
std::unexpected<PromptError> io_failure(int errno_value) {
    return prompt_failure(PromptFailure::Io,
                          fmt::format("{} (os error {})", dorv::os_error_text(errno_value), errno_value));
}
#endif

#ifdef _WIN32

std::unexpected<PromptError> console_failure(DWORD code) {
    return prompt_failure(PromptFailure::Io, win32::error_text(code));
}

HANDLE handle_of(int fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd)); }

// The sequence a terminal sends for a key the console reports by its virtual
// key code alone (a console without virtual-terminal input); empty for the rest.
std::string_view sequence_of(WORD virtual_key) {
    switch (virtual_key) {
        case VK_UP:
            return "\x1b[A";
        case VK_DOWN:
            return "\x1b[B";
        case VK_RIGHT:
            return "\x1b[C";
        case VK_LEFT:
            return "\x1b[D";
        case VK_HOME:
            return "\x1b[H";
        case VK_END:
            return "\x1b[F";
        case VK_DELETE:
            return "\x1b[3~";
        case VK_PRIOR:
            return "\x1b[5~";
        case VK_NEXT:
            return "\x1b[6~";
        default:
            return {};
    }
}

#endif

}  // namespace

#ifdef _WIN32

PromptResult<Terminal> Terminal::open(TerminalFds fds) {
    const HANDLE input = handle_of(fds.input);
    Saved saved;
    if (input == INVALID_HANDLE_VALUE || ::GetConsoleMode(input, &saved.input_mode) == 0) {
        return prompt_failure(PromptFailure::NotATerminal);
    }
    const HANDLE output = handle_of(fds.output);
    saved.output_is_console = output != INVALID_HANDLE_VALUE && ::GetConsoleMode(output, &saved.output_mode) != 0;
    // No echo, no lines, and Control-C as a key: without processed input the
    // console raises no control event for it.
    const DWORD raw =
        (saved.input_mode & ~static_cast<DWORD>(ENABLE_ECHO_INPUT | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT |
                                                ENABLE_MOUSE_INPUT | ENABLE_WINDOW_INPUT)) |
        ENABLE_VIRTUAL_TERMINAL_INPUT;
    // A console that cannot send sequences still reports the keys by their codes.
    if (::SetConsoleMode(input, raw) == 0 &&
        ::SetConsoleMode(input, raw & ~static_cast<DWORD>(ENABLE_VIRTUAL_TERMINAL_INPUT)) == 0) {
        return console_failure(::GetLastError());
    }
    if (saved.output_is_console && ::SetConsoleMode(output, saved.output_mode | ENABLE_PROCESSED_OUTPUT |
                                                                ENABLE_VIRTUAL_TERMINAL_PROCESSING) == 0) {
        const DWORD error = ::GetLastError();
        ::SetConsoleMode(input, saved.input_mode);
        return console_failure(error);
    }
    return Terminal(fds, saved);
}

#else

PromptResult<Terminal> Terminal::open(TerminalFds fds) {
    if (::isatty(fds.input) != 1) return prompt_failure(PromptFailure::NotATerminal);
    termios saved{};
    if (::tcgetattr(fds.input, &saved) != 0) return io_failure(errno);
    termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INLCR | IGNCR | INPCK | ISTRIP | IXON);
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | ISIG | IEXTEN);
    raw.c_cflag |= CS8;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // TCSANOW rather than TCSAFLUSH: keys typed ahead of the prompt are kept.
    if (::tcsetattr(fds.input, TCSANOW, &raw) != 0) return io_failure(errno);
    return Terminal(fds, saved);
}

#endif

Terminal::Terminal(Terminal&& other) noexcept
    : fds_(other.fds_), saved_(other.saved_), active_(other.active_), pending_(std::move(other.pending_)) {
#ifdef _WIN32
    high_surrogate_ = other.high_surrogate_;
#endif
    other.active_ = false;
}

Terminal::~Terminal() {
    if (!active_) return;
    // Best effort: there is nobody left to tell if these fail.
    [[maybe_unused]] const auto written = write_all(fds_.output, ansi::show_cursor);
#ifdef _WIN32
    ::SetConsoleMode(handle_of(fds_.input), saved_.input_mode);
    if (saved_.output_is_console) ::SetConsoleMode(handle_of(fds_.output), saved_.output_mode);
#else
    ::tcsetattr(fds_.input, TCSANOW, &saved_);
#endif
}

#ifdef _WIN32

PromptResult<void> Terminal::read_console() {
    INPUT_RECORD records[64];
    DWORD count = 0;
    if (::ReadConsoleInputW(handle_of(fds_.input), records, 64, &count) == 0) {
        return console_failure(::GetLastError());
    }
    std::wstring text;
    for (DWORD i = 0; i < count; ++i) {
        if (records[i].EventType != KEY_EVENT || records[i].Event.KeyEvent.bKeyDown == 0) continue;
        const KEY_EVENT_RECORD& key = records[i].Event.KeyEvent;
        const wchar_t unit = key.uChar.UnicodeChar;
        for (WORD repeat = 0; repeat < std::max<WORD>(key.wRepeatCount, 1); ++repeat) {
            if (unit == 0) {
                const std::string_view sequence = sequence_of(key.wVirtualKeyCode);
                text.append(sequence.begin(), sequence.end());
            } else if (unit >= 0xD800 && unit < 0xDC00) {
                high_surrogate_ = unit;
            } else if (unit >= 0xDC00 && unit < 0xE000) {
                if (high_surrogate_ != 0) text += high_surrogate_;
                text += unit;
                high_surrogate_ = 0;
            } else {
                text += unit;
            }
        }
    }
    pending_ += win32::utf8_from_wide(text, false).value_or(std::string());
    return {};
}

PromptResult<Key> Terminal::read_key() {
    for (;;) {
        if (auto decoded = decode_key(pending_, false)) {
            pending_.erase(0, decoded->length);
            return std::move(decoded->key);
        }
        // The console handle is signalled while input events wait in its buffer.
        const DWORD waited =
            ::WaitForSingleObject(handle_of(fds_.input), pending_.empty() ? INFINITE : DWORD{escape_pause_ms});
        if (waited == WAIT_TIMEOUT) {
            // Nothing completed the sequence: take what is there as it stands.
            auto decoded = decode_key(pending_, true);
            pending_.erase(0, decoded->length);
            return std::move(decoded->key);
        }
        if (waited != WAIT_OBJECT_0) return console_failure(::GetLastError());
        if (auto read = read_console(); !read) return std::unexpected(std::move(read.error()));
    }
}

#else

PromptResult<Key> Terminal::read_key() {
    for (;;) {
        if (auto decoded = decode_key(pending_, false)) {
            pending_.erase(0, decoded->length);
            return std::move(decoded->key);
        }
        pollfd ready{fds_.input, POLLIN, 0};
        const int polled = ::poll(&ready, 1, pending_.empty() ? -1 : escape_pause_ms);
        if (polled < 0) {
            if (errno == EINTR) continue;
            return io_failure(errno);
        }
        if (polled == 0) {
            // Nothing completed the sequence: take what is there as it stands.
            auto decoded = decode_key(pending_, true);
            pending_.erase(0, decoded->length);
            return std::move(decoded->key);
        }
        char buffer[256];
        const ssize_t count = ::read(fds_.input, buffer, sizeof buffer);
        if (count < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return io_failure(errno);
        }
        if (count == 0) return prompt_failure(PromptFailure::Io, "end of input");
        pending_.append(buffer, static_cast<std::size_t>(count));
    }
}

#endif

PromptResult<void> Terminal::write(std::string_view bytes) {
    auto written = write_all(fds_.output, bytes);
    if (!written) return prompt_failure(PromptFailure::Io, std::move(written.error()));
    return {};
}

std::size_t Terminal::columns() const {
    const auto size = terminal_size(fds_.output);
    return size ? size->columns : 0;
}

}  // namespace dorv::term

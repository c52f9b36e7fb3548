#include "dorv/term/terminal.hpp"

#include <poll.h>

#include <cerrno>

#include <fmt/format.h>

#include "dorv/base/error.hpp"
#include "dorv/term/ansi.hpp"
#include "dorv/term/size.hpp"

namespace dorv::term {
namespace {

// How long a lone ESC waits for the rest of an escape sequence. Terminals send
// a key's sequence in one write, so a short pause tells the Escape key apart.
constexpr int escape_pause_ms = 50;

std::unexpected<PromptError> io_failure(int errno_value) {
    return prompt_failure(PromptFailure::Io,
                          fmt::format("{} (os error {})", dorv::os_error_text(errno_value), errno_value));
}

}  // namespace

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

Terminal::Terminal(Terminal&& other) noexcept
    : fds_(other.fds_), saved_(other.saved_), active_(other.active_), pending_(std::move(other.pending_)) {
    other.active_ = false;
}

Terminal::~Terminal() {
    if (!active_) return;
    // Best effort: there is nobody left to tell if these fail.
    const std::string_view show = ansi::show_cursor;
    [[maybe_unused]] const auto written = ::write(fds_.output, show.data(), show.size());
    ::tcsetattr(fds_.input, TCSANOW, &saved_);
}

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

PromptResult<void> Terminal::write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t count = ::write(fds_.output, bytes.data(), bytes.size());
        if (count < 0) {
            if (errno == EINTR) continue;
            return io_failure(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return {};
}

std::size_t Terminal::columns() const {
    const auto size = terminal_size(fds_.output);
    return size ? size->columns : 0;
}

}  // namespace dorv::term

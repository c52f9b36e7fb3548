// A terminal in raw mode for the length of one prompt: keys in, bytes out.
// The guard restores the terminal whichever way the prompt ends: an answer, a
// failure, or an exception unwinding through it.
#pragma once

#ifndef _WIN32
#include <termios.h>
#endif
#include <unistd.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "dorv/term/keys.hpp"
#include "dorv/term/prompt_error.hpp"

namespace dorv::term {

// Where a prompt reads keys and draws. Tests pass the two ends of a pseudo-terminal.
struct TerminalFds {
    int input = STDIN_FILENO;
    int output = STDOUT_FILENO;
};

class Terminal {
public:
    // Switches the input terminal to raw mode: no echo, no line buffering,
    // Control-C arrives as a key instead of a signal. Output processing stays
    // on, so "\n" still starts a new line. Fails with NotATerminal when the
    // input is not a terminal, before anything is written. On Windows the input
    // console sends keys as virtual-terminal sequences and the output console
    // interprets them.
    [[nodiscard]] static PromptResult<Terminal> open(TerminalFds fds);

    // Restores the saved terminal attributes and shows the cursor.
    ~Terminal();
    Terminal(Terminal&& other) noexcept;
    Terminal& operator=(Terminal&&) = delete;
    Terminal(const Terminal&) = delete;
    Terminal& operator=(const Terminal&) = delete;

    // Blocks for the next key. A lone ESC becomes Escape when nothing follows it
    // within a short pause; the end of the input is an Io failure.
    [[nodiscard]] PromptResult<Key> read_key();

    // Writes all of `bytes`.
    [[nodiscard]] PromptResult<void> write(std::string_view bytes);

    // Width of the output terminal; 0 when it cannot be told.
    [[nodiscard]] std::size_t columns() const;

private:
#ifdef _WIN32
    // The console modes to restore; the output may be no console.
    struct Saved {
        unsigned long input_mode = 0;
        unsigned long output_mode = 0;
        bool output_is_console = false;
    };
#else
    using Saved = termios;
#endif
    Terminal(TerminalFds fds, const Saved& saved) : fds_(fds), saved_(saved) {}
#ifdef _WIN32
    // Reads what the console has and appends its keys' text to pending_.
    [[nodiscard]] PromptResult<void> read_console();
#endif

    TerminalFds fds_;
    Saved saved_{};
    bool active_ = true;
    std::string pending_;  // bytes read but not yet decoded into keys
#ifdef _WIN32
    wchar_t high_surrogate_ = 0;  // the first half of a character still to come
#endif
};

}  // namespace dorv::term

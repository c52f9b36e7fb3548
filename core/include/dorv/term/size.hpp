// The size of a terminal in character cells.
#pragma once

#include <cstddef>
#include <optional>

namespace dorv::term {

struct TerminalSize {
    std::size_t columns = 0;
    std::size_t rows = 0;
};

// The size of the terminal open on `fd`; nothing when `fd` is not a terminal
// or the terminal reports no size.
[[nodiscard]] std::optional<TerminalSize> terminal_size(int fd);

// The size of the process's controlling terminal (/dev/tty; on Windows its
// console, CONOUT$), whatever standard output is redirected to; nothing when
// there is none.
[[nodiscard]] std::optional<TerminalSize> controlling_terminal_size();

}  // namespace dorv::term

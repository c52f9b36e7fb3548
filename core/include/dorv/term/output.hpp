// Bytes to a file descriptor that may be a terminal, and whether it is one.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dorv::term {

// Writes all of `bytes` to `fd`, going on after interruptions. A Windows console
// gets them as text (UTF-8 read as such, whatever the console's code page).
// Fails with the system's description of the failure, "<text> (os error <n>)".
[[nodiscard]] std::expected<void, std::string> write_all(int fd, std::string_view bytes);

// Whether `fd` is a terminal: on Windows a console (a character device such as
// NUL is none).
[[nodiscard]] bool is_terminal(int fd);

}  // namespace dorv::term

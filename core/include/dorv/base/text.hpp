// Text as the core shows it inside messages.
#pragma once

#include <string>
#include <string_view>

namespace dorv {

// Text between double quotes with '"', '\' and control characters (C0, DEL and
// C1) escaped: "\n", "\r", "\t", the others as "\u{hex}".
[[nodiscard]] std::string quoted(std::string_view text);

// Text on one line: each line end becomes "; " and each tab a blank, as a
// reason is shown in one row or one line of a message.
[[nodiscard]] std::string joined_lines(std::string_view text);

}  // namespace dorv

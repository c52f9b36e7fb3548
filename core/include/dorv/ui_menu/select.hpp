// The questions the licence menu asks in the terminal: the selection prompt,
// whose options can be greyed out with a reason and which always ends with an
// exit option, and the text and yes/no prompts. The kit's failures become
// CoreErrors of kind Other here, in one place.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/term/prompt_error.hpp"
#include "dorv/term/terminal.hpp"

namespace dorv {

struct SelectOption {
    std::string label;
    // An option with a reason is greyed out (drawn dim as "label (reason)")
    // and cannot be chosen.
    std::optional<std::string> reason;
};

// What the user did with a selection prompt: chose one of the caller's options,
// or left through the exit option or Escape.
class SelectOutcome {
public:
    [[nodiscard]] static SelectOutcome chosen(std::size_t index) { return SelectOutcome(index); }
    [[nodiscard]] static SelectOutcome exit() { return SelectOutcome(std::nullopt); }

    [[nodiscard]] bool is_exit() const { return !index_; }
    // The chosen option's index in the caller's list; only when !is_exit().
    [[nodiscard]] std::size_t index() const { return *index_; }

    friend bool operator==(const SelectOutcome&, const SelectOutcome&) = default;

private:
    explicit SelectOutcome(std::optional<std::size_t> index) : index_(index) {}
    std::optional<std::size_t> index_;
};

inline constexpr std::string_view select_help = "↑↓ to move, enter to select, type to filter";
inline constexpr std::size_t select_page_size = 7;

// Text from the application or from licence data made safe to draw in a prompt:
// ill-formed UTF-8 repaired, escape sequences removed whole (CSI, OSC and the
// other control strings up to their terminator, the two- and three-byte ESC
// forms), then every control character left but tab.
// "Go\x1b]0;title\x07 on\x1b[2J" -> "Go on".
[[nodiscard]] std::string printable_label(std::string_view text);

// The text a selection prompt shows for an option: the label, or for a
// greyed-out option "label (reason)" in dim; both through printable_label.
[[nodiscard]] std::string select_display_text(const SelectOption& option);

// Asks `question` with `options` followed by an exit option labelled
// `exit_label`. Choosing a greyed-out option erases the answered line and asks
// again with the cursor on it, so it is never returned. Escape is Exit.
[[nodiscard]] Result<SelectOutcome> select(term::TerminalFds fds, std::string_view question,
                                           std::span<const SelectOption> options, std::string_view exit_label);
// The same on standard input and output (C stdio buffers are flushed first).
[[nodiscard]] Result<SelectOutcome> select(std::string_view question, std::span<const SelectOption> options,
                                           std::string_view exit_label);

// A line of text; Escape (backing out) gives nothing.
[[nodiscard]] Result<std::optional<std::string>> prompt_text(term::TerminalFds fds, std::string_view message);
[[nodiscard]] Result<std::optional<std::string>> prompt_text(std::string_view message);

// A yes/no question with no default; it asks again, with the message
// "Invalid answer, try typing 'y' for yes or 'n' for no", until it gets y, yes,
// n or no in any letter case. Escape gives nothing.
[[nodiscard]] Result<std::optional<bool>> prompt_confirmation(term::TerminalFds fds, std::string_view question);
[[nodiscard]] Result<std::optional<bool>> prompt_confirmation(std::string_view question);

// The CoreError (kind Other) for a failure of the prompt kit, e.g. "The input
// device is not a TTY" or "Operation was interrupted by the user".
[[nodiscard]] CoreError prompt_error_to_core(const term::PromptError& error);

}  // namespace dorv

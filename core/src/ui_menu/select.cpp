#include "dorv/ui_menu/select.hpp"

#include <unistd.h>

#include <cstdio>
#include <iostream>

#include <fmt/format.h>

#include "dorv/base/unicode.hpp"
#include "dorv/term/ansi.hpp"
#include "dorv/term/output.hpp"
#include "dorv/term/prompts.hpp"

namespace dorv {
namespace {

// Moves up onto the line the prompt left behind and clears it.
constexpr std::string_view erase_answered_line = "\x1b[1A\x1b[2K";

Status write_all(int fd, std::string_view bytes) {
    auto written = term::write_all(fd, bytes);
    if (!written) return fail(CoreError::io_message(std::move(written.error())));
    return {};
}

// Anything the process buffered for standard output goes out before a prompt
// draws there, so the two do not interleave.
void flush_standard_output() {
    std::cout.flush();
    std::fflush(stdout);
}

}  // namespace

std::string printable_label(std::string_view text) {
    return strip_control_characters(term::strip_ansi(repair_utf8(text)));
}

std::string select_display_text(const SelectOption& option) {
    std::string label = printable_label(option.label);
    if (!option.reason) return label;
    return fmt::format("{}{} ({}){}", term::ansi::dim, label, printable_label(*option.reason), term::ansi::reset);
}

CoreError prompt_error_to_core(const term::PromptError& error) {
    switch (error.failure) {
        case term::PromptFailure::NotATerminal:
        case term::PromptFailure::Io:
            return CoreError::plain(ErrorKind::Io, error.message());
        case term::PromptFailure::Interrupted:
        case term::PromptFailure::Cancelled:
            return CoreError::plain(ErrorKind::Cancelled, error.message());
        case term::PromptFailure::InvalidConfiguration:
        case term::PromptFailure::Callback:
            break;
    }
    return CoreError::internal(error.message());
}

Result<SelectOutcome> select(term::TerminalFds fds, std::string_view question, std::span<const SelectOption> options,
                             std::string_view exit_label) {
    term::ChoiceSettings settings;
    settings.question = printable_label(question);
    settings.help = select_help;
    settings.page_size = select_page_size;
    settings.options.reserve(options.size() + 1);
    for (const auto& option : options) settings.options.push_back(select_display_text(option));
    settings.options.push_back(printable_label(exit_label));

    for (;;) {
        auto chosen = term::choose(fds, settings);
        if (!chosen) {
            if (chosen.error().failure == term::PromptFailure::Cancelled) return SelectOutcome::exit();
            return fail(prompt_error_to_core(chosen.error()));
        }
        const std::size_t index = *chosen;
        if (index == options.size()) return SelectOutcome::exit();
        if (!options[index].reason) return SelectOutcome::chosen(index);
        // A greyed-out option: take back its answer and ask again from it.
        DORV_CHECK(write_all(fds.output, erase_answered_line));
        settings.starting_cursor = index;
    }
}

Result<SelectOutcome> select(std::string_view question, std::span<const SelectOption> options,
                             std::string_view exit_label) {
    flush_standard_output();
    return select(term::TerminalFds{}, question, options, exit_label);
}

Result<std::optional<std::string>> prompt_text(term::TerminalFds fds, std::string_view message) {
    term::TextSettings settings;
    settings.message = printable_label(message);
    auto answer = term::ask_text(fds, settings);
    if (answer) return std::optional<std::string>(std::move(*answer));
    if (answer.error().failure == term::PromptFailure::Cancelled) return std::optional<std::string>();
    return fail(prompt_error_to_core(answer.error()));
}

Result<std::optional<std::string>> prompt_text(std::string_view message) {
    flush_standard_output();
    return prompt_text(term::TerminalFds{}, message);
}

Result<std::optional<bool>> prompt_confirmation(term::TerminalFds fds, std::string_view question) {
    auto answer = term::confirm(fds, printable_label(question));
    if (answer) return std::optional<bool>(*answer);
    if (answer.error().failure == term::PromptFailure::Cancelled) return std::optional<bool>();
    return fail(prompt_error_to_core(answer.error()));
}

Result<std::optional<bool>> prompt_confirmation(std::string_view question) {
    flush_standard_output();
    return prompt_confirmation(term::TerminalFds{}, question);
}

}  // namespace dorv

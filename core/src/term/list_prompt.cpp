#include <fmt/format.h>

#include <array>
#include <utility>

#include "dorv/term/ansi.hpp"
#include "dorv/term/line_editor.hpp"
#include "dorv/term/list_model.hpp"
#include "dorv/term/prompts.hpp"
#include "term/screen.hpp"

namespace dorv::term {
namespace {

std::optional<PromptError> check(const ChoiceSettings& settings) {
    if (settings.options.empty()) {
        return PromptError{PromptFailure::InvalidConfiguration, "Available options can not be empty"};
    }
    if (settings.starting_cursor >= settings.options.size()) {
        return PromptError{PromptFailure::InvalidConfiguration,
                           fmt::format("Starting cursor index {} is out-of-bounds for length {} of options",
                                       settings.starting_cursor, settings.options.size())};
    }
    if (settings.page_size == 0) return PromptError{PromptFailure::InvalidConfiguration, "Page size can not be zero"};
    return std::nullopt;
}

detail::Frame list_frame(const ChoiceSettings& settings, const LineEditor& filter, const ListModel& model) {
    detail::Frame frame;
    frame.show_cursor = false;
    frame.lines.push_back(detail::question_prefix(settings.question) + " › " + filter.text());
    const auto current = model.current();
    for (const std::size_t index : model.page()) {
        std::string row;
        if (current == index) {
            row = fmt::format("{}❯ {}{}", ansi::cyan, model.text(index), ansi::reset);
        } else {
            row = "  " + model.text(index);
        }
        frame.lines.push_back(std::move(row));
    }
    if (model.match_count() == 0)
        frame.lines.push_back(fmt::format("  {}no matching options{}", ansi::dim, ansi::reset));
    if (!settings.help.empty()) frame.lines.push_back(fmt::format("{}{}{}", ansi::dim, settings.help, ansi::reset));
    return frame;
}

// The keys that move the cursor, and how.
constexpr std::array<std::pair<KeyCode, void (ListModel::*)()>, 4> cursor_moves{
    {{KeyCode::Up, &ListModel::move_up},
     {KeyCode::Down, &ListModel::move_down},
     {KeyCode::PageUp, &ListModel::page_up},
     {KeyCode::PageDown, &ListModel::page_down}}};

// Moves the cursor when `code` is one of those keys.
bool move_cursor(ListModel& model, KeyCode code) {
    for (const auto& [moving_key, move] : cursor_moves) {
        if (moving_key == code) {
            (model.*move)();
            return true;
        }
    }
    return false;
}

std::string answered(const ChoiceSettings& settings, std::string_view answer) {
    return fmt::format("{} › {}{}{}", detail::question_prefix(settings.question), ansi::cyan, answer, ansi::reset);
}

}  // namespace

PromptResult<std::size_t> choose(TerminalFds fds, const ChoiceSettings& settings) {
    if (auto problem = check(settings)) return std::unexpected(std::move(*problem));
    auto terminal = Terminal::open(fds);
    if (!terminal) return std::unexpected(std::move(terminal.error()));
    detail::Screen screen(*terminal);
    ListModel model(settings.options, settings.page_size, settings.starting_cursor);
    LineEditor filter;

    for (;;) {
        if (auto drawn = screen.draw(list_frame(settings, filter, model)); !drawn)
            return std::unexpected(drawn.error());
        auto key = terminal->read_key();
        if (!key) return std::unexpected(std::move(key.error()));
        if (move_cursor(model, key->code)) continue;
        switch (key->code) {
            case KeyCode::Character:
            case KeyCode::Backspace:
                if (filter.apply(*key)) model.set_filter(filter.text());
                break;
            case KeyCode::Enter: {
                const auto chosen = model.current();
                if (!chosen) break;
                if (auto done = screen.finish(answered(settings, model.text(*chosen))); !done) {
                    return std::unexpected(done.error());
                }
                return *chosen;
            }
            case KeyCode::Escape:
                (void)screen.finish(answered(settings, "<canceled>"));
                return prompt_failure(PromptFailure::Cancelled);
            case KeyCode::Interrupt:
                (void)screen.finish(answered(settings, "<interrupted>"));
                return prompt_failure(PromptFailure::Interrupted);
            default:
                break;
        }
    }
}

}  // namespace dorv::term

#include "dorv/base/ascii.hpp"
#include "dorv/term/prompts.hpp"
#include "term/line_prompt.hpp"

namespace dorv::term {

std::optional<bool> parse_confirmation(std::string_view answer) {
    if (answer.size() > 3) return std::nullopt;
    const std::string lower = ascii_lowercase(answer);
    if (lower == "y" || lower == "yes") return true;
    if (lower == "n" || lower == "no") return false;
    return std::nullopt;
}

PromptResult<bool> confirm(TerminalFds fds, std::string_view question) {
    const detail::Judge judge = [](const std::string& answer) -> PromptResult<detail::Verdict> {
        if (parse_confirmation(answer)) return detail::Verdict{};
        return detail::Verdict{std::string(invalid_confirmation_answer), true};
    };
    const detail::LinePrompt prompt{std::string(question), "(y/n)", {}, {}, [](const std::string& answer) {
                                        return *parse_confirmation(answer) ? std::string("Yes") : std::string("No");
                                    }};
    auto answer = detail::run_line_prompt(fds, prompt, judge);
    if (!answer) return std::unexpected(std::move(answer.error()));
    return *parse_confirmation(*answer);
}

}  // namespace dorv::term

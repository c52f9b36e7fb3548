#include <gtest/gtest.h>

#include <future>
#include <stdexcept>
#include <string>

#include "dorv/term/prompts.hpp"
#include "dorv/ui_menu/select.hpp"
#include "term_pty.hpp"

namespace dorv::term {
namespace {

using dorv::testing::PseudoTerminal;

constexpr std::string_view show_cursor = "\x1b[?25h";

std::string describe(const PromptResult<std::string>& answer) {
    return answer ? "text:" + *answer : "failure:" + answer.error().message();
}

std::future<PromptResult<std::string>> start_text(const PseudoTerminal& pty, TextSettings settings) {
    return std::async(std::launch::async,
                      [fds = pty.fds(), settings = std::move(settings)] { return ask_text(fds, settings); });
}

TEST(TermPrompts, text_input_edits_the_line) {
    struct Case {
        const char* keys;
        const char* result;
    };
    const Case cases[] = {
        {"abc\r", "text:abc"},
        {"abc\x1b[D\x1b[DX\x1b[H<\x1b[F>\r", "text:<aXbc>"},
        {"abc\x1b[D\x7f\x7f\r", "text:c"},
        {"abc\x1b[H\x1b[3~\x1b[C\x1b[3~\r", "text:b"},
        {"schlüssel\x7f\x7f\r", "text:schlüss"},
        {"\r", "text:"},
        {"abc\x1b", "failure:Operation was canceled by the user"},
        {"abc\x03", "failure:Operation was interrupted by the user"},
    };
    for (const auto& c : cases) {
        PseudoTerminal pty;
        ASSERT_TRUE(pty.ready());
        const auto modes_before = pty.modes();
        auto answer = start_text(pty, {.message = "License key", .initial = {}, .help = {}, .validate = {}});
        pty.wait_for("License key");
        pty.send(c.keys);
        EXPECT_EQ(describe(pty.finish(answer)), c.result) << c.keys;
        EXPECT_EQ(pty.modes(), modes_before) << c.keys;
        EXPECT_TRUE(pty.output().ends_with(show_cursor)) << c.keys;
    }
}

TEST(TermPrompts, text_input_leaves_the_answer_line_and_starts_with_the_initial_text) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    auto answer = start_text(pty, {.message = "Path", .initial = "licences/", .help = {}, .validate = {}});
    pty.wait_for("licences/");
    pty.send("a.lic\r");
    EXPECT_EQ(describe(pty.finish(answer)), "text:licences/a.lic");
    EXPECT_TRUE(pty.visible_output().ends_with("? Path › licences/a.lic\r\r\n")) << pty.visible_output();
}

TEST(TermPrompts, rejected_text_shows_the_reason_and_keeps_the_answer) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    TextSettings settings{.message = "Name", .initial = {}, .help = {}, .validate = [](std::string_view text) {
                              return text.size() < 3 ? std::optional<std::string>("too short") : std::nullopt;
                          }};
    auto answer = start_text(pty, settings);
    pty.wait_for("Name");
    pty.send("ab\r");
    pty.wait_for("too short");
    pty.send("c\r");
    EXPECT_EQ(describe(pty.finish(answer)), "text:abc");
}

TEST(TermPrompts, validator_exceptions_leave_the_terminal_restored) {
    {
        PseudoTerminal pty;
        ASSERT_TRUE(pty.ready());
        const auto modes_before = pty.modes();
        auto answer = start_text(pty, {.message = "Key", .initial = {}, .help = {}, .validate = [](std::string_view) {
                                           throw std::runtime_error("boom");
                                           return std::optional<std::string>();
                                       }});
        pty.wait_for("Key");
        pty.send("x\r");
        const auto result = pty.finish(answer);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().failure, PromptFailure::Callback);
        EXPECT_EQ(prompt_error_to_core(result.error()).display(), "User-provided error: boom");
        EXPECT_EQ(pty.modes(), modes_before);
    }
    {
        // Not a standard exception: it is not the kit's to report, so it
        // unwinds through the prompt, which still restores the terminal.
        PseudoTerminal pty;
        ASSERT_TRUE(pty.ready());
        const auto modes_before = pty.modes();
        auto answer = std::async(std::launch::async, [fds = pty.fds()] {
            return ask_text(fds, {.message = "Key", .initial = {}, .help = {}, .validate = [](std::string_view) {
                                      throw 42;
                                      return std::optional<std::string>();
                                  }});
        });
        pty.wait_for("Key");
        pty.send("x\r");
        EXPECT_THROW((void)pty.finish(answer), int);
        EXPECT_EQ(pty.modes(), modes_before);
        EXPECT_TRUE(pty.output().ends_with(show_cursor));
    }
}

TEST(TermPrompts, confirmation_accepts_only_yes_or_no) {
    struct Case {
        const char* answer;
        std::optional<bool> parsed;
    };
    const Case cases[] = {
        {"y", true},   {"Y", true}, {"yes", true}, {"YeS", true}, {"n", false}, {"N", false}, {"no", false},
        {"nO", false}, {"", {}},    {"yess", {}},  {"ye", {}},    {" y", {}},   {"nope", {}}, {"ja", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_confirmation(c.answer), c.parsed) << c.answer;
}

TEST(TermPrompts, confirmation_asks_again_after_an_invalid_answer) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    const auto modes_before = pty.modes();
    auto answer = std::async(std::launch::async, [fds = pty.fds()] { return confirm(fds, "Uninstall license L-1?"); });
    pty.wait_for("Uninstall license L-1?");
    pty.send("yeah\r");
    pty.wait_for(invalid_confirmation_answer);
    pty.send("\r");  // no default answer either
    pty.wait_for(invalid_confirmation_answer);
    pty.send("YES\r");
    const auto result = pty.finish(answer);
    ASSERT_TRUE(result.has_value()) << result.error().message();
    EXPECT_TRUE(*result);
    EXPECT_EQ(pty.modes(), modes_before);
    EXPECT_TRUE(pty.visible_output().ends_with("› Yes\r\r\n")) << pty.visible_output();
}

// Runs `ask` on a fresh pseudo-terminal, types `keys` once `shown` is drawn, and
// returns its answer.
template <typename Ask>
auto typed_answer(Ask ask, std::string_view shown, std::string_view keys) -> decltype(ask(TerminalFds{})) {
    PseudoTerminal pty;
    if (!pty.ready()) {
        ADD_FAILURE() << "no pseudo-terminal could be opened";
        return fail(CoreError::internal("no pseudo-terminal"));
    }
    auto answer = std::async(std::launch::async, [fds = pty.fds(), ask] { return ask(fds); });
    pty.wait_for(shown);
    pty.send(keys);
    return pty.finish(answer);
}

TEST(TermPrompts, core_wrappers_treat_escape_as_backing_out) {
    const auto key =
        typed_answer([](TerminalFds fds) { return prompt_text(fds, "License key"); }, "License key", "abc\x1b");
    ASSERT_TRUE(key.has_value()) << key.error().debug();
    EXPECT_EQ(*key, std::nullopt);

    const auto sure = [](TerminalFds fds) { return prompt_confirmation(fds, "Sure?"); };
    const auto declined = typed_answer(sure, "Sure?", "n\r");
    ASSERT_TRUE(declined.has_value()) << declined.error().debug();
    EXPECT_EQ(*declined, std::optional<bool>(false));

    const auto interrupted = typed_answer(sure, "Sure?", "\x03");
    ASSERT_FALSE(interrupted.has_value());
    EXPECT_EQ(interrupted.error().display(), "Operation was interrupted by the user");
}

TEST(TermPrompts, invalid_list_settings_and_missing_terminal_are_refused) {
    dorv::testing::Pipe input;
    dorv::testing::Pipe output;
    const TerminalFds fds{input.read_end, output.write_end};
    const auto message = [&](const ChoiceSettings& settings) {
        const auto chosen = choose(fds, settings);
        return chosen ? std::string("chosen") : chosen.error().message();
    };
    EXPECT_EQ(message({.question = "Q", .options = {}, .help = {}, .page_size = 7, .starting_cursor = 0}),
              "The prompt configuration is invalid: Available options can not be empty");
    EXPECT_EQ(message({.question = "Q", .options = {"a", "b"}, .help = {}, .page_size = 7, .starting_cursor = 2}),
              "The prompt configuration is invalid: Starting cursor index 2 is out-of-bounds for length 2 of options");
    EXPECT_EQ(message({.question = "Q", .options = {"a"}, .help = {}, .page_size = 7, .starting_cursor = 0}),
              "The input device is not a TTY");
    EXPECT_EQ(describe(ask_text(fds, {.message = "Key", .initial = {}, .help = {}, .validate = {}})),
              "failure:The input device is not a TTY");
    EXPECT_EQ(output.drain(), "");
}

}  // namespace
}  // namespace dorv::term

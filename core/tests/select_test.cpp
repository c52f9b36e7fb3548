#include <gtest/gtest.h>

#include <future>
#include <string>
#include <vector>

#include "dorv/ui_menu/select.hpp"
#include "term_pty.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using testing::PseudoTerminal;

// Cursor up one line, then erase that line: the menu sends this when it clears an answered prompt,
// so tests wait for it to know that a redraw has begun.
constexpr std::string_view erase_line = "\x1b[1A\x1b[2K";
constexpr std::string_view show_cursor = "\x1b[?25h";

// `std::launch::async` is needed because a deferred call would not draw anything until its result
// was asked for, and the test would wait for the help text in vain. The lambda owns the options
// and the label, as this function returns while the menu is still running.
std::future<Result<SelectOutcome>> start_select(const PseudoTerminal& pty, std::vector<SelectOption> options,
                                                const std::string& exit_label = "Cancel") {
    return std::async(std::launch::async, [fds = pty.fds(), options = std::move(options), exit_label] {
        return select(fds, "Choose an action", options, exit_label);
    });
}

// Turns success, exit and failure into one string, so a table can hold the expected outcome and a
// mismatch prints readably.
std::string describe(const Result<SelectOutcome>& outcome) {
    if (!outcome) return outcome.error().debug();
    return outcome->is_exit() ? "Exit" : "Chosen(" + std::to_string(outcome->index()) + ")";
}

TEST(Select, keys_choose_options_or_exit) {
    struct Case {
        const char* keys;
        const char* outcome;
    };
    // There are three rows, two options and then the exit option. In the last case "zz" matches
    // nothing, so the first Enter is ignored; two deletes empty the filter and the second Enter
    // picks row 0.
    const Case cases[] = {
        {"\r", "Chosen(0)"},        {"\x1b[B\r", "Chosen(1)"},
        {"\x1b[B\x1b[B\r", "Exit"},                                   // the exit option comes last
        {"\x1b[A\r", "Exit"},                                         // up from the first option wraps to it
        {"\x1b", "Exit"},                                             // Escape leaves like the exit option
        {"file\r", "Chosen(1)"},                                      // typing filters, the best match is highlighted
        {"canc\r", "Exit"},         {"zz\r\x7f\x7f\r", "Chosen(0)"},  // Enter with no match does nothing
    };
    for (const auto& c : cases) {
        PseudoTerminal pty;
        ASSERT_TRUE(pty.ready());
        // Taken before the menu starts, as the menu changes the modes while it reads keys.
        const auto modes_before = pty.modes();
        auto result = start_select(pty, {{"Enter a license key", {}}, {"Install a license file", {}}});
        pty.wait_for(select_help);
        pty.send(c.keys);
        const auto outcome = pty.finish(result);
        EXPECT_EQ(describe(outcome), c.outcome) << ::testing::PrintToString(std::string(c.keys));
        EXPECT_EQ(pty.modes(), modes_before) << "terminal not restored after " << c.keys;
        // The cursor must come back as the very last output, whichever way the menu was left.
        EXPECT_TRUE(pty.output().ends_with(show_cursor));
    }
}

TEST(Select, control_c_fails_with_the_interrupted_text_and_restores_the_terminal) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    const auto modes_before = pty.modes();
    auto result = start_select(pty, {{"Enter a license key", {}}});
    pty.wait_for(select_help);
    pty.send("\x1b[B\x03");
    const auto outcome = pty.finish(result);
    ASSERT_FALSE(outcome.has_value());
    testing::expect_error(outcome.error(), ErrorKind::Cancelled, "Operation was interrupted by the user");
    EXPECT_EQ(pty.modes(), modes_before);
    EXPECT_TRUE(pty.output().ends_with(show_cursor));
}

TEST(Select, greyed_out_option_is_shown_dim_and_asks_again_from_it) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    auto result = start_select(pty, {{"Enter a license key", {}}, {"Uninstall", "no license installed"}});
    // The second field of an option is the reason it is greyed out; it is shown in brackets, and
    // the whole text sits between the dim and reset codes.
    pty.wait_for("\x1b[2mUninstall (no license installed)\x1b[0m");
    pty.wait_for(select_help);
    pty.send("\x1b[B\r");  // the greyed-out option
    pty.wait_for(erase_line);
    pty.wait_for(select_help);
    // The cursor starts on the greyed-out option, so one step down is the exit option.
    pty.send("\x1b[B\r");
    // Had the cursor gone back to the first option, one step down would land on the greyed-out one
    // again and not on the exit.
    EXPECT_EQ(describe(pty.finish(result)), "Exit");
    // The first and the last match are at the same place only if the text does not occur twice.
    EXPECT_EQ(pty.visible_output().find("› Uninstall (no license installed)"),
              pty.visible_output().rfind("› Uninstall (no license installed)"))
        << "the greyed-out answer is drawn once, then erased";
}

TEST(Select, all_options_greyed_out_still_offer_the_exit_option) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    auto result =
        start_select(pty, {{"Uninstall", "no license installed"}, {"Release seat", "no license installed"}}, "Exit");
    pty.wait_for(select_help);
    pty.send("\r");
    pty.wait_for(erase_line);
    pty.wait_for(select_help);
    pty.send("\r");  // the same greyed-out option again
    pty.wait_for(erase_line);
    pty.wait_for(select_help);
    // Typing filters the exit option by its label as well, so it can be reached from a list with
    // nothing else to choose.
    pty.send("exit\r");
    EXPECT_EQ(describe(pty.finish(result)), "Exit");
}

TEST(Select, shows_seven_options_at_a_time) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    std::vector<SelectOption> options;
    for (int i = 1; i <= 9; ++i) options.push_back({"licence-" + std::to_string(i), {}});
    auto result = start_select(pty, options, "Exit");
    pty.wait_for(select_help);
    EXPECT_NE(pty.visible_output().find("licence-7"), std::string::npos);
    EXPECT_EQ(pty.visible_output().find("licence-8"), std::string::npos);
    // Seven steps down from row 0 reach row 7, which is "licence-8" and was outside the first
    // window of seven, so the list has to scroll.
    pty.send("\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\x1b[B\r");
    EXPECT_EQ(describe(pty.finish(result)), "Chosen(7)");
    EXPECT_NE(pty.visible_output().find("licence-8"), std::string::npos);
}

TEST(Select, input_that_is_not_a_terminal_fails_before_drawing) {
    testing::Pipe input;
    testing::Pipe output;
    const std::vector<SelectOption> options = {{"Enter a license key", {}}};
    const auto outcome = select({input.read_end, output.write_end}, "Choose", options, "Cancel");
    ASSERT_FALSE(outcome.has_value());
    testing::expect_error(outcome.error(), ErrorKind::Io, "The input device is not a TTY");
    EXPECT_EQ(output.drain(), "");
}

TEST(Select, terminal_that_goes_away_is_an_io_error) {
    PseudoTerminal pty;
    ASSERT_TRUE(pty.ready());
    auto result = start_select(pty, {{"Enter a license key", {}}});
    pty.wait_for(select_help);
    pty.hang_up();
    const auto outcome = pty.finish(result);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(outcome.error().display().starts_with("IO error: ")) << outcome.error().display();
}

TEST(Select, display_text_dims_greyed_out_options_and_drops_control_characters) {
    EXPECT_EQ(select_display_text({"Install", {}}), "Install");
    EXPECT_EQ(select_display_text({"Uninstall", "no license installed"}),
              "\x1b[2mUninstall (no license installed)\x1b[0m");
    EXPECT_EQ(select_display_text({"lic\x1b[2J-1\n", {}}), "lic-1");
    // The reason is cleaned as well: the carriage return and the title sequence go and "why"
    // stays. The dim codes survive, so they must be added after the cleaning.
    EXPECT_EQ(select_display_text({"a", "why\r\x1b]0;t\x07"}), "\x1b[2ma (why)\x1b[0m");
}

TEST(Select, labels_lose_whole_escape_sequences) {
    // Some literals are split because a hex escape takes in all hex digits that follow: unsplit,
    // `\x9B2J` would read the 2 as part of the escape. The final case must pass unchanged,
    // accents, tab and brackets included.
    const std::pair<const char*, const char*> cases[] = {
        {"Go\x1b]0;new title\x07 on", "Go on"},    // OSC ended by BEL
        {"Go\x1b]8;;http://x\x1b\\ on", "Go on"},  // OSC ended by ST
        {"Go\x1b[38;5;196m on\x1b[2J", "Go on"},   // CSI with parameters
        {"Go\xC2\x9B"
         "2J on",
         "Go on"},  // one-character CSI (U+009B)
        {"Go\xC2\x9D"
         "0;t\x07 on",
         "Go on"},                         // one-character OSC (U+009D)
        {"Go\x1bP1$r\x1b\\ on", "Go on"},  // DCS
        {"Go\x1b(B on\x1b", "Go on"},      // character set selection, a lone ESC at the end
        {"Go \x9B"
         "2J\xC3 on",
         "Go \uFFFD2J\uFFFD on"},  // stray bytes are replaced, not obeyed
        {"Caf\xC3\xA9\tMen\xC3\xBC [1] ]", "Caf\xC3\xA9\tMen\xC3\xBC [1] ]"},
    };
    for (const auto& [label, shown] : cases) {
        EXPECT_EQ(printable_label(label), shown) << ::testing::PrintToString(std::string(label));
    }
}

TEST(Select, kit_failures_map_to_fixed_texts) {
    using term::PromptFailure;
    struct Case {
        PromptFailure failure;
        const char* detail;
        ErrorKind kind;
        const char* display;
    };
    const Case cases[] = {
        {PromptFailure::NotATerminal, "", ErrorKind::Io, "The input device is not a TTY"},
        {PromptFailure::InvalidConfiguration, "Available options can not be empty", ErrorKind::Internal,
         "The prompt configuration is invalid: Available options can not be empty"},
        {PromptFailure::Io, "Input/output error (os error 5)", ErrorKind::Io,
         "IO error: Input/output error (os error 5)"},
        {PromptFailure::Interrupted, "", ErrorKind::Cancelled, "Operation was interrupted by the user"},
        {PromptFailure::Cancelled, "", ErrorKind::Cancelled, "Operation was canceled by the user"},
        {PromptFailure::Callback, "boom", ErrorKind::Internal, "User-provided error: boom"},
    };
    for (const auto& c : cases) {
        testing::expect_error(prompt_error_to_core({c.failure, c.detail}), c.kind, c.display);
    }
}

}  // namespace
}  // namespace dorv

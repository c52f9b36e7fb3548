/*
 * Drives the licence menu without a terminal or a licence server and checks what it shows, returns
 * and changes. A test fills the queues of ScriptedConsole; run_menu calls its prompt callbacks,
 * which record the question and take the next queued outcome, while installs and removals change
 * the vector in FakeProvider. The recorded text and calls are then compared with exact
 * expectations, so a change of wording or blank lines fails a test. The pieces beneath the loop
 * (callback results, path cleaning, file reading, key sources) are tested on their own first.
 * Queues must be filled before a run, because a prompt with an empty queue fails.
 */
#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "dorv/menu/menu.hpp"
#include "stub_license.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view red = "\x1b[31m";
// Code 39 resets the foreground colour alone, so other text attributes would survive it.
constexpr std::string_view default_colour = "\x1b[39m";

// ---- a provider and a console the tests script ----------------------------

ResolvedLicense record(const std::string& id) {
    // The id goes into both the path and the stub, so every record made here has an id to
    // dereference, which refresh() and the scripted panel rely on.
    return ResolvedLicense{LicenseSource::installed("/store/" + id),
                           std::make_shared<testing::StubLicense>(ProviderKind::Quellfern, id)};
}

// Keys are "good-<id>" (installed as licence <id>) or anything else (malformed).
class FakeProvider : public LicenseProvider {
public:
    std::vector<ResolvedLicense> stored;
    // Counts calls of installed(), which lets a test tell whether the menu read the store and how
    // often.
    int listings = 0;
    std::vector<std::string> refreshed;
    // Id and seat-release flag of each uninstall attempt, failed attempts included.
    std::vector<std::pair<std::string, bool>> removals;
    bool removal_fails = false;
    // Makes refresh() keep the source but return a null data pointer, as if the licence could no
    // longer be read.
    bool refresh_loses_data = false;

    std::string product_label() const override { return "Demo Studio"; }
    Result<std::vector<ResolvedLicense>> installed() override {
        // The list is returned by copy, so a removal during the run does not alter the list the
        // caller already holds; it has to ask again to see the change.
        ++listings;
        return stored;
    }
    ResolvedLicense refresh(const ResolvedLicense& license) override {
        // The id is noted before the data may be dropped, and it is dereferenced unchecked, so the
        // licence passed in must have one.
        refreshed.push_back(*license.id());
        if (refresh_loses_data) return ResolvedLicense{license.source, nullptr};
        return license;
    }
    ResolvedLicense resolve(std::string_view, std::string_view) override { return {}; }
    Result<ResolvedLicense> install(std::string_view text) override {
        // The prefix must match from the first character and 5 is its length: "good-new" installs
        // "new", while " good-new" is malformed. A test that types blanks around a good key
        // therefore also proves that the menu trimmed it.
        if (!text.starts_with("good-")) return fail(CoreError::format("Malformed key"));
        auto installed = record(std::string(text.substr(5)));
        stored.push_back(installed);
        return installed;
    }
    Status uninstall(std::string_view id, bool release_seat) override {
        // Recorded before the failure check, so a failed attempt is still counted while the store
        // stays as it was. Removing an id that is not stored succeeds and changes nothing.
        removals.emplace_back(std::string(id), release_seat);
        if (removal_fails) return fail(CoreError::network("seat release failed"));
        std::erase_if(stored, [&](const ResolvedLicense& l) { return l.id() == id; });
        return {};
    }
};

// Answers prompts from queues and keeps what was shown.
struct ScriptedConsole {
    // Owned copies of one select call, because the views and the span passed to the callback need
    // not outlive it.
    struct Asked {
        std::string question;
        std::vector<SelectOption> options;
        std::string exit_label;
    };
    // The licence picker and the main menu draw from this one queue, so the outcomes must stand in
    // the order in which the prompts appear.
    std::deque<Result<SelectOutcome>> selections;
    // Two levels of outcome: a failed Result means the prompt itself broke, an empty optional
    // means the user backed out.
    std::deque<Result<std::optional<std::string>>> answers;
    std::deque<Result<std::optional<bool>>> confirmations;
    std::vector<Asked> asked;
    std::vector<std::string> text_messages;
    std::vector<std::string> confirm_questions;
    // Receives printed text and a marker for each selection, so a test can check what was printed
    // before and after a prompt.
    std::string out;
    std::string err;
    bool panel_fails = false;

    // The callbacks capture this object's address, so it must outlive the returned console and
    // stay where it is. Assigning a fresh ScriptedConsole to the same variable keeps the address
    // valid.
    MenuConsole console() {
        MenuConsole c;
        c.select = [this](std::string_view question, std::span<const SelectOption> options, std::string_view exit) {
            asked.push_back({std::string(question), {options.begin(), options.end()}, std::string(exit)});
            out += "<select " + std::string(question) + ">";
            // A menu that asks more often than scripted gets an error, which ends the run; it
            // cannot loop forever in a test.
            return next(selections, Result<SelectOutcome>(fail(CoreError::internal("no more selections"))));
        };
        c.ask_text = [this](std::string_view message) {
            text_messages.emplace_back(message);
            return next(answers, Result<std::optional<std::string>>(fail(CoreError::internal("no more answers"))));
        };
        c.confirm = [this](std::string_view question) {
            confirm_questions.emplace_back(question);
            // The loop treats a failed confirmation like a refusal, so a forgotten answer shows up
            // as a removal that did not happen and not as a failed run.
            return next(confirmations, Result<std::optional<bool>>(fail(CoreError::internal("no more answers"))));
        };
        c.print = [this](std::string_view text) { out += text; };
        c.print_error = [this](std::string_view text) { err += text; };
        c.panel = [this](const ResolvedLicense& l) -> Result<std::string> {
            if (panel_fails) return fail(CoreError::account_not_found("unknown vendor"));
            // Needs a licence with an id, since the optional is dereferenced without a check.
            return "[panel " + *l.id() + "]\n";
        };
        return c;
    }

    // Takes the front of the queue, or the fallback when it is empty. The value is moved out first
    // because pop_front destroys the element. It is static so that tests without a console can
    // script a TextAsker with it.
    template <typename T>
    static T next(std::deque<T>& queue, T otherwise) {
        if (queue.empty()) return otherwise;
        T value = std::move(queue.front());
        queue.pop_front();
        return value;
    }
};

// The index counts menu entries, or listed licences in the picker, from zero.
Result<SelectOutcome> choose(std::size_t index) { return SelectOutcome::chosen(index); }
Result<SelectOutcome> leave() { return SelectOutcome::exit(); }
Result<std::optional<std::string>> typed(std::string text) { return std::optional<std::string>(std::move(text)); }
// A success that holds no text. It differs from typed(""), which is an answer, and from a failed
// Result.
Result<std::optional<std::string>> backed_out() { return std::optional<std::string>(); }

// The exact form of one failure on the error stream: red text, colour reset, then the line break.
// Two failures are expected as two of these joined together.
std::string reported(std::string_view message) {
    return std::string(red) + std::string(message) + std::string(default_colour) + "\n";
}

// Tests pick entries by position: 0 asks for a key, 1 removes, 2 removes and releases the seat.
// Reordering these lines changes what their choose() calls mean. The overview of installed
// licences is left at its default, and tests that need it set show_installed themselves.
MenuDescription management_menu() {
    MenuDescription menu;
    menu.header = "Manage your license";
    menu.entries.push_back(MenuEntry::prompt_key("Enter a license key", "License key"));
    menu.entries.push_back(MenuEntry::uninstall("Remove"));
    menu.entries.push_back(MenuEntry::uninstall_and_release_seat("Remove and free seat"));
    return menu;
}

// ---- callback results, error names, paths, files ---------------------------

TEST(MenuCallbacks, results_become_keys_nothing_or_a_named_failure) {
    const auto name = transform_error_name("Trial");
    EXPECT_EQ(name, "LicenseMenu.prompt(\"Trial\") transform");
    // The label contains quotes, a backslash and a line break. Each comes out as a two-character
    // escape, so the name stays on one line and its closing quote is unambiguous.
    EXPECT_EQ(callback_error_name("Say \"hi\"\\\n"), "LicenseMenu.action(\"Say \\\"hi\\\"\\\\\\n\") callback");

    EXPECT_EQ(check_callback_value(name, CallbackValue::of_text("KEY")).value(), std::optional<std::string>("KEY"));
    // An empty text is still a key: the install is what rejects it.
    EXPECT_EQ(check_callback_value(name, CallbackValue::of_text("")).value(), std::optional<std::string>(""));
    EXPECT_EQ(check_callback_value(name, CallbackValue::nothing()).value(), std::nullopt);
    // The argument of other() is the type name that the message quotes.
    const auto wrong = check_callback_value(name, CallbackValue::other("bytes"));
    ASSERT_FALSE(wrong);
    EXPECT_EQ(wrong.error().kind(), ErrorKind::Internal);
    EXPECT_EQ(wrong.error().display(),
              "LicenseMenu.prompt(\"Trial\") transform must return a license key (str) or None, but returned a bytes");
}

TEST(MenuInstallFile, dropped_paths_lose_blanks_and_quotes_at_both_ends) {
    // The cases fix the order of the steps: outer blanks go first, then quotes at both ends, and
    // blanks are not trimmed a second time. Whatever ends up empty becomes nullopt, so "''" counts
    // as no path.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/tmp/a.lic", "/tmp/a.lic"},
        {"  /tmp/a.lic \n", "/tmp/a.lic"},
        {"'/tmp/my licence.lic'", "/tmp/my licence.lic"},
        {"\"'/tmp/x.lic'\"", "/tmp/x.lic"},                // both pairs go
        {"\"' /tmp/spaced.lic '\"", " /tmp/spaced.lic "},  // blanks inside the quotes stay
        {"/tmp/it's.lic", "/tmp/it's.lic"},                // a quote inside the path stays
        {"   ", std::nullopt},
        {"''", std::nullopt},
    };
    for (const auto& [typed_path, expected] : cases) {
        EXPECT_EQ(clean_dropped_path(typed_path), expected) << typed_path;
    }
}

TEST(MenuInstallFile, reads_whole_files_and_names_the_path_when_it_cannot) {
    testing::TemporaryHome home;
    const fs::path good = home.path() / "my licence.lic";
    // The temporary stream is closed at the end of the statement, so the content is on disk before
    // it is read back. The blanks and the line break must survive, as reading does not trim.
    std::ofstream(good, std::ios::binary) << "  quellfernv1/abc.def\n";
    EXPECT_EQ(read_license_file(good.string()).value(), "  quellfernv1/abc.def\n");

    const fs::path binary = home.path() / "binary.lic";
    // The bytes 0xFF and 0xFE cannot occur in UTF-8, so the file opens and reads but fails the
    // text check.
    std::ofstream(binary) << "\xff\xfe key";
    const fs::path missing = home.path() / "missing.lic";
    // Error numbers 2 and 21 are ENOENT and EISDIR as numbered on Linux, which ties these
    // expectations to such a platform. The temporary directory itself serves as the path that is
    // not a file.
    const struct {
        fs::path path;
        std::string reason;
    } failures[] = {
        {missing, "No such file or directory (os error 2)"},
        {home.path(), "Is a directory (os error 21)"},
        {binary, "the file is not valid UTF-8 text"},
    };
    for (const auto& f : failures) {
        const auto read = read_license_file(f.path.string());
        ASSERT_FALSE(read) << f.path;
        EXPECT_EQ(read.error().display(), "Could not read " + f.path.string() + ": " + f.reason);
    }
}

TEST(MenuInstallFile, entry_reads_the_cleaned_path_and_backs_out_on_blank_or_escape) {
    testing::TemporaryHome home;
    const fs::path file = home.path() / "my licence.lic";
    std::ofstream(file) << "KEY TEXT";
    const auto entry = MenuEntry::install_file("From a file", "Path");

    // One answer for each of the four key_source calls below, in order: a quoted path, blanks, an
    // escape, and a file that does not exist.
    std::deque<Result<std::optional<std::string>>> answers;
    answers.push_back(typed("  '" + file.string() + "'  "));
    answers.push_back(typed("   "));
    answers.push_back(backed_out());
    answers.push_back(typed("\"/nonexistent/x.lic\""));
    const TextAsker ask = [&](std::string_view) { return ScriptedConsole::next(answers, backed_out()); };

    EXPECT_EQ(entry.key_source(ask).value(), std::optional<std::string>("KEY TEXT"));
    EXPECT_EQ(entry.key_source(ask).value(), std::nullopt);
    EXPECT_EQ(entry.key_source(ask).value(), std::nullopt);
    const auto missing = entry.key_source(ask);
    ASSERT_FALSE(missing);
    // The path is quoted as cleaned, without the typed quotation marks. Only the start is
    // compared, which leaves out the system's error number.
    EXPECT_TRUE(missing.error().display().starts_with("Could not read /nonexistent/x.lic: No such file"));
}

// ---- key sources ------------------------------------------------------------

TEST(MenuKeySources, typed_keys_are_trimmed_and_blank_answers_call_nothing) {
    // The callbacks hold references to these vectors, so they are declared before the entries and
    // outlive them.
    std::vector<std::string> transformed;
    std::vector<std::string> requested;
    const auto prompt_key = MenuEntry::prompt_key("Key", "License key");
    const auto prompt = MenuEntry::prompt("Trial", "E-mail", [&](std::string_view text) -> Result<CallbackValue> {
        transformed.emplace_back(text);
        return CallbackValue::of_text("key-for-" + std::string(text));
    });
    const auto then_key = MenuEntry::prompt_then_key(
        "By mail", "E-mail",
        [&](std::string_view text) -> Status {
            requested.emplace_back(text);
            return {};
        },
        "Key from the mail");

    std::deque<Result<std::optional<std::string>>> answers;
    std::vector<std::string> messages;
    const TextAsker ask = [&](std::string_view message) {
        messages.emplace_back(message);
        return ScriptedConsole::next(answers, backed_out());
    };

    answers = {typed("  ABC \t")};
    EXPECT_EQ(prompt_key.key_source(ask).value(), std::optional<std::string>("ABC"));
    // U+3000 is the ideographic space. Trimming that knew only ASCII blanks would return it as a
    // key.
    answers = {typed(" \u3000 ")};  // Unicode blanks only
    EXPECT_EQ(prompt_key.key_source(ask).value(), std::nullopt);

    answers = {typed("  a@b.example ")};
    EXPECT_EQ(prompt.key_source(ask).value(), std::optional<std::string>("key-for-a@b.example"));
    answers = {typed("   ")};
    EXPECT_EQ(prompt.key_source(ask).value(), std::nullopt);
    answers = {backed_out()};
    EXPECT_EQ(prompt.key_source(ask).value(), std::nullopt);
    // Of the three answers above only the first reached the transform, and it arrived already
    // trimmed.
    EXPECT_EQ(transformed, std::vector<std::string>{"a@b.example"});

    // Earlier calls went through the same asker, so their messages are dropped before the order of
    // the two prompts is checked.
    messages.clear();
    answers = {typed(" a@b.example "), typed(" KEY ")};
    EXPECT_EQ(then_key.key_source(ask).value(), std::optional<std::string>("KEY"));
    EXPECT_EQ(requested, std::vector<std::string>{"a@b.example"});
    EXPECT_EQ(messages, (std::vector<std::string>{"E-mail", "Key from the mail"}));
}

TEST(MenuKeySources, callback_failures_and_wrong_results_are_failures) {
    const auto failing_request = MenuEntry::prompt_then_key(
        "By mail", "E-mail", [](std::string_view) -> Status { return fail(CoreError::internal("ValueError: no")); },
        "Key");
    int asked = 0;
    const TextAsker ask = [&](std::string_view) {
        ++asked;
        return typed("x");
    };
    const auto request_failed = failing_request.key_source(ask);
    ASSERT_FALSE(request_failed);
    EXPECT_EQ(request_failed.error().display(), "ValueError: no");
    // With the request failed there is no mail to take a key from, so its error is returned
    // unchanged after a single question.
    EXPECT_EQ(asked, 1) << "the key prompt must not follow a failed request";

    const auto wrong =
        MenuEntry::action("Trial", []() -> Result<CallbackValue> { return CallbackValue::other("int"); });
    const auto result = wrong.key_source(ask);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(),
              "LicenseMenu.action(\"Trial\") callback must return a license key (str) or None, but returned a int");

    const auto prompt_failure = MenuEntry::prompt_key("Key", "License key");
    // A broken prompt must come back as a failure; turned into nullopt it would look as if the
    // user had backed out.
    const TextAsker broken = [](std::string_view) -> Result<std::optional<std::string>> {
        return fail(CoreError::plain(ErrorKind::Io, "The input device is not a TTY"));
    };
    EXPECT_EQ(prompt_failure.key_source(broken).error().display(), "The input device is not a TTY");
}

// ---- the loop -------------------------------------------------------------------

// A provider and a console scripted by each test.
class MenuLoop : public ::testing::Test {
protected:
    // Googletest builds a new fixture for each test, so the counters and queues start empty.
    FakeProvider provider_;
    ScriptedConsole script_;
};

TEST_F(MenuLoop, install_entries_only_never_read_the_store) {
    provider_.stored = {record("one"), record("two")};
    MenuDescription menu;
    menu.header = "No license found";
    menu.entries.push_back(MenuEntry::prompt_key("Enter a license key", "License key"));
    // The first three outcomes pair with the three answers: a malformed key, backing out, then a
    // good key. The installation ends the run, so the final leave() is not consumed and three
    // prompts are recorded.
    script_.selections = {choose(0), choose(0), choose(0), leave()};
    script_.answers = {typed("not a key"), backed_out(), typed(" good-new ")};

    const auto result = run_menu(menu, provider_, "FP", script_.console());

    ASSERT_TRUE(result) << result.error().debug();
    ASSERT_TRUE(*result);
    EXPECT_EQ((*result)->id(), "new");
    // The two stored licences would bring up the picker if the menu had an uninstall entry.
    // Without one the store is not consulted at all.
    EXPECT_EQ(provider_.listings, 0);
    EXPECT_EQ(script_.asked.size(), 3u);
    EXPECT_EQ(script_.asked[0].exit_label, "Cancel");
    // A blank line before each prompt, nothing else; the malformed key is reported and the menu goes on;
    // backing out of the key prompt shows the menu again silently.
    EXPECT_EQ(script_.out,
              "\n<select No license found>\n<select No license found>\n<select No license found>"
              "[panel new]\n\n\x1b[32m\u2713\x1b[39m License installed.\n\n");
    EXPECT_EQ(script_.err, reported("Format error: Malformed key"));
}

TEST_F(MenuLoop, uninstall_entries_are_greyed_out_while_nothing_is_installed) {
    MenuDescription menu = management_menu();
    menu.show_installed = true;
    script_.selections = {leave()};

    const auto result = run_menu(menu, provider_, "FP-1234", script_.console());

    ASSERT_TRUE(result);
    // Leaving is a success with an empty optional; only an installation puts a licence there.
    EXPECT_FALSE(*result);
    EXPECT_EQ(provider_.listings, 1);
    ASSERT_EQ(script_.asked.size(), 1u);
    const auto& options = script_.asked[0].options;
    ASSERT_EQ(options.size(), 3u);
    // An option without a reason can be chosen; a reason greys it out and explains why.
    EXPECT_EQ(options[0].reason, std::nullopt);
    EXPECT_EQ(options[1].reason, std::optional<std::string>("no license installed"));
    EXPECT_EQ(options[2].reason, std::optional<std::string>("no license installed"));
    // With nothing installed the product label stands in for the panel, and the fingerprint passed
    // to run_menu is not printed.
    EXPECT_EQ(script_.out, "No license installed for \x1b[36mDemo Studio\x1b[39m.\n\n\n<select Manage your license>");
}

TEST_F(MenuLoop, several_installed_licenses_ask_which_one_and_exit_there_ends_the_run) {
    provider_.stored = {record("first"), record("second")};
    script_.selections = {leave()};

    const auto result = run_menu(management_menu(), provider_, "FP", script_.console());

    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    ASSERT_EQ(script_.asked.size(), 1u);
    EXPECT_EQ(script_.asked[0].question, "Select a license");
    EXPECT_EQ(script_.asked[0].exit_label, "Exit");
    ASSERT_EQ(script_.asked[0].options.size(), 2u);
    EXPECT_EQ(script_.asked[0].options[0].label, "first");
    EXPECT_EQ(script_.asked[0].options[1].label, "second");
    // A licence is refreshed only once it has been picked, so leaving the picker refreshes none.
    EXPECT_TRUE(provider_.refreshed.empty());
}

TEST_F(MenuLoop, confirmed_removal_prints_and_looks_at_the_store_again) {
    provider_.stored = {record("first"), record("second")};
    MenuDescription menu = management_menu();
    menu.show_installed = true;
    // Pick the second licence, decline once, remove it with seat release, then leave.
    script_.selections = {choose(1), choose(2), choose(2), leave()};
    script_.confirmations = {std::optional<bool>(false), std::optional<bool>(true)};

    const auto result = run_menu(menu, provider_, "FP-1234", script_.console());

    ASSERT_TRUE(result) << result.error().debug();
    EXPECT_FALSE(*result);
    // The refusal triggers no new refresh of "second". After the removal the store is read again,
    // one licence is left, and it is used without another picker.
    EXPECT_EQ(provider_.refreshed, (std::vector<std::string>{"second", "first"}));
    ASSERT_EQ(provider_.removals.size(), 1u);
    EXPECT_EQ(provider_.removals[0], std::make_pair(std::string("second"), true));
    EXPECT_EQ(script_.confirm_questions,
              (std::vector<std::string>{"Uninstall license second and release this machine's seat?",
                                        "Uninstall license second and release this machine's seat?"}));
    // The panel and fingerprint are printed again before every main prompt. After the refusal
    // comes a bare line break, after the removal its message and a blank line.
    EXPECT_EQ(script_.out,
              "\n<select Select a license>"
              "[panel second]\n\nThis machine: FP-1234\n\n\n<select Manage your license>\n"
              "[panel second]\n\nThis machine: FP-1234\n\n\n<select Manage your license>License removed.\n\n"
              "[panel first]\n\nThis machine: FP-1234\n\n\n<select Manage your license>");
    EXPECT_TRUE(script_.err.empty());
}

TEST_F(MenuLoop, failed_removal_is_reported_and_the_store_read_again_and_the_last_removal_greys_out) {
    provider_.stored = {record("only")};
    provider_.removal_fails = true;
    script_.selections = {choose(1), choose(1), leave()};
    script_.confirmations = {std::optional<bool>(true), std::optional<bool>(true)};

    auto run = [&] { return run_menu(management_menu(), provider_, "FP", script_.console()); };
    auto result = run();

    ASSERT_TRUE(result);
    // One read at the start and one after each of the two failed attempts: 1 + 2 = 3. A failure
    // may still have changed the store, so the old list is not reused.
    EXPECT_EQ(provider_.listings, 3);
    EXPECT_EQ(provider_.removals.size(), 2u);
    EXPECT_EQ(provider_.removals[0], std::make_pair(std::string("only"), false));
    EXPECT_EQ(script_.err, reported("seat release failed") + reported("seat release failed"));
    EXPECT_EQ(script_.out.find("License removed."), std::string::npos);

    // Once it is gone, the uninstall entries are greyed out on the next pass.
    provider_.removal_fails = false;
    // Clears the recorded text and prompts of the first run. The provider keeps its counters and
    // its licence, and run() asks for a new console bound to the same object.
    script_ = ScriptedConsole{};
    script_.selections = {choose(1), leave()};
    script_.confirmations = {std::optional<bool>(true)};
    result = run();
    ASSERT_TRUE(result);
    EXPECT_NE(script_.out.find("License removed.\n"), std::string::npos);
    ASSERT_EQ(script_.asked.size(), 2u);
    EXPECT_EQ(script_.asked[0].options[1].reason, std::nullopt);
    EXPECT_EQ(script_.asked[1].options[1].reason, std::optional<std::string>("no license installed"));
}

TEST_F(MenuLoop, cancelled_or_failed_confirmations_remove_nothing) {
    provider_.stored = {record("only")};
    script_.selections = {choose(1), choose(1), leave()};
    // An empty optional is a confirmation the user backed out of; the second one fails outright.
    // Neither is reported, and since no removal was tried the store is read just once.
    script_.confirmations = {std::optional<bool>(),
                             Result<std::optional<bool>>(fail(CoreError::plain(ErrorKind::Io, "IO error: x")))};

    const auto result = run_menu(management_menu(), provider_, "FP", script_.console());

    ASSERT_TRUE(result);
    EXPECT_TRUE(provider_.removals.empty());
    EXPECT_EQ(provider_.listings, 1);
    EXPECT_TRUE(script_.err.empty());
}

TEST_F(MenuLoop, removal_uses_the_listed_id_when_the_refresh_lost_the_data) {
    provider_.stored = {record("only")};
    provider_.refresh_loses_data = true;
    script_.selections = {choose(1), leave()};
    script_.confirmations = {std::optional<bool>(true)};

    ASSERT_TRUE(run_menu(management_menu(), provider_, "FP", script_.console()));
    ASSERT_EQ(provider_.removals.size(), 1u);
    // The refreshed licence has no data to take an id from, so the id seen in the listing must be
    // kept for both the question and the removal.
    EXPECT_EQ(provider_.removals[0].first, "only");
    EXPECT_EQ(script_.confirm_questions, std::vector<std::string>{"Uninstall license only?"});
}

TEST_F(MenuLoop, a_panel_that_cannot_be_drawn_after_an_install_is_reported_and_the_menu_goes_on) {
    MenuDescription menu;
    menu.header = "Install";
    menu.entries.push_back(
        MenuEntry::action("Trial", []() -> Result<CallbackValue> { return CallbackValue::of_text("good-trial"); }));
    script_.panel_fails = true;
    script_.selections = {choose(0), leave()};

    const auto result = run_menu(menu, provider_, "FP", script_.console());

    ASSERT_TRUE(result);
    // The installation succeeded but its panel did not, so the run continues until leave() and
    // returns no licence although the store holds one.
    EXPECT_FALSE(*result);
    EXPECT_EQ(provider_.stored.size(), 1u) << "the licence stays installed";
    EXPECT_EQ(script_.err, reported("Account not found: unknown vendor"));
}

TEST_F(MenuLoop, reports_and_labels_reach_the_terminal_without_control_sequences) {
    MenuDescription menu;
    menu.header = "Install";
    // In this hint the escape sequences vanish whole, leaving "Done!". Failure reports are cleaned
    // differently, as the expectation for them shows.
    menu.installed_hint = "Done\x1b]0;owned\x07\x1b[2J!";
    // Failures may quote a licence file or a service's answer.
    menu.entries.push_back(MenuEntry::action("Hostile", []() -> Result<CallbackValue> {
        // The literal is split because a hex escape takes every hex digit after it, and "31" would
        // join \x9B. C2 9B encodes U+009B, a one-character control sequence introducer.
        return fail(
            CoreError::internal("bad \x1b]0;owned\x07\x1b[2Jkey\xC2\x9B"
                                "31m\xFF\r\nsecond\tline"));
    }));
    menu.entries.push_back(
        MenuEntry::action("Trial", []() -> Result<CallbackValue> { return CallbackValue::of_text("good-trial"); }));
    script_.selections = {choose(0), choose(1)};

    const auto result = run_menu(menu, provider_, "FP", script_.console());

    ASSERT_TRUE(result) << result.error().debug();
    // Only the control characters are removed here, so "]0;owned" and "[2J" remain as harmless
    // text. The carriage return goes, the line break and tab stay, and the invalid byte FF becomes
    // U+FFFD.
    EXPECT_EQ(script_.err, reported("bad ]0;owned[2Jkey31m\uFFFD\nsecond\tline"));
    EXPECT_TRUE(script_.out.ends_with("\x1b[32m\u2713\x1b[39m Done!\n\n")) << script_.out;
}

TEST_F(MenuLoop, prompt_errors_end_the_run_with_the_error) {
    // A failed selection ends the run with its own error, unlike a failed entry, which is reported
    // before the menu is shown again.
    script_.selections = {
        Result<SelectOutcome>(fail(CoreError::plain(ErrorKind::Cancelled, "Operation was interrupted by the user")))};
    const auto result = run_menu(management_menu(), provider_, "FP", script_.console());
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Operation was interrupted by the user");
}

}  // namespace
}  // namespace dorv

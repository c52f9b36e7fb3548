// The interactive licence menu: a loop over one selection prompt whose entries
// install a licence (from a typed key, a key an application callback hands
// back, or a licence file) or remove the installed one.
//
// The menu knows nothing of Python: the application's callbacks reach it as
// std::function values, and their results as CallbackValue, so a binding can
// turn its own values and exceptions into these before the menu sees them.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dorv/base/config.hpp"
#include "dorv/base/error.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/providers/provider.hpp"
#include "dorv/ui_menu/select.hpp"

namespace dorv {

// Asks for one line of text; nothing when the user backs out (Escape).
using TextAsker = std::function<Result<std::optional<std::string>>(std::string_view message)>;

// Where an install entry gets what it installs: key or licence-file text,
// nothing (back to the menu, without a message), or a failure to report.
using KeySupplier = std::function<Result<std::optional<std::string>>(const TextAsker& ask)>;

// What an application callback returned, before the menu checks it.
struct CallbackValue {
    enum class Kind { Text, Nothing, Other };
    Kind kind = Kind::Nothing;
    // Text: the returned text. Other: the name of the returned value's type.
    std::string text;

    [[nodiscard]] static CallbackValue of_text(std::string text) { return {Kind::Text, std::move(text)}; }
    [[nodiscard]] static CallbackValue nothing() { return {Kind::Nothing, {}}; }
    [[nodiscard]] static CallbackValue other(std::string type_name) { return {Kind::Other, std::move(type_name)}; }
};

// Gets the trimmed text the user typed; returns the key (or nothing).
using TransformCallback = std::function<Result<CallbackValue>(std::string_view text)>;
// Returns the key (or nothing) without any input.
using ActionCallback = std::function<Result<CallbackValue>()>;
// Told the trimmed text the user typed (e.g. to send a key by e-mail); its
// failure is reported and the key is then not asked for.
using RequestCallback = std::function<Status(std::string_view text)>;

// A callback's result as a key: text (even empty) is the key, nothing is
// nothing, and any other value is the failure "{error_name} must return a
// license key (str) or None, but returned a {type}".
[[nodiscard]] Result<std::optional<std::string>> check_callback_value(std::string_view error_name,
                                                                      const CallbackValue& value);

// How failures of an entry's callback name it: `LicenseMenu.prompt("label")
// transform` and `LicenseMenu.action("label") callback`.
[[nodiscard]] std::string transform_error_name(std::string_view label);
[[nodiscard]] std::string callback_error_name(std::string_view label);

// A typed or dragged-in path as a file name: white space trimmed, then double
// and single quotes removed from both ends, repeatedly. Nothing when empty.
[[nodiscard]] std::optional<std::string> clean_dropped_path(std::string_view typed);

// The whole file as UTF-8 text; failures are "Could not read {path}: {reason}".
[[nodiscard]] Result<std::string> read_license_file(const std::string& path);

// Whether a licence-file text opens only with its licence key beside it: an
// encrypted Keygen licence or machine file.
[[nodiscard]] bool needs_license_key(std::string_view text);

inline constexpr std::string_view default_file_key_message = "License key for this file: ";

enum class MenuEntryKind {
    PromptKey,      // the typed text is the key
    Prompt,         // the typed text goes through a transform callback
    PromptThenKey,  // the typed text goes to a request callback, then the key is typed
    Action,         // a callback returns the key
    InstallFile,    // the typed path names a licence file
    Uninstall,
    UninstallAndReleaseSeat,
};

// One line of the menu. Build entries with the factories.
struct MenuEntry {
    MenuEntryKind kind = MenuEntryKind::Uninstall;
    std::string label;
    KeySupplier key_source;  // install kinds only
    // InstallFile only: the prompt for the licence key of an encrypted file.
    std::string key_message;

    [[nodiscard]] static MenuEntry prompt_key(std::string label, std::string message);
    [[nodiscard]] static MenuEntry prompt(std::string label, std::string message, TransformCallback transform);
    [[nodiscard]] static MenuEntry prompt_then_key(std::string label, std::string message, RequestCallback request,
                                                   std::string key_message);
    [[nodiscard]] static MenuEntry action(std::string label, ActionCallback callback);
    // An encrypted licence or machine file (needs_license_key) is installed with
    // the licence key asked for with `key_message`.
    [[nodiscard]] static MenuEntry install_file(std::string label, std::string message,
                                                std::string key_message = std::string(default_file_key_message));
    [[nodiscard]] static MenuEntry uninstall(std::string label);
    [[nodiscard]] static MenuEntry uninstall_and_release_seat(std::string label);

    [[nodiscard]] bool is_uninstall() const {
        return kind == MenuEntryKind::Uninstall || kind == MenuEntryKind::UninstallAndReleaseSeat;
    }
    [[nodiscard]] bool releases_seat() const { return kind == MenuEntryKind::UninstallAndReleaseSeat; }
};

inline constexpr std::string_view default_exit_label = "Cancel";
inline constexpr std::string_view default_installed_hint = "License installed.";
inline constexpr std::string_view no_license_reason = "no license installed";

struct MenuDescription {
    std::string header;  // the selection prompt's question
    std::string exit_label{default_exit_label};
    std::string installed_hint{default_installed_hint};  // printed under the panel after an install
    bool show_installed = false;                         // the installed licence and this machine above the menu
    std::vector<MenuEntry> entries;
};

// The store is read only when the menu shows the installed licence or can remove it.
[[nodiscard]] bool menu_reads_store(const MenuDescription& menu);

// The menu's options: every label in order, uninstall entries greyed out
// while no licence is installed.
[[nodiscard]] std::vector<SelectOption> menu_options(const MenuDescription& menu, bool license_installed);

// The terminal the menu talks to. standard() is this process's terminal, with
// panels that ask `provider` (which must outlive the console) what only its
// service knows; tests put in their own parts.
struct MenuConsole {
    std::function<Result<SelectOutcome>(std::string_view question, std::span<const SelectOption> options,
                                        std::string_view exit_label)>
        select;
    TextAsker ask_text;
    // Yes, no, or nothing (Escape).
    std::function<Result<std::optional<bool>>(std::string_view question)> confirm;
    std::function<void(std::string_view text)> print;        // standard output
    std::function<void(std::string_view text)> print_error;  // standard error
    // The licence's panel, keys not shown.
    std::function<Result<std::string>(const ResolvedLicense& license)> panel;
    // Asked before each round of the menu: once it says so, the run ends with
    // cancelled(). The same check the provider's requests ask while they wait.
    CancelCheck cancel = nullptr;

    [[nodiscard]] static MenuConsole standard(LicenseProvider& provider, CancelCheck cancel = nullptr);
};

// The licence the menu shows and removes, with the identifier its removal takes.
struct InstalledLicense {
    ResolvedLicense license;
    std::string id;
};

struct InstalledState {
    bool left = false;  // the user left the licence choice, which ends the menu
    std::optional<InstalledLicense> license;
};

// Lists the installed licences; with several, asks "Select a license" (exit
// option "Exit"); the one found or chosen is refreshed.
[[nodiscard]] Result<InstalledState> determine_installed(LicenseProvider& provider, const MenuConsole& console);

// Runs the menu until an install succeeds (its licence) or the user leaves
// (nothing). Failures of entries, installs and removals are reported in red on
// the console's error output and the menu goes on; failures of the prompt and
// of reading the store end the run.
[[nodiscard]] Result<std::optional<ResolvedLicense>> run_menu(const MenuDescription& menu, LicenseProvider& provider,
                                                              std::string_view fingerprint, const MenuConsole& console);

// The same with the provider made from `config`, `cache` and `cancel`, this
// machine's fingerprint and the process's terminal.
[[nodiscard]] Result<std::optional<ResolvedLicense>> run_menu(const MenuDescription& menu, const LicenseConfig& config,
                                                              CacheSettings cache, CancelCheck cancel = nullptr);

}  // namespace dorv

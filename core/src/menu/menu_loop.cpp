// The menu loop: show the installed licence, ask, act on the chosen entry, and
// go round again until an install succeeds or the user leaves.
#include <fmt/format.h>

#include "dorv/base/unicode.hpp"
#include "dorv/machine/fingerprint.hpp"
#include "dorv/menu/menu.hpp"
#include "dorv/sources/sources.hpp"
#include "dorv/term/ansi.hpp"

namespace dorv {
namespace {

constexpr std::string_view select_license_question = "Select a license";
constexpr std::string_view select_license_exit = "Exit";

// An error's text as the terminal may see it: it can quote a licence file or a
// service's answer, so each line is cleaned as panel values are (controls out,
// ill-formed UTF-8 repaired); the line breaks between them stay.
std::string printable_message(std::string_view message) {
    std::string out;
    for (std::size_t start = 0;;) {
        const std::size_t end = message.find('\n', start);
        out += strip_control_characters(message.substr(start, end - start));
        if (end == std::string_view::npos) break;
        out += '\n';
        start = end + 1;
    }
    return out;
}

void report(const MenuConsole& console, const CoreError& error) {
    console.print_error(
        fmt::format("{}{}{}\n", term::ansi::red, printable_message(error.display()), term::ansi::default_foreground));
}

// The identifier a removal takes. A refresh may come back without data (an
// online check that failed), so the listing's identifier stands in for it.
std::string removal_id(const ResolvedLicense& refreshed, const ResolvedLicense& listed) {
    if (auto id = refreshed.id()) return *id;
    return listed.id().value_or("");
}

std::string choice_label(const ResolvedLicense& license) { return license.id().value_or(license.source.value); }

// Asks to confirm the removal and removes on "yes". True when the provider was
// asked to remove the licence, whether that worked or not.
bool confirm_and_remove(const MenuEntry& entry, const InstalledLicense& installed, LicenseProvider& provider,
                        const MenuConsole& console) {
    const std::string question =
        entry.releases_seat() ? fmt::format("Uninstall license {} and release this machine's seat?", installed.id)
                              : fmt::format("Uninstall license {}?", installed.id);
    auto answer = console.confirm(question);
    // A failed or cancelled confirmation counts as "no".
    if (!answer || !*answer || !**answer) return false;
    if (auto removed = provider.uninstall(installed.id, entry.releases_seat()); removed) {
        console.print("License removed.\n");
    } else {
        report(console, removed.error());
    }
    return true;
}

// What one pass through an install entry ended with.
struct InstallPass {
    std::optional<ResolvedLicense> installed;  // set: the run ends with it
};

InstallPass run_install_entry(const MenuDescription& menu, const MenuEntry& entry, LicenseProvider& provider,
                              const MenuConsole& console) {
    auto key = entry.key_source(console.ask_text);
    if (!key) {
        // A callback that asked to end the menu has nothing to show.
        if (!cancel_requested(console.cancel)) report(console, key.error());
        return {};
    }
    if (!*key) return {};
    std::optional<std::string> license_key;
    if (entry.kind == MenuEntryKind::InstallFile && needs_license_key(**key)) {
        auto typed = console.ask_text(entry.key_message);
        if (!typed) {
            if (!cancel_requested(console.cancel)) report(console, typed.error());
            return {};
        }
        // Backing out of the key, or typing none, goes back to the menu.
        if (!*typed || trim_unicode_whitespace(**typed).empty()) return {};
        license_key = std::move(**typed);
    }
    auto installed =
        install_text(provider, **key, license_key ? std::optional<std::string_view>(*license_key) : std::nullopt);
    if (!installed) {
        report(console, installed.error());
        return {};
    }
    auto panel = console.panel(*installed);
    if (!panel) {
        // The licence is installed all the same; the menu goes on.
        report(console, panel.error());
        return {};
    }
    console.print(*panel + "\n");
    console.print(fmt::format("{}\u2713{} {}\n\n", term::ansi::green, term::ansi::default_foreground,
                              printable_label(menu.installed_hint)));
    return {std::move(*installed)};
}

// The licence above the menu, or the note that there is none. Fails when the panel cannot be drawn.
Status show_installed(const InstalledState& state, LicenseProvider& provider, std::string_view fingerprint,
                      const MenuConsole& console) {
    if (!state.license) {
        console.print(fmt::format("No license installed for {}{}{}.\n\n", term::ansi::cyan,
                                  printable_label(provider.product_label()), term::ansi::default_foreground));
        return {};
    }
    DORV_TRY(panel, console.panel(state.license->license));
    console.print(panel + "\n");
    console.print(fmt::format("This machine: {}\n\n", fingerprint));
    return {};
}

}  // namespace

Result<InstalledState> determine_installed(LicenseProvider& provider, const MenuConsole& console) {
    DORV_TRY(listed, provider.installed());
    if (listed.empty()) return InstalledState{};
    std::size_t chosen = 0;
    if (listed.size() > 1) {
        std::vector<SelectOption> options;
        options.reserve(listed.size());
        for (const auto& license : listed) options.push_back({choice_label(license), std::nullopt});
        console.print("\n");
        DORV_TRY(outcome, console.select(select_license_question, options, select_license_exit));
        if (outcome.is_exit()) return InstalledState{true, std::nullopt};
        chosen = outcome.index();
    }
    const ResolvedLicense& license = listed[chosen];
    ResolvedLicense refreshed = provider.refresh(license);
    std::string id = removal_id(refreshed, license);
    return InstalledState{false, InstalledLicense{std::move(refreshed), std::move(id)}};
}

Result<std::optional<ResolvedLicense>> run_menu(const MenuDescription& menu, LicenseProvider& provider,
                                                std::string_view fingerprint, const MenuConsole& console) {
    using Outcome = std::optional<ResolvedLicense>;
    InstalledState state;
    if (menu_reads_store(menu)) {
        DORV_TRY(determined, determine_installed(provider, console));
        if (determined.left) return Outcome{};
        state = std::move(determined);
    }
    for (;;) {
        // A wait cut short in the last round (its failure already shown) ends the menu.
        if (cancel_requested(console.cancel)) return fail(cancelled());
        if (menu.show_installed) {
            DORV_CHECK(show_installed(state, provider, fingerprint, console));
        }
        const auto options = menu_options(menu, state.license.has_value());
        console.print("\n");
        DORV_TRY(outcome, console.select(menu.header, options, menu.exit_label));
        if (outcome.is_exit()) return Outcome{};

        const MenuEntry& entry = menu.entries.at(outcome.index());
        bool removal_attempted = false;
        if (entry.is_uninstall()) {
            if (state.license) removal_attempted = confirm_and_remove(entry, *state.license, provider, console);
        } else {
            auto pass = run_install_entry(menu, entry, provider, console);
            if (pass.installed) return Outcome{std::move(pass.installed)};
        }

        if (menu.show_installed) console.print("\n");
        if (removal_attempted) {
            DORV_TRY(determined, determine_installed(provider, console));
            if (determined.left) return Outcome{};
            state = std::move(determined);
        }
    }
}

Result<std::optional<ResolvedLicense>> run_menu(const MenuDescription& menu, const LicenseConfig& config,
                                                CacheSettings cache, CancelCheck cancel) {
    DORV_TRY(provider, make_provider(config, cache, cancel));
    DORV_TRY(fingerprint, machine_fingerprint(config.machine_id()));
    return run_menu(menu, *provider, fingerprint, MenuConsole::standard(*provider, cancel));
}

}  // namespace dorv

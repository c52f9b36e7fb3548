// The menu's entries and where each install entry gets its key from.
#include <fmt/format.h>

#include "dorv/base/text.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/menu/menu.hpp"
#include "dorv/providers/keygen/containers.hpp"

namespace dorv {
namespace {

using KeyResult = Result<std::optional<std::string>>;

// The user's answer trimmed; nothing when they backed out or typed only blanks.
std::optional<std::string> trimmed_answer(const std::optional<std::string>& answer) {
    if (!answer) return std::nullopt;
    const std::string_view trimmed = trim_unicode_whitespace(*answer);
    if (trimmed.empty()) return std::nullopt;
    return std::string(trimmed);
}

// Asks and trims: a failure, nothing, or the non-empty text.
KeyResult ask_trimmed(const TextAsker& ask, std::string_view message) {
    DORV_TRY(answer, ask(message));
    return trimmed_answer(answer);
}

MenuEntry install_entry(MenuEntryKind kind, std::string label, KeySupplier source) {
    MenuEntry entry;
    entry.kind = kind;
    entry.label = std::move(label);
    entry.key_source = std::move(source);
    return entry;
}

}  // namespace

KeyResult check_callback_value(std::string_view error_name, const CallbackValue& value) {
    switch (value.kind) {
        case CallbackValue::Kind::Text:
            return std::optional<std::string>(value.text);
        case CallbackValue::Kind::Nothing:
            return std::optional<std::string>();
        case CallbackValue::Kind::Other:
            break;
    }
    return fail(CoreError::internal(
        fmt::format("{} must return a license key (str) or None, but returned a {}", error_name, value.text)));
}

std::string transform_error_name(std::string_view label) {
    return fmt::format("LicenseMenu.prompt({}) transform", quoted(label));
}

std::string callback_error_name(std::string_view label) {
    return fmt::format("LicenseMenu.action({}) callback", quoted(label));
}

std::optional<std::string> clean_dropped_path(std::string_view typed) {
    std::string_view path = trim_unicode_whitespace(typed);
    const auto is_quote = [](char c) { return c == '"' || c == '\''; };
    while (!path.empty() && is_quote(path.front())) path.remove_prefix(1);
    while (!path.empty() && is_quote(path.back())) path.remove_suffix(1);
    if (path.empty()) return std::nullopt;
    return std::string(path);
}

MenuEntry MenuEntry::prompt_key(std::string label, std::string message) {
    return install_entry(MenuEntryKind::PromptKey, std::move(label),
                         [message = std::move(message)](const TextAsker& ask) { return ask_trimmed(ask, message); });
}

MenuEntry MenuEntry::prompt(std::string label, std::string message, TransformCallback transform) {
    std::string error_name = transform_error_name(label);
    return install_entry(MenuEntryKind::Prompt, std::move(label),
                         [message = std::move(message), transform = std::move(transform),
                          error_name = std::move(error_name)](const TextAsker& ask) -> KeyResult {
                             auto text = ask_trimmed(ask, message);
                             if (!text || !*text) return text;
                             DORV_TRY(value, transform(**text));
                             return check_callback_value(error_name, value);
                         });
}

MenuEntry MenuEntry::prompt_then_key(std::string label, std::string message, RequestCallback request,
                                     std::string key_message) {
    return install_entry(MenuEntryKind::PromptThenKey, std::move(label),
                         [message = std::move(message), request = std::move(request),
                          key_message = std::move(key_message)](const TextAsker& ask) -> KeyResult {
                             auto text = ask_trimmed(ask, message);
                             if (!text || !*text) return text;
                             DORV_CHECK(request(**text));
                             return ask_trimmed(ask, key_message);
                         });
}

MenuEntry MenuEntry::action(std::string label, ActionCallback callback) {
    std::string error_name = callback_error_name(label);
    return install_entry(
        MenuEntryKind::Action, std::move(label),
        [callback = std::move(callback), error_name = std::move(error_name)](const TextAsker&) -> KeyResult {
            DORV_TRY(value, callback());
            return check_callback_value(error_name, value);
        });
}

MenuEntry MenuEntry::install_file(std::string label, std::string message, std::string key_message) {
    MenuEntry entry = install_entry(MenuEntryKind::InstallFile, std::move(label),
                                    [message = std::move(message)](const TextAsker& ask) -> KeyResult {
                                        DORV_TRY(answer, ask(message));
                                        if (!answer) return std::optional<std::string>();
                                        auto path = clean_dropped_path(*answer);
                                        if (!path) return std::optional<std::string>();
                                        DORV_TRY(text, read_license_file(*path));
                                        return std::optional<std::string>(std::move(text));
                                    });
    entry.key_message = std::move(key_message);
    return entry;
}

bool needs_license_key(std::string_view text) {
    text = trim_unicode_whitespace(text);
    return keygen::is_encrypted_certificate(text, "LICENSE FILE") ||
           keygen::is_encrypted_certificate(text, "MACHINE FILE");
}

MenuEntry MenuEntry::uninstall(std::string label) {
    MenuEntry entry;
    entry.kind = MenuEntryKind::Uninstall;
    entry.label = std::move(label);
    return entry;
}

MenuEntry MenuEntry::uninstall_and_release_seat(std::string label) {
    MenuEntry entry;
    entry.kind = MenuEntryKind::UninstallAndReleaseSeat;
    entry.label = std::move(label);
    return entry;
}

bool menu_reads_store(const MenuDescription& menu) {
    if (menu.show_installed) return true;
    for (const auto& entry : menu.entries) {
        if (entry.is_uninstall()) return true;
    }
    return false;
}

std::vector<SelectOption> menu_options(const MenuDescription& menu, bool license_installed) {
    std::vector<SelectOption> options;
    options.reserve(menu.entries.size());
    for (const auto& entry : menu.entries) {
        SelectOption option{entry.label, std::nullopt};
        if (entry.is_uninstall() && !license_installed) option.reason = std::string(no_license_reason);
        options.push_back(std::move(option));
    }
    return options;
}

}  // namespace dorv

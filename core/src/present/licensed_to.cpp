/*
 * Builds the text naming a licence's holder from the cleaned name, the masked e-mail address in
 * brackets after it, or whichever of the two is present.
 */
#include "dorv/base/unicode.hpp"
#include "dorv/present/present.hpp"
#include "providers/panel_building.hpp"

namespace dorv {
namespace {

constexpr std::string_view ellipsis = "\u2026";

// "alice@example.com" -> "a…@example.com"; without a domain just "a…".
std::string masked_email(std::string_view email) {
    // Without an "@", find gives npos and substr takes the whole text as the local part; "bob@"
    // has no domain either, so both "bob" and "bob@" give "b…".
    const std::size_t at = email.find('@');
    const std::string_view local = email.substr(0, at);
    const bool has_domain = at != std::string_view::npos && at + 1 < email.size();

    std::string out;
    if (!local.empty()) {
        // Keeps a whole multi-byte first character; a reported length of 0 falls back to one byte.
        std::size_t length = utf8_sequence_length(local, 0);
        out += local.substr(0, length == 0 ? 1 : length);
    }
    out += ellipsis;
    if (has_domain) {
        out += '@';
        out += email.substr(at + 1);
    }
    return out;
}

}  // namespace

std::optional<std::string> licensed_to(const std::optional<std::string>& name,
                                       const std::optional<std::string>& email) {
    std::optional<std::string> masked;
    if (email) masked = masked_email(panel::clean(*email));
    if (!name) return masked;
    std::string shown = panel::clean(*name);
    if (masked) shown += " (" + *masked + ")";
    return shown;
}

std::optional<std::string> licensed_to(const ResolvedLicense& license) {
    return licensed_to(license.licensee_name(), license.licensee_email());
}

}  // namespace dorv

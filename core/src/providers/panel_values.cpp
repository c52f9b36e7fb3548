#include <fmt/format.h>

#include <algorithm>

#include "dorv/base/unicode.hpp"
#include "providers/panel_building.hpp"

namespace dorv::panel {

std::string clean(std::string_view text) { return strip_control_characters(text); }

std::string vendor_text(std::string_view name, std::optional<std::string_view> contact_email) {
    if (!contact_email) return clean(name);
    return fmt::format("{} ({})", clean(name), clean(*contact_email));
}

std::string tier_text(std::string_view tier) {
    std::string out;
    std::size_t start = 0;
    while (start <= tier.size()) {
        std::size_t end = tier.find_first_of("_- ", start);
        if (end == std::string_view::npos) end = tier.size();
        if (end > start) {
            if (!out.empty()) out += ' ';
            out += capitalize_first(tier.substr(start, end - start));
        }
        start = end + 1;
    }
    return out;
}

std::string expiry_text(const std::optional<Instant>& expiry, Instant now) {
    return expiry ? format_expiry(*expiry, now) : std::string("-");
}

std::optional<std::string> entitlements_text(const std::optional<std::set<std::string>>& codes) {
    if (!codes) return std::nullopt;
    std::vector<Entitlement> entitlements;
    entitlements.reserve(codes->size());
    for (const auto& code : *codes) entitlements.push_back({code, std::nullopt});
    return entitlements_text(std::move(entitlements));
}

std::optional<std::string> entitlements_text(std::vector<Entitlement> entitlements) {
    if (entitlements.empty()) return std::nullopt;
    std::ranges::sort(entitlements, {}, &Entitlement::code);
    std::string out;
    for (const auto& entitlement : entitlements) {
        if (!out.empty()) out += ", ";
        out += clean(entitlement.code);
        if (entitlement.until) out += fmt::format(" (until {})", format_date(*entitlement.until));
    }
    return out;
}

const Result<std::string>& ThisMachine::fingerprint() {
    if (!fingerprint_) {
        if (source_) {
            fingerprint_.emplace(source_());
        } else {
            fingerprint_.emplace(fail(CoreError::internal("Unable to get machine ID")));
        }
    }
    return *fingerprint_;
}

bool ThisMachine::is(std::string_view fingerprint) {
    const auto& own = this->fingerprint();
    return own.has_value() && *own == fingerprint;
}

std::string ThisMachine::mark(std::string_view fingerprint, std::string text) {
    if (is(fingerprint)) return coloured(panel_colour::blue, text);
    return text;
}

}  // namespace dorv::panel

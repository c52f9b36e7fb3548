// Building blocks for the panel rows of each provider's licence data
// (license_panel_rows in dorv/providers/license_rows.hpp), and the text
// cleaning every shown text goes through.
#pragma once

#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "dorv/base/error.hpp"
#include "dorv/providers/panel_rows.hpp"

namespace dorv::panel {

// Text from licence data or a service, with the control characters removed
// that could move the cursor, recolour or retitle the terminal (C0 but tab,
// DEL, C1), after ill-formed UTF-8 has been replaced by U+FFFD.
[[nodiscard]] std::string clean(std::string_view text);

// A vendor's registry row as shown: "Name (contact@example.com)" or "Name".
[[nodiscard]] std::string vendor_text(std::string_view name, std::optional<std::string_view> contact_email);

// A tier such as "pro_plus-annual" as "Pro Plus Annual": words cut at "_", "-"
// and blanks (empty words dropped), each with its first character upper-cased
// by the full Unicode mapping.
[[nodiscard]] std::string tier_text(std::string_view tier);

// format_expiry, or "-" for a licence that does not expire.
[[nodiscard]] std::string expiry_text(const std::optional<Instant>& expiry, Instant now);

// The "Entitlements" row's value: the codes in ascending order, each cleaned,
// joined by ", "; none when the licence cannot tell or grants none (a row of
// nothing would only lengthen every panel). An entitlement with an end reads
// "f1 (until 2026-01-31)".
struct Entitlement {
    std::string code;
    std::optional<Instant> until;
};
[[nodiscard]] std::optional<std::string> entitlements_text(const std::optional<std::set<std::string>>& codes);
[[nodiscard]] std::optional<std::string> entitlements_text(std::vector<Entitlement> entitlements);

// This machine's fingerprint, looked up once and only when a row needs it.
class ThisMachine {
public:
    explicit ThisMachine(const MachineIdSource& source) : source_(source) {}

    [[nodiscard]] const Result<std::string>& fingerprint();
    // False too when the fingerprint cannot be computed.
    [[nodiscard]] bool is(std::string_view fingerprint);
    // `text` in blue when `fingerprint` names this machine.
    [[nodiscard]] std::string mark(std::string_view fingerprint, std::string text);

private:
    const MachineIdSource& source_;
    std::optional<Result<std::string>> fingerprint_;
};

// Rows in the order they are added; absent values add nothing.
class RowList {
public:
    void add(std::string_view label, std::string value) { rows_.push_back({std::string(label), std::move(value)}); }
    void add(std::string_view label, const std::optional<std::string>& value) {
        if (value) add(label, *value);
    }
    // A line of a machine list (no label).
    void add_line(std::string value) { add("", std::move(value)); }
    [[nodiscard]] std::vector<PanelRow> take() && { return std::move(rows_); }

private:
    std::vector<PanelRow> rows_;
};

}  // namespace dorv::panel

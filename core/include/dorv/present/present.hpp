// How a licence is shown to people: the panel of its details, the one-line
// "licensed to" text and relative times ("in 3 days", "2 hours ago").
//
// A panel is a list of rows (label, value) laid out either inside a box as wide
// as the terminal, wrapping long values, or one row per line without a frame.
// Values may carry ANSI colour sequences; without colour they are removed.
// Text taken from licence data is stripped of control characters before it
// becomes part of a row, so a licence cannot drive the terminal it is shown on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dorv/base/cancel.hpp"
#include "dorv/base/clock.hpp"
#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/providers/keygen/seat_facts.hpp"
#include "dorv/providers/license.hpp"

namespace dorv {

// ANSI foreground colours used in panel values.
namespace panel_colour {
inline constexpr std::string_view cyan = "\x1b[36m";
inline constexpr std::string_view blue = "\x1b[34m";
inline constexpr std::string_view red = "\x1b[31m";
inline constexpr std::string_view yellow = "\x1b[33m";
inline constexpr std::string_view reset = "\x1b[39m";  // default foreground
}  // namespace panel_colour

// `text` between a colour and the default-foreground sequence.
[[nodiscard]] std::string coloured(std::string_view colour, std::string_view text);

// How one panel is drawn.
struct PanelStyle {
    bool boxed = false;     // inside a frame `width` columns wide
    std::size_t width = 0;  // meaningful only when boxed
    bool colour = false;    // keep the values' colour sequences

    // Boxed when the controlling terminal (not standard output) reports more
    // than 19 columns; coloured when NO_COLOR is unset or empty and standard
    // output is a terminal.
    [[nodiscard]] static PanelStyle detect();
};

struct PanelRow {
    std::string label;  // at most 14 characters; empty on machine lines
    std::string value;  // may hold colour sequences
};

// Lays the rows out. Boxed: a frame of `width` columns, labels padded to 14,
// values cut into chunks of width − 17 characters (escape sequences copied
// along without being counted), each chunk on its own line; an empty value
// takes no line. Unboxed: the padded label, the whole value and a line feed.
[[nodiscard]] std::string layout_panel(std::span<const PanelRow> rows, const PanelStyle& style);

// "Source: environment variable NAME\n" or "Source: installed license at PATH\n".
[[nodiscard]] std::string source_line(const LicenseSource& source);

// A signed distance from now in whole seconds (positive: future) in words:
// "now", "in 5 minutes", "3 weeks ago". Amounts are truncated and always at
// least 2, so the units are plural.
[[nodiscard]] std::string relative_time(std::int64_t seconds);

// The UTC date "%Y-%m-%d".
[[nodiscard]] std::string format_date(Instant instant);

// "2025-01-31 (in 3 weeks)": red once `expiry` has passed, yellow within the
// 720 hours before it, uncoloured otherwise.
[[nodiscard]] std::string format_expiry(Instant expiry, Instant now);

// The licensee as one line: "Name (a…@example.com)", the name alone, or the
// masked e-mail alone; nothing when neither is known.
[[nodiscard]] std::optional<std::string> licensed_to(const std::optional<std::string>& name,
                                                     const std::optional<std::string>& email);
[[nodiscard]] std::optional<std::string> licensed_to(const ResolvedLicense& license);

// Where this machine's fingerprint comes from (get_machine_id by default).
using MachineIdSource = std::function<Result<std::string>()>;

// Everything a rendering depends on besides the licence; tests set each part.
struct PanelOptions {
    bool show_key = false;
    PanelStyle style;
    Instant now{};
    MachineIdSource machine_id;
    // What the service says about a Keygen licence record's seats; where a fact
    // is missing the panel shows the licence's maximum alone.
    keygen::SeatFacts keygen_seats;
    // The trusted-time mark the verdict line compares the clock with.
    std::optional<Instant> trusted_time;

    // The style of this process's terminal, the clock's time, this machine and
    // the stored trusted-time mark.
    [[nodiscard]] static PanelOptions for_terminal(bool show_key, const Clock& clock = now_utc);
};

// The rows of a licence's panel, chosen by its provider. Fails with
// AccountNotFound when the registry does not know the licence's vendor.
[[nodiscard]] Result<std::vector<PanelRow>> license_rows(const LicenseData& data, const PanelOptions& options);

// The panel (when the licence has data) followed by the source line.
[[nodiscard]] Result<std::string> render_panel(const ResolvedLicense& license, const PanelOptions& options);
// For this process's terminal; a Keygen licence record's seats are first asked
// of the live service, whose requests ask `cancel` while they wait.
[[nodiscard]] Result<std::string> render_panel(const ResolvedLicense& license, bool show_key,
                                               CancelCheck cancel = nullptr);

}  // namespace dorv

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
#include "dorv/providers/license.hpp"
#include "dorv/providers/panel_rows.hpp"

namespace dorv {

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

// Lays the rows out. Boxed: a frame of `width` columns, labels padded to 14,
// values cut into chunks of width − 17 characters (escape sequences copied
// along without being counted), each chunk on its own line; an empty value
// takes no line. Unboxed: the padded label, the whole value and a line feed.
[[nodiscard]] std::string layout_panel(std::span<const PanelRow> rows, const PanelStyle& style);

// "Source: environment variable NAME\n" or "Source: installed license at PATH\n".
[[nodiscard]] std::string source_line(const LicenseSource& source);

// The licensee as one line: "Name (a…@example.com)", the name alone, or the
// masked e-mail alone; nothing when neither is known.
[[nodiscard]] std::optional<std::string> licensed_to(const std::optional<std::string>& name,
                                                     const std::optional<std::string>& email);
[[nodiscard]] std::optional<std::string> licensed_to(const ResolvedLicense& license);

// Everything a rendering depends on besides the licence; tests set each part.
struct PanelOptions {
    bool show_key = false;
    PanelStyle style;
    Instant now{};
    MachineIdSource machine_id;
    // What the licence's provider asked its service before the panel is drawn
    // (fetch_live_facts); without it the panel shows what the licence says alone.
    std::shared_ptr<const LiveFacts> live_facts;
    // The trusted-time mark the verdict line compares the clock with.
    std::optional<Instant> trusted_time;

    // The style of this process's terminal, the clock's time, this machine and
    // the stored trusted-time mark.
    [[nodiscard]] static PanelOptions for_terminal(bool show_key, const Clock& clock = now_utc);
};

// The rows of a licence's panel, as its provider's presentation helpers build
// them (license_panel_rows in dorv/providers/license_rows.hpp). Fails with
// AccountNotFound when the registry does not know the licence's vendor.
[[nodiscard]] Result<std::vector<PanelRow>> license_rows(const LicenseData& data, const PanelOptions& options);

// The panel (when the licence has data) followed by the source line.
[[nodiscard]] Result<std::string> render_panel(const ResolvedLicense& license, const PanelOptions& options);
// For this process's terminal, with what fetch_live_facts returned for the
// licence, if anything. Asks no service.
[[nodiscard]] Result<std::string> render_panel(const ResolvedLicense& license, bool show_key,
                                               std::shared_ptr<const LiveFacts> live_facts = nullptr);

}  // namespace dorv

// What a licence contributes to its panel (dorv/present/present.hpp): rows of
// label and value that each provider builds for its records
// (dorv/providers/license_rows.hpp), and the words and colours they are made of.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/base/time.hpp"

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

struct PanelRow {
    std::string label;  // at most 14 characters; empty on machine lines
    std::string value;  // may hold colour sequences
};

// A signed distance from now in whole seconds (positive: future) in words:
// "now", "in 5 minutes", "3 weeks ago". Amounts are truncated and always at
// least 2, so the units are plural.
[[nodiscard]] std::string relative_time(std::int64_t seconds);

// The UTC date "%Y-%m-%d".
[[nodiscard]] std::string format_date(Instant instant);

// "2025-01-31 (in 3 weeks)": red once `expiry` has passed, yellow within the
// 720 hours before it, uncoloured otherwise.
[[nodiscard]] std::string format_expiry(Instant expiry, Instant now);

// Where this machine's fingerprint comes from (get_machine_id by default).
using MachineIdSource = std::function<Result<std::string>()>;

// What a provider asked its service for a licence's panel, before the panel is
// drawn (LicenseProvider::fetch_live_facts); each provider reads its own kind.
class LiveFacts {
public:
    virtual ~LiveFacts() = default;
};

// Everything a licence's rows depend on besides the licence.
struct RowContext {
    bool show_key = false;
    Instant now{};
    MachineIdSource machine_id;
    // What fetch_live_facts returned for this licence, if it was asked.
    const LiveFacts* live_facts = nullptr;
};

}  // namespace dorv

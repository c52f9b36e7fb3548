#include <chrono>

#include <fmt/format.h>

#include "dorv/providers/panel_rows.hpp"

namespace dorv {
namespace {

// Each unit starts at two of itself, so amounts never fall below 2.
struct Unit {
    std::uint64_t below;   // the unit applies to distances under this many seconds
    std::uint64_t length;  // seconds in one unit
    std::string_view name;
};

constexpr Unit units[] = {
    {120, 1, "seconds"},           {7'200, 60, "minutes"},
    {172'800, 3'600, "hours"},     {1'209'600, 86'400, "days"},
    {5'259'600, 604'800, "weeks"}, {63'115'200, 2'629'800, "months"},  // a month is a twelfth of 365.25 days
};
constexpr std::uint64_t year_length = 31'557'600;

}  // namespace

std::string coloured(std::string_view colour, std::string_view text) {
    std::string out;
    out.reserve(colour.size() + text.size() + panel_colour::reset.size());
    out += colour;
    out += text;
    out += panel_colour::reset;
    return out;
}

std::string relative_time(std::int64_t seconds) {
    // The magnitude as unsigned, so the most negative value cannot overflow.
    const std::uint64_t magnitude =
        seconds < 0 ? std::uint64_t{0} - static_cast<std::uint64_t>(seconds) : static_cast<std::uint64_t>(seconds);
    if (magnitude < 2) return "now";
    std::uint64_t amount = magnitude / year_length;
    std::string_view unit = "years";
    for (const auto& candidate : units) {
        if (magnitude < candidate.below) {
            amount = magnitude / candidate.length;
            unit = candidate.name;
            break;
        }
    }
    return seconds > 0 ? fmt::format("in {} {}", amount, unit) : fmt::format("{} {} ago", amount, unit);
}

std::string format_date(Instant instant) {
    const std::chrono::year_month_day date{std::chrono::floor<std::chrono::days>(instant)};
    return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(date.year()), static_cast<unsigned>(date.month()),
                       static_cast<unsigned>(date.day()));
}

std::string format_expiry(Instant expiry, Instant now) {
    // Truncated toward zero; at most the 3.2e11 seconds between years 0001 and 9999.
    const auto seconds =
        static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(expiry - now).count());
    std::string text = fmt::format("{} ({})", format_date(expiry), relative_time(seconds));
    if (expiry < now) return coloured(panel_colour::red, text);
    if (expiry < now + std::chrono::hours(720)) return coloured(panel_colour::yellow, text);
    return text;
}

}  // namespace dorv

// Instants in UTC with nanosecond precision, and their RFC 3339 text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/wide_int.hpp"

namespace dorv {

// Nanoseconds since 1970 in 128 bits. Years 0001 to 9999 (what Python's
// datetime shows, and where "never expires" is usually written) lie up to
// 2.5e20 ns from 1970, beyond 64 bits; in 128 bits no sum or difference of
// such instants, nor any span added to one, comes near overflowing.
using InstantDuration = std::chrono::duration<WideInt, std::nano>;
using Instant = std::chrono::sys_time<InstantDuration>;

// The range every reader accepts: 0001-01-01T00:00:00Z to the last nanosecond
// of 9999-12-31.
inline constexpr Instant earliest_instant{std::chrono::sys_days{std::chrono::year{1} / 1 / 1}};
inline constexpr Instant latest_instant =
    Instant{std::chrono::sys_days{std::chrono::year{10000} / 1 / 1}} - InstantDuration{1};

// The system clock. Only the default Clock (dorv/base/clock.hpp) reads it.
[[nodiscard]] Instant now_utc();

// "2024-06-01T12:00:00Z", "...T12:00:00.5Z", "...+02:00"; lower-case 't'/'z' and
// a blank between date and time are accepted as RFC 3339 allows. None when the
// instant, in UTC, lies outside earliest_instant..latest_instant.
[[nodiscard]] std::optional<Instant> parse_rfc3339(std::string_view text);

// UTC, "T", seconds always written, fraction only when not zero and without
// trailing zeros, "Z".
[[nodiscard]] std::string format_rfc3339(Instant instant);

// Unix seconds to an instant; none when outside earliest_instant..latest_instant.
[[nodiscard]] std::optional<Instant> from_unix_seconds(std::int64_t seconds);
// Whole seconds, rounded down; for instants in that range.
[[nodiscard]] std::int64_t to_unix_seconds(Instant instant);

}  // namespace dorv

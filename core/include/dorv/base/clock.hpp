// Where the core reads the current time.
//
// Nothing below the binding asks the system for the time on its own: the
// request pipeline, the providers, the verdict and the panels are each handed a
// Clock (the system's, now_utc, unless a caller says otherwise), so tests move
// time by handing them another one instead of waiting or changing the machine's
// clock.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "dorv/base/time.hpp"

namespace dorv {

using Clock = std::function<Instant()>;

// How far a signed time may lie from this computer's clock and still count as
// now: the licence services' clocks and this one are never quite in step.
inline constexpr std::chrono::minutes answer_tolerance{15};

// The clock's reading in whole Unix seconds, rounded down.
[[nodiscard]] inline std::int64_t unix_seconds_now(const Clock& clock) { return to_unix_seconds(clock()); }

}  // namespace dorv

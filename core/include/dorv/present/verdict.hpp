// The verdict on a licence (dorv/sources/verdict.hpp) in words, one line:
//   "expired 3 weeks ago (2025-01-31)"
//   "licence file expired 2 days ago (2025-05-30): check it out again"
//   "issued for other machines, not for this one"
#pragma once

#include <optional>
#include <string>

#include "dorv/base/clock.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/sources/verdict.hpp"

namespace dorv {

// The reason as one line, safe for a terminal: several service errors are
// joined with "; " and control characters are removed as from panel text.
// `now` words how long ago an instant was.
[[nodiscard]] std::string license_problem_text(const LicenseProblem& problem, Instant now);

// find_license_problem, worded.
[[nodiscard]] std::optional<std::string> license_problem(const ResolvedLicense& license, Instant now,
                                                         const MachineIdSource& machine_id,
                                                         std::optional<Instant> trusted_time = std::nullopt);
[[nodiscard]] std::optional<std::string> license_problem(const ResolvedLicense& license, const Clock& clock = now_utc);

// The judge of a seat (LicenseJudge, dorv/providers/seat.hpp): license_problem
// at the seat's time, for the licence's machine and the stored trusted-time mark.
[[nodiscard]] std::optional<std::string> renewed_license_problem(const ResolvedLicense& license, Instant now);

}  // namespace dorv

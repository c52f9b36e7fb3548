// Whether a resolved licence can be used here and now, and if not, why.
//
// The first rule that applies gives the one-line reason:
//   0. the system clock is behind the trusted-time mark (dorv/store/trusted_time.hpp)
//      by more than the answer tolerance: every licence, whatever it says
//   1. no licence data: why nothing was read, refused or answered
//   2. the licence service answered and did not call it valid: its answer
//   3. switched off at the vendor (blocked, not enabled, not active, suspended, banned)
//   4. expired: "expired 3 weeks ago (2025-01-31)"
//   5. a copy checked out for offline use past its window: "licence file expired
//      2 days ago (2025-05-30): check it out again"
//   6. issued for other machines than this one
//   7. the system clock is more than a day before the licence's creation
// Rule 6 is the service's business when it answered for the licence; the others
// hold whatever the service said, since a cached answer may be older than them.
// Between rules 1 and 2: data naming another account or product than the
// configuration ("issued for another product X, not for Y") is no licence of
// this application's, whatever the rest says.
#pragma once

#include <optional>
#include <string>

#include "dorv/base/clock.hpp"
#include "dorv/present/present.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/sources/sources.hpp"

namespace dorv {

// None when the licence can be used now; `trusted_time` is the trusted-time
// mark, if any. The text is cleaned of control characters like panel text.
[[nodiscard]] std::optional<std::string> license_problem(const ResolvedLicense& license, Instant now,
                                                         const MachineIdSource& machine_id,
                                                         std::optional<Instant> trusted_time = std::nullopt);
// The same for this machine, the clock's time and the stored mark.
[[nodiscard]] std::optional<std::string> license_problem(const ResolvedLicense& license, const Clock& clock = now_utc);

// Advances the candidates until one has data and no problem (by the candidates'
// clock), and returns it; none when they run out. Candidates passed over were
// resolved as usual.
[[nodiscard]] std::optional<ResolvedLicense> first_valid(Candidates& candidates);

}  // namespace dorv

// Whether a resolved licence can be used here and now, and if not, why.
//
// The first rule that applies gives the one-line reason:
//   1. no licence data: why nothing was read, refused or answered
//   2. the licence service answered and did not call it valid: its answer
//   3. switched off at the vendor (blocked, not enabled, not active)
//   4. expired: "expired 3 weeks ago (2025-01-31)"
//   5. issued for other machines than this one
//   6. the system clock is more than a day before the licence's creation
// Rules 4 and 5 are the service's business when it answered for the licence;
// data read offline (a stored file, a service out of reach) is judged by 3 to 6.
// Between rules 1 and 2: data naming another account or product than the
// configuration ("issued for another product X, not for Y") is no licence of
// this application's, whatever the rest says.
#pragma once

#include <optional>
#include <string>

#include "dorv/base/time.hpp"
#include "dorv/present/present.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/sources/sources.hpp"

namespace dorv {

// None when the licence can be used now. The text is cleaned of control
// characters like panel text.
[[nodiscard]] std::optional<std::string> license_problem(const ResolvedLicense& license, Instant now,
                                                         const MachineIdSource& machine_id);
// The same for this machine and the current time.
[[nodiscard]] std::optional<std::string> license_problem(const ResolvedLicense& license);

// Advances the candidates until one has data and no problem, and returns it;
// none when they run out. Candidates passed over were resolved as usual.
[[nodiscard]] std::optional<ResolvedLicense> first_valid(Candidates& candidates);

}  // namespace dorv

// Whether a resolved licence can be used here and now, and if not, why: the
// decision, as a reason and the facts that go with it. dorv/present/verdict.hpp
// words it as one line.
//
// The first rule that applies gives the reason:
//   0. the system clock is behind the trusted-time mark (dorv/store/trusted_time.hpp)
//      by more than the answer tolerance: every licence, whatever it says; or
//      behind the time the licence's own signature vouches for (signed_time) by
//      as much: that licence alone, since such a time never moves the mark
//   1. no licence data: why nothing was read, refused or answered
//   2. the licence service answered and did not call it valid: its answer
//   3. switched off at the vendor (blocked, not enabled, not active, suspended, banned)
//   4. expired, by its date or by the service's word
//   5. a copy checked out for offline use past its window
//   6. a copy of a floating licence past the seat it held
//   7. issued for other machines than this one
//   8. a copy that must name its machine and names none, unless it is a fresh
//      answer of the service
//   9. the system clock is more than a day before the licence's creation
//  10. the application requires entitlements (required_entitlements) that the
//      licence does not grant, or it cannot tell which it grants; judged at the
//      later of the clock and the trusted-time mark, so a clock turned back does
//      not bring back a feature that has expired
// Rule 7 is the service's business when it answered for the licence; the others
// hold whatever the service said, since a cached answer may be older than them.
// Between rules 1 and 2: data naming another account or product than the
// configuration is no licence of this application's, whatever the rest says.
#pragma once

#include <optional>
#include <string>

#include "dorv/base/clock.hpp"
#include "dorv/base/time.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/sources/sources.hpp"

namespace dorv {

enum class LicenseProblemKind {
    ClockBehindMark,            // `when`: the trusted-time mark
    ClockBehindSigned,          // `when`: the time the licence's signature vouches for
    NoData,                     // `detail`: why nothing was read, if anybody said
    OutOfScope,                 // `detail`: the scope rule's "issued for another ..." reason
    NotConfirmed,               // `detail`: the service's error, if it gave one
    ServiceRefused,             // `detail`: the service's answer
    Disabled,                   // `detail`: the vendor's reason
    Expired,                    // `when`: the expiry
    ExpiredByService,           // the data is marked expired though its date has not come
    CheckoutExpired,            // `when`: the end of the offline window
    SeatEnded,                  // `when`: the end of the floating seat the copy held
    NoMachineId,                // `detail`: why this machine's fingerprint could not be read
    OtherMachines,              // bound to machines that are not this one
    NoMachineNamed,             // names no machine, and only the service could vouch for this one
    ClockTurnedBack,            // `when`: the licence's creation
    EntitlementsMissing,        // `detail`: the required codes it lacks, ", " between them, in the order required
    EntitlementsNotCheckedOut,  // a Keygen licence or machine file checked out without its entitlements
    EntitlementsNotFetched,     // the service's list of them could not be fetched
    EntitlementsNotListed,      // a LicenseSpring document without features
    EntitlementsUnknown,        // any other data that does not say
};

struct LicenseProblem {
    LicenseProblemKind kind{};
    std::optional<Instant> when{};
    std::optional<std::string> detail{};

    friend bool operator==(const LicenseProblem&, const LicenseProblem&) = default;
};

// None when the licence can be used at `now`; `trusted_time` is the
// trusted-time mark, if any.
[[nodiscard]] std::optional<LicenseProblem> find_license_problem(const ResolvedLicense& license, Instant now,
                                                                 const MachineIdSource& machine_id,
                                                                 std::optional<Instant> trusted_time = std::nullopt);
// The same for this machine (or the licence's configured identity), the
// clock's time and the stored mark.
[[nodiscard]] std::optional<LicenseProblem> find_license_problem(const ResolvedLicense& license,
                                                                 const Clock& clock = now_utc);

// Advances the candidates until one has data and no problem (by the candidates'
// clock), and returns it; none when they run out. Candidates passed over were
// resolved as usual.
[[nodiscard]] std::optional<ResolvedLicense> first_valid(Candidates& candidates);

}  // namespace dorv

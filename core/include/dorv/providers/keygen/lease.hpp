// Leases: machine files checked out for this machine, one per licence key, kept
// at <data root>/keygen/leases/<name>.lease (lease_path in dorv/providers/keygen/api.hpp).
//
// A lease stands in for a validation while it is fresh. Its window runs from the
// file's "issued" to the earliest of the file's "expiry", the expiry of the
// licence it carries and, when the machine it carries must send heartbeats,
// lease_seconds() of that machine after "issued" (all of it signed): a machine
// file checked out for longer, by the library or by hand, counts no longer than
// the heartbeats it stands for. When none of the three exists the lease has no
// window and is never used in place of a validation. Until the window's midpoint
// the lease answers alone; after it the service is asked and the lease renewed;
// until the window's end it still answers when the service cannot be reached,
// unless the clock is behind the trusted-time mark (dorv/store/trusted_time.hpp).
// Before the window's start it counts for nothing. A lease that no longer
// answers gives its licence with the window as its check-out (leased_license),
// so the verdict gives it no longer either.
#pragma once

#include <optional>
#include <string_view>

#include "dorv/base/clock.hpp"
#include "dorv/base/error.hpp"
#include "dorv/base/time.hpp"
#include "dorv/providers/keygen/containers.hpp"
#include "dorv/providers/license.hpp"

namespace dorv::keygen {

struct LeaseWindow {
    Instant start;
    Instant end;

    [[nodiscard]] Instant midpoint() const { return start + (end - start) / 2; }
    // A lease counts only from its start on (the service's clock may be ahead of
    // this one by the answer tolerance): a clock turned back to before it says
    // nothing about how old the lease is.
    [[nodiscard]] bool started_by(Instant now) const { return now + answer_tolerance >= start; }
    [[nodiscard]] bool before_midpoint(Instant now) const { return started_by(now) && now < midpoint(); }
    [[nodiscard]] bool open_at(Instant now) const { return started_by(now) && now < end; }
};

// The window of a lease, or of any machine file; none when it has no end (see
// above), or when the end does not lie after the start.
[[nodiscard]] std::optional<LeaseWindow> lease_window(const MachineFile& lease);

// The licence a lease carries, with the lease's window as its check-out (none
// without a window): what a resolution hands out from a lease that no longer
// stands in for the service.
[[nodiscard]] LicenseData leased_license(const MachineFile& lease);

// Whose lease a stored file must be to be used: the licence key it was stored
// under, the licence's account and product, and this machine.
struct LeaseOwner {
    std::string_view license_key;
    std::string_view account_id;
    std::string_view product_id;
    std::string_view fingerprint;
};

// Whether a lease read from a file belongs to `owner`.
[[nodiscard]] bool lease_belongs_to(const MachineFile& lease, const LeaseOwner& owner);

// The stored lease of a licence key.
struct StoredLease {
    // A lease file exists (even when it cannot be read or belongs elsewhere).
    bool existed = false;
    // The lease, when it reads cleanly and belongs to the owner.
    std::optional<MachineFile> usable;

    [[nodiscard]] std::optional<LeaseWindow> window() const { return usable ? lease_window(*usable) : std::nullopt; }
};

// Looks for the lease of owner.license_key. Never fails: what cannot be read is
// reported as existing but not usable. A usable lease's signed "issued" moves the
// trusted-time mark as `clock` allows.
[[nodiscard]] StoredLease read_lease(const LeaseOwner& owner, const Clock& clock = now_utc);

// Deletes the lease of a licence key; a missing file is no error, any other
// failure is Io (as is a data root that cannot be formed).
[[nodiscard]] Status delete_lease(std::string_view license_key);

// When this machine's lease on a Keygen licence ends: the end of the window of
// the stored lease of the record's licence key, read now. None for records that
// are not Keygen licences with a key (signed keys, other providers, no data),
// when no lease of this account, product and machine is stored, when the lease
// has no window, or when the fingerprint cannot be computed. Never fails. The
// lease's signed "issued" moves the trusted-time mark as `clock` allows.
[[nodiscard]] std::optional<Instant> lease_expiry(const ResolvedLicense& license, const Clock& clock = now_utc);

}  // namespace dorv::keygen

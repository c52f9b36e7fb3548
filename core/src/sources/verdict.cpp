#include "dorv/sources/verdict.hpp"

#include <algorithm>
#include <chrono>

#include "dorv/machine/fingerprint.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/store/trusted_time.hpp"

namespace dorv {
namespace {

constexpr auto clock_tolerance = std::chrono::hours(24);

using Found = std::optional<LicenseProblem>;

LicenseProblem with_detail(LicenseProblemKind kind, std::optional<std::string> detail) {
    return {kind, std::nullopt, std::move(detail)};
}

LicenseProblem at(LicenseProblemKind kind, Instant when) { return {kind, when, {}}; }

std::optional<std::string> error_text(const std::optional<CoreError>& error) {
    if (!error) return std::nullopt;
    return error->display();
}

Found expired(const LicenseData& data, Instant now) {
    const auto expiry = data.expiry();
    if (expiry && *expiry <= now) return at(LicenseProblemKind::Expired, *expiry);
    if (data.marked_expired()) return LicenseProblem{LicenseProblemKind::ExpiredByService};
    return std::nullopt;
}

Found checkout_expired(const LicenseData& data, Instant now) {
    const auto until = data.checkout_expiry();
    if (!until || *until > now) return std::nullopt;
    return at(LicenseProblemKind::CheckoutExpired, *until);
}

Found seat_ended(const LicenseData& data, Instant now) {
    const auto until = data.seat_held_until();
    if (!until || *until > now) return std::nullopt;
    return at(LicenseProblemKind::SeatEnded, *until);
}

// A copy naming no machine stands for this one only when the service has just said so.
Found names_no_machine(const ResolvedLicense& license, const LicenseData& data) {
    if (!data.needs_named_machine() || !data.bound_machines().empty() || license.fresh_answer) return std::nullopt;
    return LicenseProblem{LicenseProblemKind::NoMachineNamed};
}

Found other_machines(const LicenseData& data, const MachineIdSource& machine_id) {
    const auto machines = data.bound_machines();
    if (machines.empty()) return std::nullopt;
    auto fingerprint = machine_id();
    if (!fingerprint) return with_detail(LicenseProblemKind::NoMachineId, fingerprint.error().display());
    if (std::ranges::find(machines, *fingerprint) != machines.end()) return std::nullopt;
    return LicenseProblem{LicenseProblemKind::OtherMachines};
}

Found clock_turned_back(const LicenseData& data, Instant now) {
    const auto issued = data.issued_at();
    if (!issued || now + clock_tolerance >= *issued) return std::nullopt;
    return at(LicenseProblemKind::ClockTurnedBack, *issued);
}

// Why a licence that does not say which entitlements it grants cannot be
// judged against the required ones.
LicenseProblemKind unknown_entitlements(const LicenseData& data) {
    if (const auto* record = dynamic_cast<const keygen::LicenseData*>(&data)) {
        if (record->read_from_file()) return LicenseProblemKind::EntitlementsNotCheckedOut;
        if (record->entitlements_asked_online()) return LicenseProblemKind::EntitlementsNotFetched;
    }
    if (data.provider() == ProviderKind::LicenseSpring) return LicenseProblemKind::EntitlementsNotListed;
    return LicenseProblemKind::EntitlementsUnknown;
}

Found missing_entitlements(const ResolvedLicense& license, Instant now, std::optional<Instant> trusted_time) {
    if (license.required_entitlements.empty()) return std::nullopt;
    const Instant as_of = trusted_time ? std::max(now, *trusted_time) : now;
    const auto granted = license.data->entitlements(as_of);
    if (!granted) return LicenseProblem{unknown_entitlements(*license.data)};
    std::string missing;
    for (const auto& code : license.required_entitlements) {
        if (granted->contains(code)) continue;
        if (!missing.empty()) missing += ", ";
        missing += code;
    }
    if (missing.empty()) return std::nullopt;
    return with_detail(LicenseProblemKind::EntitlementsMissing, std::move(missing));
}

}  // namespace

std::optional<LicenseProblem> find_license_problem(const ResolvedLicense& license, Instant now,
                                                   const MachineIdSource& machine_id,
                                                   std::optional<Instant> trusted_time) {
    if (clock_behind_mark(trusted_time, now)) return at(LicenseProblemKind::ClockBehindMark, *trusted_time);
    if (!license.data) return with_detail(LicenseProblemKind::NoData, error_text(license.problem));
    if (auto signed_at = license.data->signed_time(); signed_at && signed_time_ahead(*signed_at, now)) {
        return at(LicenseProblemKind::ClockBehindSigned, *signed_at);
    }
    if (license.out_of_scope) return with_detail(LicenseProblemKind::OutOfScope, license.out_of_scope);
    const LicenseData& data = *license.data;
    if (!data.is_confirmed()) return with_detail(LicenseProblemKind::NotConfirmed, error_text(license.problem));
    if (license.service_verdict && license.problem) {
        return with_detail(LicenseProblemKind::ServiceRefused, license.problem->display());
    }
    if (auto reason = data.disabled_reason()) return with_detail(LicenseProblemKind::Disabled, std::move(reason));
    // What the licence says of itself holds whatever a service answered earlier.
    if (auto found = expired(data, now)) return found;
    if (auto found = checkout_expired(data, now)) return found;
    if (auto found = seat_ended(data, now)) return found;
    if (!license.service_verdict) {
        if (auto found = other_machines(data, machine_id)) return found;
    }
    if (auto found = names_no_machine(license, data)) return found;
    if (auto found = clock_turned_back(data, now)) return found;
    return missing_entitlements(license, now, trusted_time);
}

std::optional<LicenseProblem> find_license_problem(const ResolvedLicense& license, const Clock& clock) {
    const MachineIdSource this_machine = [&license] { return machine_fingerprint(license.machine_id); };
    return find_license_problem(license, clock(), this_machine, read_trusted_time());
}

std::optional<ResolvedLicense> first_valid(Candidates& candidates) {
    while (auto candidate = candidates.next()) {
        if (candidate->data && !find_license_problem(*candidate, candidates.clock())) return candidate;
    }
    return std::nullopt;
}

}  // namespace dorv

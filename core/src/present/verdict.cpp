#include "dorv/present/verdict.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "dorv/machine/fingerprint.hpp"
#include "dorv/store/trusted_time.hpp"
#include "present/rows.hpp"

namespace dorv {
namespace {

constexpr auto clock_tolerance = std::chrono::hours(24);

std::optional<std::string> without_data(const ResolvedLicense& license) {
    if (license.problem) return license.problem->display();
    return std::string("no licence data could be read");
}

// "3 weeks ago (2025-01-31)": when an instant before now was.
std::string when_passed(Instant instant, Instant now) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(instant - now).count();
    return fmt::format("{} ({})", relative_time(seconds), format_date(instant));
}

std::optional<std::string> expired(const LicenseData& data, Instant now) {
    const auto expiry = data.expiry();
    if (expiry && *expiry <= now) return fmt::format("expired {}", when_passed(*expiry, now));
    if (data.marked_expired()) return std::string("expired, says the licence server");
    return std::nullopt;
}

std::optional<std::string> checkout_expired(const LicenseData& data, Instant now) {
    const auto until = data.checkout_expiry();
    if (!until || *until > now) return std::nullopt;
    return fmt::format("licence file expired {}: check it out again", when_passed(*until, now));
}

std::optional<std::string> other_machines(const LicenseData& data, const MachineIdSource& machine_id) {
    const auto machines = data.bound_machines();
    if (machines.empty()) return std::nullopt;
    auto fingerprint = machine_id();
    if (!fingerprint) {
        return fmt::format("this machine's fingerprint could not be read to check the licence's machines: {}",
                           fingerprint.error().display());
    }
    if (std::ranges::find(machines, *fingerprint) != machines.end()) return std::nullopt;
    return std::string("issued for other machines, not for this one");
}

std::optional<std::string> clock_turned_back(const LicenseData& data, Instant now) {
    const auto issued = data.issued_at();
    if (!issued || now + clock_tolerance >= *issued) return std::nullopt;
    return fmt::format("the system clock is behind the licence's creation on {}: was it turned back?",
                       format_date(*issued));
}

std::optional<std::string> first_problem(const ResolvedLicense& license, Instant now, const MachineIdSource& machine_id,
                                         std::optional<Instant> trusted_time) {
    if (clock_behind_mark(trusted_time, now)) return clock_behind_message(*trusted_time);
    if (!license.data) return without_data(license);
    if (license.out_of_scope) return license.out_of_scope;
    const LicenseData& data = *license.data;
    if (!data.is_confirmed()) {
        if (license.problem) return license.problem->display();
        return std::string("the licence server has not confirmed this licence");
    }
    if (license.service_verdict && license.problem) return license.problem->display();
    if (auto reason = data.disabled_reason()) return reason;
    // What the licence says of itself holds whatever a service answered earlier.
    if (auto reason = expired(data, now)) return reason;
    if (auto reason = checkout_expired(data, now)) return reason;
    if (!license.service_verdict) {
        if (auto reason = other_machines(data, machine_id)) return reason;
    }
    return clock_turned_back(data, now);
}

}  // namespace

std::optional<std::string> license_problem(const ResolvedLicense& license, Instant now,
                                           const MachineIdSource& machine_id, std::optional<Instant> trusted_time) {
    auto problem = first_problem(license, now, machine_id, trusted_time);
    if (!problem) return std::nullopt;
    // One line, safe for a terminal: several service errors are joined with "; ".
    std::string joined;
    for (char c : *problem) {
        if (c == '\n') {
            joined += "; ";
        } else {
            joined += c == '\t' ? ' ' : c;
        }
    }
    return present::clean(joined);
}

std::optional<ResolvedLicense> first_valid(Candidates& candidates) {
    while (auto candidate = candidates.next()) {
        if (candidate->data && !license_problem(*candidate, candidates.clock())) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> license_problem(const ResolvedLicense& license, const Clock& clock) {
    const MachineIdSource this_machine = [&license] { return machine_fingerprint(license.machine_id); };
    return license_problem(license, clock(), this_machine, read_trusted_time());
}

}  // namespace dorv

#include "dorv/present/verdict.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>

#include "dorv/machine/fingerprint.hpp"
#include "present/rows.hpp"

namespace dorv {
namespace {

constexpr auto clock_tolerance = std::chrono::hours(24);

std::optional<std::string> without_data(const ResolvedLicense& license) {
    if (license.problem) return license.problem->display();
    return std::string("no licence data could be read");
}

std::optional<std::string> expired(const LicenseData& data, Instant now) {
    const auto expiry = data.expiry();
    if (expiry && *expiry <= now) {
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(*expiry - now).count();
        return fmt::format("expired {} ({})", relative_time(seconds), format_date(*expiry));
    }
    if (data.marked_expired()) return std::string("expired, says the licence server");
    return std::nullopt;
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

std::optional<std::string> first_problem(const ResolvedLicense& license, Instant now,
                                         const MachineIdSource& machine_id) {
    if (!license.data) return without_data(license);
    const LicenseData& data = *license.data;
    if (!data.is_confirmed()) {
        if (license.problem) return license.problem->display();
        return std::string("the licence server has not confirmed this licence");
    }
    if (license.service_verdict && license.problem) return license.problem->display();
    if (auto reason = data.disabled_reason()) return reason;
    if (!license.service_verdict) {
        if (auto reason = expired(data, now)) return reason;
        if (auto reason = other_machines(data, machine_id)) return reason;
    }
    return clock_turned_back(data, now);
}

}  // namespace

std::optional<std::string> license_problem(const ResolvedLicense& license, Instant now,
                                           const MachineIdSource& machine_id) {
    auto problem = first_problem(license, now, machine_id);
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
        if (candidate->data && !license_problem(*candidate)) return candidate;
    }
    return std::nullopt;
}

std::optional<std::string> license_problem(const ResolvedLicense& license) {
    const MachineIdSource this_machine = [&license] { return machine_fingerprint(license.machine_id); };
    return license_problem(license, now_utc(), this_machine);
}

}  // namespace dorv

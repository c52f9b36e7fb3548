/*
 * Puts into words why a licence cannot be used. find_license_problem makes the decision and
 * returns a kind with an optional detail and instant; the code here picks the sentence for that
 * kind and fills them in. Both license_problem overloads return nothing when no problem is found,
 * and otherwise pass the problem through license_problem_text with the same now that was used to
 * decide.
 */
#include "dorv/present/verdict.hpp"

#include <fmt/format.h>

#include <chrono>

#include "dorv/base/text.hpp"
#include "dorv/store/trusted_time.hpp"
#include "providers/panel_building.hpp"

namespace dorv {
namespace {

// "3 weeks ago (2025-01-31)": when an instant before now was.
std::string when_passed(Instant instant, Instant now) {
    // The difference is negative for an instant in the past: three weeks ago gives -1814400
    // seconds. Swapping the operands would turn the past into the future for relative_time.
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(instant - now).count();
    return fmt::format("{} ({})", relative_time(seconds), format_date(instant));
}

std::string detail_or(const LicenseProblem& problem, const char* otherwise) {
    return problem.detail ? *problem.detail : std::string(otherwise);
}

std::string words(const LicenseProblem& problem, Instant now) {
    // Kinds whose text shows a time rely on the finder having set it; without one, the default
    // Instant would be worded as if it were real.
    const Instant when = problem.when.value_or(Instant{});
    // There is no default label, so a compiler that checks enum switches can point out a newly
    // added kind that has no wording yet.
    switch (problem.kind) {
        case LicenseProblemKind::ClockBehindMark:
            return clock_behind_message(when);
        case LicenseProblemKind::ClockBehindSigned:
            return fmt::format("the system clock is behind the time this license was signed ({}); set the clock right",
                               format_rfc3339(when));
        case LicenseProblemKind::NoData:
            return detail_or(problem, "no license data could be read");
        case LicenseProblemKind::NotConfirmed:
            return detail_or(problem, "the license server has not confirmed this license");
        case LicenseProblemKind::OutOfScope:
        case LicenseProblemKind::ServiceRefused:
        case LicenseProblemKind::Disabled:
            // For these three kinds the detail is the whole message, so a problem without one
            // yields an empty text.
            return problem.detail.value_or(std::string());
        case LicenseProblemKind::Expired:
            return fmt::format("expired {}", when_passed(when, now));
        case LicenseProblemKind::ExpiredByService:
            return "expired, says the license server";
        case LicenseProblemKind::CheckoutExpired:
            return fmt::format("license file expired {}: check it out again", when_passed(when, now));
        case LicenseProblemKind::SeatEnded:
            return fmt::format("floating seat ended {}: take a seat again online", when_passed(when, now));
        case LicenseProblemKind::NoMachineId:
            return fmt::format("this machine's fingerprint could not be read to check the license's machines: {}",
                               problem.detail.value_or(std::string()));
        case LicenseProblemKind::OtherMachines:
            return "issued for other machines, not for this one";
        case LicenseProblemKind::NoMachineNamed:
            return "the license names no machine: only its license server can confirm it for this one";
        case LicenseProblemKind::ClockTurnedBack:
            return fmt::format("the system clock is behind the license's creation on {}: was it turned back?",
                               format_date(when));
        case LicenseProblemKind::EntitlementsMissing:
            return fmt::format("does not include the entitlements {}", problem.detail.value_or(std::string()));
        case LicenseProblemKind::EntitlementsNotCheckedOut:
            return "the license file was checked out without its entitlements: check it out again";
        case LicenseProblemKind::EntitlementsNotFetched:
            return "the license's entitlements could not be fetched from the license server";
        case LicenseProblemKind::EntitlementsNotListed:
            return "the license lists no features, so what it allows is unknown";
        case LicenseProblemKind::EntitlementsUnknown:
            return "the license does not say which entitlements it grants";
    }
    return {};
}

}  // namespace

std::string license_problem_text(const LicenseProblem& problem, Instant now) {
    // Lines are joined before cleaning, so clean receives the finished text, including any detail
    // that was inserted into it.
    return panel::clean(joined_lines(words(problem, now)));
}

std::optional<std::string> license_problem(const ResolvedLicense& license, Instant now,
                                           const MachineIdSource& machine_id, std::optional<Instant> trusted_time) {
    auto problem = find_license_problem(license, now, machine_id, trusted_time);
    if (!problem) return std::nullopt;
    return license_problem_text(*problem, now);
}

// This overload passes on neither a machine id source nor a trusted time, so the finder's own
// clock-only overload settles both.
std::optional<std::string> license_problem(const ResolvedLicense& license, const Clock& clock) {
    // One reading of the clock decides and words the reason.
    const Instant now = clock();
    auto problem = find_license_problem(license, [now] { return now; });
    if (!problem) return std::nullopt;
    return license_problem_text(*problem, now);
}

std::optional<std::string> renewed_license_problem(const ResolvedLicense& license, Instant now) {
    // Wrapping the fixed instant in a clock selects the overload above, so deciding and wording
    // both use the caller's now.
    return license_problem(license, [now] { return now; });
}

}  // namespace dorv

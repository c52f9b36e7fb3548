// The verdict's reasons: the facts each carries, and the one line each is worded as.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "dorv/base/time.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/sources/verdict.hpp"
#include "stub_license.hpp"

namespace dorv {
namespace {

Instant at(const char* text) { return *parse_rfc3339(text); }

TEST(VerdictReasons, each_reason_is_worded_as_one_clean_line) {
    const Instant now = at("2025-06-01T00:00:00Z");
    using Kind = LicenseProblemKind;
    struct Case {
        LicenseProblem problem;
        std::string text;
    };
    const Case cases[] = {
        {{Kind::ClockBehindMark, at("2025-06-03T10:00:00Z"), std::nullopt},
         "the system clock is behind the last verified time (2025-06-03T10:00:00Z); set the clock right"},
        {{Kind::NoData, std::nullopt, std::nullopt}, "no license data could be read"},
        {{Kind::NoData, std::nullopt, "first error\nsecond\terror"}, "first error; second error"},
        {{Kind::OutOfScope, std::nullopt, "issued for another product 27182, not for 31415"},
         "issued for another product 27182, not for 31415"},
        {{Kind::NotConfirmed, std::nullopt, std::nullopt}, "the license server has not confirmed this license"},
        {{Kind::NotConfirmed, std::nullopt, "license_not_active (400)"}, "license_not_active (400)"},
        {{Kind::ServiceRefused, std::nullopt, "suspended\x1b[2J by the\xc2\x9b vendor"}, "suspended[2J by the vendor"},
        {{Kind::Disabled, std::nullopt, "blocked by the vendor"}, "blocked by the vendor"},
        {{Kind::Expired, at("2025-05-11T00:00:00Z"), std::nullopt}, "expired 3 weeks ago (2025-05-11)"},
        {{Kind::ExpiredByService, std::nullopt, std::nullopt}, "expired, says the license server"},
        {{Kind::CheckoutExpired, at("2025-05-30T00:00:00Z"), std::nullopt},
         "license file expired 2 days ago (2025-05-30): check it out again"},
        {{Kind::SeatEnded, at("2025-05-31T23:55:00Z"), std::nullopt},
         "floating seat ended 5 minutes ago (2025-05-31): take a seat again online"},
        {{Kind::NoMachineNamed, std::nullopt, std::nullopt},
         "the license names no machine: only its license server can confirm it for this one"},
        {{Kind::NoMachineId, std::nullopt, "Unable to get machine ID"},
         "this machine's fingerprint could not be read to check the license's machines: Unable to get machine ID"},
        {{Kind::OtherMachines, std::nullopt, std::nullopt}, "issued for other machines, not for this one"},
        {{Kind::ClockTurnedBack, at("2025-06-03T00:00:00Z"), std::nullopt},
         "the system clock is behind the license's creation on 2025-06-03: was it turned back?"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(license_problem_text(c.problem, now), c.text) << static_cast<int>(c.problem.kind);
    }
}

// The decision carries the instants the text is made from, not text.
TEST(VerdictReasons, the_decision_names_the_instant_that_decided) {
    const Instant now = at("2025-06-01T00:00:00Z");
    const MachineIdSource machine_id = [] { return Result<std::string>("this-machine"); };
    auto data = std::make_shared<testing::StubLicense>(ProviderKind::Quellfern, "lic-1");
    data->checkout_end = at("2025-05-30T00:00:00Z");
    ResolvedLicense license{LicenseSource::env("KEY"), data};

    EXPECT_EQ(find_license_problem(license, now, machine_id),
              (LicenseProblem{LicenseProblemKind::CheckoutExpired, at("2025-05-30T00:00:00Z"), std::nullopt}));

    data->expiry_value = at("2025-05-31T00:00:00Z");
    EXPECT_EQ(find_license_problem(license, now, machine_id),
              (LicenseProblem{LicenseProblemKind::Expired, at("2025-05-31T00:00:00Z"), std::nullopt}))
        << "expiry speaks before the offline window";

    const Instant mark = now + std::chrono::hours(1);
    EXPECT_EQ(find_license_problem(license, now, machine_id, mark),
              (LicenseProblem{LicenseProblemKind::ClockBehindMark, mark, std::nullopt}));

    license.data = nullptr;
    license.problem = CoreError::service("unreadable");
    EXPECT_EQ(find_license_problem(license, now, machine_id),
              (LicenseProblem{LicenseProblemKind::NoData, std::nullopt, "unreadable"}));
}

}  // namespace
}  // namespace dorv

// The verdict's reasons: the facts each carries, and the one line each is worded as.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dorv/base/time.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/sources/verdict.hpp"
#include "stub_license.hpp"

namespace dorv {
namespace {

// Tests the two halves of the verdict apart. The first test builds LicenseProblem values by hand
// and checks only how license_problem_text words them; the other two give find_license_problem
// stub or Keygen data and compare the problem itself, so a change of wording leaves them alone.
// The current time, the machine ID and the optional mark are all passed in, so no result depends
// on the real clock or host. Instants come from fixed text whose parse result is dereferenced
// unchecked, so each literal must be valid RFC 3339.
Instant at(const char* text) { return *parse_rfc3339(text); }

TEST(VerdictReasons, each_reason_is_worded_as_one_clean_line) {
    // Ages in the expected lines are counted back from this instant: 2025-05-11 is 21 days earlier
    // and reads "3 weeks ago", 23:55 on the day before reads "5 minutes ago".
    const Instant now = at("2025-06-01T00:00:00Z");
    using Kind = LicenseProblemKind;
    // A problem is its kind, then an optional instant, then an optional detail; the text must
    // match exactly.
    struct Case {
        LicenseProblem problem;
        std::string text;
    };
    // A detail may replace the stock sentence, as for NotConfirmed, or be built into it, as for
    // NoMachineId and EntitlementsMissing. Whatever it holds, one line must come out: a line break
    // turns into "; ", a tab into a space, and control characters are dropped, both the one-byte
    // escape and the two-byte \xc2\x9b. The printable "[2J" after the escape stays.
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
        {{Kind::EntitlementsMissing, std::nullopt, "EXPORT, PRO"}, "does not include the entitlements EXPORT, PRO"},
        {{Kind::EntitlementsNotCheckedOut, std::nullopt, std::nullopt},
         "the license file was checked out without its entitlements: check it out again"},
        {{Kind::EntitlementsNotFetched, std::nullopt, std::nullopt},
         "the license's entitlements could not be fetched from the license server"},
        {{Kind::EntitlementsNotListed, std::nullopt, std::nullopt},
         "the license lists no features, so what it allows is unknown"},
        {{Kind::EntitlementsUnknown, std::nullopt, std::nullopt},
         "the license does not say which entitlements it grants"},
    };
    for (const auto& c : cases) {
        // Rows have no name, so a failure prints the kind's number; NoData and NotConfirmed have
        // two rows each, told apart by the text.
        EXPECT_EQ(license_problem_text(c.problem, now), c.text) << static_cast<int>(c.problem.kind);
    }
}

// The decision carries the instants the text is made from, not text.
TEST(VerdictReasons, the_decision_names_the_instant_that_decided) {
    const Instant now = at("2025-06-01T00:00:00Z");
    const MachineIdSource machine_id = [] { return Result<std::string>("this-machine"); };
    // Kept as a pointer to the mutable stub and shared with the license below, so a later change
    // through data is seen by the next call. The steps build on each other and their order
    // matters.
    auto data = std::make_shared<testing::StubLicense>(ProviderKind::Quellfern, "lic-1");
    data->checkout_end = at("2025-05-30T00:00:00Z");
    ResolvedLicense license{LicenseSource::env("KEY"), data};

    EXPECT_EQ(find_license_problem(license, now, machine_id),
              (LicenseProblem{LicenseProblemKind::CheckoutExpired, at("2025-05-30T00:00:00Z"), std::nullopt}));

    // Both ends now lie in the past, and the expiry is the later of the two. It still wins, so the
    // rules' order decides and not the earlier date.
    data->expiry_value = at("2025-05-31T00:00:00Z");
    EXPECT_EQ(find_license_problem(license, now, machine_id),
              (LicenseProblem{LicenseProblemKind::Expired, at("2025-05-31T00:00:00Z"), std::nullopt}))
        << "expiry speaks before the offline window";

    // An hour ahead of now is more than the mark's tolerance, so the clock is reported before
    // either end date. The problem carries the mark, not the current time.
    const Instant mark = now + std::chrono::hours(1);
    EXPECT_EQ(find_license_problem(license, now, machine_id, mark),
              (LicenseProblem{LicenseProblemKind::ClockBehindMark, mark, std::nullopt}));

    // With no data to judge, the message of the stored error becomes the detail.
    license.data = nullptr;
    license.problem = CoreError::service("unreadable");
    EXPECT_EQ(find_license_problem(license, now, machine_id),
              (LicenseProblem{LicenseProblemKind::NoData, std::nullopt, "unreadable"}));
}

// Licence data granting codes, each until an optional end; or telling nothing.
class Granting final : public LicenseData {
public:
    // No map at all means the data cannot tell what it grants; an empty map means it grants
    // nothing. The verdict answers the two differently.
    Granting(ProviderKind provider, std::optional<std::map<std::string, std::optional<Instant>>> codes)
        : provider_(provider), codes_(std::move(codes)) {}
    ProviderKind provider() const override { return provider_; }
    std::optional<std::string> id() const override { return "lic-1"; }
    // With no expiry the earlier date rule stays silent, and judging gets as far as the
    // entitlements.
    std::optional<Instant> expiry() const override { return std::nullopt; }
    std::optional<std::set<std::string>> entitlements(Instant now) const override {
        if (!codes_) return std::nullopt;
        std::set<std::string> granted;
        for (const auto& [code, until] : *codes_) {
            // The end is exclusive: a code whose end equals the instant asked about is no longer
            // granted. A code without an end is granted at any instant.
            if (!until || *until > now) granted.insert(code);
        }
        return granted;
    }

private:
    // Decides which reason is given when the codes are unknown: EntitlementsNotListed for
    // LicenseSpring, EntitlementsUnknown for Quellfern.
    ProviderKind provider_;
    std::optional<std::map<std::string, std::optional<Instant>>> codes_;
};

// Answers neither question, so the record using it has no codes to fall back on.
class FailingLookup final : public keygen::EntitlementLookup {
public:
    std::optional<std::set<std::string>> codes() const override { return std::nullopt; }
    std::optional<std::set<std::string>> cached() const override { return std::nullopt; }
};

// A Keygen record with nothing else to complain of: created before the test's now, not suspended
// and without an expiry. Each caller gets its own value to alter.
keygen::LicenseData keygen_record() {
    return keygen::LicenseData("kg-1", keygen::LicenseAttributes{.key = "K", .created = at("2025-01-01T00:00:00Z")},
                               keygen::Relationships{});
}

// Required entitlements are the last rule: a licence that is otherwise valid
// and lacks some names them in the order required; one whose data cannot tell
// says why; what expired is judged at the later of the clock and the mark.
TEST(VerdictReasons, required_entitlements_are_named_in_the_order_required) {
    using Kind = LicenseProblemKind;
    using Codes = std::map<std::string, std::optional<Instant>>;
    const Instant now = at("2025-06-01T00:00:00Z");
    const MachineIdSource machine_id = [] { return Result<std::string>("this-machine"); };
    // Builds a new license for each call, so no requirement or data carries over between checks.
    // The instant is always now; only the mark can move the judging later.
    auto judged = [&](std::shared_ptr<const LicenseData> data, std::vector<std::string> required,
                      std::optional<Instant> mark = std::nullopt) {
        ResolvedLicense license{LicenseSource::env("KEY"), std::move(data)};
        license.required_entitlements = std::move(required);
        return find_license_problem(license, now, machine_id, mark);
    };
    // Taking Codes rather than an optional makes grants({}) an empty map, "grants nothing", and
    // not "cannot tell".
    auto grants = [](Codes codes) { return std::make_shared<Granting>(ProviderKind::Quellfern, std::move(codes)); };
    const Codes pro_and_export{{"PRO", std::nullopt}, {"EXPORT", std::nullopt}};

    EXPECT_EQ(judged(grants(pro_and_export), {"PRO", "EXPORT"}), std::nullopt);
    EXPECT_EQ(judged(grants({}), {}), std::nullopt) << "nothing required";
    // PRO is granted and drops out; "pro" stays because codes are compared with case.
    EXPECT_EQ(judged(grants({{"PRO", std::nullopt}}), {"EXPORT", "PRO", "pro"}),
              (LicenseProblem{Kind::EntitlementsMissing, std::nullopt, "EXPORT, pro"}));
    // A sorted list would read "EXPORT, PRO", so this shows that the required order is kept.
    EXPECT_EQ(judged(grants({}), {"PRO", "EXPORT"}),
              (LicenseProblem{Kind::EntitlementsMissing, std::nullopt, "PRO, EXPORT"}));

    // A feature that ends five minutes from now holds, unless the trusted-time mark
    // has already seen its end (a clock set back within the tolerance the mark
    // allows brings back no feature); past its end it is lacking.
    const Codes five_minutes{{"f1", now + std::chrono::minutes(5)}};
    EXPECT_EQ(judged(grants(five_minutes), {"f1"}), std::nullopt);
    // Ten minutes is within the mark's tolerance, so no clock problem is raised, but the feature
    // is judged at now plus ten, past its end at now plus five.
    EXPECT_EQ(judged(grants(five_minutes), {"f1"}, now + std::chrono::minutes(10)),
              (LicenseProblem{Kind::EntitlementsMissing, std::nullopt, "f1"}));
    // Built by hand because judged always uses now, and here the clock itself must reach the end.
    // At exactly now plus five minutes the feature is already lacking.
    ResolvedLicense later{LicenseSource::env("KEY"), grants(five_minutes)};
    later.required_entitlements = {"f1"};
    EXPECT_EQ(find_license_problem(later, now + std::chrono::minutes(5), machine_id),
              (LicenseProblem{Kind::EntitlementsMissing, std::nullopt, "f1"}));

    // Data that cannot tell, by cause.
    EXPECT_EQ(judged(std::make_shared<Granting>(ProviderKind::LicenseSpring, std::nullopt), {"PRO"}),
              LicenseProblem{Kind::EntitlementsNotListed});
    // The same missing answer as above; only the provider differs, and with it the reason.
    EXPECT_EQ(judged(std::make_shared<Granting>(ProviderKind::Quellfern, std::nullopt), {"PRO"}),
              LicenseProblem{Kind::EntitlementsUnknown});
    auto file = keygen_record();
    // Setting no entitlements for the file is what makes the reason "not checked out" rather than
    // "not fetched".
    file.set_file_entitlements(std::nullopt);
    EXPECT_EQ(judged(std::make_shared<keygen::LicenseData>(file), {"PRO"}),
              LicenseProblem{Kind::EntitlementsNotCheckedOut});
    auto answered = keygen_record();
    // Here a lookup exists but yields nothing, so the fault lies with the fetch and not with a
    // file.
    answered.set_entitlement_lookup(std::make_shared<FailingLookup>());
    EXPECT_EQ(judged(std::make_shared<keygen::LicenseData>(answered), {"PRO"}),
              LicenseProblem{Kind::EntitlementsNotFetched});

    // Every other reason speaks first.
    EXPECT_EQ(judged(std::make_shared<keygen::LicenseData>(keygen::LicenseData(
                         "kg-1", keygen::LicenseAttributes{.key = "K", .created = now, .suspended = true}, {})),
                     {"PRO"}),
              (LicenseProblem{Kind::Disabled, std::nullopt, "suspended by the vendor"}));
}

}  // namespace
}  // namespace dorv

// The verdict on licences read offline: which rule speaks first and the one line
// it gives, with the clock and this machine's ID fixed. Each licence comes from an
// environment variable through the finder, as an application meets it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "demo_signing.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/base/time.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/sources/sources.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

// Takes whole licence texts through reading and judging and compares the final line, where no
// value means the licence holds. The quellfern and devolens builders sign a good licence with a
// few facts changed, and problem_of puts the text into this variable, takes the first candidate
// the finder yields and judges it at 2025-06-01. The last test skips the finder: it reads Keygen
// records from JSON and marks them as answered by the service.
constexpr const char* variable = "QLM_TEST_VERDICT";
// Must equal the fingerprint written out in the "this machine among others" case, or that case
// would fail.
constexpr const char* this_machine = "this-machine";

// A Quellfern key of the demo product; `members` go before "license".
std::string quellfern(const std::string& expiry = "null", const std::string& created = "2024-06-01T12:00:00Z",
                      const std::string& members = "") {
    // The expiry goes in as raw JSON, so callers pass null or a date with its own quotes, while
    // created is quoted here. Extra members must end in a comma because "license" follows them.
    // Signing comes last, so it covers the changes.
    return testing::signed_quellfern_key(
        R"({"account":{"id":"2b7c9d1e-3f4a-4b5c-8d6e-7f8091a2b3c4"},"product":{"id":"demo-studio"},)" + members +
        R"("license":{"id":"lic-1","created":")" + created + R"(","expiry":)" + expiry + "}}");
}

// A Devolens activation file of the demo product; `members` (JSON object members)
// replace or join those of the licence.
std::string devolens(const std::string& members = "") {
    Json license = Json::parse(R"({"ProductId":31415,"Created":1717243200,"Expires":4102444800,"Block":false,)"
                               R"("GlobalId":9,"SignDate":1717243200})");
    // A member with the same name replaces the old value, as "Block":true does, and a new one such
    // as MaxNoOfMachines is added. The braces are put on here, so unlike for quellfern there must
    // be no trailing comma.
    license.update(Json::parse("{" + members + "}"));
    return testing::signed_devolens_file(license.dump());
}

// Failures of the setup come back as text too, so they show up as a mismatch against the expected
// line, even for a case that expects no problem.
std::optional<std::string> problem_of(const LicenseConfig& config, const std::string& text) {
    // Each call gets its own temporary home and sets the variable afresh, so cases do not see each
    // other's state.
    testing::TemporaryHome home;
    testing::ScopedEnv env(variable, text.c_str());
    auto candidates = make_candidates(config, CacheSettings{}, {KeySource::env_var(variable)});
    if (!candidates) return "no candidates: " + candidates.error().debug();
    auto candidate = candidates->next();
    if (!candidate) return "no candidate";
    const MachineIdSource machine_id = [] { return Result<std::string>(this_machine); };
    // No mark is passed, so only the fixed clock is compared with the licence's dates.
    return license_problem(*candidate, *parse_rfc3339("2025-06-01T00:00:00Z"), machine_id);
}

TEST(Verdict, the_first_rule_that_applies_gives_the_reason) {
    // The product named here and the number 31415 below must match what the builders write into
    // the licences.
    const LicenseConfig quellfern_config = LicenseConfig::quellfern("quellfern-demo", "demo-studio");
    const LicenseConfig devolens_config = LicenseConfig::devolens(31415);
    const std::string other_machine = "issued for other machines, not for this one";
    struct Case {
        const char* name;
        const LicenseConfig& config;
        std::string text;
        std::optional<std::string> problem;
    };
    // Cases mostly change one fact of a good licence. An absent or empty machine list binds to no
    // machine, while a list without this machine refuses it. The expiry of 2020-01-01 is five
    // years and five months back and reads "5 years ago", since only whole years count.
    const Case cases[] = {
        {"valid", quellfern_config, quellfern(), std::nullopt},
        {"empty machine list", quellfern_config,
         quellfern(R"("2031-01-01T00:00:00Z")", "2024-06-01T12:00:00Z", R"("machines":[],)"), std::nullopt},
        {"this machine among others", quellfern_config,
         quellfern("null", "2024-06-01T12:00:00Z",
                   R"("machines":[{"fingerprint":"another-machine"},{"fingerprint":"this-machine"}],)"),
         std::nullopt},
        {"expired", quellfern_config, quellfern(R"("2020-01-01T00:00:00Z")"), "expired 5 years ago (2020-01-01)"},
        {"other machine", quellfern_config,
         quellfern("null", "2024-06-01T12:00:00Z", R"("machines":[{"fingerprint":"another-machine"}],)"),
         other_machine},
        {"clock turned back", quellfern_config, quellfern("null", "2200-01-01T00:00:00Z"),
         "the system clock is behind the license's creation on 2200-01-01: was it turned back?"},
        {"unreadable payload", quellfern_config,
         "quellfernv1/e30=.e30=", "Failed to parse JSON content: missing field `account`"},
        {"not a key", quellfern_config, "not a key", "Format error: Quellfern key has no '.' separator: not a key"},
        // Control characters of the text never reach the line.
        {"control characters", quellfern_config, "evil\x1b]0;title\x07 key",
         "Format error: Quellfern key has no '.' separator: evil]0;title key"},
        {"devolens valid", devolens_config, devolens(), std::nullopt},
        {"blocked", devolens_config, devolens(R"("Block":true)"), "blocked by the vendor"},
        // Machines bind only when the licence limits them.
        {"unlimited machines", devolens_config,
         devolens(R"("MaxNoOfMachines":0,"ActivatedMachines":[{"Mid":"another-machine"}])"), std::nullopt},
        {"other machine (devolens)", devolens_config,
         devolens(R"("MaxNoOfMachines":2,"ActivatedMachines":[{"Mid":"another-machine"}])"), other_machine},
        // Blocked speaks before expired.
        {"blocked and expired", devolens_config, devolens(R"("Block":true,"Expires":1577836800)"),
         "blocked by the vendor"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(problem_of(c.config, c.text), c.problem) << c.name;
    }
}

// A service's answer, fresh or cached, vouches for the licence as it was then:
// what the licence itself says still holds.
TEST(Verdict, an_answer_of_the_service_does_not_outlive_what_the_license_says) {
    // The attributes are a JSON fragment, without a trailing comma, that is spliced into the
    // record below.
    struct Case {
        const char* name;
        const char* attributes;
        std::optional<std::string> problem;
    };
    // Two seconds before now is enough to expire, although the status still says ACTIVE.
    const Case cases[] = {
        {"current", R"("expiry":"2025-07-01T00:00:00Z","status":"ACTIVE")", std::nullopt},
        {"expired two seconds ago", R"("expiry":"2025-05-31T23:59:58Z","status":"ACTIVE")",
         "expired 2 seconds ago (2025-05-31)"},
        {"suspended", R"("expiry":null,"status":"SUSPENDED")", "suspended by the vendor"},
    };
    const MachineIdSource machine_id = [] { return Result<std::string>(this_machine); };
    for (const auto& c : cases) {
        auto data = keygen::read_license_data(Json::parse(
            std::string(R"({"id":"lic-1","attributes":{"key":"K-V3","created":"2024-06-01T12:00:00Z",)"
                        R"("metadata":{},"requireHeartbeat":false,)") +
            c.attributes + R"(},"relationships":{"account":{"data":{"id":"a"}},"product":{"data":{"id":"p"}}}})"));
        // Stops the test here if the record cannot be read, because the next line dereferences it.
        ASSERT_TRUE(data.has_value()) << c.name << ": " << data.error().display();
        ResolvedLicense answered{LicenseSource::env(variable), std::make_shared<const keygen::LicenseData>(*data)};
        // Marks the licence as confirmed by the service. The expired and suspended cases must
        // still report their problem with this set.
        answered.service_verdict = true;
        EXPECT_EQ(license_problem(answered, *parse_rfc3339("2025-06-01T00:00:00Z"), machine_id), c.problem) << c.name;
    }
}

}  // namespace
}  // namespace dorv

// Which seat questions a Keygen licence record's panel asks the service, and
// what becomes of their answers; the service is a scripted stand-in.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorv/providers/keygen/seats.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

constexpr const char* known_account = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11";
constexpr const char* record_id = "f0e1d2c3-b4a5-4697-8889-7a6b5c4d3e2f";

// Answers the seat requests from a script and counts them.
struct SeatScript {
    // The defaults describe a service that connects and answers with no machines and default
    // counters; a test sets only the answers it is about.
    Result<std::vector<keygen::Machine>> machines = std::vector<keygen::Machine>{};
    Result<keygen::TokenAttributes> token = keygen::TokenAttributes{};
    // A failure here is returned before a ScriptedSeats exists, so it stands for not reaching the
    // service at all, unlike a failure in machines or token.
    Status connection = {};
    int machine_requests = 0;
    int token_requests = 0;
    std::string asked_license;
};

// Keeps a reference to the script, not a copy: the object is handed over to fetch_seat_facts, and
// the counts must still be readable once it is gone. The script therefore has to outlive the
// fetch.
class ScriptedSeats final : public keygen::SeatQueries {
public:
    explicit ScriptedSeats(SeatScript& script) : script_(script) {}

    Result<std::vector<keygen::Machine>> license_machines(const KeygenAccount& account,
                                                          const keygen::LicenseData& license) override {
        ++script_.machine_requests;
        EXPECT_EQ(account.account_id, known_account);
        script_.asked_license = license.license_id();
        return script_.machines;
    }
    Result<keygen::TokenAttributes> token_counters(const KeygenAccount&, const keygen::LicenseData&) override {
        ++script_.token_requests;
        return script_.token;
    }

private:
    SeatScript& script_;
};

// Asked as the provider of the known account asks.
Result<keygen::SeatFacts> fetch(SeatScript& script, const keygen::LicenseData& license) {
    auto account = lookup_keygen_account(known_account);
    EXPECT_TRUE(account) << account.error().display();
    // EXPECT_TRUE records the failure but carries on, so this return is what keeps the missing
    // account from being dereferenced.
    if (!account) return fail(account.error());
    // The connection is passed as a function, which leaves it to fetch_seat_facts when to open it
    // and lets a test make the opening itself fail.
    return keygen::fetch_seat_facts(**account, license, [&script]() -> Result<std::unique_ptr<keygen::SeatQueries>> {
        if (!script.connection) return fail(script.connection.error());
        return std::unique_ptr<keygen::SeatQueries>(std::make_unique<ScriptedSeats>(script));
    });
}

// The arguments are what decides the questions: a maximum of machines leads to the machine
// request, a string under "token" in the metadata to the counters, and an account other than the
// provider's to neither.
keygen::LicenseData record(Json metadata, std::optional<std::int64_t> max_machines,
                           std::string account = known_account) {
    keygen::LicenseAttributes attributes;
    attributes.key = "ABCD-1234-EFGH-5678";
    attributes.max_machines = max_machines;
    attributes.metadata = std::move(metadata);
    return keygen::LicenseData(record_id, std::move(attributes),
                               keygen::Relationships{{{std::move(account)}}, {{"product"}}});
}

TEST(KeygenSeatFacts, asks_for_machines_and_token_counters_of_the_license) {
    SeatScript script;
    script.machines = std::vector<keygen::Machine>(2);
    // The first number is the maximum of activations and the second the activations used, so 3 is
    // expected below and not 10.
    script.token = keygen::TokenAttributes{10, 3, 1, 2};
    auto facts = fetch(script, record(Json{{"token", "activ-tok"}}, 6));
    ASSERT_TRUE(facts) << facts.error().debug();
    ASSERT_TRUE(facts->machines);
    EXPECT_EQ(facts->machines->size(), 2U);
    ASSERT_TRUE(facts->token);
    EXPECT_EQ(facts->token->activations, 3);
    EXPECT_EQ(script.machine_requests, 1);
    EXPECT_EQ(script.token_requests, 1);
    EXPECT_EQ(script.asked_license, record_id);
}

TEST(KeygenSeatFacts, a_failed_request_only_costs_its_own_fact) {
    SeatScript script;
    // Only the machine request fails. The fetch as a whole must still succeed, with machines left
    // empty and the counters, here a maximum of 5, delivered.
    script.machines = fail(CoreError::service("The license server is unavailable (HTTP 503).", std::nullopt, 503));
    script.token = keygen::TokenAttributes{5, 4, 9, std::nullopt};
    auto facts = fetch(script, record(Json{{"token", "t"}}, 6));
    ASSERT_TRUE(facts) << facts.error().debug();
    EXPECT_FALSE(facts->machines);
    ASSERT_TRUE(facts->token);
    EXPECT_EQ(facts->token->max_activations, 5);
}

TEST(KeygenSeatFacts, asks_nothing_it_has_no_use_for) {
    struct Case {
        const char* name;
        keygen::LicenseData license;
    };
    // The first two cases take away the reason for each question: no maximum, and a token that is
    // the number 7 or metadata that is an array. The third has both a maximum and a usable token,
    // so only its account can stop the requests.
    const Case cases[] = {
        {"no maximum, token not a string", record(Json{{"token", 7}}, std::nullopt)},
        {"no maximum, no metadata object", record(Json::array(), std::nullopt)},
        {"another account than the provider's", record(Json{{"token", "t"}}, 3, "acct-unknown")},
    };
    for (const auto& c : cases) {
        SeatScript script;
        auto facts = fetch(script, c.license);
        ASSERT_TRUE(facts) << c.name;
        EXPECT_FALSE(facts->machines) << c.name;
        EXPECT_FALSE(facts->token) << c.name;
        // Both counts start at zero and only grow, so a sum of zero means that neither request was
        // made.
        EXPECT_EQ(script.machine_requests + script.token_requests, 0) << c.name;
    }
}

TEST(KeygenSeatFacts, failing_to_connect_fails_the_fetch) {
    SeatScript script;
    // Without a connection no fact can be had, so the error is passed on as it is. Empty facts
    // would look like a licence with nothing to ask.
    script.connection = fail(CoreError::plain(ErrorKind::Io, "could not locate home directory"));
    auto facts = fetch(script, record(Json{{"token", "t"}}, 6));
    ASSERT_FALSE(facts);
    testing::expect_error(facts.error(), ErrorKind::Io, "could not locate home directory");
    EXPECT_EQ(script.machine_requests + script.token_requests, 0);
}

}  // namespace
}  // namespace dorv

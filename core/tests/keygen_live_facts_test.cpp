// What the panel of a Keygen licence shows beyond the licence, asked by the
// provider that resolved it, against the Keygen stand-in.
#include <chrono>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/providers/keygen/seat_facts.hpp"
#include "dorv/sources/make_provider.hpp"
#include "standin_fixture.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using nlohmann::json;

class KeygenLiveFacts : public testing::StandinTest {
protected:
    KeygenLiveFacts() : StandinTest({"keygen"}) {}

    json control(const std::string& command, const json& arguments = json::object()) const {
        return standins_->control("keygen", command, arguments);
    }

    testing::TemporaryHome home_;
};

// The service's answers are dated an hour back, and so is the provider's clock:
// by that clock they are current, by the system clock they are replays. The
// seats come through the provider's own client, so they are judged by its time.
TEST_F(KeygenLiveFacts, seats_are_asked_through_the_providers_client_and_clock) {
    json seeded = control("seed_license", {{"maxMachines", 3}});
    (void)control("seed_machine", {{"license", seeded["id"]}, {"fingerprint", "first-machine"}});
    (void)control("signing", {{"mode", "replay"}, {"age", 3600}});
    const Clock an_hour_back = [] { return now_utc() - std::chrono::hours(1); };
    auto provider =
        make_provider(LicenseConfig::keygen("quellfern-demo", "Demo Studio"), CacheSettings{}, nullptr, an_hour_back);
    ASSERT_TRUE(provider) << provider.error().display();

    const ResolvedLicense license = (*provider)->resolve("APP_KEY", seeded["key"].get<std::string>());
    ASSERT_TRUE(license.data);
    ASSERT_FALSE(license.problem) << license.problem->display();

    auto facts = (*provider)->fetch_live_facts(license);
    ASSERT_TRUE(facts) << facts.error().display();
    const auto* seats = dynamic_cast<const keygen::SeatLiveFacts*>(facts->get());
    ASSERT_NE(seats, nullptr);
    ASSERT_TRUE(seats->seats().machines) << "the machines' answer was refused";
    EXPECT_FALSE(seats->seats().machines->empty());
}

}  // namespace
}  // namespace dorv

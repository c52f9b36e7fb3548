// The product features of LicenseSpring licences as the service (its stand-in)
// answers them and exports them in refresh files: what a resolved licence grants.
#include <memory>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/machine/fingerprint.hpp"
#include "dorv/providers/licensespring/input.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "dorv/sources/make_provider.hpp"
#include "standin_fixture.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using nlohmann::json;
using Codes = std::optional<std::set<std::string>>;

class LicenseSpringFeatures : public testing::StandinTest {
protected:
    LicenseSpringFeatures() : StandinTest({"licensespring"}) {}

    // Seeds `key`, active for this machine, with `extra` settings.
    void seed(const std::string& key, json extra = json::object()) const {
        auto fingerprint = get_machine_id();
        ASSERT_TRUE(fingerprint.has_value());
        extra["key"] = key;
        extra["active"] = true;
        extra["hardware_id"] = *fingerprint;
        (void)standins_->control("licensespring", "seed_license", extra);
    }

    // What the licence resolved from the key grants now.
    Codes online(const std::string& key) {
        auto provider = make_provider(LicenseConfig::licensespring("demo-studio"), CacheSettings{0, 0});
        EXPECT_TRUE(provider) << provider.error().display();
        if (!provider) return std::nullopt;
        auto resolved = (*provider)->resolve("KEY", key);
        EXPECT_FALSE(resolved.problem) << resolved.problem->display();
        EXPECT_TRUE(resolved.data && resolved.data->is_confirmed());
        return resolved.data ? resolved.data->entitlements(now_utc()) : std::nullopt;
    }

    // What the licence's refresh file grants, read and verified as a user hands it over.
    Codes exported(const std::string& key) const {
        const json file = standins_->control("licensespring", "refresh_file", {{"key", key}});
        auto input = licensespring::LicenseSpringInput::parse(file["json"].get<std::string>());
        EXPECT_TRUE(input && input->refresh_file()) << (input ? "a key" : input.error().display());
        if (!input || !input->refresh_file()) return std::nullopt;
        return licensespring::LicenseSpringDocument(input->refresh_file()->document).entitlements(now_utc());
    }

    testing::TemporaryHome home_;
};

TEST_F(LicenseSpringFeatures, answers_and_refresh_files_grant_the_seeded_features) {
    seed("QLMT-FEAT-URES-0001",
         {{"product_features", json::array({{{"code", "pro"}, {"expiry_date", "2999-01-01T00:00:00.000Z"}},
                                            {{"code", "legacy"}, {"expiry_date", "2020-01-01T00:00:00.000Z"}},
                                            {{"code", "seat"}, {"is_floating", true}, {"floating_users", 2}},
                                            {{"code", "exports"},
                                             {"feature_type", "consumption"},
                                             {"max_consumption", 10},
                                             {"total_consumptions", 3}}})}});
    const Codes granted = std::set<std::string>{"exports", "pro"};
    EXPECT_EQ(online("QLMT-FEAT-URES-0001"), granted);
    EXPECT_EQ(exported("QLMT-FEAT-URES-0001"), granted);

    seed("QLMT-FEAT-URES-0002", {{"product_features", json::array()}});
    EXPECT_EQ(online("QLMT-FEAT-URES-0002"), std::set<std::string>{});
    // A licence seeded without features: its documents do not tell.
    seed("QLMT-FEAT-URES-0003");
    EXPECT_EQ(online("QLMT-FEAT-URES-0003"), std::nullopt);
    EXPECT_EQ(exported("QLMT-FEAT-URES-0003"), std::nullopt);
}

}  // namespace
}  // namespace dorv

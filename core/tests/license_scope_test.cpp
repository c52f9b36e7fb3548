// A genuine licence counts only for the account and product it was issued for:
// found through an environment variable, read back from the store or installed,
// another account's or product's licence is passed over, refused and never
// written over this product's files. The online services are out of reach here
// (nothing listens on their addresses), as for an offline user.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/machine/fingerprint.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/sources/sources.hpp"
#include "dorv/store/store.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

namespace fs = std::filesystem;

constexpr const char* variable = "QLM_TEST_SCOPE";
constexpr const char* labs_account = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11";
constexpr const char* tools_account = "c4d5e6f7-0819-4a2b-8c3d-4e5f60718293";
// Keygen licences carry these identifiers, while keygen_config names its product "Demo Studio";
// the two have to be matched before a licence can be judged.
constexpr const char* studio_product = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5";
constexpr const char* render_farm_product = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9";

// The configurations name a product in different ways: by short name for Quellfern and
// LicenseSpring, by display name for Keygen, by number for Devolens. The expected messages below
// repeat the form used here.
const LicenseConfig quellfern_config = LicenseConfig::quellfern("quellfern-demo", "demo-studio");
const LicenseConfig keygen_config = LicenseConfig::keygen("quellfern-demo", "Demo Studio");
const LicenseConfig licensespring_config = LicenseConfig::licensespring("demo-studio");
const LicenseConfig devolens_config = LicenseConfig::devolens(31415);

// The identifiers are pasted into the JSON without escaping, so they must not contain quotes or
// backslashes. The default licence identifier also decides the file name on install: "lic-1" is
// stored as lic-1.key.
std::string quellfern_key(const std::string& product, const std::string& license_id = "lic-1") {
    return testing::signed_quellfern_key(R"({"account":{"id":"2b7c9d1e-3f4a-4b5c-8d6e-7f8091a2b3c4"},)"
                                         R"("product":{"id":")" +
                                         product + R"("},"license":{"id":")" + license_id +
                                         R"(","created":"2024-06-01T12:00:00Z","expiry":null}})");
}

// Signs with the key of the account that the dataset names: the tools key for the tools account,
// the labs key for any other. The signature therefore fits its account, and a refusal comes from
// the scope, not from a forged key.
std::string keygen_signed_key(const std::string& account, const std::string& product) {
    const std::string dataset = R"({"account":{"id":")" + account + R"("},"product":{"id":")" + product +
                                R"("},"license":{"id":"sk-1","created":"2024-06-01T12:00:00Z","expiry":null}})";
    return testing::signed_keygen_key(dataset,
                                      account == tools_account ? testing::keygen_tools_key : testing::keygen_labs_key);
}

// The account and the product stand in the relationships here, not in a dataset as in a signed
// key, so these cases reach the scope rule by another reader. The signing key follows the account
// in the same way.
std::string keygen_license_file(const std::string& account, const std::string& product) {
    const std::string document =
        R"({"data":{"id":"lf-1","type":"licenses","attributes":{"key":"LF-1-KEY-V3",)"
        R"("created":"2024-06-01T12:00:00Z","expiry":null,"metadata":{},"requireHeartbeat":false},)"
        R"("relationships":{"account":{"data":{"id":")" +
        account + R"("}},"product":{"data":{"id":")" + product + R"("}}}}})";
    return testing::signed_keygen_license_file(
        document, account == tools_account ? testing::keygen_tools_key : testing::keygen_labs_key);
}

// Activated for this machine: a document naming no machine counts offline nowhere.
std::string refresh_file(const std::string& short_code) {
    // The machine is asked for at the time of the call, so the file fits whichever computer runs
    // the tests. If the identifier cannot be had, the field is left empty.
    const std::string json = R"({"id":7,"license_key":"ABCD-EFGH-IJKL-MNOP","is_expired":false,"active":true,)"
                             R"("hardware_id":")" +
                             get_machine_id().value_or("") +
                             R"(","product_details":{"product_name":"Demo","short_code":")" + short_code + R"("}})";
    return base64_encode(testing::signed_refresh_json(json), Base64Alphabet::Standard);
}

// Its ProductId is the number in devolens_config, so as parsed this is a licence of the product
// itself; the refresh test changes the number afterwards.
std::string devolens_file() {
    return testing::signed_devolens_file(R"({"ProductId":31415,"Created":1717243200,"Expires":4102444800,)"
                                         R"("Block":false,"GlobalId":9,"SignDate":1717243200})");
}

struct Case {
    const char* name;
    // A reference, so it may only be bound to an object that outlives the case; the configurations
    // above last as long as the program.
    const LicenseConfig& config;
    std::string text;
    // The verdict; none for a licence of this product.
    std::optional<std::string> problem;
};

// Licences of other accounts and products next to one of this product for each
// provider. Readers that look the account up in the registry (Quellfern,
// Devolens) already refuse licences of accounts the build does not know.
std::vector<Case> cases() {
    // Each foreign case differs from its provider's own case in one thing, either the account or
    // the product, so the expected message shows which check spoke. For Keygen the message gives
    // names although the licence holds identifiers: render_farm_product reads as "Demo Render
    // Farm".
    return {
        {"quellfern, this product", quellfern_config, quellfern_key("demo-studio"), std::nullopt},
        {"quellfern, another product", quellfern_config, quellfern_key("cheap-tool"),
         "issued for another product cheap-tool, not for demo-studio"},
        {"keygen signed key, this product", keygen_config, keygen_signed_key(labs_account, studio_product),
         std::nullopt},
        {"keygen signed key, another product", keygen_config, keygen_signed_key(labs_account, render_farm_product),
         "issued for another product Demo Render Farm, not for Demo Studio"},
        {"keygen signed key, another account", keygen_config, keygen_signed_key(tools_account, studio_product),
         "issued for another account Quellfern Demo Tools, not for Quellfern Demo Labs"},
        {"keygen licence file, this product (offline)", keygen_config,
         keygen_license_file(labs_account, studio_product), std::nullopt},
        {"keygen licence file, another product (offline)", keygen_config,
         keygen_license_file(labs_account, render_farm_product),
         "issued for another product Demo Render Farm, not for Demo Studio"},
        {"keygen licence file, another account (offline)", keygen_config,
         keygen_license_file(tools_account, studio_product),
         "issued for another account Quellfern Demo Tools, not for Quellfern Demo Labs"},
        {"licensespring refresh file, this product (offline)", licensespring_config, refresh_file("demo-studio"),
         std::nullopt},
        {"licensespring refresh file, another product (offline)", licensespring_config, refresh_file("cheap-tool"),
         "issued for another product cheap-tool, not for demo-studio"},
    };
}

TEST(LicenseScope, another_account_or_product_from_the_environment_is_passed_over) {
    for (const auto& c : cases()) {
        testing::TemporaryHome home;
        testing::ScopedEnv env(variable, c.text.c_str());
        auto candidates = make_candidates(c.config, CacheSettings{}, {KeySource::env_var(variable)});
        ASSERT_TRUE(candidates) << c.name << ": " << candidates.error().debug();
        auto candidate = candidates->next();
        // The licence must have been read, even when it belongs to another product: without data
        // the refusal would come from an unreadable text and not from its scope.
        ASSERT_TRUE(candidate && candidate->data) << c.name;
        EXPECT_EQ(license_problem(*candidate), c.problem) << c.name;

        // A second list is made because next() has already taken the candidate from the first one.
        auto again = make_candidates(c.config, CacheSettings{}, {KeySource::env_var(variable)});
        ASSERT_TRUE(again);
        // The variable is the only source, so once a foreign licence is passed over nothing
        // remains and first_valid comes back empty; a licence of this product is returned.
        EXPECT_EQ(first_valid(*again).has_value(), !c.problem.has_value()) << c.name;
    }
}

TEST(LicenseScope, install_refuses_another_account_or_product_and_writes_nothing) {
    for (const auto& c : cases()) {
        // Licences of this product would install, so only the cases with an expected problem are
        // tried here.
        if (!c.problem) continue;
        testing::TemporaryHome home;
        auto provider = make_provider(c.config, CacheSettings{});
        ASSERT_TRUE(provider) << c.name;
        auto installed = install_text(**provider, c.text);
        ASSERT_FALSE(installed) << c.name;
        // An install refuses in the same words as the verdict, put behind "Format error: ", so one
        // expected text serves both tests.
        testing::expect_error(installed.error(), ErrorKind::Format, "Format error: " + *c.problem);
        // Stricter than finding no files: the data directory itself must not exist, so the scope
        // has to be judged before any directory is made.
        EXPECT_FALSE(fs::exists(home.data_root())) << c.name;
    }
}

// Stored data that names another product (a file moved by hand) is judged by the
// same rule when it is refreshed.
TEST(LicenseScope, refresh_judges_stored_data_by_the_same_rule) {
    testing::TemporaryHome home;
    auto own = devolens::DevolensActivation::parse(devolens_file());
    ASSERT_TRUE(own) << own.error().debug();
    // The number is changed in a copy of the parsed data, from 31415 to 27182, and the activation
    // is built from that copy. The signed text is not parsed again, so the signature cannot be
    // what refuses it.
    devolens::ActivationFileData moved = own->data();
    moved.product_id = 27182;
    auto provider = make_provider(devolens_config, CacheSettings{}).value();
    // The test puts no file at this path; the data to be judged is carried in the object itself.
    const ResolvedLicense stored{LicenseSource::installed("/store/9.skm"),
                                 std::make_shared<devolens::DevolensActivation>(moved, "", "")};
    auto refreshed = provider->refresh(stored);
    EXPECT_EQ(license_problem(refreshed), "issued for another product 27182, not for 31415");
    // The unchanged activation goes through the same refresh with the same source and must show no
    // problem, which leaves the product number as the cause above.
    EXPECT_FALSE(license_problem(
        provider->refresh(ResolvedLicense{stored.source, std::make_shared<devolens::DevolensActivation>(*own)})));
}

TEST(LicenseScope, installing_never_replaces_a_file_of_another_product) {
    testing::TemporaryHome home;
    // Two products whose licences share an identifier.
    auto cheap = make_provider(LicenseConfig::quellfern("quellfern-demo", "cheap-tool"), CacheSettings{}).value();
    // The order matters: cheap-tool is installed first, so that the second install is the one that
    // could overwrite a file already there.
    auto studio = make_provider(quellfern_config, CacheSettings{}).value();
    const std::string cheap_key = quellfern_key("cheap-tool", "lic-1");
    const std::string studio_key = quellfern_key("demo-studio", "lic-1");
    ASSERT_TRUE(cheap->install(cheap_key));
    auto installed = studio->install(studio_key);
    ASSERT_TRUE(installed) << installed.error().debug();

    const fs::path cheap_file = home.data_root() / "quellfern/cheap-tool/lic-1.key";
    // Compared as a whole, so a partial overwrite would show as well; a missing file reads as ""
    // and fails the comparison.
    EXPECT_EQ(read_text_file(cheap_file).value_or(""), cheap_key);
    // The product's own directory keeps the two apart, since both files are called lic-1.key.
    EXPECT_EQ(installed->source.value, (home.data_root() / "quellfern" / "demo-studio" / "lic-1.key").string());
    ASSERT_EQ(cheap->installed().value().size(), 1u);
    ASSERT_EQ(studio->installed().value().size(), 1u);

    // Keygen licence files are listed by the same rule: one of another account
    // placed under this product's directory is not this product's.
    const fs::path misplaced = home.data_root() / "keygen" / studio_product / "lf-1.lic";
    fs::create_directories(misplaced.parent_path());
    // The unnamed stream is destroyed at the end of this statement, which writes out and closes
    // the file before the next line lists it.
    std::ofstream(misplaced) << keygen_license_file(tools_account, studio_product);
    // A foreign file is left out of the list and does not make the listing fail: value() needs a
    // successful result, and the list in it is empty.
    EXPECT_TRUE(make_provider(keygen_config, CacheSettings{}).value()->installed().value().empty());
}

}  // namespace
}  // namespace dorv

// The LicenseSpring provider's offline paths: listing the store, refusing what it
// cannot install, and data of other providers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/providers/provider.hpp"
#include "dorv/sources/make_provider.hpp"
#include "stub_license.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using dorv::ErrorKind;
using dorv::testing::expect_error;

namespace {

std::string refresh_file(std::uint64_t id, std::string_view short_code) {
    // The short code is pasted in without escaping, so it must not contain a quote or a backslash;
    // the id is written as a number.
    const std::string json = "{\"id\":" + std::to_string(id) +
                             R"(,"license_key":"ABCD-EFGH-IJKL-MNOP","is_expired":false,"active":true,)"
                             R"("product_details":{"product_name":"Demo Studio","short_code":")" +
                             std::string(short_code) + R"("}})";
    return dorv::base64_encode(dorv::testing::signed_refresh_json(json), dorv::Base64Alphabet::Standard);
}

void write(const fs::path& path, std::string_view text) {
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of the statement, so the file is complete before a
    // provider reads it.
    std::ofstream(path) << text;
}

std::unique_ptr<dorv::LicenseProvider> provider_for(std::string product_code) {
    auto made = dorv::make_provider(dorv::LicenseConfig::licensespring(std::move(product_code)), {});
    EXPECT_TRUE(made) << made.error().debug();
    // After a failure the caller gets null, and its own ASSERT_TRUE ends the test before the
    // pointer is used.
    return made ? std::move(*made) : nullptr;
}

}  // namespace

TEST(LicenseSpringProvider, lists_the_refresh_files_of_its_account_only) {
    dorv::testing::TemporaryHome home;
    const fs::path store = home.data_root() / "licensespring";
    // Of these four files only 1.lic qualifies: 2.lic does not hold a refresh file, 3.lic lies in
    // another product's directory, and 4.key has good content under the wrong extension.
    write(store / "demo-studio" / "1.lic", refresh_file(1, "demo-studio"));
    write(store / "demo-studio" / "2.lic", "not a refresh file");
    write(store / "other-product" / "3.lic", refresh_file(3, "other-product"));
    write(store / "demo-studio" / "4.key", refresh_file(4, "demo-studio"));

    // The alias selects the same account, so it sees the same files.
    for (const char* product_code : {"demo-studio", "studio"}) {
        auto provider = provider_for(product_code);
        ASSERT_TRUE(provider);
        auto listed = provider->installed();
        ASSERT_TRUE(listed) << listed.error().debug();
        // A successful listing with one entry also shows that the unreadable 2.lic is passed over
        // and does not fail the whole call.
        ASSERT_EQ(listed->size(), 1u) << product_code;
        // The directory follows the account and not the code as typed: "studio" leads to
        // demo-studio as well.
        EXPECT_EQ((*listed)[0].source.value, (store / "demo-studio" / "1.lic").string());
        EXPECT_EQ((*listed)[0].id(), "ABCD-EFGH-IJKL-MNOP");
    }
}

TEST(LicenseSpringProvider, refuses_what_it_cannot_install_before_asking_the_service) {
    dorv::testing::TemporaryHome home;
    auto provider = provider_for("demo-studio");
    ASSERT_TRUE(provider);
    struct Case {
        std::string text;
        ErrorKind kind;
        std::string display;
    };
    // Four groups are recognised as a whole key and refused as such, while three groups fit
    // neither accepted form. The last text is a properly signed refresh file whose short code,
    // used as a directory name, would lead out of the store; it is stopped by the comparison with
    // the account's product.
    const Case cases[] = {
        {"ABCD-EFGH-IJKL-MNOP", ErrorKind::Refused,
         "a bare LicenseSpring key can't be installed; install the license's refresh file"},
        {"ABCD-EFGH-IJKL", ErrorKind::Format,
         "Format error: Expected a LicenseSpring license key (XXXX-XXXX-XXXX-XXXX) or refresh file"},
        {refresh_file(7, "../escape"), ErrorKind::Format,
         "Format error: issued for another product ../escape, not for demo-studio"},
    };
    for (const auto& c : cases) {
        auto installed = provider->install(c.text);
        ASSERT_FALSE(installed) << c.text;
        expect_error(installed.error(), c.kind, c.display);
    }
    // Not even the data root exists afterwards, so the refusals come before any directory is
    // created.
    EXPECT_FALSE(fs::exists(home.data_root()));
}

TEST(LicenseSpringProvider, data_of_another_provider_comes_back_without_data) {
    dorv::testing::TemporaryHome home;
    auto provider = provider_for("demo-studio");
    ASSERT_TRUE(provider);
    dorv::ResolvedLicense foreign{dorv::LicenseSource::installed("/somewhere/1.skm"),
                                  std::make_shared<dorv::testing::StubLicense>(dorv::ProviderKind::Devolens, "1")};
    // refresh has no error return either: the source comes back unchanged and the null data tells
    // the caller that nothing could be read.
    auto refreshed = provider->refresh(foreign);
    EXPECT_EQ(refreshed.source.value, "/somewhere/1.skm");
    EXPECT_EQ(refreshed.data, nullptr);

    // The key is well formed, but this home holds no licences, so the lookup fails with the
    // product named in the message.
    auto missing = provider->uninstall("ABCD-EFGH-IJKL-MNOP", true);
    ASSERT_FALSE(missing);
    expect_error(missing.error(), ErrorKind::LicenseNotFound,
                 "License not found: ABCD-EFGH-IJKL-MNOP is not installed for demo-studio");
}

TEST(LicenseSpringProvider, an_unknown_product_code_fails_when_the_provider_is_made) {
    // Product codes are compared with regard to case, so the capitals alone make this one unknown.
    // The error quotes the code as it was typed.
    auto made = dorv::make_provider(dorv::LicenseConfig::licensespring("Demo-Studio"), {});
    ASSERT_FALSE(made);
    expect_error(made.error(), ErrorKind::AccountNotFound,
                 R"(Account not found: Couldn't find licensespring account for "Demo-Studio")");
}

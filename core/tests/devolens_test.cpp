#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/present/present.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/providers/license_dict.hpp"
#include "dorv/providers/provider.hpp"
#include "dorv/sources/make_provider.hpp"
#include "stub_license.hpp"
#include "test_support.hpp"

namespace fs = std::filesystem;
using dorv::ErrorKind;
using dorv::Json;
using dorv::devolens::DevolensActivation;

namespace {

// The demo registry's Devolens product.
constexpr std::uint32_t demo_product = 31415;
// Above 2^53, so a reader that goes through doubles would change it.
constexpr std::string_view global_id = "9007199254740993";

Json full_license() {
    return Json::parse(R"({
        "ProductId": 31415, "ID": 12, "Key": "ABCDE-FGHIJ-KLMNO", "Created": 1717243200,
        "Expires": 1748779200, "Notes": "site licence", "Block": false,
        "GlobalId": 9007199254740993, "MaxNoOfMachines": 3, "SignDate": 1717246800,
        "Customer": {"Name": "Ada Lovelace", "Email": "ada@example.test"},
        "ActivatedMachines": [{"Mid": "machine-a"}, {"Mid": "machine-b"}]
    })");
}

Json minimal_license() {
    return Json::parse(R"({"ProductId": 31415, "Created": 0, "Expires": 2000000000, "Block": true,
                           "GlobalId": 5, "SignDate": 10})");
}

std::string b64(std::string_view bytes) { return dorv::base64_encode(bytes, dorv::Base64Alphabet::Standard); }

// The demo product's key signs the licence JSON, as the vendor's server does.
std::string genuine_signature(std::string_view license_json) {
    return dorv::testing::sign_with_demo_key(dorv::testing::devolens_key, license_json,
                                             dorv::testing::DemoScheme::RsaPkcs1Sha256);
}

std::string activation_file_text(std::string_view license_json) {
    return dorv::testing::signed_devolens_file(license_json);
}

std::string activation_file(const Json& license) { return activation_file_text(license.dump()); }

Json without(Json license, std::string_view member) {
    license.erase(std::string(member));
    return license;
}

Json with(Json license, std::string_view member, Json value) {
    license[std::string(member)] = std::move(value);
    return license;
}

std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A fresh data root for one test.
class ScopedHome {
public:
    [[nodiscard]] fs::path product_dir() const { return home_.data_root() / "devolens" / std::to_string(demo_product); }

private:
    dorv::testing::TemporaryHome home_;
};

std::unique_ptr<dorv::LicenseProvider> demo_provider() {
    auto provider = dorv::make_provider(dorv::LicenseConfig::devolens(demo_product), {});
    EXPECT_TRUE(provider) << provider.error().debug();
    return std::move(*provider);
}

std::size_t files_in(const fs::path& dir) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir)) ++count;
    return count;
}

}  // namespace

TEST(DevolensActivationFile, reads_license_with_customer_machines_and_notes) {
    auto parsed = DevolensActivation::parse(activation_file(full_license()));
    ASSERT_TRUE(parsed) << parsed.error().debug();
    const auto& data = parsed->data();
    EXPECT_EQ(parsed->id(), std::string(global_id));
    EXPECT_EQ(parsed->expiry(), dorv::from_unix_seconds(1748779200));
    EXPECT_EQ(data.key, "ABCDE-FGHIJ-KLMNO");
    EXPECT_EQ(data.notes, "site licence");
    ASSERT_TRUE(data.customer);
    EXPECT_EQ(data.customer->email, "ada@example.test");
    ASSERT_TRUE(data.activated_machines);
    ASSERT_EQ(data.activated_machines->size(), 2u);
    EXPECT_EQ((*data.activated_machines)[1].mid, "machine-b");
    EXPECT_EQ(parsed->signature(), genuine_signature(full_license().dump()));
    // Devolens names no licensee, even with a customer.
    EXPECT_EQ(parsed->licensee_name(), std::nullopt);
    EXPECT_EQ(parsed->licensee_email(), std::nullopt);
}

TEST(DevolensActivationFile, accepts_unknown_members_nulls_and_array_records) {
    Json nulls = minimal_license();
    for (const char* member :
         {"ID", "Key", "Notes", "MaxNoOfMachines", "Customer", "ActivatedMachines", "F1", "DataObjects"}) {
        nulls[member] = nullptr;
    }
    const std::string license_as_array =
        R"([31415, null, "K", 0, 2000000000, null, false, 5, 2, 10, ["Name only"], [["m1"]]])";
    const std::string cases[] = {
        activation_file(with(full_license(), "Unused", "extra")),
        R"({"licenseKey": ")" + b64(minimal_license().dump()) + R"(", "signature": ")" +
            b64(genuine_signature(minimal_license().dump())) + R"(", "comment": 1})",
        activation_file(nulls),
        activation_file_text(license_as_array),
        R"([")" + b64(minimal_license().dump()) + R"(", ")" + b64(genuine_signature(minimal_license().dump())) +
            R"("])",
        // As the service hands files out, and with an escape only the full reader reads.
        R"({"licenseKey":")" + b64(minimal_license().dump()) + R"(","signature":")" +
            b64(genuine_signature(minimal_license().dump())) + R"(","result":0,"message":""})",
        R"({"licenseKey": "\u0065)" + b64(minimal_license().dump()).substr(1) + R"(", "signature": ")" +
            b64(genuine_signature(minimal_license().dump())) + R"("})",
    };
    for (const auto& text : cases) {
        auto parsed = DevolensActivation::parse(text);
        EXPECT_TRUE(parsed) << text << "\n" << parsed.error().debug();
    }
    auto from_array = DevolensActivation::parse(activation_file_text(license_as_array));
    ASSERT_TRUE(from_array);
    EXPECT_EQ(from_array->data().customer->name, "Name only");
    EXPECT_EQ(from_array->data().activated_machines->at(0).mid, "m1");
    EXPECT_EQ(from_array->data().max_no_of_machines, 2u);
}

TEST(DevolensActivationFile, failures_in_step_order) {
    const std::string prefix =
        "Format error: Expected a Devolens activation file (JSON with licenseKey and signature): ";
    struct Case {
        std::string name;
        std::string text;
        ErrorKind kind;
        std::string display;  // exact, or a prefix when ends_open
        bool ends_open = false;
    };
    const Case cases[] = {
        {"not JSON", "hello", ErrorKind::Format, prefix, true},
        {"trailing text", activation_file(full_license()) + " x", ErrorKind::Format, prefix, true},
        {"missing signature", R"({"licenseKey": "e30="})", ErrorKind::Format, prefix + "missing field `signature`"},
        {"licence key not a string", R"({"licenseKey": {}, "signature": ""})", ErrorKind::Format,
         prefix + "invalid type: map, expected a string for `licenseKey`"},
        {"outer member twice", R"({"licenseKey": "", "licenseKey": "", "signature": ""})", ErrorKind::Format,
         prefix + "duplicate field `licenseKey`"},
        {"licence JSON not Base64-encoded", R"({"licenseKey": "{\"ProductId\": 31415}", "signature": ""})",
         ErrorKind::Decode, "Failed to decode Base64 data: Invalid symbol 123, offset 0."},
        {"bad signature reported before a bad document",
         R"({"licenseKey": ")" + b64("not json") + R"(", "signature": "*A=="})", ErrorKind::Decode,
         "Failed to decode Base64 data: Invalid symbol 42, offset 0."},
        {"document not JSON", activation_file_text("[1, 2"), ErrorKind::Json, "Failed to parse JSON content: ", true},
        {"missing SignDate", activation_file(without(full_license(), "SignDate")), ErrorKind::Json,
         "Failed to parse JSON content: missing field `SignDate`"},
        {"missing GlobalId", activation_file(without(full_license(), "GlobalId")), ErrorKind::Json,
         "Failed to parse JSON content: missing field `GlobalId`"},
        {"negative ProductId", activation_file(with(full_license(), "ProductId", -1)), ErrorKind::Json,
         "Failed to parse JSON content: invalid value: integer `-1`, expected an unsigned 32-bit integer for "
         "`ProductId`"},
        {"ProductId above 32 bits", activation_file(with(full_license(), "ProductId", 4294967296ULL)), ErrorKind::Json,
         "Failed to parse JSON content: invalid value: integer `4294967296`, expected an unsigned 32-bit integer "
         "for `ProductId`"},
        {"Expires beyond the time range", activation_file(with(full_license(), "Expires", 253402300800LL)),
         ErrorKind::Json,
         "Failed to parse JSON content: invalid value: integer `253402300800`, expected Unix seconds within the "
         "supported time range for `Expires`"},
        {"flag not a boolean", activation_file(with(full_license(), "F3", 1)), ErrorKind::Json,
         "Failed to parse JSON content: invalid type: integer `1`, expected a boolean for `F3`"},
        {"data objects not a list", activation_file(with(full_license(), "DataObjects", Json::object())),
         ErrorKind::Json, "Failed to parse JSON content: invalid type: map, expected a sequence for `DataObjects`"},
        {"data object name not a string",
         activation_file(with(full_license(), "DataObjects", Json::parse(R"([{"Name": 5, "StringValue": ""}])"))),
         ErrorKind::Json, "Failed to parse JSON content: invalid type: integer `5`, expected a string for `Name`"},
        {"document member twice", activation_file_text(R"({"GlobalId": 1, "GlobalId": 2})"), ErrorKind::Json,
         "Failed to parse JSON content: duplicate field `GlobalId`"},
        {"product not in the registry", activation_file(with(full_license(), "ProductId", 4294967295U)),
         ErrorKind::AccountNotFound, "Account not found: Couldn't find devolens account for product ID 4294967295"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = DevolensActivation::parse(c.text);
        ASSERT_FALSE(parsed);
        EXPECT_EQ(parsed.error().kind(), c.kind) << parsed.error().debug();
        if (c.ends_open) {
            EXPECT_TRUE(parsed.error().display().starts_with(c.display)) << parsed.error().display();
            EXPECT_GT(parsed.error().display().size(), c.display.size());
        } else {
            EXPECT_EQ(parsed.error().display(), c.display);
        }
    }
}

TEST(DevolensActivationFile, read_file_reports_io_and_names_the_path) {
    ScopedHome home;
    fs::create_directories(home.product_dir());
    const fs::path missing = home.product_dir() / "missing.skm";
    auto unreadable = DevolensActivation::read_file(missing);
    ASSERT_FALSE(unreadable);
    EXPECT_EQ(unreadable.error().kind(), ErrorKind::Io);
    EXPECT_EQ(unreadable.error().display(), "File operation failed: No such file or directory (os error 2)");

    const fs::path broken = home.product_dir() / "broken.skm";
    std::ofstream(broken) << R"({"licenseKey": "e30="})";
    auto unparsable = DevolensActivation::read_file(broken);
    ASSERT_FALSE(unparsable);
    EXPECT_EQ(unparsable.error().kind(), ErrorKind::Format);
    EXPECT_EQ(unparsable.error().display(),
              broken.string() +
                  ": Format error: Expected a Devolens activation file (JSON with licenseKey and signature): "
                  "missing field `signature`");
}

TEST(DevolensActivationFile, dictionary_keeps_devolens_names_order_and_integer_dates) {
    auto full = DevolensActivation::parse(activation_file(full_license()));
    ASSERT_TRUE(full);
    EXPECT_EQ(license_dict(*full).dump(),
              R"({"ProductId":31415,"ID":12,"Key":"ABCDE-FGHIJ-KLMNO","Created":1717243200,"Expires":1748779200,)"
              R"("Notes":"site licence","Block":false,"GlobalId":9007199254740993,"MaxNoOfMachines":3,)"
              R"("SignDate":1717246800,"Customer":{"Name":"Ada Lovelace","Email":"ada@example.test"},)"
              R"("ActivatedMachines":[{"Mid":"machine-a"},{"Mid":"machine-b"}]})");

    auto minimal = DevolensActivation::parse(activation_file(with(minimal_license(), "Customer", Json::object())));
    ASSERT_TRUE(minimal);
    EXPECT_EQ(license_dict(*minimal).dump(),
              R"({"ProductId":31415,"ID":null,"Key":null,"Created":0,"Expires":2000000000,"Notes":null,)"
              R"("Block":true,"GlobalId":5,"MaxNoOfMachines":null,"SignDate":10,)"
              R"("Customer":{"Name":null,"Email":null},"ActivatedMachines":null})");

    auto no_customer = DevolensActivation::parse(activation_file(minimal_license()));
    ASSERT_TRUE(no_customer);
    EXPECT_TRUE(license_dict(*no_customer)["Customer"].is_null());
}

TEST(DevolensProvider, install_list_duplicate_and_uninstall_round_trip) {
    ScopedHome home;
    auto provider = demo_provider();
    ASSERT_TRUE(provider);
    EXPECT_EQ(provider->product_label(), "31415");

    // Odd spacing and an unknown member: the store must keep the text as handed over.
    const std::string text = "{ \"signature\" : \"" + b64(genuine_signature(full_license().dump(2))) +
                             "\",\n  \"licenseKey\":\"" + b64(full_license().dump(2)) + "\", \"vendor\": [1] }\n";
    auto installed = provider->install(text);
    ASSERT_TRUE(installed) << installed.error().debug();
    const fs::path expected_path = home.product_dir() / fmt::format("{}.skm", global_id);
    EXPECT_EQ(installed->source.kind, dorv::LicenseSource::Kind::Installed);
    EXPECT_EQ(installed->source.value, expected_path.string());
    EXPECT_EQ(read_all(expected_path), text);

    // The same text again: the stored licence comes back and nothing is written.
    auto again = provider->install(text);
    ASSERT_TRUE(again) << again.error().debug();
    EXPECT_EQ(again->source.value, expected_path.string());
    EXPECT_EQ(read_all(expected_path), text);
    EXPECT_EQ(files_in(home.product_dir()), 1u);

    // A renewal (same global ID, later Expires) replaces it; an older copy does not.
    const std::string renewal = activation_file(with(full_license(), "Expires", 1748779200 + 86400));
    auto renewed = provider->install(renewal);
    ASSERT_TRUE(renewed) << renewed.error().debug();
    EXPECT_EQ(renewed->source.value, expected_path.string());
    EXPECT_EQ(read_all(expected_path), renewal);
    auto older = provider->install(activation_file(full_license()));
    ASSERT_FALSE(older);
    EXPECT_EQ(older.error().kind(), ErrorKind::Format);
    EXPECT_NE(older.error().display().find("a later copy of license " + std::string(global_id) + " is installed"),
              std::string::npos)
        << older.error().display();
    EXPECT_EQ(read_all(expected_path), renewal);
    EXPECT_FALSE(provider->install(text));  // the first text is the older copy too

    // A foreign file in the store is skipped, not an error.
    std::ofstream(home.product_dir() / "junk.skm") << "not an activation file";
    auto listed = provider->installed();
    ASSERT_TRUE(listed) << listed.error().debug();
    ASSERT_EQ(listed->size(), 1u);
    const auto dict = license_dict(*listed->front().data);
    EXPECT_EQ(dict["Customer"]["Name"], "Ada Lovelace");
    EXPECT_EQ(dict["ActivatedMachines"].size(), 2u);
    EXPECT_EQ(dict["Notes"], "site licence");
    EXPECT_EQ(listed->front().id(), std::string(global_id));

    auto unknown = provider->uninstall("12345", false);
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::LicenseNotFound);
    EXPECT_EQ(unknown.error().display(), "License not found: 12345 is not installed for 31415");

    ASSERT_TRUE(provider->uninstall(global_id, false));
    EXPECT_FALSE(fs::exists(expected_path));
    EXPECT_TRUE(fs::is_directory(home.product_dir()));
    EXPECT_TRUE(provider->installed()->empty());

    // The licence key names the licence too.
    ASSERT_TRUE(provider->install(text));
    auto by_key = provider->uninstall("ABCDE-FGHIJ-KLMNO", false);
    EXPECT_TRUE(by_key) << by_key.error().debug();
    EXPECT_FALSE(fs::exists(expected_path));
}

TEST(DevolensProvider, failed_install_writes_nothing) {
    ScopedHome home;
    auto provider = demo_provider();
    ASSERT_TRUE(provider);
    auto failed = provider->install(activation_file(with(full_license(), "ProductId", 7)));
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().display(), "Account not found: Couldn't find devolens account for product ID 7");
    EXPECT_FALSE(fs::exists(home.product_dir().parent_path()));
}

TEST(DevolensProvider, resolve_and_refresh) {
    auto provider = demo_provider();
    ASSERT_TRUE(provider);
    auto resolved = provider->resolve("APP_LICENSE", activation_file(full_license()));
    EXPECT_EQ(resolved.source.kind, dorv::LicenseSource::Kind::Env);
    EXPECT_EQ(resolved.source.value, "APP_LICENSE");
    ASSERT_TRUE(resolved.data);
    EXPECT_EQ(resolved.id(), std::string(global_id));

    EXPECT_FALSE(provider->resolve("APP_LICENSE", "garbage").data);

    EXPECT_EQ(provider->refresh(resolved).data, resolved.data);

    dorv::ResolvedLicense foreign{dorv::LicenseSource::installed("elsewhere"),
                                  std::make_shared<dorv::testing::StubLicense>(dorv::ProviderKind::Quellfern, "q")};
    EXPECT_FALSE(provider->refresh(foreign).data);
    EXPECT_EQ(dorv::foreign_license(dorv::ProviderKind::Devolens).display(), "not a devolens license");
}

TEST(DevolensProvider, unknown_product_is_refused_by_make_provider) {
    auto provider = dorv::make_provider(dorv::LicenseConfig::devolens(7), {});
    ASSERT_FALSE(provider);
    EXPECT_EQ(provider.error().display(), "Account not found: Couldn't find devolens account for product ID 7");
}

// The demo registry names its second Devolens product; the first it leaves unnamed.
TEST(DevolensProvider, a_product_the_registry_names_is_called_by_its_name) {
    ScopedHome home;
    constexpr std::uint32_t named_product = 16180;
    constexpr const char* name = "Quellfern Demo Viewer";
    auto provider = dorv::make_provider(dorv::LicenseConfig::devolens(named_product), {});
    ASSERT_TRUE(provider) << provider.error().debug();
    EXPECT_EQ((*provider)->product_label(), name);
    EXPECT_EQ(demo_provider()->product_label(), "31415");

    auto other = (*provider)->install(activation_file(full_license()));
    ASSERT_FALSE(other);
    const std::string reason = "issued for another product 31415, not for " + std::string(name);
    EXPECT_NE(other.error().display().find(reason), std::string::npos) << other.error().display();
    auto missing = (*provider)->uninstall("nope", false);
    ASSERT_FALSE(missing);
    EXPECT_NE(missing.error().display().find(name), std::string::npos) << missing.error().display();

    auto resolved =
        (*provider)->resolve("APP_LICENSE", activation_file(with(full_license(), "ProductId", named_product)));
    ASSERT_TRUE(resolved.data) << (resolved.problem ? resolved.problem->debug() : "");
    const dorv::PanelOptions options{false, {}, dorv::Instant{}, {}, {}, {}};
    auto rows = dorv::license_rows(*resolved.data, options);
    ASSERT_TRUE(rows) << rows.error().debug();
    ASSERT_FALSE(rows->empty());
    EXPECT_EQ(rows->front().label, "Product");
    EXPECT_EQ(rows->front().value, dorv::coloured(dorv::panel_colour::cyan, name));

    auto unnamed = demo_provider()->resolve("APP_LICENSE", activation_file(full_license()));
    ASSERT_TRUE(unnamed.data);
    auto unnamed_rows = dorv::license_rows(*unnamed.data, options);
    ASSERT_TRUE(unnamed_rows);
    EXPECT_EQ(unnamed_rows->front().label, "Product ID");
    EXPECT_EQ(unnamed_rows->front().value, "31415");
}

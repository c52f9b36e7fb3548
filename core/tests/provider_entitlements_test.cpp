// What a licence grants, over the providers that read it from their own signed
// data: LicenseSpring's product features, Devolens' flags and feature tree, and
// the "entitlements" of a Quellfern key's metadata. Every fixture is signed with
// the demo keys and read the way the providers read it, signature checked.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "demo_signing.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/providers/licensespring/input.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"
#include "test_support.hpp"

namespace {

using dorv::Json;
using dorv::LicenseData;
using dorv::testing::at;
using Codes = std::optional<std::set<std::string>>;
using MakeLicense = std::function<std::shared_ptr<const LicenseData>()>;

// A refresh file of the demo product carrying `features` (left out when null),
// read as a user hands it over.
MakeLicense licensespring(const Json& features) {
    // The work is put off until the returned function is called, so a failing expectation is
    // reported inside the test, under the trace of its row. `features` is captured by copy because
    // the argument may be a temporary.
    return [features] {
        Json document = Json::parse(R"({
            "id": 1001, "license_key": "ABCD-EFGH-IJKL-MNOP", "is_expired": false,
            "license_active": true, "license_enabled": true,
            "product_details": {"product_name": "Demo Studio", "short_code": "demo-studio"},
            "validity_period": null, "hardware_id": null, "date": "Tue, 07 Jun 2011 20:51:35 GMT"
        })");
        // Null leaves the key out altogether. That differs from an empty array: the first gives no
        // answer (nullopt), the second an empty set.
        if (!features.is_null()) document["product_features"] = features;
        auto input =
            dorv::licensespring::LicenseSpringInput::parse(dorv::testing::signed_refresh_json(document.dump()));
        // The parsed input may also hold a bare key, so success alone is not enough; it has to
        // contain a refresh file.
        EXPECT_TRUE(input && input->refresh_file()) << (input ? "a key" : input.error().debug());
        // The null pointer is caught by the ASSERT in the test's loop. It is spelled out as a
        // shared_ptr because the returns of a lambda must agree on one type.
        if (!input || !input->refresh_file()) return std::shared_ptr<const LicenseData>{};
        // The document is copied into the shared object because `input` ends with this call.
        return std::shared_ptr<const LicenseData>(
            std::make_shared<dorv::licensespring::LicenseSpringDocument>(input->refresh_file()->document));
    };
}

// By default a feature has no expiry and does not float, so it is granted. The name is made
// different from the code, which shows that the grant is taken from `code`.
Json feature(std::string_view code, Json expiry = nullptr, bool floating = false, bool floating_cloud = false) {
    return Json{{"id", 7},
                {"code", code},
                {"name", "Feature " + std::string(code)},
                {"feature_type", "activation"},
                {"expiry_date", std::move(expiry)},
                {"is_floating", floating},
                {"is_floating_cloud", floating_cloud}};
}

// An activation file of the demo product (31415) with the flags `flags` set and
// the data objects `data_objects`.
MakeLicense devolens(std::initializer_list<int> set_flags, const Json& data_objects = Json::array()) {
    // The flags are copied into a vector because the array behind an initializer_list does not
    // outlive the call that passed it, while the returned function runs later.
    return [flags = std::vector<int>(set_flags), data_objects] {
        // Expires is 2025-06-01, a year before the clock the rows use. The flags are still
        // expected, so the entitlements do not depend on the licence's own expiry.
        Json document = Json::parse(R"({"ProductId": 31415, "Created": 1717243200, "Expires": 1748779200,
                                        "Block": false, "GlobalId": 77, "SignDate": 1717246800})");
        // All eight flags are written, first as false, so the document is complete whichever ones
        // are set.
        for (int flag = 1; flag <= 8; ++flag) document["F" + std::to_string(flag)] = false;
        for (int flag : flags) document["F" + std::to_string(flag)] = true;
        document["DataObjects"] = data_objects;
        auto activation =
            dorv::devolens::DevolensActivation::parse(dorv::testing::signed_devolens_file(document.dump()));
        // The streamed part is evaluated only when the expectation fails, so error() is not called
        // on a success.
        EXPECT_TRUE(activation) << activation.error().debug();
        if (!activation) return std::shared_ptr<const LicenseData>{};
        return std::shared_ptr<const LicenseData>(
            std::make_shared<dorv::devolens::DevolensActivation>(std::move(*activation)));
    };
}

// Only the object named "devolens_features" is read as a tree; "edition" is there to be passed
// over. The tree travels as text inside StringValue, which is why a test can hand in broken JSON
// without spoiling the document around it.
Json feature_tree(std::string_view tree) {
    return Json::array({Json{{"Id", 1}, {"Name", "edition"}, {"StringValue", "pro"}, {"IntValue", 0}},
                        Json{{"Id", 2}, {"Name", "devolens_features"}, {"StringValue", tree}, {"IntValue", 0}}});
}

// A key of the demo Quellfern account with the metadata `metadata`.
MakeLicense quellfern(std::string_view metadata) {
    // The function keeps its own string, since a string_view would not keep the text alive until
    // the call.
    return [metadata = std::string(metadata)] {
        // The metadata is spliced in as raw JSON, so callers must pass a complete JSON value.
        const std::string payload =
            R"({"account":{"id":"2b7c9d1e-3f4a-4b5c-8d6e-7f8091a2b3c4"},"product":{"id":"demo-studio"},)"
            R"("license":{"id":"QF-1","created":"2026-01-01T00:00:00Z","expiry":null},"metadata":)" +
            metadata + "}";
        auto key = dorv::quellfern::QuellfernLicense::parse(dorv::testing::signed_quellfern_key(payload));
        EXPECT_TRUE(key) << key.error().debug();
        if (!key) return std::shared_ptr<const LicenseData>{};
        return std::shared_ptr<const LicenseData>(std::make_shared<dorv::quellfern::QuellfernLicense>(std::move(*key)));
    };
}

// In `codes`, nullopt means the licence says nothing about entitlements, and an empty set means it
// grants none. `now` is text that the loop turns into an instant.
struct Row {
    std::string name;
    MakeLicense license;
    std::string now;
    Codes codes;
};

// Lies after the expiry of "old" (2026-01-31) and before that of "export" (2026-07-01), so one
// clock shows both outcomes.
const std::string before = "2026-06-01T00:00:00Z";

TEST(ProviderEntitlements, each_provider_grants_what_its_signed_data_names) {
    // Read at two clocks. At exactly 2026-07-01T00:00:00Z "export" is already gone, so a feature
    // counts only while now is before its expiry.
    const Json timed = Json::array({feature("export", "2026-07-01T00:00:00Z"), feature("base")});
    // In a Devolens tree a plain string is a feature and a pair [name, [children]] is a group. The
    // group is granted itself, and its children get its path in front, as in "ModuleB.Submodule
    // 2.Deep". One item of another shape voids the whole tree, so even "ModuleA" is lost, but the
    // flags are independent of it: F2 survives a tree that cannot be parsed. A Quellfern list is
    // likewise dropped whole for one number in it, and duplicates merge in the set.
    const Row rows[] = {
        // LicenseSpring: the product features, but for expired and floating ones.
        {"LicenseSpring document without product_features", licensespring(nullptr), before, std::nullopt},
        {"LicenseSpring empty product_features", licensespring(Json::array()), before, std::set<std::string>{}},
        {"LicenseSpring features, expired and floating left out",
         licensespring(Json::array({feature("pro"), feature("old", "2026-01-31T00:00:00.000Z"),
                                    feature("seat", nullptr, true), feature("cloud", nullptr, false, true)})),
         before, std::set<std::string>{"pro"}},
        {"LicenseSpring feature expiring later kept now", licensespring(timed), before,
         std::set<std::string>{"base", "export"}},
        {"LicenseSpring feature left out once its expiry comes", licensespring(timed), "2026-07-01T00:00:00Z",
         std::set<std::string>{"base"}},
        {"LicenseSpring bare key",
         [] {
             // A bare key carries no signed product data, so the expected answer is nullopt and
             // not an empty set.
             return std::shared_ptr<const LicenseData>(
                 std::make_shared<dorv::licensespring::LicenseSpringKey>("ABCD-EFGH-IJKL-MNOP", "demo-studio"));
         },
         before, std::nullopt},
        // Devolens: the flags (F1 is named "PRO" by the demo registry), then the tree.
        {"Devolens no flag", devolens({}), before, std::set<std::string>{}},
        {"Devolens named and unnamed flags", devolens({1, 3, 8}), before, std::set<std::string>{"PRO", "F3", "F8"}},
        {"Devolens feature tree",
         devolens({2}, feature_tree(R"(["ModuleA", ["ModuleB", ["Submodule 1", ["Submodule 2", ["Deep"]]]]])")), before,
         std::set<std::string>{"F2", "ModuleA", "ModuleB", "ModuleB.Submodule 1", "ModuleB.Submodule 2",
                               "ModuleB.Submodule 2.Deep"}},
        {"Devolens tree that is no JSON", devolens({2}, feature_tree(R"(["ModuleA", )")), before,
         std::set<std::string>{"F2"}},
        {"Devolens tree with an item of another shape", devolens({}, feature_tree(R"(["ModuleA", ["ModuleB", 3]])")),
         before, std::set<std::string>{}},
        // Quellfern: the metadata's "entitlements".
        {"Quellfern without entitlements", quellfern(R"({"tier":"pro"})"), before, std::set<std::string>{}},
        {"Quellfern entitlements not a list", quellfern(R"({"entitlements":"PRO"})"), before, std::set<std::string>{}},
        {"Quellfern entitlements with a number", quellfern(R"({"entitlements":["PRO",1]})"), before,
         std::set<std::string>{}},
        {"Quellfern entitlements", quellfern(R"({"entitlements":["PRO","EXPORT","PRO"]})"), before,
         std::set<std::string>{"EXPORT", "PRO"}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const auto license = row.license();
        // Leaves the whole test, not just this row, because the next line dereferences the
        // pointer.
        ASSERT_TRUE(license);
        EXPECT_EQ(license->entitlements(at(row.now)), row.codes);
    }
}

}  // namespace

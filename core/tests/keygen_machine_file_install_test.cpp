// Machine files installed by themselves, as an air-gapped machine receives them:
// Keygen's published encrypted machine file, read for the account that signed it,
// a row that only these tests build (no registry of a release or the demo holds it).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/net/http.hpp"
#include "dorv/providers/keygen/lease.hpp"
#include "dorv/providers/keygen/provider.hpp"
#include "dorv/sources/verdict.hpp"
#include "test_support.hpp"

namespace dorv::keygen {
namespace {

using dorv::testing::at;
using nlohmann::json;
namespace fs = std::filesystem;

// The test registry's row for Keygen's example account: its Ed25519 public key
// and the product of the published machine file's licence.
const std::string example_key_bytes = [] {
    // Two hex digits make one byte, so these 64 digits become the 32 raw bytes of an Ed25519
    // public key; the first pair, "e8", becomes the byte 0xe8.
    const std::string_view hex = "e8601e48b69383ba520245fd07971e983d06d22c4257cfd82304601479cee788";
    std::string bytes;
    // Testing i + 1 keeps both digits of a pair inside the text; an odd last digit would be left
    // out instead of read past the end.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    }
    return bytes;
}();
// Objects of one source file are initialised from top to bottom, so this row must stay below
// example_key_bytes: above it, the key would be taken from a string not yet built.
const PublicKey example_keys[] = {PublicKey{KeyType::Ed25519, example_key_bytes}};
constexpr ProductEntry example_products[] = {{"6e34d8ef-8dff-4507-8294-c063fbece9b7", "Python Example"}};
// Stands in for a registry row and is handed straight to make_keygen_provider, so no lookup by
// name is involved. Its address is a loopback port, which keeps any request on this machine.
const KeygenAccount example_account{"Keygen Example",
                                    std::nullopt,
                                    "1fddcec8-8dd3-4d8d-9b16-215cac0f9b52",
                                    {},
                                    "https://127.0.0.1:9",
                                    example_products,
                                    std::nullopt,
                                    example_keys,
                                    {},
                                    std::nullopt};

constexpr std::string_view license_key = "B10760-1B177D-656D1F-C03298-9AF89E-V3";
// The machine the published file was checked out for. A provider must be given this identifier to
// accept the file; the refusal test passes another one, or none.
constexpr std::string_view fingerprint = "198e9fe586114844f6a4eaca5069b41a7ed43fb5a2df84892b69826d64573e39";

// A file that cannot be opened gives an empty string here without any report, so a wrong path
// first shows up as a failed install in the caller.
std::string published_machine_file() {
    std::ifstream in(std::string(DORV_SOURCE_DIR) + "/core/tests/data/keygen/published-machine-file.lic");
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Counts regular files only: directories left empty by a refused install or an uninstall do not
// show. A root that was never created gives an empty list too, because the error code ends the
// walk before its first step.
std::vector<fs::path> files_under(const fs::path& root) {
    std::vector<fs::path> found;
    std::error_code ec;
    // Both the constructor and increment take the error code, so a directory that cannot be read
    // ends the loop instead of throwing out of the test.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        if (it->is_regular_file()) found.push_back(it->path());
    }
    return found;
}

// The provider's clock stands at 1 August 2022, inside the published file's window, which ends on
// 28 August 2022. With the system clock the file would count as expired.
class KeygenMachineFileInstallTest : public ::testing::Test {
protected:
    // Each call builds a new provider over the same home, so whatever two providers share has to
    // pass through the stored files. An empty machine_id leaves the choice of machine to the
    // provider.
    std::unique_ptr<LicenseProvider> provider(std::optional<std::string> machine_id) {
        auto client = ApiClient::create(CacheSettings{}, nullptr, [] { return at("2022-08-01T00:00:00Z"); });
        EXPECT_TRUE(client.has_value());
        return make_keygen_provider(example_account, std::string(example_products[0].id), std::move(*client), false,
                                    std::move(machine_id));
    }

    // GoogleTest builds a new fixture for each test, so the files installed by one test are not
    // found by the next.
    dorv::testing::TemporaryHome home_;
};

TEST_F(KeygenMachineFileInstallTest, published_machine_file_installs_by_itself_and_reads_as_its_plaintext) {
    auto keygen = provider(std::string(fingerprint));
    auto installed = keygen->install_with_key(published_machine_file(), license_key);
    ASSERT_TRUE(installed.has_value()) << installed.error().debug();
    // The path is made of the provider, the product's identifier and the licence's identifier, not
    // the machine's: the same identifier is expected from license_id() below.
    const fs::path stored =
        home_.data_root() / "keygen" / example_products[0].id / "7bb84d91-919e-4bf6-8b58-bc204c3797a7.machine";
    EXPECT_EQ(installed->source.value, stored.string());
    // The file is encrypted, and neither installed() nor refresh() below is handed the key. It has
    // to be kept beside the file, under the same name with "-key" added.
    EXPECT_TRUE(fs::exists(stored.string() + "-key"));

    auto listed = keygen->installed();
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    // Goes on from the listed entry, not from the result of the install, so the values checked
    // below come out of what was stored.
    const ResolvedLicense refreshed = keygen->refresh(listed->front());
    const auto* license = dynamic_cast<const LicenseData*>(refreshed.data.get());
    ASSERT_NE(license, nullptr) << (refreshed.problem ? refreshed.problem->display() : "");
    EXPECT_EQ(license->license_id(), "7bb84d91-919e-4bf6-8b58-bc204c3797a7");
    EXPECT_EQ(license->key(), license_key);
    EXPECT_EQ(license->attributes().max_machines, 3);
    EXPECT_EQ(license->checkout_expiry(), at("2022-08-28T14:22:23.435Z"));

    // Inside its window the file is the licence; after it, the problem names its end.
    EXPECT_EQ(find_license_problem(refreshed, [] { return at("2022-08-01T00:00:00Z"); }), std::nullopt);
    // The same resolved licence is judged a second time with the system clock, which is past
    // August 2022. Only the time differs, so the verdict must come from the checkout's end and not
    // from the data.
    auto late = find_license_problem(refreshed, now_utc);
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->kind, LicenseProblemKind::CheckoutExpired);
    EXPECT_EQ(late->when, at("2022-08-28T14:22:23.435Z"));

    // Uninstalling has to take the key file along with the machine file: files_under would list
    // either one if it stayed behind.
    ASSERT_TRUE(keygen->uninstall("7bb84d91-919e-4bf6-8b58-bc204c3797a7", false).has_value());
    EXPECT_TRUE(files_under(home_.data_root() / "keygen").empty());
}

TEST_F(KeygenMachineFileInstallTest, refused_machine_files_write_nothing) {
    std::string tampered = published_machine_file();
    // Replaces the middle character with a different one whatever it was: 'A' turns into 'B' and
    // anything else into 'A'. The length stays the same.
    tampered[tampered.size() / 2] = tampered[tampered.size() / 2] == 'A' ? 'B' : 'A';
    struct Case {
        const char* name;
        std::optional<std::string> machine_id;
        std::string text;
    };
    // Each case is installed with the right licence key, so a refusal comes from the machine or
    // from the changed byte.
    const std::vector<Case> cases = {
        {"another machine", "another-machine", published_machine_file()},
        {"no machine named: the platform's fingerprint", std::nullopt, published_machine_file()},
        {"one byte changed", std::string(fingerprint), tampered},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto installed = provider(c.machine_id)->install_with_key(c.text, license_key);
        EXPECT_FALSE(installed.has_value());
        // Checked inside the loop, so that a file left behind is reported under the name of the
        // case that wrote it.
        EXPECT_TRUE(files_under(home_.data_root() / "keygen").empty());
    }
    // Without its key the file does not open at all.
    EXPECT_FALSE(provider(std::string(fingerprint))->install(published_machine_file()).has_value());
    EXPECT_TRUE(files_under(home_.data_root() / "keygen").empty());
}

// A plain machine file of the demo account, signed with its demo key, for a
// machine that must send heartbeats every `heartbeat` seconds.
std::string demo_machine_file(const std::string& fingerprint, std::int64_t heartbeat, const json& expiry) {
    // Licence and machine both name this account in their relationships, so the document is
    // consistent in itself.
    constexpr const char* account = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11";
    const json license = {{"id", "lic-1"},
                          {"type", "licenses"},
                          {"attributes",
                           {{"key", "HB-KEY-V3"},
                            {"created", "2024-06-01T12:00:00Z"},
                            {"expiry", nullptr},
                            {"requireHeartbeat", true},
                            {"metadata", json::object()}}},
                          {"relationships",
                           {{"account", {{"data", {{"id", account}}}}},
                            {"product", {{"data", {{"id", "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5"}}}}}}}};
    // The machine is the document's main data and points at the licence by "lic-1"; the licence
    // itself travels in "included".
    const json machine = {
        {"id", "machine-1"},
        {"type", "machines"},
        {"attributes",
         {{"fingerprint", fingerprint},
          {"requireHeartbeat", true},
          {"heartbeatDuration", heartbeat},
          {"heartbeatStatus", "ALIVE"}}},
        {"relationships", {{"account", {{"data", {{"id", account}}}}}, {"license", {{"data", {{"id", "lic-1"}}}}}}}};
    // The inner braces around license make an array with one element, the form in which included
    // records are listed.
    const json document = {
        {"data", machine}, {"included", {license}}, {"meta", {{"issued", "2025-01-01T00:00:00Z"}, {"expiry", expiry}}}};
    const std::string enc = base64_encode(document.dump(), Base64Alphabet::Standard);
    // The signature covers "machine/" followed by the encoded text, not the JSON behind it. The
    // same enc string must therefore go into the envelope; dumping and encoding the document anew
    // could break the match.
    const std::string signature = testing::sign_with_demo_key(testing::keygen_labs_key, "machine/" + enc);
    // The signature is raw bytes, which JSON text cannot carry, so it is encoded before it goes
    // in.
    const json envelope = {
        {"enc", enc}, {"sig", base64_encode(signature, Base64Alphabet::Standard)}, {"alg", "base64+ed25519"}};
    return "-----BEGIN MACHINE FILE-----\n" + base64_encode(envelope.dump(), Base64Alphabet::Standard) +
           "\n-----END MACHINE FILE-----\n";
}

// A heartbeat machine's file counts for one heartbeat at most, however long it
// was checked out for, and one for another machine is refused before anything is written.
TEST(KeygenMachineFileWindow, a_heartbeat_machine_file_counts_no_longer_than_its_heartbeat) {
    dorv::testing::TemporaryHome home;
    auto account = lookup_keygen_account("quellfern-demo");
    ASSERT_TRUE(account.has_value());
    // The clock stands five minutes after the file's issue time, which is inside each of the
    // windows tried below.
    auto keygen = [&](std::string machine) {
        auto client = ApiClient::create(CacheSettings{}, nullptr, [] { return at("2025-01-01T00:05:00Z"); });
        return make_keygen_provider(**account, "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5", std::move(*client), false,
                                    std::move(machine));
    };
    struct Case {
        json expiry;
        std::string end;
    };
    // The earlier of two ends counts: issue time plus heartbeat, or the expiry. Issued at 00:00
    // with 7200 seconds, the file ends at 02:00 when the expiry is null or a day later, and at
    // 01:00 when that is the expiry.
    for (const auto& c : std::vector<Case>{{nullptr, "2025-01-01T02:00:00Z"},
                                           {"2025-01-02T00:00:00Z", "2025-01-01T02:00:00Z"},
                                           {"2025-01-01T01:00:00Z", "2025-01-01T01:00:00Z"}}) {
        SCOPED_TRACE(c.expiry.dump());
        // This file is signed but not encrypted, so it installs without a key. The licence
        // identifier is the same in each round, so each install lands on the same stored file.
        auto installed = keygen("hb-machine")->install(demo_machine_file("hb-machine", 7200, c.expiry));
        ASSERT_TRUE(installed.has_value()) << installed.error().debug();
        EXPECT_EQ(installed->data->checkout_expiry(), at(c.end));
    }

    const fs::path store = home.data_root() / "keygen" / "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5";
    // Clears the store, so that a file found at the end can only come from the refused install.
    // fs::remove returns false when nothing was there, so this also confirms the name under which
    // the installs were stored.
    ASSERT_TRUE(fs::remove(store / "lic-1.machine"));
    auto elsewhere = keygen("other-machine")->install(demo_machine_file("hb-machine", 7200, nullptr));
    ASSERT_FALSE(elsewhere.has_value());
    dorv::testing::expect_error(elsewhere.error(), ErrorKind::Refused,
                                "this machine file was checked out for another machine, not for this one");
    EXPECT_TRUE(files_under(home.data_root() / "keygen").empty());
}

}  // namespace
}  // namespace dorv::keygen

// The Keygen provider's own rules: which texts it takes, lease windows, the order
// of installed licences, product names, and the migration message (the latter
// against the Keygen stand-in).

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/machine/fingerprint.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/providers/keygen/api.hpp"
#include "dorv/providers/keygen/lease.hpp"
#include "dorv/providers/keygen/provider.hpp"
#include "standin_fixture.hpp"
#include "stub_license.hpp"
#include "test_support.hpp"

namespace dorv::keygen {
namespace {

using nlohmann::json;
using std::chrono::hours;
using std::chrono::minutes;
namespace fs = std::filesystem;

// The account id that the fixtures below use by default; their licences are signed with the demo
// Labs key.
constexpr const char* account_id = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11";
// The id that "Demo Studio" resolves to in the registry entry of "quellfern-demo".
constexpr const char* product_id = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5";
// Licences of this account are signed with the legacy demo key instead, as demo_key_of decides.
constexpr const char* predecessor_account_id = "7e6d5c4b-3a29-4180-9f8e-7d6c5b4a3921";
// The predecessor's id for what is now product_id: files stored under it are listed for "Demo
// Studio" and not for the other product.
constexpr const char* predecessor_product_id = "0a9b8c7d-6e5f-4a3b-9c2d-1e0f9a8b7c6d";
// A second product of the same account. It serves to show that signed keys, files and leases of
// one product are not taken for another.
constexpr const char* other_product_id = "1f2e3d4c-5b6a-4978-8695-a4b3c2d1e0f9";

std::string b64(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::Standard); }

// The demo key of the account a fixture's licence names.
std::string_view demo_key_of(const std::string& account) {
    // Any account but the predecessor gets the Labs key, so a fixture with an unknown account id
    // is still signed, with that key.
    return account == predecessor_account_id ? testing::keygen_legacy_key : testing::keygen_labs_key;
}

// A certificate as Keygen's check-outs armour them, signed by the licence's account.
std::string armour(const std::string& label, const json& document, const std::string& account = account_id) {
    // The document is only encoded, not encrypted, which is what "base64+ed25519" in the envelope
    // says; these files therefore parse without a Decryption.
    const std::string enc = b64(document.dump());
    // The prefix is part of the signed text, so a signature made for a licence file does not fit a
    // machine file with the same content.
    const std::string prefix = label == "MACHINE FILE" ? "machine/" : "license/";
    const std::string signature = testing::sign_with_demo_key(demo_key_of(account), prefix + enc);
    json envelope = {{"enc", enc}, {"sig", b64(signature)}, {"alg", "base64+ed25519"}};
    return "-----BEGIN " + label + "-----\n" + b64(envelope.dump()) + "\n-----END " + label + "-----\n";
}

// The null default for the expiry means a licence without an end. "requireHeartbeat" is true here,
// and no "status" is set; a test that needs one adds it to the attributes.
json license_json(const std::string& id, const std::string& key, const std::string& account, const std::string& product,
                  const json& expiry = nullptr) {
    return {
        {"id", id},
        {"type", "licenses"},
        {"attributes",
         {{"key", key},
          {"created", "2024-06-01T12:00:00Z"},
          {"expiry", expiry},
          {"metadata", json::object()},
          {"requireHeartbeat", true}}},
        {"relationships", {{"account", {{"data", {{"id", account}}}}}, {"product", {{"data", {{"id", product}}}}}}}};
}

// The key is made from the id, so "lic-1" has the key "lic-1-KEY-V3", ending in -V3 as the keys
// recognised below do. There is no "meta", and so no check-out window.
std::string license_file(const std::string& id, const std::string& account = account_id,
                         const std::string& product = product_id) {
    return armour("LICENSE FILE", {{"data", license_json(id, id + "-KEY-V3", account, product)}}, account);
}

// `heartbeat`: null for a machine without heartbeats, true for one that must send
// them at Keygen's default interval, a number for one with that heartbeat duration.
std::string machine_file(const std::string& key, const std::string& fingerprint, const json& issued, const json& expiry,
                         const json& license_expiry = nullptr, const std::string& product = product_id,
                         const json& heartbeat = nullptr) {
    json attributes = {
        {"fingerprint", fingerprint}, {"requireHeartbeat", !heartbeat.is_null()}, {"heartbeatStatus", "ALIVE"}};
    if (heartbeat.is_number()) attributes["heartbeatDuration"] = heartbeat;
    json machine = {
        {"id", "machine-1"},
        {"type", "machines"},
        {"attributes", attributes},
        {"relationships", {{"account", {{"data", {{"id", account_id}}}}}, {"license", {{"data", {{"id", "lic-1"}}}}}}}};
    return armour("MACHINE FILE", {{"data", machine},
                                   {"included", {license_json("lic-1", key, account_id, product, license_expiry)}},
                                   {"meta", {{"issued", issued}, {"expiry", expiry}}}});
}

// Gives "key/<dataset>.<signature>", both parts in URL-safe Base64, which contains neither '/' nor
// '.' and so leaves those two free as separators. The signature covers "key/" and the encoded
// dataset, but not the dot.
std::string signed_key_text(const std::string& license_id, const std::string& product = product_id) {
    json dataset = {{"account", {{"id", account_id}}},
                    {"product", {{"id", product}}},
                    {"license", {{"id", license_id}, {"created", "2024-06-01T12:00:00Z"}, {"expiry", nullptr}}}};
    const std::string signed_part = "key/" + base64_encode(dataset.dump(), Base64Alphabet::UrlSafe);
    return signed_part + "." +
           base64_encode(testing::sign_with_demo_key(testing::keygen_labs_key, signed_part), Base64Alphabet::UrlSafe);
}

// Makes the missing directories first, since opening an output file does not create them. An
// existing file is replaced, and the stream is a temporary that closes at the end of its
// statement, so the text can be read back as soon as this returns.
void write_file(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

// --- input recognition -------------------------------------------------------------------

TEST(KeygenInputTest, texts_are_told_apart_by_their_shape) {
    const std::string file = license_file("lic-1");
    struct Case {
        std::string text;
        std::size_t kind;  // index in KeygenInput
        std::string key;
    };
    // White space around the text and an "fp/" in front are dropped before the shape is judged.
    // The indexes mean 0 for a licence file, 1 for a signed key and 2 for a key to be looked up
    // online. Signed keys have an empty `key` because nothing below compares it.
    const std::vector<Case> cases = {
        {file, 0, "lic-1-KEY-V3"},
        {"  fp/" + file + "\r\n", 0, "lic-1-KEY-V3"},
        {signed_key_text("sk-1"), 1, ""},
        {"\tfp/" + signed_key_text("sk-1"), 1, ""},
        {" ABCDEF-012345-V3\n", 2, "ABCDEF-012345-V3"},
        {"fp/ABCDEF-V3", 2, "ABCDEF-V3"},
    };
    for (const auto& c : cases) {
        auto input = recognize_input(c.text);
        ASSERT_TRUE(input.has_value()) << c.text << ": " << input.error().display();
        EXPECT_EQ(input->index(), c.kind) << c.text;
        if (auto* online = std::get_if<OnlineKeyInput>(&*input)) {
            EXPECT_EQ(online->key, c.key);
        }
        if (auto* read = std::get_if<LicenseFileInput>(&*input)) {
            EXPECT_EQ(read->file.license.key(), c.key);
        }
    }
}

TEST(KeygenInputTest, unrecognised_text_is_quoted_by_eight_characters) {
    struct Case {
        std::string text;
        std::string quoted;
    };
    // The text is trimmed and loses its "fp/" before it is quoted, so "  fp/short  " gives
    // "short". Eight characters fit whole and a ninth brings the ellipsis. Characters are counted,
    // not bytes: the umlaut case has 17 bytes in its first eight characters. "ABCDEF-V2" looks
    // like a key but lacks the -V3 ending.
    const std::vector<Case> cases = {
        {"abcdefgh", "abcdefgh"},
        {"abcdefghi", "abcdefgh\u2026"},
        {"  fp/short  ", "short"},
        {"\u00e4\u00f6\u00fc\u00df\u20ac\u00e4\u00f6\u00fcX", "\u00e4\u00f6\u00fc\u00df\u20ac\u00e4\u00f6\u00fc\u2026"},
        {"ABCDEF-V2", "ABCDEF-V\u2026"},
        {"", ""},
    };
    for (const auto& c : cases) {
        auto input = recognize_input(c.text);
        ASSERT_FALSE(input.has_value()) << c.text;
        dorv::testing::expect_error(input.error(), ErrorKind::Format,
                                    "Format error: Unrecognized license key format: " + c.quoted);
    }
}

TEST(KeygenInputTest, recognised_shapes_that_do_not_read_fail_with_their_reader) {
    // The BEGIN line alone settles that this is a licence file. What is wrong after that is
    // reported by the reader of such files, not as an unrecognised format.
    auto file = recognize_input("-----BEGIN LICENSE FILE-----\nAAAA\n");
    ASSERT_FALSE(file.has_value());
    dorv::testing::expect_error(file.error(), ErrorKind::Format,
                                "Format error: Missing the BEGIN or END LICENSE FILE line");
    // Likewise "key/" is enough to choose the signed-key reader, which then misses the dot between
    // dataset and signature.
    auto key = recognize_input("key/abc");
    ASSERT_FALSE(key.has_value());
    dorv::testing::expect_error(key.error(), ErrorKind::Format, "Format error: Missing '.' separator");
}

// --- lease windows ---------------------------------------------------------------------------

TEST(KeygenLeaseTest, window_ends_at_the_earliest_signed_end_and_has_a_midpoint) {
    const std::string issued = "2025-01-01T00:00:00Z";
    const Instant start = *parse_rfc3339(issued);
    struct Case {
        json file_expiry;
        json license_expiry;
        std::optional<Instant> end;
        json heartbeat = nullptr;  // see machine_file
    };
    const std::vector<Case> cases = {
        {"2025-01-02T00:00:00Z", nullptr, start + hours(24)},
        {"2025-01-02T00:00:00Z", "2025-01-01T06:00:00Z", start + hours(6)},
        {"2025-01-01T06:00:00Z", "2025-01-02T00:00:00Z", start + hours(6)},
        {nullptr, "2025-01-01T10:00:00Z", start + hours(10)},
        {nullptr, nullptr, std::nullopt},
        // A licence that ended before the file was issued leaves no window.
        {"2025-01-02T00:00:00Z", "2024-12-31T00:00:00Z", std::nullopt},
        // A machine that must send heartbeats: a file checked out for a year
        // counts for the lease of its heartbeat duration, never under an hour.
        {"2026-01-01T00:00:00Z", nullptr, start + hours(2), 7200},
        {"2026-01-01T00:00:00Z", nullptr, start + hours(1), 600},
        {"2026-01-01T00:00:00Z", nullptr, start + hours(1), true},
        {nullptr, nullptr, start + hours(2), 7200},
        {"2025-01-01T01:30:00Z", nullptr, start + minutes(90), 7200},
        {nullptr, "2025-01-01T01:00:00Z", start + hours(1), 7200},
    };
    for (const auto& c : cases) {
        auto lease = parse_machine_file(
            machine_file("K-V3", "fp", issued, c.file_expiry, c.license_expiry, product_id, c.heartbeat));
        ASSERT_TRUE(lease.has_value()) << lease.error().display();
        auto window = lease_window(*lease);
        ASSERT_EQ(window.has_value(), c.end.has_value())
            << c.file_expiry << " " << c.license_expiry << " " << c.heartbeat;
        // The licence a lease hands out holds the same window as its check-out.
        EXPECT_EQ(leased_license(*lease).checkout_expiry(), c.end) << c.file_expiry << " " << c.heartbeat;
        if (!window) continue;
        EXPECT_EQ(window->start, start);
        EXPECT_EQ(window->end, *c.end);
        EXPECT_EQ(window->midpoint(), start + (*c.end - start) / 2);
        EXPECT_TRUE(window->before_midpoint(window->midpoint() - std::chrono::seconds(1)));
        EXPECT_FALSE(window->before_midpoint(window->midpoint()));
        EXPECT_TRUE(window->open_at(window->end - std::chrono::seconds(1)));
        EXPECT_FALSE(window->open_at(window->end));
        // A clock turned back to before the start (beyond the services' skew) finds no lease.
        EXPECT_TRUE(window->before_midpoint(start - answer_tolerance));
        EXPECT_FALSE(window->before_midpoint(start - answer_tolerance - std::chrono::seconds(1)));
        EXPECT_FALSE(window->open_at(start - hours(24)));
    }
}

TEST(KeygenLeaseTest, window_arithmetic_holds_at_the_ends_of_the_time_range) {
    const struct {
        std::string issued;
        std::string expiry;
        std::string midpoint;
    } cases[] = {
        // Further apart than 64-bit nanoseconds reach.
        {"1678-01-01T00:00:00Z", "2262-04-11T00:00:00Z", "1970-02-20T12:00:00Z"},
        {"0001-01-01T00:00:00Z", "9999-12-31T23:59:59.999999999Z", "5000-07-02T11:59:59.999999999Z"},
    };
    // Signed 64-bit nanoseconds reach about 292 years, while the first window spans about 584, so
    // a plain difference of its ends would overflow. The second window is an odd number of
    // nanoseconds long, and its midpoint is rounded down to ...59.999999999.
    for (const auto& c : cases) {
        auto lease = parse_machine_file(machine_file("K-V3", "fp", c.issued, c.expiry, nullptr));
        ASSERT_TRUE(lease.has_value()) << lease.error().display();
        auto window = lease_window(*lease);
        ASSERT_TRUE(window.has_value()) << c.issued;
        EXPECT_EQ(format_rfc3339(window->midpoint()), c.midpoint);
        EXPECT_TRUE(window->before_midpoint(window->start));
        EXPECT_FALSE(window->before_midpoint(window->end));
        EXPECT_TRUE(window->open_at(window->start));
        EXPECT_FALSE(window->open_at(window->end));
    }
}

TEST(KeygenLeaseTest, stored_lease_is_used_only_for_its_key_product_and_machine) {
    dorv::testing::TemporaryHome home;
    const std::string key = "LEASED-KEY-V3";
    const LeaseOwner owner{key, account_id, product_id, "this-machine"};

    auto missing = read_lease(owner);
    EXPECT_FALSE(missing.existed);
    EXPECT_FALSE(missing.usable.has_value());

    auto path = lease_path(key);
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, home.data_root() / "keygen/leases" / (lease_name(key) + ".lease"));
    struct Case {
        std::string text;
        bool usable;
    };
    const std::vector<Case> cases = {
        {machine_file(key, "this-machine", "2025-01-01T00:00:00Z", nullptr), true},
        {machine_file(key, "another-machine", "2025-01-01T00:00:00Z", nullptr), false},
        {machine_file(key, "this-machine", "2025-01-01T00:00:00Z", nullptr, nullptr, other_product_id), false},
        {machine_file("OTHER-KEY-V3", "this-machine", "2025-01-01T00:00:00Z", nullptr), false},
        {"not a machine file", false},
    };
    for (const auto& c : cases) {
        write_file(*path, c.text);
        auto lease = read_lease(owner);
        EXPECT_TRUE(lease.existed);
        EXPECT_EQ(lease.usable.has_value(), c.usable) << c.text;
    }

    // Something other than a file at the lease's path is no lease, and reading it
    // never waits (a FIFO would, for a writer).
    fs::remove(*path);
#ifdef _WIN32
    // Windows has no FIFOs: a folder stands for what is no file there.
    fs::create_directory(*path);
#else
    ASSERT_EQ(::mkfifo(path->c_str(), 0600), 0);
#endif
    auto fifo = read_lease(owner);
    EXPECT_TRUE(fifo.existed);
    EXPECT_FALSE(fifo.usable.has_value());
#ifdef _WIN32
    fs::remove(*path);
    write_file(*path, "x");
#endif

    ASSERT_TRUE(delete_lease(key).has_value());
    EXPECT_FALSE(fs::exists(*path));
    EXPECT_TRUE(delete_lease(key).has_value()) << "a missing lease is no error";
}

TEST(KeygenLeaseTest, lease_expiry_reads_the_stored_lease_of_a_keygen_license) {
    dorv::testing::TemporaryHome home;
    // lease_expiry takes no machine argument, so the lease has to name the fingerprint of the
    // machine the test runs on; a made-up one would be refused as another machine's.
    auto fingerprint = get_machine_id();
    ASSERT_TRUE(fingerprint.has_value()) << fingerprint.error().display();
    auto file = parse_license_file(license_file("lic-1"));
    ASSERT_TRUE(file.has_value());
    const ResolvedLicense resolved{LicenseSource::env("KEY"), std::make_shared<const LicenseData>(file->license)};
    // No lease has been written yet, and that gives no expiry rather than an error.
    EXPECT_EQ(lease_expiry(resolved), std::nullopt);

    auto path = lease_path(file->license.key());
    ASSERT_TRUE(path.has_value());
    // The lease carries its own copy of the licence, with the same key, account and product.
    write_file(*path, machine_file(file->license.key(), *fingerprint, "2025-01-01T00:00:00Z", "2025-01-01T08:00:00Z"));
    // The licence has no expiry of its own, so these eight hours can come only from the stored
    // lease.
    EXPECT_EQ(lease_expiry(resolved), parse_rfc3339("2025-01-01T08:00:00Z"));

    write_file(*path, machine_file(file->license.key(), *fingerprint, "2025-01-01T00:00:00Z", nullptr));
    EXPECT_EQ(lease_expiry(resolved), std::nullopt) << "a lease without a window has no end";

    // A signed key has no lease to look up, and a resolved licence may carry no data at all; both
    // have to give an empty answer.
    auto key = parse_signed_key(signed_key_text("sk-1"));
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(
        lease_expiry(ResolvedLicense{LicenseSource::env("KEY"), std::make_shared<const signed_key::Data>(key->data)}),
        std::nullopt);
    EXPECT_EQ(lease_expiry(ResolvedLicense{LicenseSource::env("KEY"), nullptr}), std::nullopt);
}

// --- the provider without the network ---------------------------------------------------------

class KeygenProviderTest : public ::testing::Test {
protected:
    // Builds a new provider at each call, so a test that calls it twice shares state only through
    // the files under home_. On failure it records the error and returns null, since ASSERT cannot
    // be used in a function with a return value.
    std::unique_ptr<LicenseProvider> provider(const std::string& product = "Demo Studio") {
        auto made = make_provider(LicenseConfig::keygen("quellfern-demo", product), CacheSettings{});
        EXPECT_TRUE(made.has_value()) << made.error().display();
        return made ? std::move(*made) : nullptr;
    }

    // GoogleTest makes a new fixture object for each test, so each one starts with a home of its
    // own.
    dorv::testing::TemporaryHome home_;
};

TEST_F(KeygenProviderTest, installed_lists_signed_keys_then_license_files_then_predecessor_files) {
    // Files lie at keygen/<product id>/<licence id>, ending in .lic for licence files and .key for
    // signed keys; leases have a directory beside the products.
    const fs::path store = home_.data_root() / "keygen";
    // Written in the reverse of the listing order, with foreign and broken files between.
    write_file(store / predecessor_product_id / "old-1.lic",
               license_file("old-1", predecessor_account_id, predecessor_product_id));
    write_file(store / product_id / "lic-1.lic", license_file("lic-1"));
    write_file(store / other_product_id / "lic-2.lic", license_file("lic-2", account_id, other_product_id));
    // Only a BEGIN line. The listing below has to leave this file out and still succeed, so one
    // unreadable file does not hide the others.
    write_file(store / product_id / "broken.lic", "-----BEGIN LICENSE FILE-----\n");
    write_file(store / product_id / "sk-1.key", signed_key_text("sk-1"));
    write_file(store / other_product_id / "sk-2.key", signed_key_text("sk-2", other_product_id));
    // Not a product directory, and its content is no licence, so nothing of it may appear in the
    // list.
    write_file(store / "leases" / "0123.lease", "ignored");

    auto listed = provider()->installed();
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    std::vector<std::string> paths;
    for (const auto& record : *listed) paths.push_back(record.source.value);
    // Sorting by name would put lic-1.lic before sk-1.key, so this order shows that the kind of
    // licence comes first. The predecessor's file comes last although it belongs to the same
    // product.
    EXPECT_EQ(paths, (std::vector<std::string>{(store / product_id / "sk-1.key").string(),
                                               (store / product_id / "lic-1.lic").string(),
                                               (store / predecessor_product_id / "old-1.lic").string()}));

    // The predecessor's files belong only to the product they map to.
    auto other = provider(other_product_id)->installed();
    // The product is given by its id here instead of its name, which the provider accepts as well.
    ASSERT_TRUE(other.has_value());
    ASSERT_EQ(other->size(), 2u);
    EXPECT_EQ((*other)[0].id(), "sk-2");
    EXPECT_EQ((*other)[1].id(), "lic-2");
}

TEST_F(KeygenProviderTest, refresh_keeps_signed_keys_and_drops_foreign_data) {
    auto key = parse_signed_key(signed_key_text("sk-1"));
    ASSERT_TRUE(key.has_value());
    const ResolvedLicense signed_license{LicenseSource::installed("/store/sk-1.key"),
                                         std::make_shared<const signed_key::Data>(key->data)};
    auto same = provider()->refresh(signed_license);
    EXPECT_EQ(same.data, signed_license.data);
    EXPECT_FALSE(same.problem.has_value());

    auto foreign = provider()->refresh(
        ResolvedLicense{LicenseSource::installed("/store/x"),
                        std::make_shared<const dorv::testing::StubLicense>(ProviderKind::Devolens, "7")});
    EXPECT_EQ(foreign.data, nullptr);
    EXPECT_EQ(foreign.source.value, "/store/x");
    ASSERT_TRUE(foreign.problem.has_value());
    dorv::testing::expect_error(*foreign.problem, ErrorKind::Refused, "not a keygen license");
}

TEST(KeygenProductTest, product_names_resolve_to_registry_ids) {
    auto account = lookup_keygen_account("quellfern-demo");
    ASSERT_TRUE(account.has_value());
    struct Case {
        std::string configured;
        std::string id;
    };
    // Names match without regard to case, spaces or punctuation, so "  DEMO-studio!" finds "Demo
    // Studio". An id stays as it is. So does a name that is not in the registry: "Demo Studio
    // Classic" is not matched by its beginning.
    const std::vector<Case> cases = {
        {"Demo Studio", product_id},
        {"  DEMO-studio!", product_id},
        {"demo_render.farm", other_product_id},
        {product_id, product_id},
        {"Demo Studio Classic", "Demo Studio Classic"},
    };
    for (const auto& c : cases) EXPECT_EQ(resolve_product_id(**account, c.configured), c.id) << c.configured;
}

TEST(KeygenProductTest, migration_message_names_the_vendor_as_the_panel_does) {
    auto with_email = lookup_keygen_account("quellfern-demo");
    auto without_email = lookup_keygen_account("quellfern-legacy");
    ASSERT_TRUE(with_email.has_value() && without_email.has_value());
    dorv::testing::expect_error(unknown_on_new_server(**with_email), ErrorKind::Service,
                                "The license was installed from the previous license server of \"Quellfern Demo "
                                "Labs (licensing@demo.quellfern.test)\" and doesn't exist on the new one.");
    EXPECT_EQ(vendor_text(**without_email), "Quellfern Demo Legacy");
}

// With the service out of reach (nothing listens at the account's address here), a
// licence file stands for the licence on its own, and all it says is judged.
TEST_F(KeygenProviderTest, license_files_used_offline_are_judged_by_everything_they_say) {
    const json window = {{"issued", "2025-05-01T00:00:00Z"}, {"expiry", "2025-05-30T00:00:00Z"}};
    const json open_window = {{"issued", "2025-05-01T00:00:00Z"}, {"expiry", "2025-07-01T00:00:00Z"}};
    struct Case {
        const char* name;
        json attributes;
        json meta;
        std::optional<std::string> problem;
    };
    const std::vector<Case> cases = {
        {"active, within its window", {{"status", "ACTIVE"}, {"suspended", false}}, open_window, std::nullopt},
        {"no meta", {{"status", "ACTIVE"}}, nullptr, std::nullopt},
        {"no time limit", json::object(), {{"issued", "2025-05-01T00:00:00Z"}, {"expiry", nullptr}}, std::nullopt},
        {"status suspended", {{"status", "SUSPENDED"}}, open_window, "suspended by the vendor"},
        {"suspended flag", {{"status", "ACTIVE"}, {"suspended", true}}, open_window, "suspended by the vendor"},
        {"banned", {{"status", "BANNED"}}, open_window, "banned by the vendor"},
        {"check-out expired",
         {{"status", "ACTIVE"}},
         window,
         "license file expired 2 days ago (2025-05-30): check it out again"},
        {"licence expired inside the window",
         {{"expiry", "2025-05-31T00:00:00Z"}},
         open_window,
         "expired 24 hours ago (2025-05-31)"},
    };
    const MachineIdSource machine_id = [] { return Result<std::string>("this-machine"); };
    for (const auto& c : cases) {
        json record = license_json("lic-1", "lic-1-KEY-V3", account_id, product_id);
        record["attributes"].update(c.attributes);
        json document = {{"data", record}};
        if (!c.meta.is_null()) document["meta"] = c.meta;
        auto resolved = provider()->resolve("KEY", armour("LICENSE FILE", document));
        ASSERT_NE(resolved.data, nullptr) << c.name << ": " << (resolved.problem ? resolved.problem->display() : "");
        EXPECT_FALSE(resolved.service_verdict) << c.name;
        EXPECT_EQ(license_problem(resolved, dorv::testing::at("2025-06-01T00:00:00Z"), machine_id), c.problem)
            << c.name;
    }
}

// --- migration against the stand-in -----------------------------------------------------------

TEST_F(KeygenProviderTest, predecessor_license_unknown_to_the_new_server_carries_the_migration_message) {
    dorv::testing::ScopedEnvironment environment;
    auto* standins = dorv::testing::ready_standins({"keygen"}, environment);
    ASSERT_NE(standins, nullptr);
    const fs::path old_path = home_.data_root() / "keygen" / predecessor_product_id / "old-1.lic";
    write_file(old_path, license_file("old-1", predecessor_account_id, predecessor_product_id));

    auto keygen = provider();
    auto listed = keygen->installed();
    ASSERT_TRUE(listed.has_value());
    ASSERT_EQ(listed->size(), 1u);
    auto refreshed = keygen->refresh(listed->front());

    EXPECT_EQ(refreshed.source.value, old_path.string());
    EXPECT_EQ(refreshed.id(), "old-1");
    ASSERT_TRUE(refreshed.problem.has_value());
    dorv::testing::expect_error(*refreshed.problem, ErrorKind::Service,
                                "The license was installed from the previous license server of \"Quellfern Demo "
                                "Labs (licensing@demo.quellfern.test)\" and doesn't exist on the new one.");
    EXPECT_TRUE(fs::exists(old_path));
}

}  // namespace
}  // namespace dorv::keygen

// Panels of LicenseSpring and Keygen licences, rendered with a fixed style,
// clock and machine, and given Keygen seat facts.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "dorv/present/present.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/providers/keygen/seat_facts.hpp"
#include "dorv/providers/keygen/signed_key.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using testing::at;

const std::string cyan = "\x1b[36m";
const std::string blue = "\x1b[34m";
// Resets the foreground colour alone, which is enough because the rows are only coloured.
const std::string reset = "\x1b[39m";

// Every options() panel reports this fingerprint as the current machine, so a licence or seat that
// carries it is drawn as the local one.
constexpr const char* this_machine = "fp-this-machine";
// An account the registry knows: together with the product below it yields the name "Demo Studio"
// and a vendor row. Tests that need an unregistered account pass "acct-unknown".
constexpr const char* keygen_account = "5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11";
constexpr const char* keygen_product = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5";

// The clock of every panel. Phrases such as "in 10 days" are measured from here, so moving it
// changes most expected texts.
const Instant fixed_now = at("2025-03-01T00:00:00Z");

// The fields are filled by position, so a change in the order of PanelOptions has to be matched
// here. The last two stay empty; keygen_options() assigns the live facts afterwards.
PanelOptions options(PanelStyle style, bool show_key = true) {
    return PanelOptions{show_key, style, fixed_now, [] { return Result<std::string>(this_machine); }, {}, {}};
}

// The width counts the borders. At 60 columns, the left border and a blank take 2, the label
// column 14 and the right border 1, which leaves 43 for values; at 72 it is 55.
PanelStyle boxed(std::size_t width) { return PanelStyle{true, width, false}; }
// No box and no width limit, so rows are not wrapped or padded and a test can search for a whole
// row ending in a line break.
PanelStyle coloured_lines() { return PanelStyle{false, 0, true}; }

// The source is the same for each licence here, which is why the boxed panels end with the line
// about APP_LICENSE.
ResolvedLicense resolved(std::shared_ptr<const LicenseData> data) {
    return ResolvedLicense{LicenseSource{LicenseSource::Kind::Env, "APP_LICENSE"}, std::move(data)};
}

// ---- LicenseSpring ---------------------------------------------------------

licensespring::LicenseDocument detailed_document() {
    licensespring::LicenseDocument document;
    document.id = 1001;
    document.license_key = "AAAA-BBBB-CCCC-DDDD";
    // The first value is the displayed name. The second is the short code that finds the vendor,
    // and an unknown code makes the rendering fail.
    document.product_details = {"Demo Studio", "demo-studio"};
    // Ten days after fixed_now, hence "(in 10 days)".
    document.validity_period = at("2025-03-11T00:00:00Z");
    document.hardware_id = this_machine;
    document.status = licensespring::StatusPair{true, true};
    return document;
}

// Takes the document by value, so a test can pass its own copy, change the original and render it
// again.
ResolvedLicense licensespring_license(licensespring::LicenseDocument document) {
    return resolved(std::make_shared<licensespring::LicenseSpringDocument>(std::move(document)));
}

TEST(LicenseSpringPanel, detailed_license_shows_its_document) {
    auto text = render_panel(licensespring_license(detailed_document()), options(boxed(60)));
    ASSERT_TRUE(text) << text.error().debug();
    // The vendor text is longer than 43 columns, so it is cut at exactly that length, in the
    // middle of "quellfern" and without a hyphen. The rest continues under the value column, not
    // under the label.
    EXPECT_EQ(*text,
              "╭──────────────────────────────────────────────────────────╮\n"
              "│ Product       Demo Studio                                │\n"
              "│ Vendor        Quellfern Demo Labs (licensing@demo.quellfe│\n"
              "│               rn.test)                                   │\n"
              "│ License ID    1001                                       │\n"
              "│ Key           AAAA-BBBB-CCCC-DDDD                        │\n"
              "│ Expiry        2025-03-11 (in 10 days)                    │\n"
              "│ Hardware ID   fp-this-machine                            │\n"
              "╰──────────────────────────────────────────────────────────╯\n"
              "Source: environment variable APP_LICENSE\n");
}

// Features with an end say until when; expired and floating ones are not granted.
TEST(LicenseSpringPanel, features_show_as_entitlements_with_their_ends) {
    auto document = detailed_document();
    // The features are listed with "pro" before "f1", yet the row shows them sorted. "gone" ended
    // a month before the fixed clock and "seat" is floating, so both are missing from it.
    document.product_features = std::vector<licensespring::ProductFeature>{
        {.code = "pro"},
        {.code = "f1", .expiry_date = at("2026-01-31T12:00:00Z")},
        {.code = "gone", .expiry_date = at("2025-02-01T00:00:00Z")},
        {.code = "seat", .is_floating = true},
    };
    auto text = render_panel(licensespring_license(document), options(coloured_lines(), false));
    ASSERT_TRUE(text) << text.error().debug();
    // The search text begins with the end of the expiry row, which proves that the entitlements
    // come directly after it. The end of "f1" is shown as a date without its time.
    EXPECT_NE(text->find("(in 10 days)" + reset + "\nEntitlements  f1 (until 2026-01-31), pro\n"), std::string::npos)
        << *text;

    // A document without a feature list gets no row at all, not an empty one.
    document.product_features.reset();
    auto without = render_panel(licensespring_license(document), options(coloured_lines(), false));
    ASSERT_TRUE(without);
    EXPECT_EQ(without->find("Entitlements"), std::string::npos) << *without;
}

TEST(LicenseSpringPanel, hardware_id_is_blue_only_for_this_machine) {
    auto mine = render_panel(licensespring_license(detailed_document()), options(coloured_lines(), false));
    ASSERT_TRUE(mine) << mine.error().debug();
    // The colour wraps the value alone; the label stays plain.
    EXPECT_NE(mine->find("Hardware ID   " + blue + this_machine + reset + "\n"), std::string::npos) << *mine;
    // The options switch the key off. The search includes the blank after the word, as it would
    // stand in the label column.
    EXPECT_EQ(mine->find("Key "), std::string::npos) << *mine;

    auto document = detailed_document();
    document.hardware_id = "fp-elsewhere";
    document.validity_period.reset();
    auto other = render_panel(licensespring_license(std::move(document)), options(coloured_lines()));
    ASSERT_TRUE(other) << other.error().debug();
    // The line break right after the value shows that no colour codes were added for a machine
    // other than this one.
    EXPECT_NE(other->find("Hardware ID   fp-elsewhere\n"), std::string::npos) << *other;
    // Without a validity period the row stays and shows a dash, with no relative phrase.
    EXPECT_NE(other->find("Expiry        -\n"), std::string::npos) << *other;
}

TEST(LicenseSpringPanel, failures_fail_the_rendering) {
    PanelOptions no_machine = options(boxed(60));
    // Drawing the hardware row means comparing it with this machine, so a failed lookup fails the
    // whole panel instead of leaving the row uncoloured.
    no_machine.machine_id = [] { return Result<std::string>(fail(CoreError::internal("Unable to get machine ID"))); };
    auto unknown_machine = render_panel(licensespring_license(detailed_document()), no_machine);
    ASSERT_FALSE(unknown_machine);
    testing::expect_error(unknown_machine.error(), ErrorKind::Internal, "Unable to get machine ID");

    // Without a hardware ID the fingerprint is not needed.
    auto unbound = detailed_document();
    // The same failing lookup stays in place, so success here proves that it is not needed when
    // there is no row to compare.
    unbound.hardware_id.reset();
    auto rendered = render_panel(licensespring_license(std::move(unbound)), no_machine);
    ASSERT_TRUE(rendered) << rendered.error().debug();
    EXPECT_EQ(rendered->find("Hardware ID"), std::string::npos);

    auto foreign = detailed_document();
    // The short code leads to no vendor, and the result is an error rather than a panel without
    // the vendor row. Keygen licences behave differently: an unknown account is shown by its id.
    foreign.product_details.short_code = "no-such-product";
    auto unknown_vendor = render_panel(licensespring_license(std::move(foreign)), options(boxed(60)));
    ASSERT_FALSE(unknown_vendor);
    EXPECT_EQ(unknown_vendor.error().kind(), ErrorKind::AccountNotFound);
}

TEST(LicenseSpringPanel, key_only_license_names_the_product_code) {
    // Holds just the key and the product code, with no document from the server to supply a name,
    // an id or an expiry.
    const auto key = std::make_shared<licensespring::LicenseSpringKey>("AAAA-BBBB-CCCC-DDDD", "demo-studio");
    auto text = render_panel(resolved(key), options(boxed(60)));
    ASSERT_TRUE(text) << text.error().debug();
    // The product row falls back to the code, while the vendor is still found through it. The
    // problem text is cut after 43 characters, which splits "license" after its first letter.
    EXPECT_EQ(*text,
              "╭──────────────────────────────────────────────────────────╮\n"
              "│ Product       demo-studio                                │\n"
              "│ Vendor        Quellfern Demo Labs (licensing@demo.quellfe│\n"
              "│               rn.test)                                   │\n"
              "│ Key           AAAA-BBBB-CCCC-DDDD                        │\n"
              "│ Problem       the license server has not confirmed this l│\n"
              "│               icense                                     │\n"
              "╰──────────────────────────────────────────────────────────╯\n"
              "Source: environment variable APP_LICENSE\n");

    auto coloured_text = render_panel(resolved(key), options(coloured_lines(), false));
    ASSERT_TRUE(coloured_text);
    // The product value is cyan, here the code in place of a name.
    EXPECT_NE(coloured_text->find("Product       " + cyan + "demo-studio" + reset + "\n"), std::string::npos);
    // The options hide the key, so not even its first group may appear.
    EXPECT_EQ(coloured_text->find("AAAA"), std::string::npos);

    // An unknown code is an error for a bare key too, just as it is for a full document.
    auto unknown =
        render_panel(resolved(std::make_shared<licensespring::LicenseSpringKey>("K", "nope")), options(boxed(60)));
    ASSERT_FALSE(unknown);
    EXPECT_EQ(unknown.error().kind(), ErrorKind::AccountNotFound);
}

// ---- Keygen ----------------------------------------------------------------

PanelOptions keygen_options(keygen::SeatFacts seats, PanelStyle style) {
    // Starts from the common options and adds the seat facts. Passing {} as seats means that
    // nothing is known about machines or counters, which is not the same as an empty machine list.
    PanelOptions result = options(style);
    result.live_facts = std::make_shared<keygen::SeatLiveFacts>(std::move(seats));
    return result;
}

keygen::Machine machine(std::string fingerprint, std::optional<std::string> hostname, keygen::HeartbeatStatus status,
                        bool require_heartbeat, std::optional<Instant> next_heartbeat) {
    keygen::Machine m;
    // The id must be built before the next line moves the fingerprint away; in the other order it
    // would be made from a moved-from string.
    m.id = "machine-" + fingerprint;
    m.attributes.fingerprint = std::move(fingerprint);
    m.attributes.hostname = std::move(hostname);
    m.attributes.heartbeat_status = status;
    m.attributes.require_heartbeat = require_heartbeat;
    m.attributes.next_heartbeat = next_heartbeat;
    return m;
}

std::vector<keygen::Machine> five_machines() {
    using enum keygen::HeartbeatStatus;
    // Each machine stands for one lease phrase: a deadline ahead, a deadline passed, a heartbeat
    // that has not started, a seat that needs no heartbeat, and a dead one with no known deadline.
    return {
        machine(this_machine, "build-01", Alive, true, fixed_now + 2h),
        machine("fp-other-02", std::nullopt, Dead, true, fixed_now - 3h),
        machine("fp-node-3", "ci", NotStarted, true, std::nullopt),
        machine("fp-perm", std::nullopt, NotStarted, false, std::nullopt),
        machine("fp-gone", "old-box", Dead, true, std::nullopt),
    };
}

Json full_metadata() {
    // The tier is shown as "Pro Plus Annual": underscores and hyphens become blanks and each word
    // gets a capital. The token is not given a row.
    return Json{{"tier", "pro_plus-annual"},
                {"userName", "Ada Lovelace"},
                {"userEmail", "ada@example.com"},
                {"token", "activ-tok"}};
}

// The defaults give the fullest panel. Tests pass an empty JSON object to drop the metadata rows
// and nullopt to drop the maximum number of seats.
keygen::LicenseData keygen_record(Json metadata = full_metadata(), std::optional<std::int64_t> max_machines = 6,
                                  std::string account = keygen_account) {
    keygen::LicenseAttributes attributes;
    attributes.key = "ABCD-1234-EFGH-5678";
    attributes.created = at("2024-05-01T12:00:00Z");
    // 306 days after the fixed clock, which the panel words as "in 10 months".
    attributes.expiry = at("2026-01-01T00:00:00Z");
    attributes.max_machines = max_machines;
    attributes.metadata = std::move(metadata);
    // The first relationship is the account and the second the product; swapped, the registry
    // lookup would be made with the wrong ids.
    return keygen::LicenseData("f0e1d2c3-b4a5-4697-8889-7a6b5c4d3e2f", std::move(attributes),
                               keygen::Relationships{{{std::move(account)}}, {{keygen_product}}});
}

ResolvedLicense keygen_license(keygen::LicenseData record) {
    return resolved(std::make_shared<keygen::LicenseData>(std::move(record)));
}

TEST(KeygenRecordPanel, shows_seats_machines_and_token_counters) {
    // Five machines out of a maximum of 6 give "5/6". Of the four counters, 3 of 10 are
    // activations and 1 of 2 deactivations, so the maximum comes first in the first pair and last
    // in the second.
    const keygen::SeatFacts seats{five_machines(), keygen::TokenAttributes{10, 3, 1, 2}};
    auto text = render_panel(keygen_license(keygen_record()), keygen_options(seats, boxed(72)));
    ASSERT_TRUE(text) << text.error().debug();
    // The machine lines form columns as wide as their longest entry plus two blanks: 15 + 2 for
    // the fingerprint and 8 + 2 for the host name. A machine without a name keeps that column
    // blank so that the lease phrases line up.
    EXPECT_EQ(*text,
              "╭──────────────────────────────────────────────────────────────────────╮\n"
              "│ Product       Demo Studio                                            │\n"
              "│ Tier          Pro Plus Annual                                        │\n"
              "│ Vendor        Quellfern Demo Labs (licensing@demo.quellfern.test)    │\n"
              "│ Name          Ada Lovelace                                           │\n"
              "│ Email         ada@example.com                                        │\n"
              "│ License ID    f0e1d2c3-b4a5-4697-8889-7a6b5c4d3e2f                   │\n"
              "│ Key           ABCD-1234-EFGH-5678                                    │\n"
              "│ Created       2024-05-01                                             │\n"
              "│ Expiry        2026-01-01 (in 10 months)                              │\n"
              "│ Seats used    5/6                                                    │\n"
              "│               fp-this-machine  build-01  lease ends in 2 hours       │\n"
              "│               fp-other-02                lease lapsed 3 hours ago    │\n"
              "│               fp-node-3        ci        lease not started           │\n"
              "│               fp-perm                    permanent seat              │\n"
              "│               fp-gone          old-box   lease lapsed                │\n"
              "│ Activations   3/10                                                   │\n"
              "│ Deactivations 1/2                                                    │\n"
              "╰──────────────────────────────────────────────────────────────────────╯\n"
              "Source: environment variable APP_LICENSE\n");
}

TEST(KeygenRecordPanel, this_machine_line_is_blue_and_unnamed_machines_have_no_name_column) {
    using enum keygen::HeartbeatStatus;
    keygen::SeatFacts seats;
    // The first machine is marked alive, but its deadline passed 90 seconds ago, so the deadline
    // decides and the lease counts as lapsed. The second is resurrected with three days left and
    // reads like a live one.
    seats.machines = std::vector<keygen::Machine>{
        machine("fp-a", std::nullopt, Alive, true, fixed_now - 90s),
        machine(this_machine, std::nullopt, Resurrected, true, fixed_now + 3 * 24h),
    };
    auto text = render_panel(keygen_license(keygen_record(Json::object(), 2)), keygen_options(seats, coloured_lines()));
    ASSERT_TRUE(text) << text.error().debug();
    // With no host name on either machine the name column disappears, and the lease phrase starts
    // two blanks after the longest fingerprint. The blue starts after the indentation and covers
    // the whole line, lease phrase included.
    EXPECT_NE(text->find("Seats used    2/2\n"
                         "              fp-a             lease lapsed 90 seconds ago\n"
                         "              " +
                         blue + "fp-this-machine  lease ends in 3 days" + reset + "\n"),
              std::string::npos)
        << *text;
}

TEST(KeygenRecordPanel, missing_facts_show_the_maximum_alone) {
    // With no machine list there is no count to show, so the label is "Seats" instead of "Seats
    // used" and only the maximum follows.
    auto text = render_panel(keygen_license(keygen_record()), keygen_options({}, boxed(72)));
    ASSERT_TRUE(text) << text.error().debug();
    EXPECT_NE(text->find("│ Seats         6                                                      │\n"
                         "╰"),
              std::string::npos)
        << *text;
    EXPECT_EQ(text->find("Activations"), std::string::npos);

    // Without a maximum there is no seat row at all.
    auto bare =
        render_panel(keygen_license(keygen_record(Json::object(), std::nullopt)), keygen_options({}, boxed(72)));
    ASSERT_TRUE(bare) << bare.error().debug();
    // Matches both forms of the label, so neither may appear.
    EXPECT_EQ(bare->find("Seats"), std::string::npos);

    // Counters without a stated maximum are left out.
    const keygen::SeatFacts partial{std::vector<keygen::Machine>{}, keygen::TokenAttributes{5, 4, 9, std::nullopt}};
    auto counters = render_panel(keygen_license(keygen_record()), keygen_options(partial, boxed(72)));
    ASSERT_TRUE(counters) << counters.error().debug();
    EXPECT_NE(counters->find("│ Seats used    0/6"), std::string::npos) << *counters;
    EXPECT_NE(counters->find("│ Activations   4/5"), std::string::npos) << *counters;
    EXPECT_EQ(counters->find("Deactivations"), std::string::npos) << *counters;
}

TEST(KeygenRecordPanel, unknown_account_is_named_by_id) {
    // The metadata holds no product name and the registry does not know the account, so the panel
    // has no names to show. It prints the product and account ids in their place and still
    // succeeds.
    auto text = render_panel(keygen_license(keygen_record(Json{{"token", "t"}}, 3, "acct-unknown")),
                             keygen_options({}, coloured_lines()));
    ASSERT_TRUE(text) << text.error().debug();
    EXPECT_NE(text->find("Product ID    " + std::string(keygen_product) + "\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("Account       acct-unknown\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("Seats         3\n"), std::string::npos) << *text;
}

ResolvedLicense signed_key_license(std::string account, Json metadata, std::optional<Instant> expiry,
                                   std::optional<std::set<std::string>> entitlements = std::nullopt) {
    // The creation time is the last second of a leap day. The expected date 2024-02-29 therefore
    // holds only if the time is neither rounded up nor moved to a zone ahead of UTC.
    auto data = std::make_shared<keygen::signed_key::Data>(
        keygen::signed_key::Account{std::move(account)}, keygen::signed_key::Product{keygen_product},
        keygen::signed_key::License{"lic-signed-1", at("2024-02-29T23:59:59Z"), expiry}, std::move(metadata));
    // Passing nullopt leaves the entitlements unknown, which differs from an empty set, where it
    // is known that none are granted.
    data->set_entitlements(std::move(entitlements));
    return resolved(std::move(data));
}

// The entitlements follow the expiry, in ascending order and cleaned; no row
// when the licence grants none or cannot tell (a file checked out without them, or
// a service list not fetched before the panel is drawn).
TEST(KeygenRecordPanel, entitlements_follow_the_expiry_when_known) {
    class Listed final : public keygen::EntitlementLookup {
    public:
        std::optional<std::set<std::string>> codes() const override { return cached(); }
        // Both calls return the same set, so the test does not settle which of them the panel
        // uses. The same goes for NotYet, where both return nothing.
        std::optional<std::set<std::string>> cached() const override { return std::set<std::string>{"ONLINE"}; }
    };
    class NotYet final : public keygen::EntitlementLookup {
    public:
        std::optional<std::set<std::string>> codes() const override { return std::nullopt; }
        std::optional<std::set<std::string>> cached() const override { return std::nullopt; }
    };
    auto with_codes = [](std::optional<std::set<std::string>> codes) {
        // Without metadata and without a maximum no seat rows are drawn, which keeps the panel
        // down to the rows this test looks at.
        keygen::LicenseData record = keygen_record(Json::object(), std::nullopt);
        record.set_file_entitlements(std::move(codes));
        return record;
    };
    auto asked = [](std::shared_ptr<const keygen::EntitlementLookup> lookup) {
        keygen::LicenseData record = keygen_record(Json::object(), std::nullopt);
        // Here the codes come from a lookup object instead of from the record itself, as with a
        // list held by the service.
        record.set_entitlement_lookup(std::move(lookup));
        return record;
    };
    // An empty row value means that the panel must have no entitlements row. In the first case the
    // set's order gives EXPORT, PRO, ZETA, and the bell character inside the last code is dropped.
    const struct {
        const char* name;
        keygen::LicenseData record;
        std::optional<std::string> row;
    } cases[] = {
        {"codes", with_codes(std::set<std::string>{"PRO", "EXPORT", "ZE\x07TA"}), "EXPORT, PRO, ZETA"},
        {"none granted", with_codes(std::set<std::string>{}), std::nullopt},
        {"checked out without them", with_codes(std::nullopt), std::nullopt},
        {"listed by the service", asked(std::make_shared<Listed>()), "ONLINE"},
        {"not fetched", asked(std::make_shared<NotYet>()), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto text = render_panel(keygen_license(c.record), options(coloured_lines(), false));
        ASSERT_TRUE(text) << text.error().debug();
        const std::string expiry = "Expiry        2026-01-01 (in 10 months)\n";
        // Checked first, because the row is then searched for together with this text to prove
        // that it follows directly.
        ASSERT_NE(text->find(expiry), std::string::npos) << *text;
        if (c.row) {
            EXPECT_NE(text->find(expiry + "Entitlements  " + *c.row + "\n"), std::string::npos) << *text;
        } else {
            EXPECT_EQ(text->find("Entitlements"), std::string::npos) << *text;
        }
    }
    // The signed key takes its own route to the panel. It has no expiry, so the row must follow
    // the dash.
    auto signed_text =
        render_panel(signed_key_license(keygen_account, Json::object(), std::nullopt, std::set<std::string>{"PRO"}),
                     options(coloured_lines(), false));
    ASSERT_TRUE(signed_text);
    EXPECT_NE(signed_text->find("Expiry        -\nEntitlements  PRO\n"), std::string::npos) << *signed_text;
}

TEST(KeygenSignedKeyPanel, shows_metadata_and_registry_rows) {
    struct Case {
        const char* name;
        ResolvedLicense license;
        const char* panel;
    };
    // In the first case the product name from the metadata wins over "Demo Studio" from the
    // registry. The tier "team__gold- -x" becomes "Team Gold X", since a run of separators counts
    // as one. The e-mail is a number, not text, so its row is left out.
    const Case cases[] = {
        {"a registry account with metadata",
         signed_key_license(keygen_account,
                            Json{{"productName", "Studio Pro"},
                                 {"tier", "team__gold- -x"},
                                 {"userName", "Grace Hopper"},
                                 {"userEmail", 42}},
                            std::nullopt),
         "╭──────────────────────────────────────────────────────────────────────╮\n"
         "│ Product       Studio Pro                                             │\n"
         "│ Tier          Team Gold X                                            │\n"
         "│ Vendor        Quellfern Demo Labs (licensing@demo.quellfern.test)    │\n"
         "│ Name          Grace Hopper                                           │\n"
         "│ License ID    lic-signed-1                                           │\n"
         "│ Created       2024-02-29                                             │\n"
         "│ Expiry        -                                                      │\n"
         "╰──────────────────────────────────────────────────────────────────────╯\n"
         "Source: environment variable APP_LICENSE\n"},
        {"an unknown account, expired", signed_key_license("acct-unknown", Json::object(), at("2025-02-28T00:00:00Z")),
         "╭──────────────────────────────────────────────────────────────────────╮\n"
         "│ Product ID    9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5                   │\n"
         "│ Account       acct-unknown                                           │\n"
         "│ License ID    lic-signed-1                                           │\n"
         "│ Created       2024-02-29                                             │\n"
         "│ Expiry        2025-02-28 (24 hours ago)                              │\n"
         "│ Problem       expired 24 hours ago (2025-02-28)                      │\n"
         "╰──────────────────────────────────────────────────────────────────────╯\n"
         "Source: environment variable APP_LICENSE\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The key is switched on by default, yet neither expected panel has a key row. In the
        // expired case the gap from 28 February to 1 March 2025 is one day, worded as "24 hours
        // ago", and the expiry is repeated in a problem row.
        auto text = render_panel(c.license, options(boxed(72)));
        ASSERT_TRUE(text) << text.error().debug();
        EXPECT_EQ(*text, c.panel);
    }
}

}  // namespace
}  // namespace dorv

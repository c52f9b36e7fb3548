// Licence presentation: relative times, expiry colours, the panel layouts and
// their wrapping, the licensee line, and the rows of Quellfern and Devolens
// licences rendered with a fixed style, clock and machine.
#include <gtest/gtest.h>

#include <limits>

#include "dorv/present/present.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"
#include "providers/panel_building.hpp"
#include "stub_license.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using namespace std::chrono_literals;
using testing::at;
using testing::ScopedEnv;

// Kept as its own constant so that a test can put a lone escape before letters: written as one
// literal, "\x1babcd" would be read as a single hex escape, because a, b, c and d are hex digits.
constexpr std::string_view esc = "\x1b";
// The colours are std::string so they can be joined to literals with +. In these literals the "["
// is no hex digit and so ends the \x1b escape. `reset` restores only the default foreground
// colour, which closes any of the four.
const std::string cyan = "\x1b[36m";
const std::string blue = "\x1b[34m";
const std::string red = "\x1b[31m";
const std::string yellow = "\x1b[33m";
const std::string reset = "\x1b[39m";

// Rendering looks up the vendor by this id, so it has to be one the account registry knows. An id
// it lacks makes render_panel fail instead of leaving the Vendor row out. The Devolens product
// number below plays the same part.
constexpr const char* quellfern_account = "2b7c9d1e-3f4a-4b5c-8d6e-7f8091a2b3c4";
constexpr std::uint32_t devolens_product = 31415;
// The id that options() reports as the running machine. The full fixtures list it among their
// machines, which is what makes one machine line blue and keeps the Problem row away.
constexpr const char* this_machine = "3d1219c7c4c5404aaa1f6d2a48adfda4";

// The relative texts and colours expected below are counted from this instant. Moving it changes
// them: the expiry 2026-04-01, for example, is 396 days away and reads "in 13 months".
const Instant fixed_now = at("2025-03-01T00:00:00Z");

// Fixes what would otherwise vary between runs: clock, machine id and style. The machine id is a
// callback returning a Result, so a test can replace it with one that fails.
PanelOptions options(PanelStyle style = {}, bool show_key = false) {
    return PanelOptions{show_key, style, fixed_now, [] { return Result<std::string>(this_machine); }, {}, {}};
}

// `width` counts the whole line, borders included. Two borders, one leading space and a 14-column
// label leave width - 17 for the value: 3 columns at 20, 7 at 24, 53 at 70.
PanelStyle boxed(std::size_t width, bool colour = true) { return PanelStyle{true, width, colour}; }
// Without a box there is no right border to meet, so values are neither wrapped nor padded, and
// the width is given as 0.
PanelStyle unboxed(bool colour = true) { return PanelStyle{false, 0, colour}; }

// The vector parameter lets a test write its rows as a braced list.
std::string layout(std::vector<PanelRow> rows, const PanelStyle& style) { return layout_panel(rows, style); }

// ---- relative time and expiry ----------------------------------------------

TEST(RelativeTime, every_threshold_picks_its_unit) {
    // The cases sit on both sides of each threshold. A unit takes over once two of it fit, and the
    // division truncates: 7'199 s is still minutes, 7'199 / 60 = 119, while 7'200 s becomes 2
    // hours. A month counts as 2'629'800 s and a year as 31'557'600 s, so 5'259'599 s stays at 8
    // weeks and 63'115'199 s at 23 months. One second either way is still "now", which leaves no
    // singular form to spell.
    const struct {
        // Negative means past. The minimum is the delicate case: its magnitude, 2^63, does not fit
        // a signed 64-bit integer, so simply negating the value would overflow.
        std::int64_t seconds;
        const char* text;
    } cases[] = {
        {0, "now"},
        {1, "now"},
        {-1, "now"},
        {2, "in 2 seconds"},
        {-119, "119 seconds ago"},
        {120, "in 2 minutes"},
        {7'199, "in 119 minutes"},
        {-7'200, "2 hours ago"},
        {172'799, "in 47 hours"},
        {172'800, "in 2 days"},
        {1'209'599, "in 13 days"},
        {1'209'600, "in 2 weeks"},
        {-5'259'599, "8 weeks ago"},
        {5'259'600, "in 2 months"},
        {63'115'199, "in 23 months"},
        {63'115'200, "in 2 years"},
        {std::numeric_limits<std::int64_t>::max(), "in 292271023045 years"},
        {std::numeric_limits<std::int64_t>::min(), "292271023045 years ago"},
    };
    for (const auto& c : cases) EXPECT_EQ(relative_time(c.seconds), c.text) << c.seconds;
}

// Red is for an expiry already past, yellow for one less than 30 days (720h) ahead, and no colour
// from exactly 720h on. An expiry equal to the clock counts as close, not as past, so it is
// yellow. The colour follows the exact distance and not the text: 720h - 1s and 720h both read "in
// 4 weeks", yet only the first is coloured.
TEST(FormatExpiry, colour_follows_how_close_the_expiry_is) {
    const struct {
        Instant expiry;
        std::string text;
    } cases[] = {
        {fixed_now + 240h + 30min, yellow + "2025-03-11 (in 10 days)" + reset},
        {fixed_now + 960h, "2025-04-10 (in 5 weeks)"},
        {fixed_now - 1h, red + "2025-02-28 (60 minutes ago)" + reset},
        {fixed_now, yellow + "2025-03-01 (now)" + reset},
        {fixed_now + 720h - 1s, yellow + "2025-03-30 (in 4 weeks)" + reset},
        {fixed_now + 720h, "2025-03-31 (in 4 weeks)"},
        // Sub-second distances are truncated toward zero.
        {fixed_now + 2s + 999ms, yellow + "2025-03-01 (in 2 seconds)" + reset},
    };
    for (const auto& c : cases) EXPECT_EQ(format_expiry(c.expiry, fixed_now), c.text) << c.text;
}

// A signed 64-bit count of nanoseconds reaches only about 292 years, so the distance between two
// valid instants may not fit even though each instant does. These pairs are 570 and 9998 years
// apart.
TEST(FormatExpiry, instants_centuries_apart_do_not_overflow) {
    const Instant early = *from_unix_seconds(-9'000'000'000);  // 1684
    const Instant late = *from_unix_seconds(9'000'000'000);    // 2255
    // 18'000'000'000 s / 31'557'600 s per year = 570.4, truncated to 570. Both orders are tried
    // because the sign picks the wording and the colour.
    EXPECT_EQ(format_expiry(early, late), red + "1684-10-19 (570 years ago)" + reset);
    EXPECT_EQ(format_expiry(late, early), "2255-03-14 (in 570 years)");
    // The ends of the four-digit years. The span is almost 9999 calendar years, but divided by an
    // average year of 365.25 days it gives 9998.8, hence 9998.
    const Instant first = *parse_rfc3339("0001-01-01T00:00:00Z");
    const Instant last = *parse_rfc3339("9999-12-31T23:59:59.999999999Z");
    EXPECT_EQ(format_expiry(first, last), red + "0001-01-01 (9998 years ago)" + reset);
    EXPECT_EQ(format_expiry(last, first), "9999-12-31 (in 9998 years)");
}

// ---- layout ----------------------------------------------------------------

TEST(PanelLayout, boxed_values_wrap_by_characters_and_pad_the_last_chunk) {
    // 20 columns leave a value column of 3 characters.
    EXPECT_EQ(layout({{"Name", "abcdefg"}}, boxed(20)),
              "╭──────────────────╮\n"
              "│ Name          abc│\n"
              "│               def│\n"
              "│               g  │\n"
              "╰──────────────────╯\n");
    // Characters, not bytes: four two-byte letters take two lines.
    EXPECT_EQ(layout({{"Name", "äöüß"}}, boxed(20)),
              "╭──────────────────╮\n"
              "│ Name          äöü│\n"
              "│               ß  │\n"
              "╰──────────────────╯\n");
}

// Colour sequences take no columns, so they count neither towards the wrap nor towards the
// padding. Were they counted, the right border would shift on coloured rows.
TEST(PanelLayout, escape_sequences_ride_along_uncounted) {
    // The closing sequence stays with the chunk that filled up before it.
    EXPECT_EQ(layout({{"Tier", cyan + "abc" + reset}}, boxed(20)),
              "╭──────────────────╮\n"
              "│ Tier          " +
                  cyan + "abc" + reset +
                  "│\n"
                  "╰──────────────────╯\n");
    // Each sequence is written once, at its place in the value: the cyan stays before the "a", and
    // the reset follows the "d" onto the second line, ahead of the two padding blanks.
    EXPECT_EQ(layout({{"Tier", cyan + "abcd" + reset}}, boxed(20)),
              "╭──────────────────╮\n"
              "│ Tier          " +
                  cyan +
                  "abc│\n"
                  "│               d" +
                  reset +
                  "  │\n"
                  "╰──────────────────╯\n");
    // A value of escape sequences alone still takes one, fully padded, line.
    EXPECT_EQ(layout({{"Notes", cyan + reset}}, boxed(20)),
              "╭──────────────────╮\n"
              "│ Notes         " +
                  cyan + reset +
                  "   │\n"
                  "╰──────────────────╯\n");
    // An escape character without "[" is copied alone; what follows counts.
    EXPECT_EQ(layout({{"X", std::string(esc) + "abcd"}}, boxed(20)),
              "╭──────────────────╮\n"
              "│ X             \x1b"
              "abc│\n"
              "│               d  │\n"
              "╰──────────────────╯\n");
}

// Wrapping an empty value yields no chunk, so the boxed row vanishes together with its label.
// Unboxed, the row is written as it stands: the label padded to 14 columns, then nothing.
TEST(PanelLayout, empty_value_takes_no_boxed_line_but_an_unboxed_one) {
    const std::vector<PanelRow> rows = {{"Name", ""}, {"Email", "x"}};
    EXPECT_EQ(layout(rows, boxed(20)),
              "╭──────────────────╮\n"
              "│ Email         x  │\n"
              "╰──────────────────╯\n");
    EXPECT_EQ(layout(rows, unboxed()), "Name          \nEmail         x\n");
}

// The sequences come from the rows themselves, so switching colour off means removing them from
// the values, not merely adding none. A row with an empty label continues the one above and keeps
// the 14 blank columns of the label.
TEST(PanelLayout, without_colour_every_escape_sequence_goes) {
    const std::vector<PanelRow> rows = {{"Product", cyan + "Studio" + reset}, {"", blue + "fp" + reset}};
    EXPECT_EQ(layout(rows, unboxed(false)), "Product       Studio\n              fp\n");
    EXPECT_EQ(layout(rows, boxed(24, false)),
              "╭──────────────────────╮\n"
              "│ Product       Studio │\n"
              "│               fp     │\n"
              "╰──────────────────────╯\n");
}

TEST(PanelStyle, non_empty_no_color_turns_colour_off) {
    // The variable has to be set before detect() is called, since detect() takes the colour
    // setting from the environment.
    ScopedEnv no_colour("NO_COLOR", "1");
    EXPECT_FALSE(PanelStyle::detect().colour);
}

// ---- licensed_to -----------------------------------------------------------

TEST(LicensedTo, masks_the_email_and_joins_it_to_the_name) {
    using Text = std::optional<std::string>;
    // The mask keeps the first character and everything from the first "@" on, so "a@b@c" becomes
    // "a…@b@c"; an "@" with nothing after it is dropped. The first character is a whole one, not a
    // byte, as "é" shows. Control characters go before the mask is applied: in "\x1b[31m@x" the
    // escape is removed first and "[" is what remains visible. The 0x9B literal is split because
    // the "2" after it would be read as a third hex digit.
    const struct {
        Text name;
        Text email;
        // Absent only when both name and email are absent. An email that is present but empty
        // still gives "…".
        Text expected;
    } cases[] = {
        {std::nullopt, std::nullopt, std::nullopt},
        {"Ada Lovelace", std::nullopt, "Ada Lovelace"},
        {std::nullopt, "ada@example.com", "a…@example.com"},
        {"Ada Lovelace", "ada@example.com", "Ada Lovelace (a…@example.com)"},
        {std::nullopt, "ada", "a…"},
        {std::nullopt, "ada@", "a…"},
        {std::nullopt, "@", "…"},
        {std::nullopt, "@example.com", "…@example.com"},
        {std::nullopt, "", "…"},
        {std::nullopt, "a@b@c", "a…@b@c"},
        {"Ada", "été@example.com", "Ada (é…@example.com)"},
        // Licence text cannot reach the terminal as control sequences.
        {"Ada\x1b[2J\x1b]0;owned\x07", "\x1b[31m@x", "Ada[2J]0;owned ([…@x)"},
        // A lone 0x9B byte is a CSI to terminals outside UTF-8 mode.
        {"Ada\x9b"
         "2J",
         std::nullopt, "Ada\uFFFD2J"},
    };
    // The name labels a failing case, with "-" where there is none.
    for (const auto& c : cases) EXPECT_EQ(licensed_to(c.name, c.email), c.expected) << c.name.value_or("-");
}

// ---- row values ------------------------------------------------------------

TEST(PanelRows, tier_words_are_capitalised_with_full_mappings) {
    // Underscores, hyphens and spaces all separate words, and the words are joined again with
    // single spaces.
    EXPECT_EQ(panel::tier_text("pro_plus-annual"), "Pro Plus Annual");
    // Runs of separators collapse, and those at either end leave no blank behind.
    EXPECT_EQ(panel::tier_text("__pro--max  team_"), "Pro Max Team");
    // Upper-casing may lengthen a word: "ß" becomes the two letters "SS", which a mapping of one
    // character to one character cannot produce.
    EXPECT_EQ(panel::tier_text("ßtudio élite"), "SStudio Élite");
    EXPECT_EQ(panel::tier_text("_-"), "");
}

// ---- Quellfern -------------------------------------------------------------

quellfern::Data full_quellfern() {
    // Fills the optional fields so that the rows depending on them appear. Tests change single
    // fields of the returned copy.
    quellfern::Data data;
    data.account_id = quellfern_account;
    data.product = {"demo-studio", "Demo Studio"};
    data.user = quellfern::User{"u-1", "Ada Lovelace", "ada@example.com"};
    // One machine with a name and one without, since they print differently: "name (fingerprint)"
    // against the bare fingerprint. Only the first matches this_machine.
    data.machines = {{"Workstation", this_machine}, {std::nullopt, "other-machine"}};
    data.license = {"lic-0001", at("2024-06-01T12:00:00Z"), at("2026-04-01T00:00:00Z")};
    return data;
}

// Leaves out product name, user, machines and expiry. The account id must stay, because the Vendor
// row needs it.
quellfern::Data minimal_quellfern() {
    quellfern::Data data;
    data.account_id = quellfern_account;
    data.product = {"demo-studio", std::nullopt};
    data.license = {"lic-0002", at("2024-06-01T12:00:00Z"), std::nullopt};
    return data;
}

// The variable name ends up in the "Source:" line that closes the rendering.
ResolvedLicense resolved(std::shared_ptr<const LicenseData> data, std::string var = "APP_LICENSE") {
    return ResolvedLicense{LicenseSource::env(std::move(var)), std::move(data)};
}

// Builds the licence directly from its data instead of through parse(), so a test can render field
// values without signing a key for them.
ResolvedLicense quellfern_license(quellfern::Data data) {
    return resolved(std::make_shared<quellfern::QuellfernLicense>("quellfernv1/key.sig", "sig", std::move(data)));
}

// At 70 columns the longest value, the Vendor text of 51 characters, still fits the 53 available,
// so nothing wraps and each row is one line. The vendor is taken from the registered account and
// not from the licence data. The Machines row holds the count, and the machines follow as rows
// without a label.
TEST(QuellfernPanel, full_license_boxed_with_this_machine_in_blue) {
    auto text = render_panel(quellfern_license(full_quellfern()), options(boxed(70)));
    // Stops the test on failure, because the lines after it dereference the result.
    ASSERT_TRUE(text) << text.error().debug();
    EXPECT_EQ(*text,
              "╭────────────────────────────────────────────────────────────────────╮\n"
              "│ Product       " +
                  cyan + "Demo Studio" + reset +
                  "                                          │\n"
                  "│ Vendor        Quellfern Demo Labs (licensing@demo.quellfern.test)  │\n"
                  "│ Name          Ada Lovelace                                         │\n"
                  "│ Email         ada@example.com                                      │\n"
                  "│ License ID    lic-0001                                             │\n"
                  "│ Created       2024-06-01                                           │\n"
                  "│ Expiry        2026-04-01 (in 13 months)                            │\n"
                  "│ Machines      2                                                    │\n"
                  "│               " +
                  blue + "Workstation (3d1219c7c4c5404aaa1f6d2a48adfda4)" + reset +
                  "       │\n"
                  "│               other-machine                                        │\n"
                  "╰────────────────────────────────────────────────────────────────────╯\n"
                  "Source: environment variable APP_LICENSE\n");
}

// The order is by byte value, so capitals precede small letters: EXPORT, PRO, then "a[2Jb". The
// last one also shows that entitlements lose their control characters like other licence text.
TEST(QuellfernPanel, entitlements_follow_the_expiry_in_ascending_order) {
    quellfern::Data data = minimal_quellfern();
    data.metadata = Json{{"entitlements", {"PRO", "EXPORT", "a\x1b[2Jb"}}};
    auto text = render_panel(quellfern_license(std::move(data)), options(unboxed(false)));
    ASSERT_TRUE(text) << text.error().debug();
    EXPECT_NE(text->find("Expiry        -\nEntitlements  EXPORT, PRO, a[2Jb\n"), std::string::npos) << *text;
}

// Without a product name the row falls back to the id and changes its label to match. A missing
// expiry keeps its row and shows "-", whereas missing user and machines drop theirs.
TEST(QuellfernPanel, minimal_license_unboxed_shows_product_id_and_no_expiry) {
    auto text = render_panel(quellfern_license(minimal_quellfern()), options(unboxed(false)));
    ASSERT_TRUE(text) << text.error().debug();
    EXPECT_EQ(*text,
              "Product ID    demo-studio\n"
              "Vendor        Quellfern Demo Labs (licensing@demo.quellfern.test)\n"
              "License ID    lic-0002\n"
              "Created       2024-06-01\n"
              "Expiry        -\n"
              "Source: environment variable APP_LICENSE\n");
}

// The machine id serves only to compare with the licence's machines here, so failing to get it
// costs the highlight and not the panel. The machine lines themselves must still be there.
TEST(QuellfernPanel, unknown_machine_id_highlights_nothing_and_still_renders) {
    PanelOptions no_machine = options(unboxed());
    no_machine.machine_id = [] { return Result<std::string>(fail(CoreError::internal("Unable to get machine ID"))); };
    auto text = render_panel(quellfern_license(full_quellfern()), no_machine);
    ASSERT_TRUE(text) << text.error().debug();
    EXPECT_EQ(text->find(blue), std::string::npos);
    EXPECT_NE(text->find("Workstation (3d1219c7c4c5404aaa1f6d2a48adfda4)\n"), std::string::npos);
}

TEST(QuellfernPanel, license_text_cannot_drive_the_terminal) {
    quellfern::Data data = full_quellfern();
    // Removed are the escape, bell, carriage return, delete and the two-byte form of U+009B; the
    // tab is kept. The printable rest of a sequence, such as "[2J", stays as harmless text. The
    // literal is split after \x9b because "31" would otherwise extend the hex escape.
    data.user->name =
        "Ada\x1b[2J\x1b]0;title\x07\r\x7f\xc2\x9b"
        "31mLovelace\tJr";
    // The licence's own sequence is defused before the panel adds its cyan, so "[31m" appears as
    // plain text inside the cyan.
    data.product.name = "Studio\x1b[31m";
    // Replaces both machines of the fixture, so this_machine is no longer listed and the Problem
    // row appears.
    data.machines = {{"box\n", "fp\x1b[5m"}};
    auto text = render_panel(quellfern_license(std::move(data)), options(unboxed()));
    ASSERT_TRUE(text) << text.error().debug();
    EXPECT_NE(text->find("Name          Ada[2J]0;title31mLovelace\tJr\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("Product       " + cyan + "Studio[31m" + reset + "\n"), std::string::npos) << *text;
    EXPECT_NE(text->find("              box (fp[5m)\n"), std::string::npos) << *text;
    // The only escape characters left are the panel's own colours: the product's
    // cyan and the red of the Problem row (the licence names another machine).
    std::size_t escapes = 0;
    for (char c : *text) escapes += c == '\x1b' ? 1 : 0;
    // Two coloured values, each with an opening and a closing sequence.
    EXPECT_EQ(escapes, 4U);
    EXPECT_NE(text->find("Problem       " + red + "issued for other machines, not for this one" + reset),
              std::string::npos)
        << *text;
}

// The failed vendor lookup is returned as the error of the whole rendering; no panel with a gap is
// produced. The message quotes the id that was looked up.
TEST(QuellfernPanel, unknown_account_fails_the_rendering) {
    quellfern::Data data = minimal_quellfern();
    data.account_id = "no-such-account";
    auto text = render_panel(quellfern_license(std::move(data)), options());
    ASSERT_FALSE(text);
    testing::expect_error(text.error(), ErrorKind::AccountNotFound,
                          "Account not found: Couldn't find quellfern account \"no-such-account\"");
}

// ---- Devolens --------------------------------------------------------------

devolens::ActivationFileData full_devolens() {
    devolens::ActivationFileData data;
    data.product_id = devolens_product;
    // Differs from global_id on purpose of the check: the "License ID" row shows the global id,
    // not this number.
    data.id = 7;
    data.key = "ABCDE-FGHIJ";
    data.created = to_unix_seconds(at("2024-06-01T12:00:00Z"));
    // Times are held as Unix seconds here. The extra hour still truncates to 10 days, which is
    // under 30 and therefore yellow.
    data.expires = to_unix_seconds(fixed_now + 240h + 1h);
    data.notes = "Site licence";
    data.global_id = 123456789;
    data.max_no_of_machines = 3;
    data.customer = devolens::Customer{"Acme GmbH", "it@acme.test"};
    // Two machines against a maximum of three give "Seats used 2/3", and the second one is this
    // machine, so it is drawn in blue.
    data.activated_machines = std::vector<devolens::Machine>{{"other-mid"}, {this_machine}};
    return data;
}

ResolvedLicense devolens_license(devolens::ActivationFileData data) {
    return resolved(std::make_shared<devolens::DevolensActivation>(std::move(data), "", "sig"));
}

// Passing true for show_key is what brings in the Key row.
TEST(DevolensPanel, full_license_with_key_seats_and_notes) {
    auto text = render_panel(devolens_license(full_devolens()), options(unboxed(), true));
    ASSERT_TRUE(text) << text.error().debug();
    EXPECT_EQ(*text,
              "Product ID    31415\n"
              "Vendor        Quellfern Demo Labs (licensing@demo.quellfern.test)\n"
              "Customer      Acme GmbH (it@acme.test)\n"
              "License ID    123456789\n"
              "Key           ABCDE-FGHIJ\n"
              "Created       2024-06-01\n"
              "Expiry        " +
                  yellow + "2025-03-11 (in 10 days)" + reset +
                  "\n"
                  "Seats used    2/3\n"
                  "              other-mid\n"
                  "              " +
                  blue + this_machine + reset +
                  "\n"
                  "Notes         Site licence\n"
                  "Source: environment variable APP_LICENSE\n");
}

TEST(DevolensPanel, optional_rows_follow_the_data) {
    // Takes the data by value, so each call works on its own copy while the test goes on changing
    // `data`. Each row becomes "label=value", colour sequences included, which lets label and
    // value be compared at once.
    const auto rows_of = [](devolens::ActivationFileData data, bool show_key = false) {
        std::vector<std::string> labels;
        auto rows = license_rows(devolens::DevolensActivation(std::move(data), "", ""), options({}, show_key));
        // An ASSERT would not compile here, as it returns without a value from a lambda that
        // returns a vector. On failure value_or supplies an empty list instead.
        EXPECT_TRUE(rows);
        for (const auto& row : rows.value_or(std::vector<PanelRow>{})) labels.push_back(row.label + "=" + row.value);
        return labels;
    };
    const auto has = [](const std::vector<std::string>& labels, const std::string& row) {
        return std::ranges::find(labels, row) != labels.end();
    };

    // The same `data` is altered step by step from here on, so each expectation rests on the
    // changes before it.
    auto data = full_devolens();
    EXPECT_FALSE(has(rows_of(data), "Key=ABCDE-FGHIJ"));  // keys only on request

    // Without a machine list there is no count to show, so the row gives the maximum alone under
    // the label "Seats".
    data.activated_machines.reset();
    EXPECT_TRUE(has(rows_of(data), "Seats=3"));
    // A maximum of 0 drops the row even though a machine is listed. The prefix "Seats" catches
    // both "Seats" and "Seats used".
    data.max_no_of_machines = 0;
    data.activated_machines = std::vector<devolens::Machine>{{"m"}};
    auto no_seats = rows_of(data);
    EXPECT_EQ(std::count_if(no_seats.begin(), no_seats.end(), [](const auto& r) { return r.starts_with("Seats"); }), 0);

    // With no name, the email stands alone and without parentheses.
    data.customer = devolens::Customer{std::nullopt, "it@acme.test"};
    EXPECT_TRUE(has(rows_of(data), "Customer=it@acme.test"));
    // A customer that is present but has neither name nor email counts as no customer.
    data.customer = devolens::Customer{};
    data.key.reset();
    data.notes.reset();
    data.max_no_of_machines.reset();
    // The key is asked for but absent, so no Key row appears. The list still holds machine "m",
    // yet without a maximum no seat row is made. Comparing the whole vector also fixes the order
    // of the rows.
    EXPECT_EQ(rows_of(data, true), (std::vector<std::string>{
                                       "Product ID=31415", "Vendor=Quellfern Demo Labs (licensing@demo.quellfern.test)",
                                       "License ID=123456789", "Created=2024-06-01",
                                       "Expiry=" + yellow + "2025-03-11 (in 10 days)" + reset}));
}

TEST(DevolensPanel, unknown_product_fails_the_rendering) {
    auto data = full_devolens();
    // No Devolens account is registered for product 7, so the vendor lookup fails as it does for
    // an unknown Quellfern account.
    data.product_id = 7;
    auto text = render_panel(devolens_license(std::move(data)), options());
    ASSERT_FALSE(text);
    testing::expect_error(text.error(), ErrorKind::AccountNotFound,
                          "Account not found: Couldn't find devolens account for product ID 7");
}

// ---- whole renderings ------------------------------------------------------

TEST(RenderPanel, license_without_data_or_rows_keeps_the_source_line) {
    // Null data means there is nothing to draw, so even with a boxed style no border is printed
    // and only the source line remains. Data that yields no rows, as in the second case, does get
    // its empty box. The variable name there carries an escape to show that the source line is
    // cleaned too.
    ResolvedLicense unreadable{LicenseSource::installed("/store/quellfern/x.key"), nullptr};
    EXPECT_EQ(render_panel(unreadable, options(boxed(30))).value(),
              "Source: installed license at /store/quellfern/x.key\n");

    // Data of a provider whose rows are not drawn: an empty panel, no failure.
    EXPECT_EQ(
        render_panel(resolved(std::make_shared<testing::StubLicense>(ProviderKind::LicenseSpring, "k"), "KEY\x1b[2J"),
                     options(boxed(20)))
            .value(),
        "╭──────────────────╮\n"
        "╰──────────────────╯\n"
        "Source: environment variable KEY[2J\n");
}

}  // namespace
}  // namespace dorv

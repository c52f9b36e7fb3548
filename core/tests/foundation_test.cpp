// Errors, configuration text, registry lookups and product-name normalisation.
#include <gtest/gtest.h>

#include "dorv/base/config.hpp"
#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/base/unicode.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

// Most factories put a fixed phrase before the detail, while plain() and api_errors() show the
// text as given. Several API entries are joined by a newline, and their codes stay out of the
// text. The io row also pins the C library's wording for ENOENT and its number, so it depends on
// the platform's message table.
TEST(CoreError, every_kind_renders_its_one_line_text) {
    struct Case {
        CoreError error;
        std::string display;
    };
    const Case cases[] = {
        {CoreError::io(ENOENT), "File operation failed: No such file or directory (os error 2)"},
        {CoreError::account_not_found("x"), "Account not found: x"},
        {CoreError::format("bad"), "Format error: bad"},
        {CoreError::json("missing field `id`"), "Failed to parse JSON content: missing field `id`"},
        {CoreError::decode("Invalid padding"), "Failed to decode Base64 data: Invalid padding"},
        {CoreError::license_not_found("k is not installed for p"), "License not found: k is not installed for p"},
        {CoreError::api_errors({{"only one", "NOT_FOUND"}}), "only one"},
        {CoreError::api_errors({{"first", std::nullopt}, {"second", "X"}}), "first\nsecond"},
        {CoreError::licensespring("license_not_found", "Not found", 400),
         "licensespring::validate(): license_not_found (400): Not found"},
        {CoreError::plain(ErrorKind::Io, "could not locate home directory"), "could not locate home directory"},
    };
    // The loop sets no trace, so the streamed debug text is what tells which row failed.
    for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.display) << c.error.debug();
}

// Code and status are optional independently of each other: an API entry can give a code without a
// status, and service() here gives a status without a code. debug() is expected to wrap the kind's
// name around the same text that display() gives, which is why a format error reads Format(Format
// error: bad).
TEST(CoreError, a_refusing_service_keeps_its_code_and_status) {
    struct Case {
        CoreError error;
        ErrorKind kind;
        std::optional<std::string> code;
        std::optional<std::uint16_t> status;
        std::string debug;
    };
    const Case cases[] = {
        {CoreError::licensespring("license_not_enabled", "License is not enabled", 400), ErrorKind::Service,
         "license_not_enabled", 400,
         "Service(licensespring::validate(): license_not_enabled (400): License is not enabled)"},
        // Keygen's code is the first entry's that has one.
        {CoreError::api_errors({{"first", std::nullopt}, {"second", "TOO_MANY"}, {"third", "OTHER"}}, 422),
         ErrorKind::Service, "TOO_MANY", 422, "Service(first\nsecond\nthird)"},
        {CoreError::api_errors({{"License is suspended", "SUSPENDED"}}), ErrorKind::Service, "SUSPENDED", std::nullopt,
         "Service(License is suspended)"},
        {CoreError::service("The license server is unavailable (HTTP 503).", std::nullopt, 503), ErrorKind::Service,
         std::nullopt, 503, "Service(The license server is unavailable (HTTP 503).)"},
        {CoreError::network("Couldn't connect"), ErrorKind::Network, std::nullopt, std::nullopt,
         "Network(Couldn't connect)"},
        {CoreError::refused("expired"), ErrorKind::Refused, std::nullopt, std::nullopt, "Refused(expired)"},
        {CoreError::installation("x.so is missing; reinstall the wheel"), ErrorKind::Installation, std::nullopt,
         std::nullopt, "Installation(x.so is missing; reinstall the wheel)"},
        {CoreError::internal("out of memory"), ErrorKind::Internal, std::nullopt, std::nullopt,
         "Internal(out of memory)"},
        {CoreError::format("bad"), ErrorKind::Format, std::nullopt, std::nullopt, "Format(Format error: bad)"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.error.kind(), c.kind) << c.error.debug();
        // Comparing whole optionals checks absence too: a code that turns up where the row says
        // nullopt fails here.
        EXPECT_EQ(c.error.code(), c.code) << c.error.debug();
        EXPECT_EQ(c.error.status(), c.status) << c.error.debug();
        EXPECT_EQ(c.error.debug(), c.debug);
    }
}

// The context lands before the complete text, prefix included, and not between the prefix and the
// detail. The inner error is const, so in_context() has to hand back a new error, and that one
// must still carry the kind, code and status.
TEST(CoreError, a_context_goes_before_the_text_and_keeps_the_rest) {
    const CoreError inner = CoreError::licensespring("license_not_found", "Not found", 404);
    const CoreError outer = inner.in_context("/store/1.lic");
    EXPECT_EQ(outer.display(), "/store/1.lic: licensespring::validate(): license_not_found (404): Not found");
    EXPECT_EQ(outer.kind(), ErrorKind::Service);
    EXPECT_EQ(outer.code(), "license_not_found");
    EXPECT_EQ(outer.status(), 404);
    EXPECT_EQ(CoreError::format("no '.'").in_context("k.key").debug(), "Format(k.key: Format error: no '.')");
}

// The expected texts are raw literals, so their backslashes count as written: a"b must come out as
// a\"b and c\d as c\\d. Strings are quoted, while the numeric product ID is printed bare.
TEST(LicenseConfig, text_form_quotes_and_escapes_values) {
    EXPECT_EQ(LicenseConfig::keygen("acme", "app").text(), R"(Keygen { account: "acme", product: "app" })");
    EXPECT_EQ(LicenseConfig::quellfern("a\"b", "c\\d").text(), R"(Quellfern { account: "a\"b", product: "c\\d" })");
    EXPECT_EQ(LicenseConfig::licensespring("pc").text(), R"(LicenseSpring { product_code: "pc" })");
    // C0, DEL and C1 controls alike; U+00A0 right after the C1 range and stray bytes are kept.
    EXPECT_EQ(LicenseConfig::licensespring("\x01\x7f\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F\xC2\xA0\xC2").text(),
              "LicenseSpring { product_code: \"\\u{1}\\u{7f}\\u{80}\\u{85}\\u{9b}\\u{9f}\xC2\xA0\xC2\" }");
    EXPECT_EQ(LicenseConfig::devolens(7).text(), "Devolens { product_id: 7 }");
    // This is the largest unsigned 32-bit value, so the product ID range has to reach that far.
    // The provider name is lower case here, unlike the capitalised name in text().
    EXPECT_EQ(LicenseConfig::devolens(4294967295u).provider_name(), "devolens");
}

// The rows come from the tables themselves, so an added account is covered without a change here.
// An alias must lead back to the row that lists it, so one alias given to two accounts would fail
// for one of them.
TEST(Registry, accounts_are_found_by_id_and_alias_exactly) {
    for (const auto& row : keygen_accounts()) {
        auto by_id = lookup_keygen_account(row.account_id);
        ASSERT_TRUE(by_id) << by_id.error().debug();
        for (auto alias : row.aliases) {
            auto by_alias = lookup_keygen_account(alias);
            // This has to be an ASSERT, because the next line dereferences the result.
            ASSERT_TRUE(by_alias);
            EXPECT_EQ((*by_alias)->account_id, row.account_id);
        }
    }
    for (const auto& row : quellfern_accounts()) EXPECT_TRUE(lookup_quellfern_account(row.account_id));
    for (const auto& row : licensespring_accounts()) EXPECT_TRUE(lookup_licensespring_account(row.product_code));
    for (const auto& row : devolens_accounts()) EXPECT_TRUE(lookup_devolens_account(row.product_id));
    // These lines pin the table's order as well as its contents: the first row has a predecessor
    // and the third has no products. The size is asserted first because both checks index into the
    // table.
    ASSERT_EQ(keygen_accounts().size(), 3u);
    EXPECT_TRUE(keygen_accounts()[0].predecessor.has_value());
    EXPECT_TRUE(keygen_accounts()[2].products.empty());
}

// One change of case or one leading space is enough to miss. The message quotes the input
// unchanged, so a stray space stays visible between the quotes.
TEST(Registry, unknown_or_differently_cased_accounts_are_refused) {
    using testing::expect_error;
    expect_error(lookup_keygen_account("QUELLFERN-DEMO").error(), ErrorKind::AccountNotFound,
                 "Account not found: Couldn't find keygen account \"QUELLFERN-DEMO\"");
    expect_error(lookup_quellfern_account(" quellfern-demo").error(), ErrorKind::AccountNotFound,
                 "Account not found: Couldn't find quellfern account \" quellfern-demo\"");
    expect_error(lookup_licensespring_account("nope").error(), ErrorKind::AccountNotFound,
                 "Account not found: Couldn't find licensespring account for \"nope\"");
    // The ID lies above 2147483647, so passing it through a signed 32-bit type would show up as a
    // negative number in the message.
    expect_error(lookup_devolens_account(4000000000u).error(), ErrorKind::AccountNotFound,
                 "Account not found: Couldn't find devolens account for product ID 4000000000");
}

// The lookup is given one key of a row, which is no account name and must miss. The row's other
// key is then searched for in the text, since the first may rightly be echoed as input.
TEST(Registry, keys_never_appear_in_messages) {
    const auto& row = licensespring_accounts()[0];
    auto error = lookup_licensespring_account(row.api_key).error();
    // The lookup echoes what it was given, never what it holds.
    EXPECT_EQ(error.display().find(row.shared_key), std::string::npos);
}

// Spaces and punctuation vanish, so "v2.0" and "v20" end up the same. Full lower-casing can turn
// one character into two, so the result may be longer than the input: U+0130 takes two bytes and
// its lower-case form three.
TEST(ProductName, normalisation_keeps_letters_and_digits_in_full_lower_case) {
    struct Case {
        const char* input;
        const char* expected;
    };
    // Some literals are split because a hex escape takes in every hex digit that follows. Written
    // in one piece, "\x9Cber" would swallow the b and the e.
    const Case cases[] = {
        {"Demo Studio", "demostudio"},
        {"  DEMO   studio!", "demostudio"},
        {"demo-studio_v2.0", "demostudiov20"},
        {"\xC4\xB0stanbul", "i\xCC\x87stanbul"},    // İ lower-cases to i + combining dot (two characters)
        {"Renderer \xD9\xA3", "renderer\xD9\xA3"},  // Arabic-Indic digit three is kept
        {"\xC3\x9C"
         "ber-App",
         "\xC3\xBC"
         "berapp"},  // Ü
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(normalize_product_name(c.input), c.expected) << c.input;
}

// Only the ESC byte of a terminal sequence is a control character, so "[31m" stays behind as
// ordinary text.
TEST(Unicode, trimming_and_control_stripping) {
    EXPECT_EQ(trim_unicode_whitespace("\xE2\x80\x83 key\r\n\t"), "key");  // em space, CR LF, tab
    EXPECT_EQ(trim_unicode_whitespace("  "), "");
    EXPECT_EQ(strip_control_characters("a\x1b[31mb\tc\x7f\xC2\x9B"
                                       "d"),
              "a[31mb\tcd");
    // U+00DF has no single capital in the full case mapping and becomes two letters, while the x
    // after it must stay as it is.
    EXPECT_EQ(capitalize_first("\xC3\x9F"
                               "x"),
              "SSx");
}

// UTF-8 encodes U+0080 to U+009F as C2 followed by 80 to 9F, so comparing byte pairs finds them
// without decoding. Writing the bound as i + 1 < size() also keeps an empty text from wrapping
// around.
bool holds_c1_control(std::string_view text) {
    for (std::size_t i = 0; i + 1 < text.size(); ++i) {
        // Where char is signed, a byte such as 0x85 is negative and would never reach 0x80 without
        // this cast.
        const auto next = static_cast<unsigned char>(text[i + 1]);
        if (text[i] == '\xC2' && next >= 0x80 && next <= 0x9F) return true;
    }
    return false;
}

TEST(Unicode, cleaning_never_joins_the_bytes_of_ill_formed_sequences) {
    // Each input hides a character (U+0085, U+009B, U+2028, an emoji) in bytes
    // that a removal in the middle would bring together.
    // "\x9B" "2J" ends the escape before the 2: one string, not a missing comma.
    // NOLINTBEGIN(bugprone-suspicious-missing-comma)
    const std::string inputs[] = {
        "\xC2\x0A\x85",
        "\xC2\x03\x85",
        "\xC2 \x85",
        "\xC2\x1B\x9B"
        "2J",
        "\xE2\x0A\x80\xA8x",
        "\xE2\x80\x0A\xA8",
        "\xF0\x9F\x0A\x98\x80",
        "\xC2\xE2\x80\xA8\x85",
        "a\xFF\x85\tb",
    };
    // NOLINTEND(bugprone-suspicious-missing-comma)
    using Cleaner = std::string (*)(std::string_view);
    // Both cleaners share one signature, so the same inputs and the same three properties apply to
    // each through a function pointer.
    const std::pair<const char*, Cleaner> cleaners[] = {
        {"strip_control_characters", &strip_control_characters},
        {"remove_unicode_whitespace", &remove_unicode_whitespace},
    };
    for (const auto& [name, clean] : cleaners) {
        for (const auto& input : inputs) {
            const std::string once = clean(input);
            EXPECT_TRUE(is_valid_utf8(once)) << name << ": " << ::testing::PrintToString(input);
            EXPECT_FALSE(holds_c1_control(once)) << name << ": " << ::testing::PrintToString(input);
            // A second pass must find nothing to do. Had a removal joined two bytes into a new
            // control or space, this pass would take it out and the results would differ.
            EXPECT_EQ(clean(once), once) << name << ": " << ::testing::PrintToString(input);
        }
    }
    // The byte between them separates C2 from 85, so C2 lacks its continuation and 85 lacks its
    // lead. Each is replaced before the control goes, which leaves two replacements and not
    // U+0085.
    EXPECT_EQ(strip_control_characters("\xC2\x03\x85"), "\uFFFD\uFFFD");
    EXPECT_EQ(remove_unicode_whitespace("\xC2\x0A\x85"), "\uFFFD\uFFFD");
    // Well-formed text is untouched; a truncated sequence is one replacement.
    EXPECT_EQ(remove_unicode_whitespace("K\xC3\xA9Y 1\xE2\x80\xA8"
                                        "2"),
              "K\xC3\xA9Y12");
    // E2 82 could begin a valid character and is cut short by the b, so it gives one replacement.
    // ED may not be followed by A0, so there each of the three bytes is replaced on its own.
    EXPECT_EQ(repair_utf8("a\xE2\x82"
                          "b\xED\xA0\x80"),
              "a\uFFFDb\uFFFD\uFFFD\uFFFD");
}

// One U+FFFD per maximal ill-formed subpart; controls but tab removed after the repair.
TEST(Unicode, repair_and_control_policy) {
    struct Case {
        const char* name;
        std::string input;
        std::string repaired;
        std::string stripped;
    };
    // The number of replacements depends on how far the bytes could still begin a valid character.
    // F0 9F 98 is a proper start of four bytes and gives one, while F4 must be followed by 80 to
    // 8F, so F4 90 80 80 gives four.
    const Case cases[] = {
        {"overlong slash",
         "a\xC0\xAF"
         "b",
         "a\uFFFD\uFFFD"
         "b",
         "a\uFFFD\uFFFD"
         "b"},
        {"overlong three-byte", "\xE0\x80\xAF", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD", "\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"truncated four-byte", "x\xF0\x9F\x98", "x\uFFFD", "x\uFFFD"},
        {"truncated before ASCII",
         "\xE2\x82"
         "A",
         "\uFFFD"
         "A",
         "\uFFFD"
         "A"},
        {"lone continuation", "\x80\x80", "\uFFFD\uFFFD", "\uFFFD\uFFFD"},
        {"tab kept, other C0 and DEL gone",
         "a\tb\x01\x1b\x7f"
         "c",
         "a\tb\x01\x1b\x7f"
         "c",
         "a\tbc"},
        {"C1 controls gone",
         "\xC2\x80"
         "a\xC2\x9F"
         "b\xC2\xA0",
         "\xC2\x80"
         "a\xC2\x9F"
         "b\xC2\xA0",
         "ab\xC2\xA0"},
        {"well-formed untouched", "K\xC3\xA9Y \xF0\x9F\x98\x80", "K\xC3\xA9Y \xF0\x9F\x98\x80",
         "K\xC3\xA9Y \xF0\x9F\x98\x80"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(repair_utf8(c.input), c.repaired) << c.name;
        EXPECT_EQ(strip_control_characters(c.input), c.stripped) << c.name;
        // Text counts as valid exactly when repairing leaves it alone. Rows with control
        // characters are valid by this rule, although stripping changes them.
        EXPECT_EQ(is_valid_utf8(c.input), c.input == c.repaired) << c.name;
    }
}

// Stepping, unlike repairing, makes every stray byte a step of its own.
TEST(Unicode, stepping_counts_each_stray_byte) {
    // repair_utf8() turns these same two bytes into a single replacement, so a count taken before
    // repairing may differ from one taken after it.
    EXPECT_EQ(code_point_count("\xE2\x82"), 2U);
    EXPECT_EQ(code_point_count("a\xC3\xA9\xF0\x9F\x98\x80"), 3U);
    const std::string text = "\xC3\xA9\xFF";
    // The text is three bytes long: one character at 0 to 2 and a stray byte at 2. Stepping back
    // from 3 therefore stops at 2, and from there at 0.
    EXPECT_EQ(next_boundary(text, 0), 2U);
    EXPECT_EQ(previous_boundary(text, 3), 2U);
    EXPECT_EQ(previous_boundary(text, 2), 0U);
    // next_code_point() advances pos itself. A stray byte yields the replacement character and
    // still moves one byte on, so a loop over ill-formed text comes to an end.
    std::size_t pos = 2;
    EXPECT_EQ(next_code_point(text, pos), replacement_character);
    EXPECT_EQ(pos, 3U);
}

}  // namespace
}  // namespace dorv

// Request signing and request bodies of the LicenseSpring client.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "dorv/base/json_reader.hpp"
#include "dorv/base/version.hpp"
#include "dorv/providers/licensespring/client.hpp"
#include "dorv/providers/licensespring/request_signing.hpp"

namespace ls = dorv::licensespring;
using namespace std::chrono;

namespace {

// Builds the instant from calendar parts taken as UTC, so expected texts do not depend on the time
// zone of the machine running the tests.
dorv::Instant at(int y, unsigned m, unsigned d, int hh, int mm, int ss, int millis = 0) {
    return sys_days{year{y} / month{m} / day{d}} + hours{hh} + minutes{mm} + seconds{ss} + milliseconds{millis};
}

// The example LicenseSpring publishes for its signature scheme.
constexpr std::string_view published_shared_key = "kw4qSnpSwXzgiv5yxYpZZmFEd9QAeiKTQ6OuyMja";
constexpr std::string_view published_date = "Tue, 07 Jun 2011 20:51:35 GMT";
// Standard Base64 of a 32-byte HMAC-SHA256 result, hence 44 characters with one `=`. It contains
// `+` and `/`, so a URL-safe encoder would not match it.
constexpr std::string_view published_signature = "UDysfR6MndUZReo07Y9r+vErn8vSxrnQ5ulit18iJ/Q=";

}  // namespace

TEST(LicenseSpringSigning, date_text_is_an_english_http_date_in_utc_whole_seconds) {
    struct Case {
        dorv::Instant instant;
        std::string_view text;
    };
    // The rows also cover a leap day, midnight, and zero padding: 5 January at 9:07:03 must read
    // "05 Jan" and "09:07:03".
    const Case cases[] = {
        {at(2011, 6, 7, 20, 51, 35), "Tue, 07 Jun 2011 20:51:35 GMT"},
        // Fractions are cut, never rounded up into the next second.
        {at(2024, 2, 29, 23, 59, 59, 999), "Thu, 29 Feb 2024 23:59:59 GMT"},
        {at(1999, 12, 31, 0, 0, 0), "Fri, 31 Dec 1999 00:00:00 GMT"},
        {at(2030, 1, 5, 9, 7, 3), "Sat, 05 Jan 2030 09:07:03 GMT"},
    };
    for (const auto& c : cases) EXPECT_EQ(ls::http_date_text(c.instant), c.text);
}

TEST(LicenseSpringSigning, signing_string_and_signature_match_the_published_example) {
    // The signed text is two lines with a lowercase `date: ` label and no line break at the end.
    // One extra byte would change the whole signature.
    EXPECT_EQ(ls::signing_string(published_date), "licenseSpring\ndate: Tue, 07 Jun 2011 20:51:35 GMT");
    auto signature = ls::request_signature(published_shared_key, published_date);
    ASSERT_TRUE(signature) << signature.error().debug();
    EXPECT_EQ(*signature, published_signature);
}

TEST(LicenseSpringSigning, headers_carry_the_signature_api_key_and_the_same_date_text) {
    constexpr std::string_view api_key = "3d4e5f60-7182-4930-a4b5-c6d7e8f90a1b";
    // The date is passed in as text, so the same characters are signed and sent. Formatting the
    // time twice could cross a second boundary and leave the header disagreeing with its
    // signature.
    auto headers = ls::signed_headers(api_key, published_shared_key, published_date);
    ASSERT_TRUE(headers) << headers.error().debug();
    const dorv::HeaderList expected{
        {"Content-Type", "application/json"},
        {"Authorization",
         R"(algorithm="hmac-sha256",headers="date",signature="UDysfR6MndUZReo07Y9r+vErn8vSxrnQ5ulit18iJ/Q=",apiKey="3d4e5f60-7182-4930-a4b5-c6d7e8f90a1b")"},
        {"Date", "Tue, 07 Jun 2011 20:51:35 GMT"},
    };
    EXPECT_EQ(*headers, expected);
}

TEST(LicenseSpringSigning, the_shared_key_is_used_as_text_not_decoded) {
    // A key that happens to be valid Base64 must not be decoded first.
    auto as_text = ls::request_signature("c2VjcmV0", published_date);
    auto decoded = ls::request_signature("secret", published_date);
    ASSERT_TRUE(as_text && decoded);
    // The second key is what the first becomes after Base64 decoding, so equal signatures would
    // mean the shared key had been decoded.
    EXPECT_NE(*as_text, *decoded);
}

TEST(LicenseSpringBodies, activation_body_is_compact_sorted_and_always_names_the_host) {
    ls::ActivationFacts facts{"machine-1", std::nullopt, "Linux 6.1 (x86_64)"};
    // An unknown hostname is written as null and not left out. The `json` delimiter on the middle
    // literal is needed because its text contains `)"`, which would end a plain raw string early.
    EXPECT_EQ(ls::activation_body("ABCD-EFGH-IJKL-MNOP", "demo-studio", facts),
              R"({"hardware_id":"machine-1","hostname":null,"license_key":"ABCD-EFGH-IJKL-MNOP",)"
              R"json("os_ver":"Linux 6.1 (x86_64)","product":"demo-studio",)json"
              R"("sdk_ver":")" +
                  std::string(dorv::library_name_and_version) + R"("})");
    facts.hostname = "wörkstation \"7\"";
    // Parsed back instead of compared as text, so the check is that quotes and the non-ASCII
    // letter survive, whichever valid JSON escaping is used.
    auto body = dorv::parse_json_document(ls::activation_body("K", "p", facts));
    ASSERT_TRUE(body);
    EXPECT_EQ((*body)["hostname"], "wörkstation \"7\"");
}

TEST(LicenseSpringBodies, deactivation_body_names_machine_key_and_product) {
    // Same compact, sorted form as activation, but without hostname, system or library version.
    EXPECT_EQ(ls::deactivation_body("ABCD-EFGH-IJKL-MNOP", "demo-studio", "machine-1"),
              R"({"hardware_id":"machine-1","license_key":"ABCD-EFGH-IJKL-MNOP","product":"demo-studio"})");
}

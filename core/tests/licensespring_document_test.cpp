// LicenseSpring licence documents, refresh files, error documents and answers.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "dorv/base/base64.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/providers/license_dict.hpp"
#include "dorv/providers/licensespring/client.hpp"
#include "dorv/providers/licensespring/document.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "stub_license.hpp"
#include "test_support.hpp"

namespace ls = dorv::licensespring;
using dorv::ErrorKind;
using dorv::Json;
using dorv::testing::expect_error;

namespace {

// The other documents are cut from this one. The id is 2^64-1, the greatest unsigned 64-bit value,
// the expiry carries an offset and a fraction, and the date is in mail form. Members such as
// max_activations are read past without an error.
Json full_document() {
    return Json::parse(R"({
        "id": 18446744073709551615, "license_key": "ABCD-EFGH-IJKL-MNOP", "is_expired": false,
        "license_active": true, "license_enabled": false,
        "product_details": {"product_name": "Demo Studio", "short_code": "demo-studio", "authorization_method": "license-key"},
        "validity_period": "2031-01-02T04:04:05.500+01:00", "hardware_id": "machine-1",
        "date": "Tue, 07 Jun 2011 20:51:35 GMT", "license_signature_v2": "c2ln", "max_activations": 3
    })");
}

// Takes the document by value, so the caller's copy, often a const one shared by a whole table,
// stays as it was. An existing member is replaced and an absent one added.
Json with(Json document, std::string_view member, Json value) {
    document[std::string(member)] = std::move(value);
    return document;
}

Json without(Json document, std::initializer_list<std::string_view> members) {
    for (auto member : members) document.erase(std::string(member));
    return document;
}

std::string b64(std::string_view bytes) { return dorv::base64_encode(bytes, dorv::Base64Alphabet::Standard); }

std::optional<std::string> date_of(std::string_view text) {
    auto instant = ls::parse_document_date(text);
    return instant ? std::optional<std::string>(dorv::format_rfc3339(*instant)) : std::nullopt;
}

dorv::CResponse answer(std::uint16_t status, std::string body) {
    dorv::CResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

}  // namespace

TEST(LicenseSpringDocument, reads_every_member_and_keeps_the_flag_pair) {
    auto document = ls::read_license_document(full_document().dump());
    ASSERT_TRUE(document) << document.error().debug();
    // A double cannot hold this id: 18446744073709551615 would round to 18446744073709551616.
    // Equality shows that the number stayed an unsigned integer the whole way.
    EXPECT_EQ(document->id, 18446744073709551615u);
    EXPECT_EQ(document->product_details.short_code, "demo-studio");

    const ls::LicenseSpringDocument data(*document);
    // The licence's own id is its key, not the numeric id of the document.
    EXPECT_EQ(data.id(), "ABCD-EFGH-IJKL-MNOP");
    // 04:04:05.5 at +01:00 is 03:04:05.5 in UTC, and the fraction is written without trailing
    // zeros.
    EXPECT_EQ(dorv::format_rfc3339(*data.expiry()), "2031-01-02T03:04:05.5Z");
    // Compared as text, so the order of the members counts as well as their values. The flag pair
    // comes first, both times are in UTC, and members such as authorization_method and
    // max_activations do not appear.
    EXPECT_EQ(license_dict(data).dump(),
              R"({"license_active":true,"license_enabled":false,"id":18446744073709551615,)"
              R"("license_key":"ABCD-EFGH-IJKL-MNOP","is_expired":false,)"
              R"("product_details":{"product_name":"Demo Studio","short_code":"demo-studio"},)"
              R"("validity_period":"2031-01-02T03:04:05.5Z","hardware_id":"machine-1","date":"2011-06-07T20:51:35Z"})");
}

TEST(LicenseSpringDocument, the_single_active_flag_stands_in_for_the_pair) {
    // Takes out both halves of the pair, and the expiry and the machine with them. An absent
    // member and the null date set below must both come out as null in the dictionary.
    auto minimal = without(full_document(), {"license_active", "license_enabled", "validity_period", "hardware_id"});
    minimal["active"] = true;
    minimal["date"] = nullptr;
    // Only one of the pair present: the single flag decides.
    for (const Json& document : {minimal, with(minimal, "license_active", true)}) {
        // In the second round license_active is true but license_enabled is missing. Half a pair
        // counts for nothing: the dictionary shows active alone and is identical to that of the
        // first round.
        auto read = ls::read_license_document(document.dump());
        ASSERT_TRUE(read) << read.error().debug();
        EXPECT_EQ(license_dict(ls::LicenseSpringDocument(*read)).dump(),
                  R"({"active":true,"id":18446744073709551615,"license_key":"ABCD-EFGH-IJKL-MNOP","is_expired":false,)"
                  R"("product_details":{"product_name":"Demo Studio","short_code":"demo-studio"},)"
                  R"("validity_period":null,"hardware_id":null,"date":null})");
    }
}

TEST(LicenseSpringDocument, product_features_keep_what_panels_and_counts_need) {
    const Json features = Json::parse(R"([
        {"id": 3, "code": "f1", "name": "Feature 1", "feature_type": "activation",
         "expiry_date": "2026-01-31T00:00:00.000Z", "metadata": {}, "is_floating": false, "is_floating_cloud": false},
        {"code": "exports", "feature_type": "consumption", "expiry_date": null, "is_floating": true,
         "max_consumption": 100, "total_consumptions": 7, "allow_unlimited_consumptions": false},
        {"code": "renders", "is_floating_cloud": true, "max_consumption": null, "allow_unlimited_consumptions": true}
    ])");
    // The features leave out different members. What is absent must come back as false for a flag
    // and as an empty optional for the type or a count, without failing the document.
    auto document = ls::read_license_document(with(full_document(), "product_features", features).dump());
    ASSERT_TRUE(document) << document.error().debug();
    const ls::LicenseSpringDocument data(*document);
    ASSERT_TRUE(data.product_features());
    const auto& read = *data.product_features();
    ASSERT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].code, "f1");
    EXPECT_EQ(dorv::format_rfc3339(*read[0].expiry_date), "2026-01-31T00:00:00Z");
    EXPECT_EQ(read[0].feature_type, "activation");
    EXPECT_FALSE(read[0].is_floating || read[0].is_floating_cloud || read[0].max_consumption);
    EXPECT_EQ(read[1].feature_type, "consumption");
    EXPECT_FALSE(read[1].expiry_date);
    EXPECT_TRUE(read[1].is_floating);
    EXPECT_EQ(read[1].max_consumption, 100);
    EXPECT_EQ(read[1].total_consumptions, 7);
    EXPECT_FALSE(read[1].allow_unlimited_consumptions);
    EXPECT_TRUE(read[2].is_floating_cloud && read[2].allow_unlimited_consumptions);
    // max_consumption is written as null and total_consumptions is left out; both read as empty,
    // which is distinct from a count of 0.
    EXPECT_FALSE(read[2].feature_type || read[2].max_consumption || read[2].total_consumptions);
    // The member written as null says no more than one left out.
    auto bare = ls::read_license_document(with(full_document(), "product_features", nullptr).dump());
    ASSERT_TRUE(bare) << bare.error().debug();
    EXPECT_FALSE(bare->product_features);
}

TEST(LicenseSpringDocument, malformed_documents_are_json_errors) {
    struct Case {
        std::string text;
        // An empty display means that only the kind of error is checked, not its wording.
        std::string_view display;
    };
    const Json full = full_document();
    // With license_enabled gone the pair is incomplete and the reader turns to active; the string
    // "yes" is no boolean, so neither form of the status fits. The repeated id is written as raw
    // text, since a Json object holds a name once. The last entry is a whole document with text
    // after it, which must fail and not be read up to its closing brace.
    const Case cases[] = {
        {without(full, {"license_active", "license_enabled"}).dump(),
         "data did not match any variant of untagged enum Status"},
        {with(without(full, {"license_enabled"}), "active", "yes").dump(),
         "data did not match any variant of untagged enum Status"},
        {without(full, {"license_key"}).dump(), "missing field `license_key`"},
        {without(full, {"product_details"}).dump(), "missing field `product_details`"},
        {with(full, "product_details", Json::parse(R"({"product_name": "x"})")).dump(), "missing field `short_code`"},
        {with(full, "id", -1).dump(), "invalid type: integer `-1`, expected an unsigned integer for `id`"},
        {with(full, "is_expired", "no").dump(), "invalid type: string \"no\", expected a boolean for `is_expired`"},
        {with(full, "validity_period", "2031-01-02").dump(),
         "invalid RFC 3339 timestamp \"2031-01-02\" for `validity_period`"},
        {with(full, "date", "yesterday").dump(), "invalid date-time \"yesterday\" for `date`"},
        {with(full, "date", "(").dump(), "invalid date-time \"(\" for `date`"},
        // A malformed feature list fails the document, as other mistyped members do.
        {with(full, "product_features", Json::object()).dump(),
         "invalid type: map, expected a sequence for `product_features`"},
        {with(full, "product_features", Json::array({"pro"})).dump(),
         "invalid type: string \"pro\", expected struct ProductFeature for `product_features`"},
        {with(full, "product_features", Json::parse(R"([{"name": "Pro"}])")).dump(), "missing field `code`"},
        {with(full, "product_features", Json::parse(R"([{"code": "pro", "expiry_date": "soon"}])")).dump(),
         "invalid RFC 3339 timestamp \"soon\" for `expiry_date`"},
        {with(full, "product_features", Json::parse(R"([{"code": "pro", "is_floating": 1}])")).dump(),
         "invalid type: integer `1`, expected a boolean for `is_floating`"},
        {with(full, "product_features", Json::parse(R"([{"code": "pro", "max_consumption": "10"}])")).dump(), ""},
        {R"({"id": 1, "id": 2})", "duplicate field `id`"},
        {"[1, \"ABCD-EFGH-IJKL-MNOP\"]", "invalid type: sequence, expected struct License"},
        {full.dump() + " x", ""},
    };
    for (const auto& c : cases) {
        auto read = ls::read_license_document(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().kind(), ErrorKind::Json) << read.error().debug();
        if (!c.display.empty()) {
            EXPECT_EQ(read.error().display(), "Failed to parse JSON content: " + std::string(c.display));
        }
    }
}

TEST(LicenseSpringDocument, dates_are_rfc_2822_or_the_javascript_form) {
    struct Case {
        std::string_view text;
        std::string instant;
    };
    // Offsets are taken off to reach UTC: 20:51 at -0130 is 22:21, and EDT, four hours behind,
    // turns 20:51:35 into 00:51:35 on the next day. The weekday and the seconds may be missing,
    // letter case does not matter, text in parentheses is skipped and the year 11 means 2011. The
    // JavaScript form puts the month before the day and joins the offset to GMT.
    const Case parsed[] = {
        {"Tue, 07 Jun 2011 20:51:35 GMT", "2011-06-07T20:51:35Z"},
        {"Tue, 7 Jun 2011 20:51:35 +0200", "2011-06-07T18:51:35Z"},
        {"7 Jun 2011 20:51 -0130", "2011-06-07T22:21:00Z"},
        {"  Tue,  07 Jun 2011 20:51:35 UT (Coordinated Universal Time) ", "2011-06-07T20:51:35Z"},
        {"Tue, 07 Jun 2011 20:51:35 EDT", "2011-06-08T00:51:35Z"},
        {"tue, 07 jun 2011 20:51:35 gmt", "2011-06-07T20:51:35Z"},
        {"Tue, 07 Jun 11 20:51:35 GMT", "2011-06-07T20:51:35Z"},
        {"Tue Jun  7 2011 20:51:35 GMT+0200", "2011-06-07T18:51:35Z"},
        {"Tue Jun 07 2011 20:51:35 GMT-05:00", "2011-06-08T01:51:35Z"},
        // The ends of the time range.
        {"Fri, 31 Dec 9999 23:59:59 GMT", "9999-12-31T23:59:59Z"},
        {"Mon, 01 Jan 0001 00:00:00 GMT", "0001-01-01T00:00:00Z"},
    };
    for (const auto& c : parsed) EXPECT_EQ(date_of(c.text), c.instant) << c.text;

    // A weekday has to agree with the date, the day and the hour have to exist, and a zone is
    // needed. The JavaScript form needs a numeric offset after GMT and, unlike the mail form,
    // takes no zone name in parentheses. In the last entry midnight at +0100 is 23:00 UTC on the
    // day before 1 January of year 1, outside the range.
    const std::string_view refused[] = {
        "Wed, 07 Jun 2011 20:51:35 GMT",  // 7 June 2011 was a Tuesday
        "Tue, 31 Jun 2011 20:51:35 GMT",
        "Tue, 07 Jun 2011 24:00:00 GMT",
        "Tue, 07 Jun 2011 20:51:35",
        "Tue, 07 Jun 2011 20:51:35 GMT junk",
        "Tue Jun  7 2011 20:51:35 GMT",
        "Tue Jun  7 2011 20:51:35 GMT+0200 (Central European Summer Time)",
        "2011-06-07T20:51:35Z",
        "",
        // Unclosed comments, wherever they start.
        "(",
        "Tue (",
        "Tue, 07 Jun 2011 20:51:35 GMT (UTC",
        "Tue, 07 Jun 2011 20:51:35 (GMT",
        // Before the start of the time range once the offset is applied.
        "Mon, 01 Jan 0001 00:00:00 +0100",
    };
    for (const auto text : refused) EXPECT_EQ(date_of(text), std::nullopt) << text;
}

TEST(LicenseSpringRefreshFile, failures_name_the_first_step_that_failed) {
    const std::string document = full_document().dump();
    struct Case {
        std::string text;
        ErrorKind kind;
        std::string display;
    };
    // The steps run in the order Base64, UTF-8, JSON, members. The characters _ and - belong to
    // the URL-safe alphabet only, so the second entry is a decoding error. In the third, {"id":
    // fills bytes 0 to 5 and the stray \xc3 sits at 6, with no continuation byte after it. In the
    // fourth the text ends after two bytes of a three-byte character that starts at 7.
    const Case cases[] = {
        {"not base64!", ErrorKind::Decode, ""},
        {dorv::base64_encode(document, dorv::Base64Alphabet::UrlSafe) + "_-", ErrorKind::Decode, ""},
        {b64("{\"id\":\xc3(}"), ErrorKind::Format,
         "Refresh file is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 6"},
        {b64("{\"id\":\"\xe2\x82"), ErrorKind::Format,
         "Refresh file is not valid UTF-8: incomplete utf-8 byte sequence from index 7"},
        {b64("{\"id\":1"), ErrorKind::Json, ""},
        {b64(R"({"license_key":"K"})"), ErrorKind::Json, "Failed to parse JSON content: missing field `id`"},
    };
    for (const auto& c : cases) {
        auto read = ls::read_refresh_file(c.text);
        ASSERT_FALSE(read) << c.text;
        EXPECT_EQ(read.error().kind(), c.kind) << read.error().debug();
        if (!c.display.empty()) {
            EXPECT_EQ(read.error().display(), c.display);
        }
        if (c.kind == ErrorKind::Decode) {
            EXPECT_TRUE(read.error().display().starts_with("Failed to decode Base64 data: "));
        }
    }
    // Line breaks around the Base64 are allowed, such as an editor leaves at the end of a file.
    auto read = ls::read_refresh_file("\n" + b64(document) + "\n");
    ASSERT_TRUE(read) << read.error().debug();
    EXPECT_EQ(read->license_key, "ABCD-EFGH-IJKL-MNOP");
}

TEST(LicenseSpringRefreshFile, a_stored_file_that_does_not_read_names_its_path) {
    dorv::testing::TemporaryHome home;
    const auto path = home.path() / "1001.lic";
    // The unnamed stream is destroyed at the end of the statement, which flushes and closes the
    // file before it is read.
    std::ofstream(path) << "%%%";
    auto read = ls::LicenseSpringDocument::read_file(path);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::Decode);
    // The path is put in front of the message while the kind stays Decode, so a caller can still
    // tell the error by its kind.
    EXPECT_TRUE(read.error().display().starts_with(path.string() + ": Failed to decode Base64 data: "))
        << read.error().display();
}

TEST(LicenseSpringAnswers, statuses_map_to_the_outcomes_users_see) {
    const std::string error_document =
        R"({"status": 400, "code": "license_not_enabled", "message": "License is not enabled"})";
    const std::string login_page = "<html><body>Please log in to the hotel network</body></html>";
    struct Case {
        std::uint16_t status;
        std::string body;
        ErrorKind kind;
        std::string display;
    };
    // 503 gives the unavailable message even though its body is a well-formed error document. For
    // 400, 401 and 403 the body decides: the code, status and message of an error document make up
    // the text, and an additional member like extra does no harm. A status written as a string, or
    // one of 70000, which is above 65535, makes the body no error document, and the result is a
    // Network error as for the login page. 302 and 101 end in the general message.
    const Case cases[] = {
        {400, error_document, ErrorKind::Service,
         "licensespring::validate(): license_not_enabled (400): License is not enabled"},
        {401, R"({"status": 401, "code": "signature_mismatch", "message": "signature mismatch", "extra": 1})",
         ErrorKind::Service, "licensespring::validate(): signature_mismatch (401): signature mismatch"},
        {403, login_page, ErrorKind::Network,
         "The answer didn't come from the license server (HTTP 403, not signed). Is a network login page, a proxy or a "
         "firewall in the way?"},
        {400, R"({"status": "400", "code": "x", "message": "y"})", ErrorKind::Network,
         "The answer didn't come from the license server (HTTP 400, not signed). Is a network login page, a proxy or a "
         "firewall in the way?"},
        {400, R"({"status": 70000, "code": "x", "message": "y"})", ErrorKind::Network,
         "The answer didn't come from the license server (HTTP 400, not signed). Is a network login page, a proxy or a "
         "firewall in the way?"},
        {503, error_document, ErrorKind::Service, "The license server is unavailable (HTTP 503)."},
        {302, "", ErrorKind::Service, "Unexpected HTTP status"},
        {101, "", ErrorKind::Service, "Unexpected HTTP status"},
    };
    for (const auto& c : cases) {
        auto accepted = ls::accept_answer(answer(c.status, c.body));
        ASSERT_FALSE(accepted) << c.status;
        expect_error(accepted.error(), c.kind, c.display);
    }
    // The accepted statuses reach from 200 to 299. The body {} is no licence document, yet it
    // passes and comes back unchanged: reading the document is a separate step for the caller.
    for (std::uint16_t status : {200, 204, 299}) {
        auto accepted = ls::accept_answer(answer(status, "{}"));
        ASSERT_TRUE(accepted) << status;
        EXPECT_EQ(accepted->body, "{}");
    }
}

// A LicenseSpring licence goes by its key: a one-line summary (a repr) shows
// only its start; other identifiers are shown whole.
TEST(LicenseSpringSummary, a_key_is_shown_by_its_first_four_characters) {
    struct Case {
        const char* key;
        const char* shown;
    };
    // The ellipsis stands for what is hidden: ABCDE, five characters, loses one and gets it, while
    // ABCD is shown whole and gets none.
    for (const Case c :
         {Case{"ABCD-EFGH-IJKL-MNOP", "ABCD\u2026"}, Case{"ABCDE", "ABCD\u2026"}, Case{"ABCD", "ABCD"}}) {
        EXPECT_EQ(ls::LicenseSpringKey(c.key, "studio").shown_id(), c.shown) << c.key;
    }
    EXPECT_EQ(dorv::testing::StubLicense(dorv::ProviderKind::Quellfern, "lic-0123456789").shown_id(), "lic-0123456789");
}

TEST(LicenseSpringDictionaries, a_bare_key_without_document_shows_key_and_product_code) {
    const ls::LicenseSpringKey key("ABCD-EFGH-IJKL-MNOP", "studio");
    // A bare key knows nothing of the document, so the flags, dates and numeric id are left out
    // altogether and not written as null.
    EXPECT_EQ(license_dict(key).dump(), R"({"license_key":"ABCD-EFGH-IJKL-MNOP","product_code":"studio"})");
    EXPECT_EQ(key.id(), "ABCD-EFGH-IJKL-MNOP");
    EXPECT_FALSE(key.expiry());
}

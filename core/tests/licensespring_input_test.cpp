// Recognising LicenseSpring keys and refresh files.
#include <gtest/gtest.h>

#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/providers/licensespring/input.hpp"
#include "test_support.hpp"

namespace ls = dorv::licensespring;
using dorv::ErrorKind;
using dorv::testing::expect_error;

namespace {

// The helper adds the member license_signature_v2, the marker by which a refresh file is
// recognised; the text passed in does not hold it.
const std::string refresh_json = dorv::testing::signed_refresh_json(
    R"({"id":1001,"license_key":"ABCD-EFGH-IJKL-MNOP","is_expired":false,"license_active":true,)"
    R"("license_enabled":true,"product_details":{"product_name":"Demo Studio","short_code":"demo-studio"}})");

std::string b64(std::string_view bytes) { return dorv::base64_encode(bytes, dorv::Base64Alphabet::Standard); }

// The same message serves every text that is taken for neither a key nor a refresh file, whatever
// is wrong with it.
constexpr std::string_view not_licensespring =
    "Format error: Expected a LicenseSpring license key (XXXX-XXXX-XXXX-XXXX) or refresh file";

}  // namespace

TEST(LicenseSpringInput, bare_keys_are_four_groups_of_four_capitals_or_digits) {
    struct Case {
        std::string_view text;
        std::string_view key;
    };
    const Case keys[] = {
        {"ABCD-EFGH-IJKL-MNOP", "ABCD-EFGH-IJKL-MNOP"},
        {"0000-1111-2222-3333", "0000-1111-2222-3333"},
        {" AB12-CD34-EF56-GH78\n", "AB12-CD34-EF56-GH78"},
        {"\tABCD-EFGH-IJKL-MNOP\r\n", "ABCD-EFGH-IJKL-MNOP"},
    };
    for (const auto& c : keys) {
        auto input = ls::LicenseSpringInput::parse(c.text);
        ASSERT_TRUE(input) << c.text;
        ASSERT_NE(input->key(), nullptr) << c.text;
        EXPECT_EQ(input->key()->key, c.key);
    }
    // Several of these have the right length of 19 characters and fail on something else: a small
    // letter, a hyphen one place late, underscores, a space inside a group. Whitespace is dropped
    // at the ends only.
    for (std::string_view text : {"abcd-EFGH-IJKL-MNOP", "ABCD-EFGH-IJKL-MNO", "ABCD-EFGH-IJKL-MNOPQ",
                                  "ABCDE-FGH-IJKL-MNOP", "ABCD_EFGH_IJKL_MNOP", "ABCD-EFGH-IJKL",
                                  "ABCD-EFGH-IJKL-MNOP-QRST", "ÄBCD-EFGH-IJKL-MNOP", "ABCD-EF GH-IJKL-MNO", ""}) {
        EXPECT_FALSE(ls::has_bare_key_shape(text)) << text;
        auto input = ls::LicenseSpringInput::parse(text);
        ASSERT_FALSE(input) << text;
        expect_error(input.error(), ErrorKind::Format, std::string(not_licensespring));
    }
}

TEST(LicenseSpringInput, plain_and_base64_refresh_files_carry_the_same_base64_text) {
    const std::string encoded = b64(refresh_json);
    for (const std::string& text :
         {std::string(refresh_json), "\n  " + std::string(refresh_json) + "\r\n", encoded, " " + encoded + "\n"}) {
        auto input = ls::LicenseSpringInput::parse(text);
        ASSERT_TRUE(input) << input.error().debug();
        ASSERT_NE(input->refresh_file(), nullptr);
        // Both spellings end in the same stored text: JSON is trimmed and then encoded, Base64 is
        // trimmed and kept. Whitespace left around the JSON would change the encoding.
        EXPECT_EQ(input->refresh_file()->base64_text, encoded);
        EXPECT_EQ(input->refresh_file()->document.id, 1001u);
        EXPECT_EQ(input->refresh_file()->document.license_key, "ABCD-EFGH-IJKL-MNOP");
    }
}

namespace {

// Line breaks every `columns` characters, as Base64 tools and mail programs wrap.
std::string wrapped(std::string_view text, std::size_t columns, std::string_view line_break) {
    std::string out;
    // substr() stops at the end of the text, so 100 characters at 64 columns give lines of 64 and
    // 36. The last line gets a break too, and columns has to be above zero for the loop to
    // advance.
    for (std::size_t at = 0; at < text.size(); at += columns) {
        out.append(text.substr(at, columns)).append(line_break);
    }
    return out;
}

}  // namespace

TEST(LicenseSpringInput, refresh_files_are_recognised_however_they_are_spelled_or_wrapped) {
    const std::string encoded = b64(refresh_json);
    std::string escaped_name = refresh_json;
    escaped_name.replace(escaped_name.find("license_signature_v2"), 20, "license\\u005fsignature_v2");
    const std::string cases[] = {
        escaped_name,
        b64(escaped_name),
        wrapped(encoded, 64, "\n"),
        wrapped(encoded, 76, "\r\n"),
        "  " + wrapped(encoded, 76, "\n  "),
    };
    for (const auto& text : cases) {
        auto input = ls::LicenseSpringInput::parse(text);
        ASSERT_TRUE(input) << text << ": " << input.error().debug();
        ASSERT_NE(input->refresh_file(), nullptr) << text;
        EXPECT_EQ(input->refresh_file()->document.id, 1001u);
    }
    // What is stored is the file's Base64 on one line.
    EXPECT_EQ(ls::LicenseSpringInput::parse(wrapped(encoded, 64, "\n"))->refresh_file()->base64_text, encoded);
}

TEST(LicenseSpringInput, text_that_is_no_refresh_file_is_refused_as_format) {
    const std::string without_marker = R"({"id":1001,"license_key":"ABCD-EFGH-IJKL-MNOP"})";
    // The two added bytes bring - or _ into the text wherever they fall: at the start of a group
    // of three, \xfb\xff gives the values 62 and 63, and at the other two positions a 63 arises.
    // The standard alphabet has neither character.
    const std::string url_safe =
        dorv::base64_encode(std::string(refresh_json) + "\xfb\xff", dorv::Base64Alphabet::UrlSafe);
    // A length that needs padding, then the padding dropped.
    std::string needs_padding = refresh_json + "x";
    // Base64 pads only when the length is no multiple of three. If adding one x made it a
    // multiple, a second x leaves a remainder of 1, which gives two padding characters to drop.
    if (needs_padding.size() % 3 == 0) needs_padding += "x";
    std::string unpadded = b64(needs_padding);
    while (unpadded.ends_with('=')) unpadded.pop_back();
    const std::string cases[] = {
        without_marker,
        b64(without_marker),
        // The marker without its quotes is only a word.
        R"({"license_signature_v2x": 1})" + std::string("license_signature_v2"),
        // The marker, but not a JSON object.
        "[\"license_signature_v2\"]",
        b64(" {\"license_signature_v2\":\"\"}"),
        url_safe,
        unpadded,
        "license_signature_v2",
    };
    for (const auto& text : cases) {
        auto input = ls::LicenseSpringInput::parse(text);
        ASSERT_FALSE(input) << text;
        expect_error(input.error(), ErrorKind::Format, std::string(not_licensespring));
    }
}

TEST(LicenseSpringInput, a_recognised_refresh_file_that_does_not_read_fails_with_the_reader_error) {
    // Recognised by the marker, but the document lacks its status flags.
    const std::string broken = R"({"id":1,"license_key":"K","is_expired":false,"license_signature_v2":"s",)"
                               R"("product_details":{"product_name":"n","short_code":"c"}})";
    // The marker settles that this is a refresh file, so the reader's own error is passed on
    // instead of the general message about keys and files. Both spellings have to give the same
    // one.
    for (const std::string& text : {broken, b64(broken)}) {
        auto input = ls::LicenseSpringInput::parse(text);
        ASSERT_FALSE(input);
        expect_error(input.error(), ErrorKind::Json,
                     "Failed to parse JSON content: data did not match any variant of untagged enum Status");
    }
    // Base64 of bytes that hold the marker but are not UTF-8.
    auto input = ls::LicenseSpringInput::parse(b64("{\"license_signature_v2\":\"\xff\"}"));
    ASSERT_FALSE(input);
    // The text before \xff, {"license_signature_v2":" with its opening quote, is 25 bytes long, so
    // the bad byte is at index 25. The kind is Format here as for unrecognised text; only the
    // message tells the two apart.
    expect_error(input.error(), ErrorKind::Format,
                 "Refresh file is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 25");
}

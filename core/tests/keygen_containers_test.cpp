// Keygen licence files, machine files and signed keys. Every fixture is built
// here: a JSON document, Base64, then the armour or the key layout.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/providers/keygen/containers.hpp"
#include "dorv/providers/license_dict.hpp"
#include "test_support.hpp"

namespace dorv::keygen {
namespace {

using dorv::testing::at;
using dorv::testing::expect_error;
using nlohmann::json;

// The licence, account and product ids also stand as literals in the dumped texts that the
// dictionary tests expect, so changing one here means changing those strings too.
constexpr std::string_view license_id = "f3d657de-2b50-4adf-867b-ef03dc86a3fe";
constexpr std::string_view machine_id = "4c4e4a9b-0c1d-4f73-9a55-2f0a3b6e1d20";
constexpr std::string_view account_id = "1fddcec8-8dd3-4d8d-9b16-215cac0f9b52";
constexpr std::string_view product_id = "1f086ec9-a943-46ea-9da4-e62c2180c2f4";
// Fixtures carry genuine Ed25519 signatures by a demo key over their signed bytes.
// These tests read containers; verification is tested on its own.
std::string demo_signature(std::string_view signed_bytes) {
    // The caller passes the complete signed bytes, prefix included: "license/" or "machine/"
    // before an "enc", "key/" before a dataset. Ed25519 gives the same signature for the same key
    // and bytes, which lets the tests sign again and compare for equality.
    return testing::sign_with_demo_key(testing::keygen_labs_key, signed_bytes);
}

// The standard alphabet, with '+' and '/', serves licence and machine files, both for the armoured
// body and for the members inside it.
std::string b64(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::Standard); }
// Signed keys use '-' and '_' instead, so neither part of a key can hold a '/' that looks like the
// end of the prefix or a '.' that looks like the separator.
std::string b64url(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::UrlSafe); }

// A licence as Keygen's API writes it, with members this library does not read.
json license_record() {
    // nlohmann::json turns a braced list into an object when each item is a pair that begins with
    // a string, and into an array otherwise. Keep the double braces around single members such as
    // {{"data", nullptr}}: with one pair dropped, the result would be an array of two elements.
    return {
        {"id", license_id},
        {"type", "licenses"},
        {"attributes",
         {{"name", "Studio seat"},
          {"key", "A1B2C3-D4E5F6-V3"},
          {"expiry", "2031-02-03T04:05:06.789Z"},
          {"status", "ACTIVE"},
          {"maxMachines", 5},
          {"requireHeartbeat", true},
          {"metadata", {{"userName", "Ada Lovelace"}, {"userEmail", "ada@example.com"}, {"seats", 3}}},
          {"created", "2024-06-01T12:00:00.000Z"},
          {"updated", "2024-06-02T12:00:00.000Z"}}},
        {"relationships",
         {{"account",
           {{"links", {{"related", "/v1/accounts/x"}}}, {"data", {{"type", "accounts"}, {"id", account_id}}}}},
          {"product", {{"data", {{"type", "products"}, {"id", product_id}}}}},
          {"policy", {{"data", {{"type", "policies"}, {"id", "p-1"}}}}},
          {"owner", {{"data", nullptr}}}}},
        {"links", {{"self", "/v1/accounts/x/licenses/y"}}},
    };
}

// The "license" relationship is what ties a machine to its licence: the parser looks among the
// included records for this id. The heartbeat values agree with each other, since 10:00 plus a
// duration of 600 seconds is 10:10. The null name and group stand for members that are present
// without a value.
json machine_record() {
    return {
        {"id", machine_id},
        {"type", "machines"},
        {"attributes",
         {{"fingerprint", "fp-0123456789abcdef"},
          {"name", nullptr},
          {"hostname", "build-host"},
          {"platform", "macOS"},
          {"requireHeartbeat", true},
          {"heartbeatStatus", "ALIVE"},
          {"heartbeatDuration", 600},
          {"lastHeartbeat", "2024-06-03T10:00:00Z"},
          {"nextHeartbeat", "2024-06-03T10:10:00Z"},
          {"created", "2024-06-01T12:00:00Z"}}},
        {"relationships",
         {{"account", {{"data", {{"type", "accounts"}, {"id", account_id}}}}},
          {"license", {{"data", {{"type", "licenses"}, {"id", license_id}}}}},
          {"group", {{"data", nullptr}}}}},
    };
}

// The three meta values fit together: 2592000 seconds are 30 days, the span from 3 June to 3 July.
// A test that replaces one of them should replace the whole "meta" member, as the tests without a
// time limit do.
json license_file_document() {
    return {{"data", license_record()},
            {"included", json::array()},
            {"meta", {{"issued", "2024-06-03T10:00:00Z"}, {"expiry", "2024-07-03T10:00:00Z"}, {"ttl", 2592000}}}};
}

// A lookup has to match type and id together here. Matching the id alone would stop at the first
// record, whose attributes are empty, and fail to read it as a licence. Tests that change the
// licence reach it as included[1], so the order of the two records matters to them as well.
json machine_file_document() {
    return {
        {"data", machine_record()},
        {"included", {{{"type", "products"}, {"id", license_id}, {"attributes", json::object()}}, license_record()}},
        {"meta", {{"issued", "2024-06-03T10:00:00Z"}, {"expiry", "2024-06-10T10:00:00Z"}, {"ttl", 604800}}}};
}

// `kind` goes into the signed bytes and not into the JSON, so a machine file needs "machine"
// passed here or its signature covers the wrong text. `alg` is just written down: the signature
// stays Ed25519 whatever the string says, which is enough for tests that read the name without
// verifying.
json envelope(const json& document, std::string alg = "base64+ed25519", std::string_view kind = "license") {
    // What gets signed is this Base64 text and not the JSON beneath it. nlohmann::json keeps
    // object keys sorted, so the same document dumps to the same bytes each time.
    const std::string enc = b64(document.dump());
    return {{"enc", enc}, {"sig", b64(demo_signature(std::string(kind) + "/" + enc))}, {"alg", std::move(alg)}};
}

// The armour as Keygen writes it: the body in lines of 64 characters.
std::string armour(std::string_view label, std::string_view body, std::string_view line_end = "\n") {
    // Both marker lines take the same line ending as the body, so passing "\r\n" yields a file
    // with CRLF throughout.
    std::string text = "-----BEGIN " + std::string(label) + "-----" + std::string(line_end);
    // substr stops at the end of the body, so the last line may be shorter: 130 characters become
    // lines of 64, 64 and 2. An empty body gives no line at all, and END follows BEGIN directly.
    for (std::size_t at = 0; at < body.size(); at += 64) {
        text += std::string(body.substr(at, 64)) + std::string(line_end);
    }
    return text + "-----END " + std::string(label) + "-----" + std::string(line_end);
}

// There are two layers of Base64: the armoured body encodes the envelope, whose "enc" encodes the
// document. This overload takes a finished envelope, for tests that damage one of its members
// first.
std::string license_file(const json& envelope_value) { return armour("LICENSE FILE", b64(envelope_value.dump())); }
// The second argument is what selects this overload. Since documents and envelopes are both json,
// calling license_file with a bare document compiles but treats the document as the envelope.
std::string license_file(const json& document, std::string alg) {
    return license_file(envelope(document, std::move(alg)));
}
// Unlike the one-argument license_file, this takes the document and wraps it itself. A test that
// needs another `alg` in a machine file has to call armour and envelope directly.
std::string machine_file(const json& document) {
    return armour("MACHINE FILE", b64(envelope(document, "base64+ed25519", "machine").dump()));
}

// The prefix belongs to the signed bytes, while the dot and what follows do not. The result has
// the form key/<dataset>.<signature>, with both parts encoded separately.
std::string signed_key(const json& dataset) {
    const std::string signed_part = "key/" + b64url(dataset.dump());
    return signed_part + "." + b64url(demo_signature(signed_part));
}

// The creation time carries half a second to show that fractions survive reading and writing. The
// metadata has a userName but no userEmail, so one dataset covers a licensee with a name and
// without an address.
json signed_key_dataset() {
    return {{"account", {{"id", account_id}}},
            {"product", {{"id", product_id}}},
            {"license", {{"id", license_id}, {"created", "2024-06-01T12:00:00.5Z"}, {"expiry", nullptr}}},
            {"metadata", {{"userName", "Grace Hopper"}, {"tier", "pro"}}}};
}

// Keygen's default dataset for signed keys: no metadata, a policy and a user.
json default_signed_key_dataset() {
    // The tests for absent metadata and absent entitlements start from this dataset, so adding
    // either member here would take away what they check.
    return {{"account", {{"id", account_id}}},
            {"product", {{"id", product_id}}},
            {"policy", {{"id", "29d9d8d3-bf1d-44d1-a1b9-820440d422ff"}, {"duration", nullptr}}},
            {"user", nullptr},
            {"license", {{"id", license_id}, {"created", "2021-10-14T15:20:32.670Z"}, {"expiry", nullptr}}}};
}

// --- licence files -------------------------------------------------------------------------------------------------

TEST(KeygenLicenseFile, ReadsTheLicenseAndKeepsTheSignature) {
    // The envelope is kept in a variable so that its raw "enc" can be compared further down with
    // what the parser stored.
    const json env = envelope(license_file_document());
    auto parsed = parse_license_file(license_file(env));
    // ASSERT ends the test on a failed parse. With EXPECT the lines below would go on to
    // dereference a result that holds an error.
    ASSERT_TRUE(parsed) << parsed.error().debug();

    const LicenseData& license = parsed->license;
    EXPECT_EQ(license.license_id(), license_id);
    EXPECT_EQ(license.id(), std::string(license_id));
    EXPECT_EQ(license.key(), "A1B2C3-D4E5F6-V3");
    // The fixture writes this time as 12:00:00.000Z. Instants are compared and not their spelling,
    // so the zero fraction makes no difference.
    EXPECT_EQ(license.attributes().created, at("2024-06-01T12:00:00Z"));
    EXPECT_EQ(license.expiry(), at("2031-02-03T04:05:06.789Z"));
    EXPECT_EQ(license.attributes().max_machines, 5);
    EXPECT_TRUE(license.attributes().require_heartbeat);
    EXPECT_EQ(license.account_id(), account_id);
    EXPECT_EQ(license.product_id(), product_id);
    // The licensee comes from userName and userEmail in the metadata. The record's own "name"
    // attribute, "Studio seat", is not used for it.
    EXPECT_EQ(license.licensee_name(), "Ada Lovelace");
    EXPECT_EQ(license.licensee_email(), "ada@example.com");
    EXPECT_EQ(license.provider(), ProviderKind::Keygen);

    const CertificateSignature& signature = parsed->signature;
    // The parser stores the decoded signature bytes, as the comparison is with raw bytes and not
    // with the Base64 text in "sig".
    EXPECT_EQ(signature.signature, demo_signature(signature.signing_input()));
    EXPECT_EQ(signature.algorithm, "ed25519");
    EXPECT_EQ(signature.encoded_document, env["enc"].get<std::string>());
    // The signing input is the prefix followed by "enc" exactly as it stood in the envelope.
    // Decoding and encoding it again on the way could change the text and make a good signature
    // fail.
    EXPECT_EQ(signature.signing_input(), "license/" + env["enc"].get<std::string>());
}

TEST(KeygenLicenseFile, PastedWithBlankLinesIndentationAndCrlfReadsLikeTheCleanFile) {
    // All three variants are laid out from this one body, so a difference between their results
    // can come from nothing but the layout.
    const std::string body = b64(envelope(license_file_document()).dump());
    std::string messy = "\r\n\t  -----BEGIN LICENSE FILE-----";  // no line break after BEGIN
    // The 40-character lines differ from the 64 that armour writes, which shows that the reader
    // does not depend on the line length.
    for (std::size_t at = 0; at < body.size(); at += 40) {
        messy += "\r\n\r\n    " + body.substr(at, 40) + " \t";
    }
    // The separator takes three bytes in UTF-8. A filter that drops just ASCII blanks would leave
    // them in the body, and decoding it would then fail.
    messy += "\xe2\x80\xa8\r\n-----END LICENSE FILE-----\r\n\r\n  ";  // ends on U+2028, a line separator

    auto clean = parse_license_file(armour("LICENSE FILE", body));
    auto crlf = parse_license_file(armour("LICENSE FILE", body, "\r\n"));
    auto pasted = parse_license_file(messy);
    ASSERT_TRUE(clean) << clean.error().debug();
    ASSERT_TRUE(crlf) << crlf.error().debug();
    ASSERT_TRUE(pasted) << pasted.error().debug();
    // Comparing the dictionaries covers the licence fields they write out. The signature is no
    // part of them, so the pasted file's signing input gets its own check below.
    EXPECT_EQ(license_dict(crlf->license), license_dict(clean->license));
    EXPECT_EQ(license_dict(pasted->license), license_dict(clean->license));
    EXPECT_EQ(pasted->signature.signing_input(), clean->signature.signing_input());
}

TEST(KeygenLicenseFile, CheckedOutWithoutTimeLimitAndWithoutLicenseExpiry) {
    // An absent value may come as null or as a missing member. "expiry" is set to null and
    // "maxMachines" is erased, and both have to read as nullopt.
    json document = license_file_document();
    document["meta"] = {{"issued", "2024-06-03T10:00:00Z"}, {"expiry", nullptr}, {"ttl", nullptr}};
    document["data"]["attributes"]["expiry"] = nullptr;
    document["data"]["attributes"].erase("maxMachines");
    // The part of `alg` after the '+' becomes the algorithm name. The file carries an Ed25519
    // signature under an RSA name and still parses, because reading a container without a
    // Decryption does not verify it.
    auto parsed = parse_license_file(license_file(document, "base64+rsa-pss-sha256"));
    ASSERT_TRUE(parsed) << parsed.error().debug();
    EXPECT_EQ(parsed->license.expiry(), std::nullopt);
    EXPECT_EQ(parsed->license.attributes().max_machines, std::nullopt);
    EXPECT_EQ(parsed->signature.algorithm, "rsa-pss-sha256");
}

// `display` holds the complete message with its leading category, such as "Format error: ", and
// `kind` is checked as well, so a case pins both the class of the error and its wording.
struct FailureCase {
    std::string name;
    std::string text;
    ErrorKind kind;
    std::string display;
    // Parser messages are compared by their start only.
    bool prefix_only = false;
};

// The trace adds the case name to each failure reported from here. Without it, a mismatch in a
// long table would not tell which row it belongs to.
void expect_failure(const FailureCase& c, const CoreError& error) {
    SCOPED_TRACE(c.name);
    if (c.prefix_only) {
        EXPECT_EQ(kind_name(error.kind()), kind_name(c.kind)) << error.debug();
        EXPECT_TRUE(error.display().starts_with(c.display)) << error.display();
    } else {
        expect_error(error, c.kind, c.display);
    }
}

// Every case's text is refused by `parse` with the case's error.
template <typename Parse>
void expect_failures(const std::vector<FailureCase>& cases, Parse parse) {
    // ASSERT returns from this helper, so the first text that is wrongly accepted ends the loop
    // and the later cases are not tried. The macro also requires the function to return void.
    for (const auto& c : cases) {
        auto parsed = parse(c.text);
        ASSERT_FALSE(parsed) << c.name;
        expect_failure(c, parsed.error());
    }
}

// The document is taken by value, so callers can cut members from the same fixture again and again
// without changing it.
json without(json value, const json::json_pointer& pointer) {
    // "/data/attributes/key" splits into the parent "/data/attributes" and the last token "key".
    // For "/meta" the parent is the empty pointer, meaning the whole document. Erasing a key that
    // is not there does nothing, so a misspelt pointer shows up as a file that was not refused.
    value[pointer.parent_pointer()].erase(pointer.back());
    return value;
}

TEST(KeygenLicenseFile, FailuresNameTheirCause) {
    const json document = license_file_document();
    // This body is sound. The armour cases wrap it wrongly, so that the markers are the one thing
    // that can cause the error.
    const std::string good_body = b64(envelope(document).dump());
    json bad_enc = envelope(document);
    // The text has 15 characters, which is not a multiple of four. Its symbols are all valid, so
    // the complaint is about the padding.
    bad_enc["enc"] = "eyJkYXRhIjp7fX0";  // unpadded
    json bad_sig = envelope(document);
    // Four valid symbols come before the '*', so the decoder reports character code 42 at offset
    // 4.
    bad_sig["sig"] = "c2ln*";
    json no_sig = envelope(document);
    no_sig.erase("sig");
    json enc_not_json = envelope(document);
    // The broken JSON is encoded correctly. It passes the Base64 step and fails in the parser,
    // which separates this case from the one with a bad "enc".
    enc_not_json["enc"] = b64("{\"data\":");

    // The rows follow the file from the outside in: armour, body, envelope, `alg`, "enc" and
    // "sig", then the document. Decode errors give the symbol as a decimal character code and
    // count offsets from zero, so the '.' in "eyJl.bmMi" is symbol 46 at offset 4.
    const std::vector<FailureCase> cases = {
        {"no armour", good_body, ErrorKind::Format, "Format error: Missing the BEGIN or END LICENSE FILE line"},
        {"machine file label", armour("MACHINE FILE", good_body), ErrorKind::Format,
         "Format error: Missing the BEGIN or END LICENSE FILE line"},
        {"no END line", "-----BEGIN LICENSE FILE-----\n" + good_body, ErrorKind::Format,
         "Format error: Missing the BEGIN or END LICENSE FILE line"},
        {"body not Base64", armour("LICENSE FILE", "eyJl.bmMi"), ErrorKind::Decode,
         "Failed to decode Base64 data: Invalid symbol 46, offset 4."},
        {"body in the URL-safe alphabet", armour("LICENSE FILE", "eyJl_bmM"), ErrorKind::Decode,
         "Failed to decode Base64 data: Invalid symbol 95, offset 4."},
        {"envelope not JSON", armour("LICENSE FILE", b64("enc=1")), ErrorKind::Json,
         "Failed to parse JSON content: ", true},
        {"envelope without sig", license_file(no_sig), ErrorKind::Json,
         "Failed to parse JSON content: missing field `sig`"},
        {"alg without +", license_file(document, "base64"), ErrorKind::Format,
         "Format error: alg[] has unexpected format. Expected [enc]+[alg], got base64"},
        {"encrypted", license_file(document, "aes-256-gcm+ed25519"), ErrorKind::Format,
         "Format error: Unknown encoding aes-256-gcm. This license file is encrypted: pass its license key along with "
         "it (install's license_key, or the key_var of LicenseFinder.check_env)."},
        {"enc not padded", license_file(bad_enc), ErrorKind::Decode, "Failed to decode Base64 data: Invalid padding"},
        {"sig not Base64", license_file(bad_sig), ErrorKind::Decode,
         "Failed to decode Base64 data: Invalid symbol 42, offset 4."},
        {"document not JSON", license_file(enc_not_json), ErrorKind::Json, "Failed to parse JSON content: ", true},
        {"document without data", license_file(json{{"meta", json::object()}}, "base64+ed25519"), ErrorKind::Json,
         "Failed to parse JSON content: missing field `data`"},
        {"licence without metadata",
         license_file(without(document, "/data/attributes/metadata"_json_pointer), "base64+ed25519"), ErrorKind::Json,
         "Failed to parse JSON content: missing field `metadata`"},
        {"licence without requireHeartbeat",
         license_file(without(document, "/data/attributes/requireHeartbeat"_json_pointer), "base64+ed25519"),
         ErrorKind::Json, "Failed to parse JSON content: missing field `requireHeartbeat`"},
        {"licence without key", license_file(without(document, "/data/attributes/key"_json_pointer), "base64+ed25519"),
         ErrorKind::Json, "Failed to parse JSON content: missing field `key`"},
        {"licence without created",
         license_file(without(document, "/data/attributes/created"_json_pointer), "base64+ed25519"), ErrorKind::Json,
         "Failed to parse JSON content: missing field `created`"},
    };
    // The lambda is needed because parse_license_file can also be called with a Decryption. A
    // default argument is lost when a function is passed by name, and an overloaded name could not
    // be deduced.
    expect_failures(cases, [](std::string_view text) { return parse_license_file(text); });
}

// --- machine files -------------------------------------------------------------------------------------------------

TEST(KeygenMachineFile, ReadsTheMachineTheMetaAndTheIncludedLicense) {
    // The document has both a machine and a licence, and the checks below cover three sources: the
    // main record, the "meta" member and the record found among the included ones.
    const json document = machine_file_document();
    auto parsed = parse_machine_file(machine_file(document));
    ASSERT_TRUE(parsed) << parsed.error().debug();

    const Machine& machine = parsed->machine;
    EXPECT_EQ(machine.id, machine_id);
    EXPECT_EQ(machine.attributes.fingerprint, "fp-0123456789abcdef");
    EXPECT_EQ(machine.attributes.hostname, "build-host");
    EXPECT_TRUE(machine.attributes.require_heartbeat);
    EXPECT_EQ(machine.attributes.heartbeat_status, HeartbeatStatus::Alive);
    EXPECT_EQ(machine.attributes.heartbeat_duration, 600);
    EXPECT_EQ(machine.attributes.last_heartbeat, at("2024-06-03T10:00:00Z"));
    EXPECT_EQ(machine.attributes.next_heartbeat, at("2024-06-03T10:10:00Z"));
    EXPECT_EQ(machine.relationships.account.data.id, account_id);
    // This id comes from the machine's own relationship and not from the included record. It is
    // the value the included licence has to match.
    EXPECT_EQ(machine.license_id(), license_id);

    EXPECT_EQ(parsed->meta.issued, at("2024-06-03T10:00:00Z"));
    EXPECT_EQ(parsed->meta.expiry, at("2024-06-10T10:00:00Z"));
    // The "products" record with the licence's id comes first and is passed over.
    EXPECT_EQ(license_dict(parsed->license), license_dict(*read_license_data(license_record())));
    EXPECT_EQ(parsed->signature.algorithm, "ed25519");
    // Signing the parser's own signing input again gives the stored signature, so prefix and "enc"
    // must both have come through unchanged.
    EXPECT_EQ(parsed->signature.signature, demo_signature(parsed->signature.signing_input()));
    // The prefix keeps the two kinds of file apart: the same "enc" in a licence file is signed as
    // different bytes.
    EXPECT_TRUE(parsed->signature.signing_input().starts_with("machine/"));
}

TEST(KeygenMachineFile, CheckedOutWithoutTimeLimitHasNoExpiry) {
    json document = machine_file_document();
    // "issued" stays because a machine file without it is refused, while "expiry" may be null.
    document["meta"] = {{"issued", "2024-06-03T10:00:00Z"}, {"expiry", nullptr}, {"ttl", nullptr}};
    document["data"]["attributes"]["hostname"] = nullptr;
    document["data"]["attributes"]["heartbeatStatus"] = "NOT_STARTED";
    document["data"]["attributes"]["lastHeartbeat"] = nullptr;
    // The duration is erased whereas the hostname and the last heartbeat are set to null. Both
    // forms have to read as nullopt.
    document["data"]["attributes"].erase("heartbeatDuration");
    auto parsed = parse_machine_file(machine_file(document));
    ASSERT_TRUE(parsed) << parsed.error().debug();
    EXPECT_EQ(parsed->meta.issued, at("2024-06-03T10:00:00Z"));
    EXPECT_EQ(parsed->meta.expiry, std::nullopt);
    EXPECT_EQ(parsed->machine.attributes.hostname, std::nullopt);
    EXPECT_EQ(parsed->machine.attributes.heartbeat_status, HeartbeatStatus::NotStarted);
    EXPECT_EQ(parsed->machine.attributes.heartbeat_duration, std::nullopt);
    EXPECT_EQ(parsed->machine.attributes.last_heartbeat, std::nullopt);
}

TEST(KeygenMachineFile, FailuresNameTheirCause) {
    const json document = machine_file_document();
    json other_license = document;
    // The machine still names the original licence id, so now no licence record matches it. The
    // products record with that id must not be taken in its place.
    other_license["included"][1]["id"] = "another-licence";
    json only_other_types = document;
    // The id matches and the type does not. The extra braces make this an array holding one
    // object.
    only_other_types["included"] = {{{"type", "policies"}, {"id", license_id}}};
    json broken_license = document;
    // Type and id still match, so the licence is found and then fails to read. The error therefore
    // names the missing field and does not say that the file carries no licence.
    broken_license["included"][1]["attributes"].erase("key");
    json unknown_status = document;
    unknown_status["data"]["attributes"]["heartbeatStatus"] = "SLEEPING";
    json no_meta_issued = document;
    no_meta_issued["meta"].erase("issued");

    // Three cases share this message: a licence with another id, records of other types, and no
    // "included" member at all.
    const std::string no_license = "Format error: Machine file carries no license";
    // In the encrypted row "enc" is in fact plain Base64, and the envelope is signed with the
    // licence prefix. Neither matters, because the parser goes by `alg` and refuses the file on
    // its encoding.
    const std::vector<FailureCase> cases = {
        {"licence file label", license_file(document, "base64+ed25519"), ErrorKind::Format,
         "Format error: Missing the BEGIN or END MACHINE FILE line"},
        {"encrypted", armour("MACHINE FILE", b64(envelope(document, "aes-256-gcm+ed25519").dump())), ErrorKind::Format,
         "Format error: Unknown encoding aes-256-gcm. This machine file is encrypted: pass its license key along with "
         "it (install's license_key, or the key_var of LicenseFinder.check_env)."},
        {"licence with another id", machine_file(other_license), ErrorKind::Format, no_license},
        {"only other record types", machine_file(only_other_types), ErrorKind::Format, no_license},
        {"no included", machine_file(without(document, "/included"_json_pointer)), ErrorKind::Format, no_license},
        {"no meta", machine_file(without(document, "/meta"_json_pointer)), ErrorKind::Json,
         "Failed to parse JSON content: missing field `meta`"},
        {"meta without issued", machine_file(no_meta_issued), ErrorKind::Json,
         "Failed to parse JSON content: missing field `issued`"},
        {"included licence unreadable", machine_file(broken_license), ErrorKind::Json,
         "Failed to parse JSON content: missing field `key`"},
        {"unknown heartbeat status", machine_file(unknown_status), ErrorKind::Json,
         "Failed to parse JSON content: unknown variant `SLEEPING`", true},
    };
    // As with licence files, the lambda supplies the call with one argument.
    expect_failures(cases, [](std::string_view text) { return parse_machine_file(text); });
}

// --- signed keys ---------------------------------------------------------------------------------------------------

TEST(KeygenSignedKey, ReadsTheDatasetAndKeepsKeyAndSignature) {
    // The key text is kept, since the checks below compare the stored key and the signed part
    // against it.
    const std::string key = signed_key(signed_key_dataset());
    auto parsed = parse_signed_key(key);
    ASSERT_TRUE(parsed) << parsed.error().debug();
    EXPECT_EQ(parsed->key, key);
    EXPECT_EQ(parsed->signature, demo_signature(parsed->signing_input()));
    // Neither "key/" nor the URL-safe alphabet contains a dot, so the first one in the key is the
    // separator and the text before it is what was signed.
    EXPECT_EQ(parsed->signing_input(), key.substr(0, key.find('.')));

    const signed_key::Data& data = parsed->data;
    EXPECT_EQ(data.account().id, account_id);
    EXPECT_EQ(data.product().id, product_id);
    EXPECT_EQ(data.id(), std::string(license_id));
    EXPECT_EQ(data.license().created, at("2024-06-01T12:00:00.5Z"));
    EXPECT_EQ(data.expiry(), std::nullopt);
    EXPECT_EQ(data.licensee_name(), "Grace Hopper");
    EXPECT_EQ(data.licensee_email(), std::nullopt);
    EXPECT_EQ(data.provider(), ProviderKind::Keygen);
}

TEST(KeygenSignedKey, WrappedOverLinesWithSurroundingBlanksReadsAsTheKey) {
    const std::string key = signed_key(signed_key_dataset());
    // Both breaks fall inside the encoded dataset. Were the line ends left in place, they would
    // end up in the bytes to decode and in the signing input.
    const std::string wrapped =
        "  \t" + key.substr(0, 30) + "\r\n" + key.substr(30, 30) + "\n" + key.substr(60) + "\r\n ";
    auto parsed = parse_signed_key(wrapped);
    ASSERT_TRUE(parsed) << parsed.error().debug();
    // The stored key is the joined text without blanks, so a wrapped key and the clean one are the
    // same value to later code.
    EXPECT_EQ(parsed->key, key);
}

TEST(KeygenSignedKey, DefaultDatasetReadsWithEmptyMetadata) {
    auto parsed = parse_signed_key(signed_key(default_signed_key_dataset()));
    ASSERT_TRUE(parsed) << parsed.error().debug();
    // A missing "metadata" member becomes an empty object and not null, so callers can look up
    // names in it without a check of their own.
    EXPECT_TRUE(parsed->data.metadata().is_object());
    EXPECT_TRUE(parsed->data.metadata().empty());
    EXPECT_EQ(parsed->data.licensee_name(), std::nullopt);
    // Policy and user are not written out, and empty metadata is left out as well, unlike in a
    // licence record, which keeps it. The time loses its trailing zero: 32.670 seconds come out as
    // 32.67.
    EXPECT_EQ(
        license_dict(parsed->data).dump(),
        R"({"account":{"id":"1fddcec8-8dd3-4d8d-9b16-215cac0f9b52"},)"
        R"("license":{"id":"f3d657de-2b50-4adf-867b-ef03dc86a3fe","created":"2021-10-14T15:20:32.67Z","expiry":null},)"
        R"("product":{"id":"1f086ec9-a943-46ea-9da4-e62c2180c2f4"}})");
}

TEST(KeygenSignedKey, FailuresNameTheirCause) {
    const json dataset = signed_key_dataset();
    // Both parts are valid by themselves. The cases put them together wrongly or replace one of
    // them, so each key has one fault.
    const std::string data_part = b64url(dataset.dump());
    const std::string signature_part = b64url(demo_signature("key/" + data_part));
    json metadata_list = dataset;
    metadata_list["metadata"] = json::array({1, 2});

    // Offsets count within the part being decoded and not within the whole key. In "key/ab/c." the
    // prefix is cut off first, which puts the second '/' (symbol 47) at offset 2 of "ab/c". The
    // '+' in ".ab+/" is likewise at offset 2 of the signature.
    const std::vector<FailureCase> cases = {
        {"no separator", "key/" + data_part, ErrorKind::Format, "Format error: Missing '.' separator"},
        {"no prefix", data_part + "." + signature_part, ErrorKind::Format,
         "Format error: Key does not have expected prefix"},
        {"other prefix", "license/" + data_part + "." + signature_part, ErrorKind::Format,
         "Format error: Key does not have expected prefix"},
        {"standard alphabet in the signature", "key/" + data_part + ".ab+/", ErrorKind::Decode,
         "Failed to decode Base64 data: Invalid symbol 43, offset 2."},
        {"standard alphabet in the data", "key/ab/c." + signature_part, ErrorKind::Decode,
         "Failed to decode Base64 data: Invalid symbol 47, offset 2."},
        {"data not JSON", "key/" + b64url("not json") + "." + signature_part, ErrorKind::Json,
         "Failed to parse JSON content: ", true},
        {"dataset without licence", signed_key(without(dataset, "/license"_json_pointer)), ErrorKind::Json,
         "Failed to parse JSON content: missing field `license`"},
        {"dataset without account", signed_key(without(dataset, "/account"_json_pointer)), ErrorKind::Json,
         "Failed to parse JSON content: missing field `account`"},
        {"metadata not an object", signed_key(metadata_list), ErrorKind::Json,
         "Failed to parse JSON content: invalid type: sequence, expected a map for `metadata`"},
    };
    // parse_signed_key can be passed by name because it is called with the text alone.
    expect_failures(cases, parse_signed_key);
}

// --- dictionary forms ----------------------------------------------------------------------------------------------

TEST(KeygenDictionaries, LicenseRecordHasEveryKeyInOrder) {
    json record = license_record();
    // The keys are given out of order at both levels. The expected text has them in byte order,
    // where capitals come before small letters: "C", "a", "b", and inside "a" first "Y", then "z".
    record["attributes"]["metadata"] = {{"b", 1.5}, {"a", {{"z", true}, {"Y", nullptr}}}, {"C", "x"}};
    auto license = read_license_data(record);
    ASSERT_TRUE(license) << license.error().debug();
    // Comparing the dumped text pins the order of the keys as well as their values. Members such
    // as "name", "status" and the policy are in the fixture but not in the dictionary.
    EXPECT_EQ(license_dict(*license).dump(),
              R"({"id":"f3d657de-2b50-4adf-867b-ef03dc86a3fe",)"
              R"("attributes":{"created":"2024-06-01T12:00:00Z","expiry":"2031-02-03T04:05:06.789Z",)"
              R"("key":"A1B2C3-D4E5F6-V3","maxMachines":5,)"
              R"("metadata":{"C":"x","a":{"Y":null,"z":true},"b":1.5},"requireHeartbeat":true},)"
              R"("relationships":{"account":{"data":{"id":"1fddcec8-8dd3-4d8d-9b16-215cac0f9b52"}},)"
              R"("product":{"data":{"id":"1f086ec9-a943-46ea-9da4-e62c2180c2f4"}}}})");
}

TEST(KeygenDictionaries, LicenseRecordKeepsEmptyMetadataAndNullValues) {
    json record = license_record();
    // The metadata is emptied here and not removed, since a licence record without that member is
    // refused.
    record["attributes"]["metadata"] = json::object();
    record["attributes"]["expiry"] = nullptr;
    record["attributes"]["maxMachines"] = nullptr;
    auto license = read_license_data(record);
    ASSERT_TRUE(license) << license.error().debug();
    const DictValue attributes = license_dict(*license)["attributes"];
    EXPECT_TRUE(attributes["expiry"].is_null());
    EXPECT_TRUE(attributes["maxMachines"].is_null());
    // The presence check comes before the comparison, so a key that was left out is told apart
    // from one that holds an empty object.
    ASSERT_TRUE(attributes.contains("metadata"));
    EXPECT_EQ(attributes["metadata"], DictValue::object());
    EXPECT_EQ(license->licensee_name(), std::nullopt);
}

TEST(KeygenDictionaries, SignedKeyWritesMetadataLastAndSorted) {
    auto parsed = parse_signed_key(signed_key(signed_key_dataset()));
    ASSERT_TRUE(parsed) << parsed.error().debug();
    // The licence part has just the id and the two times, as a signed key's dataset carries no
    // more than that. "tier" comes before "userName" although the fixture lists them the other way
    // round.
    EXPECT_EQ(
        license_dict(parsed->data).dump(),
        R"({"account":{"id":"1fddcec8-8dd3-4d8d-9b16-215cac0f9b52"},)"
        R"("license":{"id":"f3d657de-2b50-4adf-867b-ef03dc86a3fe","created":"2024-06-01T12:00:00.5Z","expiry":null},)"
        R"("product":{"id":"1f086ec9-a943-46ea-9da4-e62c2180c2f4"},)"
        R"("metadata":{"tier":"pro","userName":"Grace Hopper"}})");
}

TEST(KeygenRecords, LicenseeComesOnlyFromStringMetadata) {
    json record = license_record();
    // Metadata is free-form, so a value of the wrong type must not fail the whole licence. The
    // number and the null each read as no licensee.
    record["attributes"]["metadata"] = {{"userName", 42}, {"userEmail", nullptr}};
    auto license = read_license_data(record);
    ASSERT_TRUE(license) << license.error().debug();
    EXPECT_EQ(license->licensee_name(), std::nullopt);
    EXPECT_EQ(license->licensee_email(), std::nullopt);

    json dataset = signed_key_dataset();
    // The two values are read independently of each other: the array gives no name, and the
    // address next to it is still found.
    dataset["metadata"] = {{"userName", json::array({"A"})}, {"userEmail", "g@example.com"}};
    auto parsed = parse_signed_key(signed_key(dataset));
    ASSERT_TRUE(parsed) << parsed.error().debug();
    EXPECT_EQ(parsed->data.licensee_name(), std::nullopt);
    EXPECT_EQ(parsed->data.licensee_email(), "g@example.com");
}

}  // namespace
}  // namespace dorv::keygen

namespace dorv::keygen {
namespace {

using nlohmann::json;
using Codes = std::optional<std::set<std::string>>;

// Both entitlements made with this get the same name, "Feature", so the expected codes can come
// from nowhere but "code".
json entitlement(std::string_view id, std::string_view code) {
    return {{"id", id},
            {"type", "entitlements"},
            {"attributes", {{"name", "Feature"}, {"code", code}, {"metadata", json::object()}}},
            {"relationships", {{"account", {{"data", {{"type", "accounts"}, {"id", "a"}}}}}}}};
}

// The ids go under the relationship's "data". The plain license_record has no such relationship,
// and this difference separates a licence that lists none from one that says nothing.
json license_with_entitlement_ids(json ids) {
    json license = license_record();
    license["relationships"]["entitlements"] = {{"links", {{"related", "/v1/accounts/a/licenses/l/entitlements"}}},
                                                {"data", std::move(ids)}};
    return license;
}

// What a check-out's document says of the licence's entitlements: the codes of
// its included entitlements (exactly as written), none listed only when the
// licence says so, unknown when the check-out did not ask for them.
TEST(KeygenEntitlements, LicenseAndMachineFilesCarryWhatTheirCheckOutIncluded) {
    const json two_ids =
        json::array({{{"type", "entitlements"}, {"id", "e1"}}, {{"type", "entitlements"}, {"id", "e2"}}});
    // The products record has no code. It would break the reading if the included records were not
    // filtered by type.
    const json two = {entitlement("e1", "PRO"),
                      entitlement("e2", "export"),
                      {{"type", "products"}, {"id", "p"}, {"attributes", json::object()}}};
    struct Case {
        std::string name;
        json license;
        json included;
        // An expected value of no entitlements is written as Codes{std::set<std::string>{}},
        // because a bare Codes{} would be the empty optional, which stands for unknown.
        Codes expected;
    } cases[] = {
        {"included with their ids", license_with_entitlement_ids(two_ids), two, Codes{{"PRO", "export"}}},
        {"included, the licence listing only links", license_record(), two, Codes{{"PRO", "export"}}},
        {"none to include", license_with_entitlement_ids(json::array()), json::array(), Codes{std::set<std::string>{}}},
        {"checked out without them", license_record(), json::array(), std::nullopt},
        {"no included member at all", license_record(), nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        json license_document = {{"data", c.license}, {"meta", license_file_document()["meta"]}};
        // A null in the table means that the member is left out altogether. It is not written into
        // the file as null.
        if (!c.included.is_null()) license_document["included"] = c.included;
        auto file = parse_license_file(license_file(license_document, "base64+ed25519"));
        ASSERT_TRUE(file) << c.name << ": " << file.error().debug();
        EXPECT_EQ(file->license.entitlements(at("2024-06-03T10:00:00Z")), c.expected) << c.name;

        json machine_document = machine_file_document();
        // A machine file carries its licence in "included", so the list cannot be missing here.
        // With null turned into an empty array, the last two cases build the same machine file.
        machine_document["included"] = c.included.is_null() ? json::array() : c.included;
        // The licence goes in last, behind the entitlements. They have to be collected from the
        // whole list and not just from the records that follow the licence.
        machine_document["included"].push_back(c.license);
        auto machine = parse_machine_file(machine_file(machine_document));
        ASSERT_TRUE(machine) << c.name << ": " << machine.error().debug();
        EXPECT_EQ(machine->license.entitlements(at("2024-06-03T10:00:00Z")), c.expected) << "machine, " << c.name;
    }
}

TEST(KeygenEntitlements, AnIncludedEntitlementWithoutCodeIsRefused) {
    json document = license_file_document();
    // One entitlement without a code fails the whole file. Skipping it would give a shorter list
    // that looks complete.
    document["included"] = {{{"type", "entitlements"}, {"id", "e1"}, {"attributes", {{"name", "No code"}}}}};
    auto parsed = parse_license_file(license_file(document, "base64+ed25519"));
    ASSERT_FALSE(parsed);
    expect_error(parsed.error(), ErrorKind::Json, "Failed to parse JSON content: missing field `code`");
}

TEST(KeygenEntitlements, SignedKeysGrantTheArrayTheVendorSigned) {
    // The array counts as a whole or not at all. From ["PRO", 3] nothing is granted, not even
    // "PRO", and the result is unknown, whereas an empty array is a definite statement that there
    // are none.
    const struct {
        std::string name;
        json entitlements;
        Codes expected;
    } cases[] = {
        {"codes", json::array({"PRO", "EXPORT"}), Codes{{"EXPORT", "PRO"}}},
        {"empty array", json::array(), Codes{std::set<std::string>{}}},
        {"not an array", "PRO", std::nullopt},
        {"an element that is no string", json::array({"PRO", 3}), std::nullopt},
        {"absent (Keygen's default dataset)", nullptr, std::nullopt},
    };
    for (const auto& c : cases) {
        json dataset = default_signed_key_dataset();
        // Null again stands for an absent member, which leaves the default dataset as it is.
        if (!c.entitlements.is_null()) dataset["entitlements"] = c.entitlements;
        auto key = parse_signed_key(signed_key(dataset));
        ASSERT_TRUE(key) << c.name << ": " << key.error().debug();
        EXPECT_EQ(key->data.entitlements(Instant{}), c.expected) << c.name;
    }
}

}  // namespace
}  // namespace dorv::keygen

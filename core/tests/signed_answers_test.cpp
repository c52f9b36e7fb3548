// Signed service answers: HTTP dates, Keygen's response signatures (with the
// example Keygen publishes) and LicenseSpring's answer signatures, checked with
// the demo keys of the registry.
#include <ctime>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "demo_signing.hpp"
#include "dorv/base/base64.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/base/signature_check.hpp"
#include "dorv/net/http_date.hpp"
#include "dorv/providers/keygen/answer_signature.hpp"
#include "dorv/providers/licensespring/client.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using testing::DemoScheme;
using testing::sign_with_demo_key;

std::string b64(std::string_view bytes) { return base64_encode(bytes, Base64Alphabet::Standard); }

std::string from_hex(std::string_view hex) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return bytes;
}

std::string http_date(std::int64_t unix_seconds) {
    const time_t at = static_cast<time_t>(unix_seconds);
    tm parts{};
#ifdef _WIN32
    gmtime_s(&parts, &at);
#else
    gmtime_r(&at, &parts);
#endif
    char text[64];
    strftime(text, sizeof text, "%a, %d %b %Y %H:%M:%S GMT", &parts);
    return text;
}

std::string not_signed(std::string_view vendor) {
    return "the answer of " + std::string(vendor) + " license server is not signed with its key";
}

TEST(HttpDate, only_the_fixed_form_with_a_real_date_is_read) {
    EXPECT_EQ(parse_http_date("Sun, 06 Nov 1994 08:49:37 GMT"), 784111777);
    EXPECT_EQ(parse_http_date("Thu, 01 Jan 1970 00:00:00 GMT"), 0);
    EXPECT_EQ(parse_http_date("Tue, 29 Feb 2028 23:59:59 GMT"), 1835481599);
    for (std::string_view text : {
             "Sunday, 06-Nov-94 08:49:37 GMT",  // RFC 850
             "Sun Nov  6 08:49:37 1994",        // asctime
             "Mon, 06 Nov 1994 08:49:37 GMT",   // 6 November 1994 was a Sunday
             "Sun, 06 Nov 1994 08:49:37 UTC",
             "Sun, 06 Nov 1994 08:49:37 gmt",
             "Sun, 6 Nov 1994 08:49:37 GMT",
             "Thu, 30 Feb 2023 08:49:37 GMT",
             "Sun, 06 Nov 1994 24:00:00 GMT",
             "Sun, 06 Nov 1994 08:60:37 GMT",
             "Sun, 06 Nov 1994 08:49:37 GMT ",
             "",
         }) {
        EXPECT_EQ(parse_http_date(text), std::nullopt) << text;
    }
}

// --- Keygen ---------------------------------------------------------------------------

// Keygen's documentation shows this answer's signature, its Digest and Date, the
// request it answered and the account's verify key.
constexpr std::string_view published_key_hex = "799efc7752286e6c3815b13358d98fc0f0b566764458adcb48f1be2c10a55906";
constexpr std::string_view published_signature =
    "KhgcM+Ywv+DnQj4gE+DqWfNTM2TG5wfRuFQZ/zW48ValZuCHEu1h95Uyldqe7I85sS/QliCiRAF5QfW8ZN2vAw==";
constexpr std::string_view published_header =
    R"(keyid="bf9b523f-dd65-48a2-9512-fb66ba6c3714", algorithm="ed25519", )"
    R"(signature="KhgcM+Ywv+DnQj4gE+DqWfNTM2TG5wfRuFQZ/zW48ValZuCHEu1h95Uyldqe7I85sS/QliCiRAF5QfW8ZN2vAw==", )"
    R"(headers="(request-target) host date digest")";

TEST(KeygenAnswerSignature, keygens_published_example_verifies_over_the_signing_string) {
    const std::string message = keygen::answer_signing_string("GET", "/v1/accounts/keygen/licenses?limit=1",
                                                              "api.keygen.sh", "Wed, 09 Jun 2021 16:08:15 GMT",
                                                              "sha-256=827Op2un8OT9KJuN1siRs5h6mxjrUh4LJag66dQjnIM=");
    EXPECT_EQ(message,
              "(request-target): get /v1/accounts/keygen/licenses?limit=1\n"
              "host: api.keygen.sh\n"
              "date: Wed, 09 Jun 2021 16:08:15 GMT\n"
              "digest: sha-256=827Op2un8OT9KJuN1siRs5h6mxjrUh4LJag66dQjnIM=");

    auto parameters = keygen::parse_signature_header(published_header);
    ASSERT_TRUE(parameters.has_value());
    EXPECT_EQ(parameters->keyid, "bf9b523f-dd65-48a2-9512-fb66ba6c3714");
    EXPECT_EQ(parameters->algorithm, "ed25519");
    EXPECT_EQ(parameters->signature, published_signature);
    EXPECT_EQ(parameters->headers, keygen::signed_components);

    const std::string key_bytes = from_hex(published_key_hex);
    const PublicKey keys[] = {{KeyType::Ed25519, key_bytes}};
    const auto signature = base64_decode(parameters->signature, Base64Alphabet::Standard);
    ASSERT_TRUE(signature.has_value());
    EXPECT_EQ(signature_verifies(SignatureScheme::Ed25519, keys, message, *signature), true);
    const std::string other_query = keygen::answer_signing_string(
        "GET", "/v1/accounts/keygen/licenses?limit=2", "api.keygen.sh", "Wed, 09 Jun 2021 16:08:15 GMT",
        "sha-256=827Op2un8OT9KJuN1siRs5h6mxjrUh4LJag66dQjnIM=");
    EXPECT_EQ(signature_verifies(SignatureScheme::Ed25519, keys, other_query, *signature), false);
}

TEST(KeygenAnswerSignature, digests_and_signature_headers) {
    EXPECT_EQ(keygen::body_digest(""), "sha-256=47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=");
    EXPECT_EQ(keygen::body_digest("{}"), "sha-256=RBNvo1WzZ4oRRq0W9+hknpT7T8If536DEMBg9hyq/4o=");

    auto tight = keygen::parse_signature_header(R"(algorithm="ed25519",signature="c2ln",unknown="x",keyid="k")");
    ASSERT_TRUE(tight.has_value());
    EXPECT_EQ(tight->algorithm, "ed25519");
    EXPECT_EQ(tight->signature, "c2ln");
    EXPECT_EQ(tight->keyid, "k");
    EXPECT_EQ(tight->headers, "");
    for (std::string_view text : {
             R"(keyid="a", keyid="b")",
             R"(keyid="a",)",
             R"(keyid="a" algorithm="b")",
             R"(keyid="unterminated)",
             R"(keyid=a)",
             R"(="a")",
         }) {
        EXPECT_EQ(keygen::parse_signature_header(text), std::nullopt) << text;
    }
}

// What one signed answer of the Labs account looks like, and what each case changes.
struct KeygenAnswer {
    std::string method = "POST";
    std::string target = "/v1/accounts/5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11/licenses/actions/validate-key";
    std::string host = "127.77.0.1:8443";
    std::int64_t signed_at = 1'718'000'000;
    std::string body = R"({"meta":{"valid":true}})";
    std::string_view key = testing::keygen_labs_key;
    std::string algorithm = "ed25519";
    std::string components{keygen::signed_components};
    std::optional<std::string> date_text;  // another spelling of the date
    bool with_signature = true;
    // After signing: what the answer that arrives carries instead.
    std::optional<std::string> sent_body;
    std::optional<std::string> sent_digest;

    CResponse build() const {
        const std::string date = date_text.value_or(http_date(signed_at));
        const std::string digest = keygen::body_digest(body);
        const std::string signature =
            sign_with_demo_key(key, keygen::answer_signing_string(method, target, host, date, digest));
        CResponse answer;
        answer.status = 200;
        answer.final_method = "POST";
        answer.final_url =
            "https://127.77.0.1:8443/v1/accounts/5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11/licenses/actions/validate-key";
        answer.url = answer.final_url;
        answer.body = sent_body.value_or(body);
        answer.headers.add("date", date);
        answer.headers.add("digest", sent_digest.value_or(digest));
        if (with_signature) {
            answer.headers.add("keygen-signature", R"(keyid="5a3e1f0c-8d2b-4c6e-9f71-0b4d2a8c6e11", algorithm=")" +
                                                       algorithm + R"(", signature=")" + b64(signature) +
                                                       R"(", headers=")" + components + "\"");
        }
        return answer;
    }
};

TEST(KeygenAnswerSignature, only_answers_the_account_signed_for_this_request_are_accepted) {
    auto account = lookup_keygen_account("quellfern-demo");
    ASSERT_TRUE(account.has_value());
    const std::string vendor = "Quellfern Demo Labs'";
    constexpr std::int64_t now = 1'718'000'000;
    constexpr std::int64_t minutes = 60;
    struct Case {
        const char* name;
        KeygenAnswer answer;
        AnswerOrigin origin = AnswerOrigin::Network;
        std::string error;  // empty: accepted
    };
    const auto with = [](auto change) {
        KeygenAnswer answer;
        change(answer);
        return answer;
    };
    const std::string stale_date = http_date(now - 16 * minutes);
    const std::vector<Case> cases{
        {"genuine", {}, AnswerOrigin::Network, ""},
        {"an empty 204 body", with([](auto& a) { a.body = ""; }), AnswerOrigin::Network, ""},
        {"fourteen minutes ahead", with([&](auto& a) { a.signed_at = now + 14 * minutes; }), AnswerOrigin::Network, ""},
        {"old, from the cache", with([&](auto& a) { a.signed_at = now - 16 * minutes; }), AnswerOrigin::Cache, ""},
        {"unsigned", with([](auto& a) { a.with_signature = false; }), AnswerOrigin::Network, not_signed(vendor)},
        {"edited body", with([](auto& a) { a.sent_body = R"({"meta":{"valid":false}})"; }), AnswerOrigin::Cache,
         not_signed(vendor)},
        {"edited body with its digest", with([](auto& a) {
             a.sent_body = R"({"meta":{"valid":false}})";
             a.sent_digest = keygen::body_digest(*a.sent_body);
         }),
         AnswerOrigin::Cache, not_signed(vendor)},
        {"another vendor's key", with([](auto& a) { a.key = testing::quellfern_key; }), AnswerOrigin::Network,
         not_signed(vendor)},
        {"another account's key", with([](auto& a) { a.key = testing::keygen_legacy_key; }), AnswerOrigin::Network,
         not_signed(vendor)},
        {"another path", with([](auto& a) { a.target += "x"; }), AnswerOrigin::Network, not_signed(vendor)},
        {"another query", with([](auto& a) { a.target += "?ttl=1"; }), AnswerOrigin::Network, not_signed(vendor)},
        {"another port", with([](auto& a) { a.host = "127.77.0.1:8444"; }), AnswerOrigin::Network, not_signed(vendor)},
        {"another method", with([](auto& a) { a.method = "GET"; }), AnswerOrigin::Network, not_signed(vendor)},
        {"another algorithm", with([](auto& a) { a.algorithm = "rsa-sha256"; }), AnswerOrigin::Network,
         not_signed(vendor)},
        {"fewer components", with([](auto& a) { a.components = "(request-target) date digest"; }),
         AnswerOrigin::Network, not_signed(vendor)},
        {"a date in another form", with([](auto& a) { a.date_text = "Monday, 10-Jun-24 06:13:20 GMT"; }),
         AnswerOrigin::Cache, not_signed(vendor)},
        {"sixteen minutes old", with([&](auto& a) { a.signed_at = now - 16 * minutes; }), AnswerOrigin::Network,
         "the answer of " + vendor + " license server is not current: it was signed " + stale_date +
             " (is this computer's clock right?)"},
        {"sixteen minutes ahead", with([&](auto& a) { a.signed_at = now + 16 * minutes; }), AnswerOrigin::Network,
         "the answer of " + vendor + " license server is not current: it was signed " + http_date(now + 16 * minutes) +
             " (is this computer's clock right?)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto accepted = keygen::check_answer_signature(**account, c.answer.build(), c.origin, now);
        if (c.error.empty()) {
            ASSERT_TRUE(accepted.has_value()) << accepted.error().display();
            EXPECT_EQ(accepted->signed_at, c.answer.signed_at);
        } else {
            ASSERT_FALSE(accepted.has_value());
            testing::expect_error(accepted.error(), ErrorKind::Service, c.error);
        }
    }
}

// --- LicenseSpring --------------------------------------------------------------------

TEST(LicenseSpringAnswerSignature, answers_are_signed_over_their_body_and_name_the_license) {
    // A cached answer without a date is judged against the trusted-time mark: this
    // machine's own must not take part.
    const testing::TemporaryHome home;
    auto account = lookup_licensespring_account("demo-studio");
    ASSERT_TRUE(account.has_value());
    const std::string document = R"({"id":7,"license_key":"ABCD-EFGH-IJKL-MNOP","hardware_id":"machine-1"})";
    const auto signed_by = [](std::string_view key, std::string_view body) {
        return b64(sign_with_demo_key(key, body, DemoScheme::RsaPkcs1Sha256));
    };
    const licensespring::AnswerSubject subject{"ABCD-EFGH-IJKL-MNOP", "machine-1"};
    const std::string unrelated = "the answer of Quellfern Demo Labs' license server is not about what was asked";
    struct Case {
        const char* name;
        std::string body;
        std::optional<std::string> signature;
        std::optional<licensespring::AnswerSubject> subject;
        std::string error;  // empty: accepted
    };
    const std::vector<Case> cases{
        {"genuine", document, signed_by(testing::licensespring_key, document), subject, ""},
        {"an empty body asked about nothing", "", signed_by(testing::licensespring_key, ""), std::nullopt, ""},
        {"unsigned", document, std::nullopt, subject, not_signed("Quellfern Demo Labs'")},
        {"not Base64", document, "!!", subject, not_signed("Quellfern Demo Labs'")},
        {"another key", document, signed_by(testing::devolens_key, document), subject,
         not_signed("Quellfern Demo Labs'")},
        {"edited body", R"({"id":7,"license_key":"ABCD-EFGH-IJKL-MNOP","hardware_id":"machine-2"})",
         signed_by(testing::licensespring_key, document), subject, not_signed("Quellfern Demo Labs'")},
        {"another licence", document, signed_by(testing::licensespring_key, document),
         licensespring::AnswerSubject{"ZZZZ-EFGH-IJKL-MNOP", "machine-1"}, unrelated},
        {"another machine", document, signed_by(testing::licensespring_key, document),
         licensespring::AnswerSubject{"ABCD-EFGH-IJKL-MNOP", "machine-2"}, unrelated},
        {"no document", "", signed_by(testing::licensespring_key, ""), subject, unrelated},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CResponse answer;
        answer.status = 200;
        answer.body = c.body;
        if (c.signature) answer.headers.add("licensesignature", *c.signature);
        const HttpRequest request;
        auto accepted = licensespring::answer_check(**account, c.subject)(request, answer, AnswerOrigin::Cache, 0);
        if (c.error.empty()) {
            ASSERT_TRUE(accepted.has_value()) << accepted.error().display();
            EXPECT_EQ(accepted->signed_at, std::nullopt);
        } else {
            ASSERT_FALSE(accepted.has_value());
            testing::expect_error(accepted.error(), ErrorKind::Service, c.error);
        }
    }
}

}  // namespace
}  // namespace dorv

// Request signatures: the signature base, the parameters text, the output fields and
// the refusals. Expected signatures are recomputed here with OpenSSL's one-shot HMAC
// over the signature base the test states, so each case pins the exact base.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <string>
#include <vector>

#include "dorv/base/base64.hpp"
#include "dorv/net/url.hpp"
#include "dorv/signing/signing.hpp"

namespace dorv {
namespace {

using Components = std::vector<std::string>;

const std::string kEmptyBodyDigest = "sha-256=:47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU=:";

std::string expected_signature(std::string_view secret, std::string_view base) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
         reinterpret_cast<const unsigned char*>(base.data()), base.size(), mac, &length);
    return "sig1=:" +
           base64_encode(std::string_view(reinterpret_cast<const char*>(mac), length), Base64Alphabet::Standard) + ":";
}

std::vector<HeaderField> sign(std::string_view method, std::string_view url, const Components& components,
                              const SignatureParameters& parameters = {}, std::string_view body = "",
                              std::string_view secret = "k") {
    auto fields = signature_headers(method, url, body, secret, components, parameters);
    EXPECT_TRUE(fields.has_value()) << (fields ? "" : fields.error().debug());
    return fields ? *fields : std::vector<HeaderField>{};
}

std::string sign_error(std::string_view url, const Components& components) {
    auto fields = signature_headers("GET", url, "", "k", components, {});
    if (fields) return "<no error>";
    EXPECT_EQ(fields.error().kind(), ErrorKind::Format);
    return fields.error().display();
}

TEST(SignatureHeaders, WorkedExampleCoversAllFourComponents) {
    const std::string body = R"({"item":"widget","quantity":2})";
    auto fields = sign("POST", "https://api.example.com/orders", {"@method", "@authority", "@path", "content-digest"},
                       {.key_id = "k1", .created = 1700000000}, body, "shared-secret");

    const std::string digest = "sha-256=:tWCkZijLaqU6CVrAesENcDqcX8zTTSgYzwhRMdFRmnI=:";
    const std::string parameters =
        R"(("@method" "@authority" "@path" "content-digest");created=1700000000;keyid="k1";alg="hmac-sha256")";
    std::string base = "\"@method\": POST\n";
    base += "\"@authority\": api.example.com\n";
    base += "\"@path\": /orders\n";
    base += "\"content-digest\": " + digest + "\n";
    base += "\"@signature-params\": " + parameters;
    // The value computed independently (Python hmac) for this very base.
    const std::string signature = "sig1=:dUPc8+iu/9V3+CPgTpDlqswHrun3m/4qxgIRrG+fub4=:";
    ASSERT_EQ(expected_signature("shared-secret", base), signature);

    EXPECT_EQ(fields,
              (std::vector<HeaderField>{
                  {"Content-Digest", digest}, {"Signature-Input", "sig1=" + parameters}, {"Signature", signature}}));
}

TEST(SignatureHeaders, EmptyComponentListSignsOnlyTheParameters) {
    auto fields = sign("GET", "https://api.example.com/", {});
    const std::string parameters = R"(();alg="hmac-sha256")";
    EXPECT_EQ(fields, (std::vector<HeaderField>{
                          {"Signature-Input", "sig1=" + parameters},
                          {"Signature", expected_signature("k", "\"@signature-params\": " + parameters)}}));
}

TEST(SignatureHeaders, MethodIsUpperCasedWithFullMappings) {
    struct Case {
        std::string method;
        std::string signed_as;
    };
    for (const Case& c : std::vector<Case>{{"post", "POST"}, {"Get", "GET"}, {"straße", "STRASSE"}, {"", ""}}) {
        auto fields = sign(c.method, "https://h.example/", {"@method"});
        const std::string parameters = R"(("@method");alg="hmac-sha256")";
        ASSERT_EQ(fields.size(), 2U);
        EXPECT_EQ(fields[1].value,
                  expected_signature("k", "\"@method\": " + c.signed_as + "\n\"@signature-params\": " + parameters))
            << c.method;
    }
}

TEST(SignatureHeaders, AuthorityAndPathComeFromTheNormalisedUrl) {
    struct Case {
        std::string url;
        std::string authority;
        std::string path;
    };
    const std::vector<Case> cases{
        // Host lower-cased, default port dropped, query and fragment left out.
        {"https://API.Example.COM:443/v1/Items?page=2#top", "api.example.com", "/v1/Items"},
        // A port other than the default is kept; an empty path signs as "/".
        {"https://API.Example.COM:8443", "api.example.com:8443", "/"},
        {"http://h.example:443/a/../b", "h.example:443", "/b"},
        {"http://10.0.0.1:80/x", "10.0.0.1", "/x"},
        {"https://[0:0::1]:9000/", "[::1]:9000", "/"},
        {"https://Bücher.example/", "xn--bcher-kva.example", "/"},
        // A scheme without a known default port keeps any port.
        {"foo://h.example:443", "h.example:443", "/"},
    };
    const std::string parameters = R"(("@authority" "@path");alg="hmac-sha256")";
    for (const Case& c : cases) {
        auto fields = sign("GET", c.url, {"@authority", "@path"});
        ASSERT_EQ(fields.size(), 2U) << c.url;
        EXPECT_EQ(fields[1].value, expected_signature("k", "\"@authority\": " + c.authority + "\n\"@path\": " + c.path +
                                                               "\n\"@signature-params\": " + parameters))
            << c.url;
    }
}

TEST(SignatureHeaders, ParametersAreWrittenInTheirFixedOrder) {
    struct Case {
        SignatureParameters parameters;
        std::string text;
    };
    const std::vector<Case> cases{
        {{}, R"(("@path");alg="hmac-sha256")"},
        // Given in any order, written created, expires, nonce, keyid, alg, tag.
        {{.key_id = "key", .created = 1, .expires = 2, .nonce = "n", .tag = "app"},
         R"(("@path");created=1;expires=2;nonce="n";keyid="key";alg="hmac-sha256";tag="app")"},
        {{.created = 0}, R"(("@path");created=0;alg="hmac-sha256")"},
        {{.created = -5, .expires = INT64_MAX},
         R"(("@path");created=-5;expires=9223372036854775807;alg="hmac-sha256")"},
        {{.expires = INT64_MIN}, R"(("@path");expires=-9223372036854775808;alg="hmac-sha256")"},
        // Quotes and backslashes are escaped; everything else passes untouched.
        {{.nonce = R"(a"b\c)"}, R"(("@path");nonce="a\"b\\c";alg="hmac-sha256")"},
        {{.key_id = "ключ\t1", .tag = ""}, "(\"@path\");keyid=\"ключ\t1\";alg=\"hmac-sha256\";tag=\"\""},
    };
    for (const Case& c : cases) {
        auto fields = sign("GET", "https://h.example/p", {"@path"}, c.parameters);
        ASSERT_EQ(fields.size(), 2U) << c.text;
        EXPECT_EQ(fields[0].value, "sig1=" + c.text);
        EXPECT_EQ(fields[1].value, expected_signature("k", "\"@path\": /p\n\"@signature-params\": " + c.text));
    }
}

TEST(SignatureHeaders, ContentDigestComesFirstAndOnceEvenWhenCoveredTwice) {
    auto fields = sign("PUT", "https://h.example/", {"content-digest", "@method", "content-digest"});
    const std::string parameters = R"(("content-digest" "@method" "content-digest");alg="hmac-sha256")";
    const std::string base = "\"content-digest\": " + kEmptyBodyDigest +
                             "\n\"@method\": PUT\n\"content-digest\": " + kEmptyBodyDigest +
                             "\n\"@signature-params\": " + parameters;
    EXPECT_EQ(fields, (std::vector<HeaderField>{{"Content-Digest", kEmptyBodyDigest},
                                                {"Signature-Input", "sig1=" + parameters},
                                                {"Signature", expected_signature("k", base)}}));
}

TEST(SignatureHeaders, SecretIsUsedAsRawBytesOfAnyLength) {
    const std::string binary_secret("\0\xff\x01", 3);
    const std::string long_secret(200, 's');  // longer than the hash block: hashed first
    const std::string base = R"("@signature-params": ();alg="hmac-sha256")";
    for (const std::string& secret : {std::string(), binary_secret, long_secret}) {
        auto fields = sign("GET", "https://h.example/", {}, {}, "", secret);
        ASSERT_EQ(fields.size(), 2U);
        EXPECT_EQ(fields[1].value, expected_signature(secret, base)) << secret.size();
    }
}

TEST(SignatureHeaders, RefusesUnsupportedComponentsByExactName) {
    EXPECT_EQ(sign_error("https://h.example/", {"Content-Digest"}), "Unsupported covered component: Content-Digest");
    EXPECT_EQ(sign_error("https://h.example/", {"@method", "@query", "x"}), "Unsupported covered component: @query");
    EXPECT_EQ(sign_error("https://h.example/", {"@method "}), "Unsupported covered component: @method ");
    // Components are checked before the URL.
    EXPECT_EQ(sign_error("/orders", {"@Path"}), "Unsupported covered component: @Path");
}

TEST(SignatureHeaders, RefusesUrlsThatDoNotParseOrHaveNoHost) {
    auto relative = parse_url("/orders");
    ASSERT_FALSE(relative.has_value());
    EXPECT_EQ(sign_error("/orders", {}), relative.error().message);
    EXPECT_EQ(sign_error("https://h.example:99999/", {"@method"}),
              parse_url("https://h.example:99999/").error().message);

    EXPECT_EQ(sign_error("mailto:Someone@Example.com", {}), "URL has no host: mailto:Someone@Example.com");
    EXPECT_EQ(sign_error("urn:isbn:123", {"@path"}), "URL has no host: urn:isbn:123");
    // An empty host names no server either.
    EXPECT_EQ(sign_error("file:///etc/hosts", {}), "URL has no host: file:///etc/hosts");
}

}  // namespace
}  // namespace dorv

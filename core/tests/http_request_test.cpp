// The parts of the HTTP pipeline that need no network: URLs with their query, header
// checks, the proxy and trust-store environment, cache keys and the cache file format.
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dorv/net/http.hpp"
#include "dorv/net/response_cache.hpp"
#include "net/agent_environment.hpp"
#include "net/request_building.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

TEST(HttpRequestUrl, query_pairs_are_form_encoded_after_the_urls_own_query) {
    struct Case {
        std::string url;
        QueryList query;
        std::string sent;
    };
    const std::vector<Case> cases{
        {"https://api.example/v1/x", {}, "https://api.example/v1/x"},
        {"HTTPS://API.example:443/a/./b", {}, "https://api.example/a/b"},
        {"https://api.example/x", {{"a", "1"}, {"b", "two words"}}, "https://api.example/x?a=1&b=two+words"},
        {"https://api.example/x?keep=1", {{"k", "v"}}, "https://api.example/x?keep=1&k=v"},
        {"https://api.example/x?", {{"k", "v"}}, "https://api.example/x?k=v"},
        {"https://api.example/x", {{"b", "2"}, {"a", "1"}, {"b", "3"}}, "https://api.example/x?b=2&a=1&b=3"},
        {"https://api.example/x",
         {{"key&=", "a/b?c+d%*-._~"}},
         "https://api.example/x?key%26%3D=a%2Fb%3Fc%2Bd%25*-._%7E"},
        {"https://api.example/x", {{"n", "caf\xc3\xa9"}}, "https://api.example/x?n=caf%C3%A9"},
        {"https://api.example/x", {{"", ""}}, "https://api.example/x?="},
    };
    for (const auto& c : cases) {
        auto sent = detail::request_url(c.url, c.query);
        ASSERT_TRUE(sent.has_value()) << c.url << ": " << sent.error().display();
        EXPECT_EQ(*sent, c.sent) << c.url;
    }
}

TEST(HttpRequestUrl, text_that_is_no_absolute_url_fails_with_the_parsers_description) {
    for (std::string_view text : {"", "/relative/path", "https://exa mple.com/", "https://host:99999/"}) {
        auto sent = detail::request_url(text, {});
        ASSERT_FALSE(sent.has_value()) << text;
        EXPECT_EQ(sent.error().kind(), ErrorKind::Internal);
        EXPECT_TRUE(sent.error().message().starts_with("invalid URL: ")) << sent.error().message();
    }
}

TEST(HttpHeaderCheck, refuses_names_that_are_not_tokens_and_values_that_split_lines) {
    EXPECT_TRUE(detail::check_header("X-Api-Key", "abc def\t\xc3\xa9").has_value());
    EXPECT_TRUE(detail::check_header("x!#$%&'*+-.^_`|~9", "").has_value());

    auto bad_name = detail::check_header("Bad Name", "v");
    ASSERT_FALSE(bad_name.has_value());
    EXPECT_EQ(bad_name.error().display(), "invalid HTTP header name \"Bad Name\"");
    EXPECT_FALSE(detail::check_header("", "v").has_value());
    EXPECT_FALSE(detail::check_header("X:Y", "v").has_value());

    for (const std::string& value :
         {std::string("secret\r\nX-Injected: 1"), std::string("secret\n"), std::string("a\0b", 3)}) {
        auto bad_value = detail::check_header("Authorization", value);
        ASSERT_FALSE(bad_value.has_value());
        // The value may be a credential: the message names the header only.
        EXPECT_EQ(bad_value.error().display(), "invalid value for HTTP header \"Authorization\"");
    }
}

TEST(HttpAgentEnvironment, proxy_is_the_first_set_variable_in_a_fixed_order_whatever_the_scheme) {
    using Environment = std::vector<std::pair<const char*, const char*>>;
    struct Case {
        Environment environment;
        std::optional<std::string> proxy;
        std::optional<std::string> no_proxy;
    };
    const std::vector<Case> cases{
        {{}, std::nullopt, std::nullopt},
        {{{"http_proxy", "http://lower-http:1"}}, "http://lower-http:1", std::nullopt},
        {{{"HTTP_PROXY", "http://upper-http:1"}, {"http_proxy", "http://lower-http:1"}},
         "http://upper-http:1",
         std::nullopt},
        {{{"https_proxy", "http://lower-https:1"}, {"HTTP_PROXY", "http://upper-http:1"}},
         "http://lower-https:1",
         std::nullopt},
        {{{"all_proxy", "socks5://all:1"}, {"HTTPS_PROXY", "http://https:1"}}, "socks5://all:1", std::nullopt},
        {{{"ALL_PROXY", "http://ALL:1"}, {"all_proxy", "http://all:1"}}, "http://ALL:1", std::nullopt},
        {{{"ALL_PROXY", ""}, {"https_proxy", "http://https:1"}}, "http://https:1", std::nullopt},
        {{{"no_proxy", "b.example"}}, std::nullopt, "b.example"},
        {{{"NO_PROXY", "a.example,.corp"}, {"no_proxy", "b.example"}}, std::nullopt, "a.example,.corp"},
    };
    for (const auto& c : cases) {
        auto read = detail::read_agent_environment([&](const char* name) -> const char* {
            for (const auto& [key, value] : c.environment) {
                if (std::string_view(key) == name) return value;
            }
            return nullptr;
        });
        EXPECT_EQ(read.proxy, c.proxy);
        EXPECT_EQ(read.no_proxy, c.no_proxy);
    }
}

TEST(HttpAgentEnvironment, trust_store_comes_from_the_variables_python_users_set) {
    testing::TemporaryHome folder;
    const std::string bundle = (folder.path() / "ca.pem").string();
    const std::string other = (folder.path() / "other.pem").string();
    const std::string directory = folder.path().string();
    for (const auto& file : {bundle, other}) std::ofstream(file) << "x";
    const std::string missing = (folder.path() / "missing.pem").string();
    using Environment = std::vector<std::pair<const char*, std::string>>;
    struct Case {
        Environment environment;
        std::optional<std::string> ca_file;
        std::optional<std::string> ca_dir;
        bool replaces_system_store;
        // The variable the problem names; none for no problem.
        std::optional<std::string> problem_names;
    };
    const std::vector<Case> cases{
        {{}, std::nullopt, std::nullopt, false, std::nullopt},
        {{{"SSL_CERT_FILE", bundle}, {"REQUESTS_CA_BUNDLE", other}}, bundle, std::nullopt, true, std::nullopt},
        {{{"SSL_CERT_FILE", ""}, {"REQUESTS_CA_BUNDLE", bundle}, {"CURL_CA_BUNDLE", other}},
         bundle,
         std::nullopt,
         true,
         std::nullopt},
        {{{"CURL_CA_BUNDLE", bundle}}, bundle, std::nullopt, true, std::nullopt},
        // requests' "no verification" spelling is an unset variable here.
        {{{"CURL_CA_BUNDLE", ""}}, std::nullopt, std::nullopt, false, std::nullopt},
        {{{"REQUESTS_CA_BUNDLE", directory}}, std::nullopt, directory, true, std::nullopt},
        {{{"SSL_CERT_DIR", directory}}, std::nullopt, directory, false, std::nullopt},
        {{{"SSL_CERT_FILE", bundle}, {"SSL_CERT_DIR", directory}}, bundle, directory, true, std::nullopt},
        {{{"REQUESTS_CA_BUNDLE", missing}}, std::nullopt, std::nullopt, false, "REQUESTS_CA_BUNDLE"},
        {{{"SSL_CERT_FILE", bundle}, {"SSL_CERT_DIR", missing}}, std::nullopt, std::nullopt, false, "SSL_CERT_DIR"},
    };
    for (const auto& c : cases) {
        auto read = detail::read_agent_environment([&](const char* name) -> const char* {
            for (const auto& [key, value] : c.environment) {
                if (std::string_view(key) == name) return value.c_str();
            }
            return nullptr;
        });
        const std::string described = c.environment.empty() ? "(none)" : c.environment.front().first;
        if (c.problem_names) {
            ASSERT_TRUE(read.problem.has_value()) << described;
            EXPECT_EQ(*read.problem, *c.problem_names + " names " + missing +
                                         ", which does not exist: set it to a file or folder of CA certificates, "
                                         "or unset it");
            continue;
        }
        EXPECT_EQ(read.problem, std::nullopt) << described;
        EXPECT_EQ(read.ca_file, c.ca_file) << described;
        EXPECT_EQ(read.ca_dir, c.ca_dir) << described;
        EXPECT_EQ(read.replaces_system_store, c.replaces_system_store) << described;
#ifdef _WIN32
        // Windows has no CA bundle file: its system store is the certificate store.
        EXPECT_EQ(read.native_store, !c.replaces_system_store) << described;
#else
        EXPECT_FALSE(read.native_store) << described;
#endif
    }
}

HttpRequest keyed_request() {
    return HttpRequest{.method = HttpMethod::Post,
                       .url = "https://a.example/v1",
                       .headers = {{"Accept", "application/json"}},
                       .query = {{"q", "1"}},
                       .body = "{}"};
}

TEST(HttpCacheKey, hashes_method_url_headers_query_and_body_as_given) {
    // sha256(b"POST\0https://a.example/v1\0Accept=application/json\0q=1\0{}")
    EXPECT_EQ(cache_key(keyed_request()), "b4ed7b996486a51a10c5821e19617258bc2be758a8013db631c980c803b5ad10");

    const std::string base = cache_key(keyed_request());
    auto differs = [&](auto change) {
        HttpRequest request = keyed_request();
        change(request);
        return cache_key(request) != base;
    };
    EXPECT_TRUE(differs([](HttpRequest& r) { r.method = HttpMethod::Get; }));
    EXPECT_TRUE(differs([](HttpRequest& r) { r.url = "https://a.example/v1/"; }));
    EXPECT_TRUE(differs([](HttpRequest& r) { r.url = "HTTPS://a.example/v1"; }));
    EXPECT_TRUE(differs([](HttpRequest& r) { r.headers[0].first = "accept"; }));
    EXPECT_TRUE(differs([](HttpRequest& r) { r.headers.emplace_back("Date", "today"); }));
    EXPECT_TRUE(differs([](HttpRequest& r) { r.query.emplace_back("q", "1"); }));
    EXPECT_TRUE(differs([](HttpRequest& r) { r.body = "{ }"; }));
}

TEST(HttpCacheKey, headers_outside_the_key_are_left_out_whatever_their_case_or_value) {
    const std::vector<std::string_view> outside{"Authorization", "Date"};
    HttpRequest first = keyed_request();
    first.headers.emplace_back("Authorization", "Signature one");
    first.headers.emplace_back("date", "Mon, 01 Jan 2024 00:00:00 GMT");
    HttpRequest second = keyed_request();
    second.headers.emplace_back("AUTHORIZATION", "Signature two");
    EXPECT_EQ(cache_key(first, outside), cache_key(second, outside));
    EXPECT_EQ(cache_key(first, outside), cache_key(keyed_request(), outside));
    EXPECT_NE(cache_key(first), cache_key(second));
}

CResponse sample_response() {
    CResponse response;
    response.url = "https://a.example/x?y=1";
    response.status = 200;
    response.body = "{}";
    response.timestamp = 1718000000;
    response.headers.add("Content-Type", "application/json");
    response.headers.add("x-multi", "first");
    response.headers.add("x-multi", "last");
    response.headers.add("x-tabbed", "a\tb");
    response.headers.add("x-accented", "caf\xc3\xa9");
    response.headers.add("x-control", "a\x01z");
    return response;
}

TEST(HttpCacheFile, is_compact_json_with_members_in_order_and_printable_headers_only) {
    EXPECT_EQ(serialize_cache_entry(sample_response()),
              R"({"timestamp":1718000000,"body_bytes":[123,125],"url":"https://a.example/x?y=1",)"
              R"("headers":{"content-type":"application/json","x-multi":"last","x-tabbed":"a\tb"},"status":200})");

    CResponse empty;
    empty.url = "https://a.example/";
    empty.status = 204;
    empty.timestamp = -5;
    EXPECT_EQ(serialize_cache_entry(empty),
              R"({"timestamp":-5,"body_bytes":[],"url":"https://a.example/","headers":{},"status":204})");
}

TEST(HttpCacheFile, reads_back_what_it_wrote_including_every_byte_value) {
    CResponse response = sample_response();
    for (int byte = 0; byte < 256; ++byte) response.body.push_back(static_cast<char>(byte));
    auto read = parse_cache_entry(serialize_cache_entry(response));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->url, response.url);
    EXPECT_EQ(read->status, 200);
    EXPECT_EQ(read->timestamp, 1718000000);
    EXPECT_EQ(read->body, response.body);
    EXPECT_EQ(read->headers.get("x-multi"), "last");
    EXPECT_EQ(read->headers.get("Content-Type"), "application/json");
    EXPECT_EQ(read->headers.get("x-accented"), std::nullopt);
    EXPECT_EQ(read->cache_key, std::nullopt);
}

TEST(HttpCacheFile, anything_but_the_five_well_typed_members_is_no_entry) {
    const std::string tail = R"("url":"u","headers":{},"status":200)";
    const std::vector<std::string> rejected{
        "",
        "[]",
        "null",
        R"({"timestamp":1,"body_bytes":[],"url":"u","headers":{}})",
        R"({"timestamp":"1","body_bytes":[],)" + tail + "}",
        R"({"timestamp":1.5,"body_bytes":[],)" + tail + "}",
        R"({"timestamp":1,"body_bytes":[256],)" + tail + "}",
        R"({"timestamp":1,"body_bytes":[-1],)" + tail + "}",
        R"({"timestamp":1,"body_bytes":[1.0],)" + tail + "}",
        R"({"timestamp":1,"body_bytes":"e30=",)" + tail + "}",
        R"({"timestamp":1,"body_bytes":[[1]],)" + tail + "}",
        R"({"timestamp":1,"body_bytes":[],"url":"u","headers":{"a":1},"status":200})",
        R"({"timestamp":1,"body_bytes":[],"url":"u","headers":[],"status":200})",
        R"({"timestamp":1,"body_bytes":[],"url":"u","headers":{},"status":65536})",
        R"({"timestamp":1,"body_bytes":[],"url":"u","headers":{},"status":-1})",
        R"({"timestamp":1,"body_bytes":[],"url":null,"headers":{},"status":200})",
        R"({"timestamp":1,"body_bytes":[],"url":"u","url":"v","headers":{},"status":200})",
        R"({"timestamp":1,"body_bytes":[],)" + tail + "} x",
        R"({"timestamp":1,"body_bytes":[1,)",
    };
    for (const auto& text : rejected) EXPECT_FALSE(parse_cache_entry(text).has_value()) << text;

    const std::vector<std::string> accepted{
        R"({"timestamp":1,"body_bytes":[],)" + tail + "}",
        R"( {"status":200,"headers":{},"url":"u","body_bytes":[],"timestamp":-1} )"
        "\n",
        R"({"extra":{"deep":[1,{"x":null}]},"timestamp":1,"more":[true,"s",2.5],"body_bytes":[],)" + tail + "}",
    };
    for (const auto& text : accepted) EXPECT_TRUE(parse_cache_entry(text).has_value()) << text;
}

TEST(HttpServerFailure, message_names_the_status) {
    EXPECT_EQ(server_unavailable(503).display(), "The license server is unavailable (HTTP 503).");
    EXPECT_EQ(server_unavailable(503).kind(), ErrorKind::Service);
    EXPECT_EQ(server_unavailable(503).status(), 503);
}

}  // namespace
}  // namespace dorv

// The HTTP agent against the generic stand-in service over real HTTPS on loopback:
// what goes out, what comes back, and every way an exchange can fail.
#include <sys/resource.h>

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/base/ascii.hpp"
#include "dorv/net/http.hpp"
#include "net/request_building.hpp"
#include "net/standin_addresses.hpp"
#include "raw_http_server.hpp"
#include "standin_fixture.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

using nlohmann::json;

// StandinTest is handed the names of the two services used here: generic answers the requests,
// proxy takes tunnels. The members standins_ and environment_ come from that base class, which is
// why the tests use them without declaring them.
class HttpTransport : public testing::StandinTest {
protected:
    HttpTransport() : StandinTest({"generic", "proxy"}) {}

    // Joins without adding a separator, so the path has to begin with a slash. An empty path gives
    // the bare origin, from which some tests cut out host and port.
    std::string url(std::string_view path) const { return standins_->url("generic") + std::string(path); }

    // Builds a new agent on each call, so nothing such as an open connection carries over from an
    // earlier one. A test that changes the environment first has both the creation and the request
    // happen under that change.
    static HttpAgent make_agent() {
        auto agent = HttpAgent::create(api_call_timeout);
        // EXPECT rather than ASSERT, because the fatal macros return void and do not compile in a
        // function that returns a value.
        EXPECT_TRUE(agent.has_value()) << agent.error().display();
        return std::move(*agent);
    }

    static HttpRequest request(HttpMethod method, std::string target) {
        HttpRequest made;
        made.method = method;
        made.url = std::move(target);
        return made;
    }

    // The agent is a temporary that ends with this statement, while the response is returned by
    // value and outlives it. Tests about connection reuse therefore hold an agent themselves
    // instead of calling this.
    Result<CResponse> get(std::string_view path) const {
        return make_agent().send(request(HttpMethod::Get, url(path)));
    }

    // Asks the service anew each time. Entries stand in order of arrival, so a test can compare
    // the first request with the second by index.
    json log() const { return standins_->log("generic"); }
};

// The echo lists headers as name and value pairs, which keeps order and spelling intact. The first
// match wins, whatever its case, and a missing header gives nullopt, which stays distinct from a
// header sent with an empty value.
std::optional<std::string> header_of(const json& echoed, std::string_view name) {
    for (const auto& pair : echoed["headers"]) {
        std::string key = pair[0];
        if (ascii_iequals(key, name)) return pair[1].get<std::string>();
    }
    return std::nullopt;
}

TEST_F(HttpTransport, sends_method_headers_query_and_body_as_given) {
    // The URL already has a query, so the pairs in sent.query must be joined to it with an
    // ampersand and not start a second one. In the value "x y&z" the space becomes a plus sign and
    // the ampersand %26, or it would split the value in two.
    HttpRequest sent = request(HttpMethod::Post, url("/echo?keep=1"));
    sent.headers = {{"X-First", "1"}, {"x-second", "two words"}, {"X-Empty", ""}, {"Content-Type", "application/json"}};
    sent.query = {{"a", "1"}, {"b", "x y&z"}};
    sent.body = R"({"k":1})";
    auto answer = make_agent().send(sent);
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(answer->status, 200);
    EXPECT_EQ(answer->url, url("/echo?keep=1&a=1&b=x+y%26z"));

    json echoed = json::parse(answer->body);
    EXPECT_EQ(echoed["method"], "POST");
    EXPECT_EQ(echoed["target"], "/echo?keep=1&a=1&b=x+y%26z");
    EXPECT_EQ(echoed["body"], R"({"k":1})");
    // Collects the caller's own headers in wire order and with their spelling, leaving out what
    // the transport adds. Comparing vectors then checks order, case and the empty X-Empty value at
    // once.
    std::vector<std::pair<std::string, std::string>> caller_headers;
    for (const auto& pair : echoed["headers"]) {
        std::string name = pair[0];
        if (name.starts_with("X-") || name.starts_with("x-")) caller_headers.emplace_back(name, pair[1]);
    }
    EXPECT_EQ(caller_headers, (std::vector<std::pair<std::string, std::string>>{
                                  {"X-First", "1"}, {"x-second", "two words"}, {"X-Empty", ""}}));
    EXPECT_EQ(header_of(echoed, "Content-Type"), "application/json");
    // The body {"k":1} is seven bytes long.
    EXPECT_EQ(header_of(echoed, "Content-Length"), "7");
    // The agent must not announce itself, nor hold the body back behind an Expect header: what the
    // caller did not ask for stays out, apart from what the exchange needs.
    EXPECT_EQ(header_of(echoed, "User-Agent"), std::nullopt);
    EXPECT_EQ(header_of(echoed, "Expect"), std::nullopt);
    ASSERT_TRUE(header_of(echoed, "Accept-Encoding").has_value());
    EXPECT_NE(header_of(echoed, "Accept-Encoding")->find("gzip"), std::string::npos);
}

TEST_F(HttpTransport, a_moved_address_reaches_its_standin_under_its_own_name) {
    // In a build that does not read the variable, the request below would go to port 1, where
    // nothing listens, and fail for a reason unrelated to this test.
    if (!detail::standin_addresses_built_in()) GTEST_SKIP() << "this build does not read QLM_STANDIN_ADDRESSES";
    // Port 1 of the generic service's host, where nothing listens, moved to the service.
    const std::string generic = standins_->url("generic");
    // The format is asked address, equals sign, real address, both as host and port. Cutting two
    // characters after the position of "//" drops the scheme from the service's URL.
    environment_.set("QLM_STANDIN_ADDRESSES", "127.77.0.9:1=" + generic.substr(generic.find("//") + 2));
    auto answer = make_agent().send(request(HttpMethod::Get, "https://127.77.0.9:1/echo"));
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    // Only the connection is moved. The final URL and the Host header still carry the address that
    // was asked for, so the service sees the name the caller used.
    EXPECT_EQ(answer->final_url, "https://127.77.0.9:1/echo");
    EXPECT_EQ(header_of(json::parse(answer->body), "Host"), "127.77.0.9:1");
}

TEST_F(HttpTransport, each_method_goes_out_with_its_name_and_no_invented_body_or_type) {
    struct Case {
        HttpMethod method;
        std::string body;
    };
    // The last case matters as much as the empty ones: a DELETE with the body "{}" must deliver
    // it, yet still go out without a Content-Type, since the caller named none.
    for (const auto& c : {Case{HttpMethod::Get, ""}, Case{HttpMethod::Delete, ""}, Case{HttpMethod::Post, ""},
                          Case{HttpMethod::Delete, "{}"}}) {
        HttpRequest sent = request(c.method, url("/echo"));
        sent.body = c.body;
        auto answer = make_agent().send(sent);
        ASSERT_TRUE(answer.has_value()) << answer.error().display();
        json echoed = json::parse(answer->body);
        EXPECT_EQ(echoed["method"], method_name(c.method));
        EXPECT_EQ(echoed["body"], c.body);
        EXPECT_EQ(header_of(echoed, "Content-Type"), std::nullopt) << method_name(c.method);
    }
}

TEST_F(HttpTransport, status_codes_are_answers_not_errors) {
    // Any status that arrives makes the exchange a success, and judging it is left to the caller.
    // Even the 302 comes back as it is here, although redirects are followed in other tests.
    for (int status : {200, 204, 302, 400, 404, 429, 500, 503, 599}) {
        auto answer = get("/status/" + std::to_string(status));
        ASSERT_TRUE(answer.has_value()) << status << ": " << answer.error().display();
        EXPECT_EQ(answer->status, status);
    }
}

TEST_F(HttpTransport, response_headers_keep_every_value_and_ignore_case) {
    // The escape %C3%A9 stands for the two UTF-8 bytes of an accented e. They must come back byte
    // for byte, neither dropped nor converted to another encoding.
    auto answer = get("/headers?X-Multi=a&X-Multi=b&X-Case=v&X-Accented=caf%C3%A9");
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(answer->headers.get_all("x-multi"), (std::vector<std::string_view>{"a", "b"}));
    EXPECT_EQ(answer->headers.get("X-CASE"), "v");
    EXPECT_EQ(answer->headers.get("x-accented"), "caf\xc3\xa9");
    // Lookups ignore case, and the stored names are all lower case, so code that walks the entries
    // can compare them directly.
    for (const auto& [name, value] : answer->headers.entries()) {
        EXPECT_TRUE(std::ranges::none_of(name, [](char c) { return c >= 'A' && c <= 'Z'; })) << name;
    }
}

TEST_F(HttpTransport, gzip_answers_are_decoded) {
    auto plain = get("/bytes/100000");
    auto compressed = get("/bytes/100000?gzip=1");
    ASSERT_TRUE(plain.has_value() && compressed.has_value());
    // The header still says gzip although the body has been decoded, so a caller must not take it
    // as a reason to decompress again.
    EXPECT_EQ(compressed->headers.get("content-encoding"), "gzip");
    EXPECT_EQ(compressed->body.size(), 100000u);
    EXPECT_EQ(compressed->body, plain->body);
}

TEST_F(HttpTransport, bodies_are_capped_at_ten_mebibytes_after_decoding) {
    const std::string limit = std::to_string(max_response_body_bytes);
    const std::string over = std::to_string(max_response_body_bytes + 1);
    // The limit is inclusive: exactly 10485760 decoded bytes pass and one more fails. Asking for
    // gzip here shows that the size counted is the one after decoding.
    auto at_limit = get("/bytes/" + limit + "?gzip=1");
    ASSERT_TRUE(at_limit.has_value()) << at_limit.error().display();
    EXPECT_EQ(at_limit->body.size(), max_response_body_bytes);

    for (const std::string& path : {"/bytes/" + over, "/bytes/" + over + "?gzip=1"}) {
        auto too_long = get(path);
        ASSERT_FALSE(too_long.has_value()) << path;
        EXPECT_EQ(too_long.error().kind(), ErrorKind::Network);
        EXPECT_EQ(too_long.error().message(), "response body is larger than 10485760 bytes") << path;
    }
}

// On Linux ru_maxrss is in KiB. It is a high-water mark for the whole process that does not fall
// again, so the difference of two readings shows growth past the highest point reached before the
// first.
long peak_resident_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

TEST_F(HttpTransport, gzip_bomb_fails_cleanly_without_filling_memory) {
    const long before = peak_resident_kib();
    auto bomb = get("/bomb");  // about 1 MB on the wire, 1 GiB inflated
    ASSERT_FALSE(bomb.has_value());
    EXPECT_EQ(bomb.error().message(), "response body is larger than 10485760 bytes");
    // Allows 64 MiB of growth against 1 GiB of inflated data, so decoding has to stop at the
    // limit. Inflating everything first and measuring afterwards would fail here.
    EXPECT_LT(peak_resident_kib() - before, 64 * 1024) << "KiB of peak memory grew while reading the bomb";
    // The agent stays usable.
    EXPECT_TRUE(get("/status/200").has_value());
}

TEST_F(HttpTransport, follows_up_to_ten_redirects_and_answers_for_the_url_as_sent) {
    auto ten = get("/redirect/10");
    ASSERT_TRUE(ten.has_value()) << ten.error().display();
    EXPECT_EQ(ten->status, 200);
    EXPECT_EQ(ten->body, "arrived");
    // The answer keeps the URL that was sent, not the one where the redirects ended. The missing
    // Location below shows that headers of the ten hops do not mix into those of the last
    // response.
    EXPECT_EQ(ten->url, url("/redirect/10"));
    EXPECT_EQ(ten->headers.get("location"), std::nullopt);

    for (std::string_view path : {"/redirect/11", "/loop"}) {
        // Empties the log, so that the count of 11 below belongs to this path alone.
        standins_->reset();
        auto too_many = get(path);
        ASSERT_FALSE(too_many.has_value()) << path;
        EXPECT_EQ(too_many.error().kind(), ErrorKind::Network);
        EXPECT_NE(too_many.error().message().find("redirects"), std::string::npos) << too_many.error().message();
        EXPECT_EQ(log().size(), 11u) << "the first request and ten redirects";
    }
}

TEST_F(HttpTransport, redirects_are_followed_to_https_only) {
    // If the redirect were followed, this server would give a complete answer, its seven bytes
    // being "arrived". A failed request thus means the redirect was refused, not that its target
    // was broken.
    testing::RawHttpServer plain({"HTTP/1.1 200 OK\r\nContent-Length: 7\r\n\r\narrived"});
    ASSERT_TRUE(plain.ready());
    standins_->route("generic", "/to-plain-http", {{"status", 302}, {"headers", {{"Location", plain.url("/")}}}});
    auto answer = get("/to-plain-http");
    ASSERT_FALSE(answer.has_value()) << "status " << answer->status << ": " << answer->body;
    EXPECT_EQ(answer.error().kind(), ErrorKind::Network);
    // finish() hands back what the server received. Nothing may have arrived, because even a
    // request whose answer is thrown away would have travelled unencrypted.
    EXPECT_TRUE(plain.finish().empty()) << "the plain HTTP server was asked";
}

TEST_F(HttpTransport, broken_exchanges_fail_with_the_transports_description) {
    const std::vector<std::string> targets{
        url("/reset"), url("/reset-after-head"),
        "https://127.77.0.9:1/",  // nothing listens there
    };
    for (const auto& target : targets) {
        auto answer = make_agent().send(request(HttpMethod::Get, target));
        ASSERT_FALSE(answer.has_value()) << target;
        EXPECT_EQ(answer.error().kind(), ErrorKind::Network);
        // The wording depends on how the exchange broke, so the test asks merely that there is
        // some description.
        EXPECT_FALSE(answer.error().message().empty());
    }
}

TEST_F(HttpTransport, requests_that_cannot_be_built_never_reach_the_network) {
    HttpRequest bad_header = request(HttpMethod::Get, url("/echo"));
    // The line break inside the value would end the header and begin a second one, so the whole
    // request is refused. The message expected below names the header but leaves out its value,
    // which here stands for a credential.
    bad_header.headers = {{"Authorization", "token\r\nX-Injected: yes"}};
    auto refused = make_agent().send(bad_header);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().display(), "invalid value for HTTP header \"Authorization\"");

    auto relative = make_agent().send(request(HttpMethod::Get, "/echo"));
    ASSERT_FALSE(relative.has_value());
    EXPECT_TRUE(relative.error().message().starts_with("invalid URL: ")) << relative.error().message();

    // Covers both attempts: each was turned down before anything was sent.
    EXPECT_TRUE(log().empty());
}

TEST_F(HttpTransport, untrusted_certificates_are_refused) {
    testing::ScopedEnvironment system_trust;
    for (const char* name : {"SSL_CERT_FILE", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_DIR"}) {
        system_trust.unset(name);
    }
    // requests' spelling of "do not verify" verifies here all the same.
    system_trust.set("CURL_CA_BUNDLE", "");
    auto answer = get("/status/200");
    ASSERT_FALSE(answer.has_value());
    // Removes the scheme, which leaves host and port. The expected message names the host alone,
    // so the part from the last colon on is cut off below.
    const std::string host = url("").substr(std::string("https://").size());
    dorv::testing::expect_error(
        answer.error(), ErrorKind::Network,
        "The license server " + host.substr(0, host.rfind(':')) +
            " presented a certificate this computer does not trust (a proxy that inspects TLS?): set SSL_CERT_FILE "
            "or REQUESTS_CA_BUNDLE to its CA bundle, or install the license offline");
    standins_->trust();
    EXPECT_TRUE(log().empty());
}

TEST_F(HttpTransport, one_agent_keeps_its_connection_for_the_next_request) {
    // This test holds one agent, because get() would build a new one for each request. The first
    // two requests must share a connection, and the third, from another agent, must open its own.
    HttpAgent agent = make_agent();
    ASSERT_TRUE(agent.send(request(HttpMethod::Get, url("/echo"))).has_value());
    ASSERT_TRUE(agent.send(request(HttpMethod::Post, url("/echo"))).has_value());
    ASSERT_TRUE(make_agent().send(request(HttpMethod::Get, url("/echo"))).has_value());
    json entries = log();
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0]["connection"], entries[1]["connection"]);
    EXPECT_NE(entries[1]["connection"], entries[2]["connection"]);
}

// The limit is the api_call_timeout that make_agent passes on. If the clock restarted at each
// redirect, this call would come back with an answer after about 12 seconds.
TEST_F(HttpTransport, ten_seconds_cover_the_whole_call_redirects_included) {
    // Each hop waits 6 s: either alone fits the limit, the two together do not.
    auto answer = get("/slow-redirect/1?delay=6");
    ASSERT_FALSE(answer.has_value());
    EXPECT_NE(answer.error().message().find("timed out"), std::string::npos) << answer.error().message();
}

// A dead proxy makes the choice visible. Success with one configured means it was not used, and
// failure means it was chosen over the working one.
TEST_F(HttpTransport, proxy_comes_from_the_first_set_variable_and_no_proxy_goes_direct) {
    const std::string proxy = standins_->url("proxy");
    const std::string dead_proxy = "http://127.77.0.9:1";
    const std::string generic_host = url("").substr(std::string("https://").size());
    struct Case {
        std::vector<std::pair<std::string, std::string>> environment;
        bool succeeds;
        bool through_proxy;
    };
    const std::vector<Case> cases{
        {{{"HTTPS_PROXY", proxy}}, true, true},
        {{{"HTTP_PROXY", proxy}}, true, true},
        {{{"http_proxy", proxy}}, true, true},
        {{{"ALL_PROXY", dead_proxy}, {"HTTPS_PROXY", proxy}}, false, false},
        {{{"all_proxy", proxy}, {"https_proxy", dead_proxy}}, true, true},
        {{{"HTTPS_PROXY", dead_proxy}, {"NO_PROXY", "127.77.0.9"}}, true, false},
        {{{"HTTPS_PROXY", dead_proxy}, {"no_proxy", "example.com,127.77.0.9"}}, true, false},
        {{{"HTTPS_PROXY", proxy}, {"NO_PROXY", "example.com"}}, true, true},
        {{{"HTTPS_PROXY", dead_proxy}, {"NO_PROXY", "*"}}, true, false},
        {{{"HTTPS_PROXY", dead_proxy}, {"NO_PROXY", ".example.com, 127.0.0.0/8"}}, true, false},
        {{{"HTTPS_PROXY", proxy}, {"NO_PROXY", "10.0.0.0/8"}}, true, true},
    };
    for (const auto& c : cases) {
        standins_->reset();
        std::string described;
        bool succeeded = false;
        {
            // Lives in its own block, so the variables of this case are gone before the proxy's
            // log is read and before the next case sets its own.
            testing::ScopedEnvironment scoped;
            for (const auto& [name, value] : c.environment) {
                scoped.set(name, value);
                described.append(name).append("=").append(value).append(" ");
            }
            succeeded = get("/status/200").has_value();
        }
        EXPECT_EQ(succeeded, c.succeeds) << described;
        json tunnels = standins_->log("proxy");
        EXPECT_EQ(tunnels.size(), c.through_proxy ? 1u : 0u) << described;
        // A failed EXPECT on the size does not end the test, so the emptiness is checked again
        // before the first entry is read.
        if (c.through_proxy && !tunnels.empty()) {
            EXPECT_EQ(tunnels[0]["method"], "CONNECT");
            // A CONNECT request names host and port without scheme or path.
            EXPECT_EQ(tunnels[0]["target"], generic_host);
        }
    }
}

}  // namespace
}  // namespace dorv

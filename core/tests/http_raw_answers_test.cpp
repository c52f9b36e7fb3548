// The HTTP agent against answers no well-behaved server gives, served raw over
// plain TCP on loopback: they end in a transport error, never in a crash.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dorv/net/http.hpp"
#include "raw_http_server.hpp"
#include "standin_process.hpp"

namespace dorv {
namespace {

HttpRequest get(std::string url) {
    HttpRequest request;
    request.url = std::move(url);
    return request;
}

class HttpRawAnswers : public ::testing::Test {
protected:
    void SetUp() override { environment_.unset_proxy_variables(); }

    testing::ScopedEnvironment environment_;
};

// A folded header line straight after the status line, on a connection kept
// alive from an earlier exchange of the same agent. Some libcurl releases read
// freed memory there when the easy handle of the first exchange is reused.
TEST_F(HttpRawAnswers, folded_line_after_the_status_line_of_a_reused_connection_is_an_error) {
    testing::RawHttpServer server({"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 200 OK\r\n e :d \n"});
    ASSERT_TRUE(server.ready());
    auto agent = HttpAgent::create(api_call_timeout);
    ASSERT_TRUE(agent.has_value()) << agent.error().display();

    auto first = agent->send(get(server.url("/first")));
    ASSERT_TRUE(first.has_value()) << first.error().display();
    EXPECT_EQ(first->status, 200);
    auto second = agent->send(get(server.url("/second")));
    ASSERT_FALSE(second.has_value()) << "status " << second->status;
    EXPECT_EQ(second.error().kind(), ErrorKind::Network);
    EXPECT_EQ(second.error().message(), "malformed HTTP response header");

    EXPECT_EQ(server.finish(), (std::vector<int>{0, 0})) << "both requests on one kept-alive connection";
}

// No internals in the text: the host that failed and libcurl's reason, not the
// address and port it tried nor how long that took.
TEST_F(HttpRawAnswers, a_refused_connection_names_the_server_and_the_reason) {
    auto agent = HttpAgent::create(api_call_timeout);
    ASSERT_TRUE(agent.has_value()) << agent.error().display();
    auto answer = agent->send(get("https://127.0.0.1:1/v1/licenses"));
    ASSERT_FALSE(answer.has_value()) << "status " << answer->status;
    EXPECT_EQ(answer.error().kind(), ErrorKind::Network);
    EXPECT_EQ(answer.error().display(),
              "The license server 127.0.0.1 could not be reached: Couldn't connect to server");
}

}  // namespace
}  // namespace dorv

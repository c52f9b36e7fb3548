// An agent's cancel check: asked again and again while an answer is awaited,
// and a true answer ends the exchange with cancelled() long before its time
// limit; a check that never says so changes nothing about the exchange.
#include <atomic>
#include <string>

#include <gtest/gtest.h>

#include "dorv/net/http.hpp"
#include "raw_http_server.hpp"
#include "standin_process.hpp"

namespace dorv {
namespace {

// A listener that never accepts: the kernel completes the handshake and takes
// the request, and no answer ever comes.
class SilentListener {
public:
    SilentListener() : fd_(testing::listen_on_loopback(port_)) {}
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    ~SilentListener() {
        if (fd_ != testing::no_socket) testing::close_socket(fd_);
    }
    [[nodiscard]] std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
    [[nodiscard]] bool ready() const { return port_ != 0; }

private:
    int port_ = 0;
    testing::NativeSocket fd_;
};

// A cancel check is a plain function, so what it counts lives here.
std::atomic<int> checks_asked{0};
bool cancel_on_third_check() { return ++checks_asked >= 3; }
bool never_cancel() {
    ++checks_asked;
    return false;
}

class HttpCancel : public ::testing::Test {
protected:
    void SetUp() override {
        checks_asked = 0;
        environment_.unset_proxy_variables();
    }

    testing::ScopedEnvironment environment_;
};

TEST_F(HttpCancel, a_check_that_says_so_ends_the_wait_with_cancelled) {
    SilentListener silent;
    ASSERT_TRUE(silent.ready());
    // A time limit the test would notice: a check that were not asked would let
    // the exchange run into it and fail with a timeout instead.
    auto agent = HttpAgent::create(std::chrono::minutes(10), cancel_on_third_check);
    ASSERT_TRUE(agent.has_value());
    HttpRequest request;
    request.url = silent.url();
    auto answer = agent->send(request);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().debug(), "Cancelled(the request was cancelled)");
    EXPECT_EQ(checks_asked.load(), 3);
}

TEST_F(HttpCancel, a_check_that_never_says_so_leaves_the_exchange_as_it_was) {
    testing::RawHttpServer server({"HTTP/1.1 201 Created\r\nContent-Length: 5\r\nX-Seen: yes\r\n\r\nhello"});
    ASSERT_TRUE(server.ready());
    auto agent = HttpAgent::create(api_call_timeout, never_cancel);
    ASSERT_TRUE(agent.has_value());
    EXPECT_EQ(agent->cancel_check(), &never_cancel);
    HttpRequest request;
    request.url = server.url("/thing");
    auto answer = agent->send(request);
    ASSERT_TRUE(answer.has_value()) << answer.error().debug();
    EXPECT_EQ(answer->status, 201);
    EXPECT_EQ(answer->body, "hello");
    EXPECT_EQ(answer->headers.get("x-seen"), "yes");
    EXPECT_EQ(answer->final_url, server.url("/thing"));
}

}  // namespace
}  // namespace dorv

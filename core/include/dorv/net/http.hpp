// HTTP exchanges with the licence services.
//
// An HttpAgent keeps its connections, DNS answers and TLS sessions between requests,
// so that connections to a service stay open; every request gets a fresh libcurl
// handle with the agent's fixed settings. ApiClient puts the
// on-disk response cache (dorv/net/response_cache.hpp) in front of an agent.
//
// Status codes are answers, not errors: a 404 or a 503 comes back as a CResponse.
// Errors are reserved for exchanges that did not complete (bad URL, refused header,
// connection, TLS, timeout, redirect limit, over-long body).
//
//   auto client = dorv::ApiClient::create({.max_age = 3600, .stale_if_error = 600});
//   dorv::HttpRequest request;
//   request.url = "https://api.example/v1/licenses/abc";
//   request.headers = {{"Accept", "application/json"}};
//   auto answer = client->send_cached(request, {}, check);   // check: dorv/net/answer_check.hpp
//   if (answer && dorv::is_server_failure(answer->status)) return fail(dorv::server_unavailable(answer->status));
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "dorv/base/cancel.hpp"
#include "dorv/base/clock.hpp"
#include "dorv/base/error.hpp"
#include "dorv/net/answer_check.hpp"
#include "dorv/net/http_message.hpp"
#include "dorv/net/response_cache.hpp"

namespace dorv {

// Upper bound on a response body after gzip decoding.
inline constexpr std::size_t max_response_body_bytes = std::size_t{10} * 1024 * 1024;
// Time limit for one call, redirects included.
inline constexpr std::chrono::milliseconds api_call_timeout{10'000};

// Other "The license server is unavailable (HTTP {status})." for a 5xx answer.
[[nodiscard]] CoreError server_unavailable(std::uint16_t status);
[[nodiscard]] inline bool is_server_failure(std::uint16_t status) { return status >= 500 && status <= 599; }
// A 4xx with which the service itself refuses the request: not 407 (a proxy
// asks for credentials), 408 or 429 (try again later).
[[nodiscard]] inline bool is_definitive_refusal(std::uint16_t status) {
    return status >= 400 && status <= 499 && status != 407 && status != 408 && status != 429;
}

namespace detail {
struct AgentState;
}  // namespace detail

// One HTTP agent: a fresh libcurl handle per exchange, all of them sharing the
// agent's connection, DNS and TLS session caches, with these fixed settings: the given
// total time limit per call (redirects included), at most 10 redirects, http and
// https only and redirects to https only, TLS verified against the system trust
// store (or the bundle of SSL_CERT_FILE / REQUESTS_CA_BUNDLE / CURL_CA_BUNDLE and
// the folder of SSL_CERT_DIR when set), the proxy of the first set variable among ALL_PROXY,
// all_proxy, HTTPS_PROXY, https_proxy, HTTP_PROXY, http_proxy with NO_PROXY /
// no_proxy honoured, gzip accepted and decoded, no User-Agent of our own, and
// bodies capped at max_response_body_bytes after decoding. The environment is
// read at the agent's first exchange (or its first ready()); test and demo builds
// also read where the stand-ins listen there (QLM_STANDIN_ADDRESSES,
// src/net/standin_addresses.hpp). The agent itself is libcurl in the network
// object, reached through its C interface (src/companions/calls.hpp), so making
// an HttpAgent loads nothing.
// With a cancel check, every exchange asks it at
// least every 100 ms while it waits and fails with cancelled() when it says so.
class HttpAgent {
public:
    [[nodiscard]] static Result<HttpAgent> create(std::chrono::milliseconds total_timeout,
                                                  CancelCheck cancel = nullptr);

    HttpAgent(HttpAgent&&) noexcept;
    HttpAgent& operator=(HttpAgent&&) noexcept;
    HttpAgent(const HttpAgent&) = delete;
    HttpAgent& operator=(const HttpAgent&) = delete;
    ~HttpAgent();

    // One exchange with the network. Any status is a successful result.
    [[nodiscard]] Result<CResponse> send(const HttpRequest& request);
    // Whether exchanges can be made at all: the error when the HTTP support this
    // library brings cannot be loaded or started, which is a fault of the
    // installation and not of the network, or when a trust-store variable names
    // a path that does not exist (a Network error naming the variable).
    [[nodiscard]] Status ready();

    [[nodiscard]] CancelCheck cancel_check() const;

private:
    explicit HttpAgent(std::unique_ptr<detail::AgentState> state);
    std::unique_ptr<detail::AgentState> state_;
};

// The request pipeline of the online providers: an agent (10 s per call) and the
// response cache under the cache root.
// How many times a counting request is sent again after a 409 conflict.
inline constexpr int max_conflict_retries = 3;

class ApiClient {
public:
    // Fails only when the cache root cannot be found ("could not locate home directory").
    // `clock` stamps the answers and ages the cache entries.
    [[nodiscard]] static Result<ApiClient> create(CacheSettings settings, CancelCheck cancel = nullptr,
                                                  Clock clock = now_utc);

    ApiClient(HttpAgent agent, ResponseCache cache) : agent_(std::move(agent)), cache_(std::move(cache)) {}

    // Always goes to the network.
    [[nodiscard]] Result<CResponse> send(const HttpRequest& request);
    // send(), and a 2xx answer that `check` refuses becomes the check's error.
    [[nodiscard]] Result<CResponse> send(const HttpRequest& request, const AnswerCheck& check);

    // A request that counts at the service (CacheUse::Counted): never answered
    // from the cache, nothing stored, sent again only while the answer is 409
    // (a conflicting update), at most max_conflict_retries times, each time on a
    // connection of its own (HttpRequest::fresh_connection). A timeout, a
    // lost connection or a server failure is never sent again; an exchange that
    // fails after the request may have reached the service (Network) is a
    // Network error whose text says that the count may or may not have moved.
    [[nodiscard]] Result<CResponse> send_counted(const HttpRequest& request, const AnswerCheck& check);

    // Answers from the cache while an entry is younger than max_age; otherwise asks
    // the network, stores every 2xx answer, and falls back to an entry younger than
    // max_age + stale_if_error when the exchange fails or answers 5xx. A refusal
    // (is_definitive_refusal) deletes the entry, so that no later failure can bring
    // back what the service has since refused; an agent that is not ready
    // (HttpAgent::ready) fails the call without an entry standing in. With 0/0 this
    // is exactly send(request, check). Header names in headers_outside_key (ASCII
    // case ignored) do not count towards the cache key; with `body_in_key`, the key
    // hashes that body in place of the one sent (a body that carries a per-request
    // value, such as a nonce, keys by its form without it).
    //
    // An entry stored after now is never used. With a check, an entry counts only
    // when the check accepts it for this request (each time it is read) and was not
    // signed more than answer_tolerance after now, and its age is the larger of the
    // ages by its stored timestamp and by the time its service signed it. A 2xx
    // answer the check refuses is a failed exchange: it is not stored, a usable
    // entry stands in for it, and otherwise the check's error is the result.
    [[nodiscard]] Result<CResponse> send_cached(const HttpRequest& request,
                                                std::span<const std::string_view> headers_outside_key = {},
                                                const AnswerCheck& check = {},
                                                std::optional<std::string_view> body_in_key = std::nullopt);

    // Deletes every cache entry; Io error on the first file that cannot be listed or removed.
    [[nodiscard]] Status clear_cache() const { return cache_.clear(); }
    // Deletes the entry a cached answer came from; answers from the network are left alone.
    [[nodiscard]] Status evict(const CResponse& response) const { return cache_.evict(response); }

    [[nodiscard]] const ResponseCache& cache() const { return cache_; }
    // The client's clock (its cache's): the time every user of the client goes by.
    [[nodiscard]] const Clock& clock() const { return cache_.clock(); }
    [[nodiscard]] Instant now() const { return cache_.clock()(); }
    // The agent's cancel check, for requests made beside this client.
    [[nodiscard]] CancelCheck cancel_check() const { return agent_.cancel_check(); }
    // HttpAgent::ready of the client's agent: whether any exchange can be made.
    [[nodiscard]] Status ready() { return agent_.ready(); }

private:
    // The key's entry when it may answer the request, with its age by `check`.
    [[nodiscard]] std::optional<CachedAnswer> usable_entry(std::string_view key, const HttpRequest& request,
                                                           const AnswerCheck& check) const;

    HttpAgent agent_;
    ResponseCache cache_;
};

}  // namespace dorv

// The HTTP agent: a libcurl share handle holding the connection, DNS and TLS
// session caches, and a fresh easy handle for every exchange that uses them, so
// connections to a service stay alive between exchanges. An easy handle is never
// reused: libcurl 7.88 reads freed memory when a reused handle receives a folded
// header line straight after the status line.
//
// Agents may work on different threads at once: each has its own share and
// handles, and libcurl's process-wide set-up runs once, before the first agent.
#include "companions/network/curl_agent.hpp"

#include <chrono>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <curl/curl.h>
#include <fmt/format.h>

#include "companions/network/curl_callback.hpp"
#include "companions/network/curl_handles.hpp"
#include "dorv/base/ascii.hpp"
#include "dorv/net/http.hpp"
#include "dorv/net/response_cache.hpp"
#include "net/agent_environment.hpp"
#include "net/request_building.hpp"
#include "net/standin_addresses.hpp"

namespace dorv::companions {

using detail::AgentEnvironment;
using detail::CurlHeaderList;
using detail::CurlShare;

// Lives on the heap so that the pointers libcurl keeps to it (callback data, error
// buffer) stay valid when the agent is moved. The share is used without lock
// callbacks: an agent serves one exchange at a time, from one thread.
struct CurlAgent::State {
    CurlShare share;
    std::chrono::milliseconds total_timeout{};
    CancelCheck cancel = nullptr;
    AgentEnvironment environment;
    // Test and demo builds: where the connections for stand-in addresses go.
    CurlHeaderList connect_to;
    char error_buffer[CURL_ERROR_SIZE] = {};

    // The exchange in progress. A new status line (a redirect's target, a 1xx
    // answer, a proxy's CONNECT answer) starts the head and body afresh.
    std::vector<HeaderMap::Entry> head;
    std::string body;
    bool body_too_long = false;
    bool status_line_received = false;
    // What a callback threw; it aborted the transfer.
    std::exception_ptr callback_failure;

    void start_exchange() {
        error_buffer[0] = '\0';
        head.clear();
        body.clear();
        body_too_long = false;
        status_line_received = false;
        callback_failure = nullptr;
    }
};

namespace {

using AgentState = CurlAgent::State;

// Applies options one by one and remembers the first failure, so that every
// curl_easy_setopt result is looked at without a check after each line.
class OptionSetter {
public:
    explicit OptionSetter(CURL* handle) : handle_(handle) {}

    template <typename Value>
    OptionSetter& operator()(CURLoption option, Value value) {
        if (result_ == CURLE_OK) result_ = curl_easy_setopt(handle_, option, value);
        return *this;
    }

    [[nodiscard]] Status status() const {
        if (result_ == CURLE_OK) return {};
        return fail(
            CoreError::internal(fmt::format("could not configure the HTTP client: {}", curl_easy_strerror(result_))));
    }

private:
    CURL* handle_;
    CURLcode result_ = CURLE_OK;
};

std::string_view trim_blanks(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r' || text.back() == '\n')) {
        text.remove_suffix(1);
    }
    return text;
}

// The cap applies to the decoded bytes: a small gzip body that inflates past it
// stops the transfer here, before the excess is held anywhere.
std::size_t take_body_bytes(AgentState& state, std::string_view bytes) {
    if (bytes.size() > max_response_body_bytes - state.body.size()) {
        state.body_too_long = true;
        return 0;  // anything but all of them aborts the transfer
    }
    state.body.append(bytes);
    return bytes.size();
}

std::size_t take_header_line(AgentState& state, std::string_view line) {
    if (line.starts_with("HTTP/")) {
        state.status_line_received = true;
        state.head.clear();
        state.body.clear();
        return line.size();
    }
    std::string_view content = trim_blanks(line);
    if (content.empty()) return line.size();
    if (line.front() == ' ' || line.front() == '\t') {  // obsolete line folding
        if (!state.head.empty()) state.head.back().second.append(" ").append(content);
    } else if (auto colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
        state.head.emplace_back(std::string(line.substr(0, colon)), std::string(trim_blanks(line.substr(colon + 1))));
    }
    return line.size();
}

constexpr auto on_body_bytes = &detail::curl_callback<AgentState, &take_body_bytes>;
constexpr auto on_header_line = &detail::curl_callback<AgentState, &take_header_line>;

Status share_caches(CURLSH* share) {
    for (curl_lock_data data : {CURL_LOCK_DATA_CONNECT, CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION}) {
        if (CURLSHcode code = curl_share_setopt(share, CURLSHOPT_SHARE, data); code != CURLSHE_OK) {
            return fail(
                CoreError::internal(fmt::format("could not configure the HTTP client: {}", curl_share_strerror(code))));
        }
    }
    return {};
}

Status configure_fixed_settings(CURL* handle, AgentState& state) {
    const auto& environment = state.environment;
    OptionSetter set(handle);
    set(CURLOPT_SHARE, state.share.get())(CURLOPT_ERRORBUFFER, state.error_buffer)(CURLOPT_NOSIGNAL, 1L)(
        CURLOPT_TIMEOUT_MS, static_cast<long>(state.total_timeout.count()))(CURLOPT_FOLLOWLOCATION, 1L)(
        CURLOPT_MAXREDIRS, 10L)(CURLOPT_PROTOCOLS_STR, "http,https")(CURLOPT_REDIR_PROTOCOLS_STR, "https")(
        CURLOPT_SSL_VERIFYPEER, 1L)(CURLOPT_SSL_VERIFYHOST, 2L)(CURLOPT_ACCEPT_ENCODING, "gzip")(
        CURLOPT_HTTP_CONTENT_DECODING, 1L)(CURLOPT_FAILONERROR, 0L)(CURLOPT_WRITEFUNCTION, on_body_bytes)(
        CURLOPT_WRITEDATA, static_cast<void*>(&state))(CURLOPT_HEADERFUNCTION, on_header_line)(
        CURLOPT_HEADERDATA, static_cast<void*>(&state))
        // An explicit proxy (or "" for none) also stops libcurl from reading the
        // proxy variables by its own, scheme-dependent rules.
        (CURLOPT_PROXY, environment.proxy ? environment.proxy->c_str() : "");
    if (environment.no_proxy) set(CURLOPT_NOPROXY, environment.no_proxy->c_str());
    const auto* no_path = static_cast<const char*>(nullptr);
    if (environment.replaces_system_store) {
        // Null drops libcurl's built-in locations: the variables' store stands alone.
        set(CURLOPT_CAINFO, environment.ca_file ? environment.ca_file->c_str() : no_path);
        set(CURLOPT_CAPATH, environment.ca_dir ? environment.ca_dir->c_str() : no_path);
    } else if (environment.ca_dir) {
        set(CURLOPT_CAPATH, environment.ca_dir->c_str());
    }
    // The system's certificate store, beside a CA directory the variables name.
    if (environment.native_store) set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    if (state.connect_to.get() != nullptr) set(CURLOPT_CONNECT_TO, state.connect_to.get());
    return set.status();
}

// The request's header lines. libcurl adds some headers of its own; an empty
// "Name:" line removes one. "Expect: 100-continue" would stall larger bodies for
// a round trip, and the form Content-Type it gives POST bodies is not ours to choose.
Result<detail::CurlHeaderList> header_lines(const HeaderList& headers) {
    detail::CurlHeaderList lines;
    bool has_expect = false;
    bool has_content_type = false;
    for (const auto& [name, value] : headers) {
        DORV_CHECK(detail::check_header(name, value));
        has_expect = has_expect || ascii_iequals(name, "Expect");
        has_content_type = has_content_type || ascii_iequals(name, "Content-Type");
        // "Name;" is libcurl's spelling of a header sent with an empty value.
        std::string line = name;
        if (value.empty()) {
            line += ';';
        } else {
            line += ": ";
            line += value;
        }
        if (!lines.append(line)) return fail(CoreError::internal("out of memory while building HTTP headers"));
    }
    if (!has_expect && !lines.append("Expect:"))
        return fail(CoreError::internal("out of memory while building HTTP headers"));
    if (!has_content_type && !lines.append("Content-Type:")) {
        return fail(CoreError::internal("out of memory while building HTTP headers"));
    }
    return lines;
}

Status configure_method_and_body(CURL* handle, const HttpRequest& request) {
    const bool sends_body = !request.body.empty() || request.method == HttpMethod::Post;
    // libcurl's own methods are GET without a body and POST with one; others are named.
    const bool named = request.method == HttpMethod::Delete || (request.method == HttpMethod::Get && sends_body);
    OptionSetter set(handle);
    if (sends_body) {
        set(CURLOPT_POST, 1L)(CURLOPT_POSTFIELDS, request.body.data())(CURLOPT_POSTFIELDSIZE_LARGE,
                                                                       static_cast<curl_off_t>(request.body.size()));
    } else {
        // Setting POSTFIELDS, even to null, switches libcurl to POST: drop it first.
        set(CURLOPT_POSTFIELDS, static_cast<const char*>(nullptr))(CURLOPT_HTTPGET, 1L);
    }
    set(CURLOPT_CUSTOMREQUEST, named ? method_name(request.method).data() : static_cast<const char*>(nullptr));
    // No reused connection, so libcurl never sends the request a second time.
    const long fresh = request.fresh_connection ? 1L : 0L;
    set(CURLOPT_FRESH_CONNECT, fresh)(CURLOPT_FORBID_REUSE, fresh);
    return set.status();
}

// The last request of the exchange as libcurl sent it: after redirects, the
// method and URL of the final one.
std::pair<std::string, std::string> final_request(CURL* handle, const HttpRequest& request, const std::string& url) {
    char* method = nullptr;
    char* effective_url = nullptr;
    std::pair<std::string, std::string> sent{std::string(method_name(request.method)), url};
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_METHOD, &method) == CURLE_OK && method != nullptr) {
        sent.first = method;
    }
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective_url) == CURLE_OK && effective_url != nullptr) {
        sent.second = effective_url;
    }
    return sent;
}

// How often a waiting exchange asks its cancel check.
constexpr std::chrono::milliseconds cancel_poll_interval{100};

// Runs the transfer through a multi handle of its own, waking at least every
// cancel_poll_interval to ask the check. `cancelled` tells a transfer ended by
// the check from one that failed.
CURLcode perform_cancellable(CURL* handle, CancelCheck cancel, bool& cancelled) {
    detail::CurlMulti multi(curl_multi_init());
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi.get(), handle) != CURLM_OK) return CURLE_FAILED_INIT;
    CURLcode result = CURLE_OK;
    int running = 1;
    auto next_check = std::chrono::steady_clock::now();
    while (running > 0) {
        if (CURLMcode code = curl_multi_perform(multi.get(), &running); code != CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) break;
        // Asked on a clock rather than per wake-up: the check may take a lock the
        // caller's other threads want.
        if (const auto now = std::chrono::steady_clock::now(); now >= next_check) {
            if (cancel_requested(cancel)) {
                cancelled = true;
                result = CURLE_ABORTED_BY_CALLBACK;
                break;
            }
            next_check = now + cancel_poll_interval;
        }
        if (curl_multi_poll(multi.get(), nullptr, 0, static_cast<int>(cancel_poll_interval.count()), nullptr) !=
            CURLM_OK) {
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    if (!cancelled && result == CURLE_OK) {
        int queued = 0;
        while (CURLMsg* message = curl_multi_info_read(multi.get(), &queued)) {
            if (message->msg == CURLMSG_DONE && message->easy_handle == handle) result = message->data.result;
        }
    }
    (void)curl_multi_remove_handle(multi.get(), handle);
    return result;
}

// libcurl's global set-up is not safe to race with itself; a function-local
// static runs it exactly once, whichever thread comes first.
bool curl_ready() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

// The host of the URL the exchange failed at (after redirects), or "" when
// libcurl cannot tell.
std::string failed_host(CURL* handle) {
    char* effective_url = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_EFFECTIVE_URL, &effective_url) != CURLE_OK || effective_url == nullptr) {
        return {};
    }
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    char* host = nullptr;
    if (!url || curl_url_set(url.get(), CURLUPART_URL, effective_url, 0) != CURLUE_OK ||
        curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) {
        return {};
    }
    std::string text = host;
    curl_free(host);
    return text;
}

// Why the transport failed, in libcurl's words. Where libcurl's detail names
// where the connection went (an address and port the host resolved to, or the
// time it took), its short description stands instead: the host is named already.
std::string transport_reason(const AgentState& state, CURLcode code) {
    const bool connection =
        code == CURLE_COULDNT_CONNECT || code == CURLE_COULDNT_RESOLVE_HOST || code == CURLE_COULDNT_RESOLVE_PROXY;
    if (!connection && state.error_buffer[0] != '\0') return state.error_buffer;
    return curl_easy_strerror(code);
}

// The proxy as "host:port", without the user name and password its URL may
// carry; none when libcurl cannot read it.
std::optional<std::string> proxy_address(const std::string& proxy) {
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), &curl_url_cleanup);
    if (!url || curl_url_set(url.get(), CURLUPART_URL, proxy.c_str(), CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME) !=
                    CURLUE_OK) {
        return std::nullopt;
    }
    const auto part = [&](CURLUPart which) -> std::optional<std::string> {
        char* text = nullptr;
        if (curl_url_get(url.get(), which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
        std::string copy = text;
        curl_free(text);
        return copy;
    };
    const auto host = part(CURLUPART_HOST);
    if (!host) return std::nullopt;
    // libcurl's own default: 443 for an HTTPS proxy, 1080 for any other.
    const auto scheme = part(CURLUPART_SCHEME);
    const std::string port = part(CURLUPART_PORT).value_or(scheme && ascii_iequals(*scheme, "https") ? "443" : "1080");
    return fmt::format("{}:{}", *host, port);
}

// The proxy answered the tunnel request with `status` instead of opening it.
CoreError proxy_refusal(const std::string& proxy, long status, std::string_view host) {
    if (status == 407) {
        return CoreError::network(fmt::format(
            "The proxy {} needs a user name and password: put them in HTTPS_PROXY (http://user:password@host:port)",
            proxy));
    }
    return CoreError::network(
        fmt::format("The proxy {} refused the connection to the license server {} (HTTP {})", proxy, host, status));
}

// The certificate check failed: most often a proxy that inspects TLS, whose CA
// the system does not trust.
CoreError untrusted_certificate(std::string_view host) {
    return CoreError::network(fmt::format(
        "The license server {} presented a certificate this computer does not trust (a proxy that inspects TLS?): "
        "set SSL_CERT_FILE or REQUESTS_CA_BUNDLE to its CA bundle, or install the license offline",
        host));
}

CoreError transfer_error(const AgentState& state, CURLcode code, CURL* handle) {
    if (state.body_too_long) {
        return CoreError::network(fmt::format("response body is larger than {} bytes", max_response_body_bytes));
    }
    if (state.callback_failure) return detail::callback_error(state.callback_failure);
    // Every option was accepted when it was set, so once an answer has begun this
    // code means libcurl refused a line of its head (libcurl 7.88 says so for a
    // folded line with no header field before it).
    if (code == CURLE_BAD_FUNCTION_ARGUMENT && state.status_line_received) {
        return CoreError::network("malformed HTTP response header");
    }
    const std::string host = failed_host(handle);
    long connect_status = 0;
    if (state.environment.proxy && curl_easy_getinfo(handle, CURLINFO_HTTP_CONNECTCODE, &connect_status) == CURLE_OK &&
        connect_status >= 300) {
        if (auto proxy = proxy_address(*state.environment.proxy)) return proxy_refusal(*proxy, connect_status, host);
    }
    if (code == CURLE_PEER_FAILED_VERIFICATION && !host.empty()) return untrusted_certificate(host);
    if (host.empty()) return CoreError::network(transport_reason(state, code));
    return CoreError::network(
        fmt::format("The license server {} could not be reached: {}", host, transport_reason(state, code)));
}

}  // namespace

CurlAgent::CurlAgent(std::unique_ptr<State> state) : state_(std::move(state)) {}
CurlAgent::CurlAgent(CurlAgent&&) noexcept = default;
CurlAgent& CurlAgent::operator=(CurlAgent&&) noexcept = default;
CurlAgent::~CurlAgent() = default;

// libcurl is linked in and was started when the agent was made; what remains is
// a trust store the environment names but that is not there.
Status CurlAgent::ready() {
    if (state_->environment.problem) return fail(CoreError::network(*state_->environment.problem));
    return {};
}

Result<CurlAgent> CurlAgent::create(std::chrono::milliseconds total_timeout, CancelCheck cancel) {
    if (!curl_ready()) return fail(CoreError::internal("could not initialise the HTTP client"));
    auto state = std::make_unique<AgentState>();
    state->share.reset(curl_share_init());
    if (!state->share) return fail(CoreError::internal("could not initialise the HTTP client"));
    DORV_CHECK(share_caches(state->share.get()));
    state->total_timeout = total_timeout;
    state->cancel = cancel;
    state->environment = detail::read_agent_environment();
    DORV_TRY(moved, detail::read_standin_addresses([](const char* name) -> const char* { return std::getenv(name); }));
    for (const auto& line : moved) {
        if (!state->connect_to.append(line)) return fail(CoreError::internal("could not initialise the HTTP client"));
    }
    return CurlAgent(std::move(state));
}

Result<CResponse> CurlAgent::send(const HttpRequest& request) {
    DORV_CHECK(ready());
    DORV_TRY(url, detail::request_url(request.url, request.query));
    DORV_TRY(lines, header_lines(request.headers));

    // Declared after the header list, so the handle goes first and never
    // outlives the lines it points at.
    detail::CurlEasy easy(curl_easy_init());
    if (!easy) return fail(CoreError::internal("could not initialise the HTTP client"));
    CURL* handle = easy.get();
    DORV_CHECK(configure_fixed_settings(handle, *state_));
    OptionSetter set(handle);
    set(CURLOPT_URL, url.c_str())(CURLOPT_HTTPHEADER, lines.get());
    DORV_CHECK(set.status());
    DORV_CHECK(configure_method_and_body(handle, request));

    state_->start_exchange();
    bool cancelled = false;
    CURLcode code =
        state_->cancel != nullptr ? perform_cancellable(handle, state_->cancel, cancelled) : curl_easy_perform(handle);
    if (cancelled) return fail(dorv::cancelled());
    if (code != CURLE_OK) return fail(transfer_error(*state_, code, handle));

    long status = 0;
    if (curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK) {
        return fail(CoreError::internal("could not read the HTTP status"));
    }
    HeaderMap headers;
    for (auto& [name, value] : state_->head) headers.add(name, std::move(value));
    auto [final_method, final_url] = final_request(handle, request, url);
    return CResponse{
        .url = std::move(url),
        .final_method = std::move(final_method),
        .final_url = std::move(final_url),
        .status = static_cast<std::uint16_t>(status),
        .headers = std::move(headers),
        .body = std::move(state_->body),
        // The agent reads no clock: ApiClient stamps the answer with its own.
        .timestamp = 0,
        .cache_key = std::nullopt,
    };
}

}  // namespace dorv::companions

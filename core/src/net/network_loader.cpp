// HttpAgent for the Python module: the agent itself lives in the network object
// (net/network_object.hpp), which this opens from the module's own folder on the
// first exchange of any agent. Creating an agent loads nothing, so the providers
// that make one for every call stay offline until they really send a request;
// the agent inside the object is made then, and reads the environment (proxy,
// trust store) at that moment.
//
// The object is opened once per process and never closed: the agents it made run
// its code. A failure to open it is the result of every exchange, as a transport
// error, and is not tried again.
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/companion_abi.h"
#include "base/companion_object.hpp"
#include "dorv/net/http.hpp"
#include "dorv_build_id.h"
#include "net/network_object.hpp"

#ifndef DORV_NETWORK_OBJECT_FILE
#error "DORV_NETWORK_OBJECT_FILE must name the network object's file"
#endif

namespace dorv {
namespace {

// The calls of the opened object, or why there are none.
struct NetworkObject {
    const dorv_network_v2* calls = nullptr;
    std::string problem;
};

NetworkObject open_network_object() {
    auto entry = detail::open_companion_symbol(DORV_NETWORK_OBJECT_FILE, DORV_NETWORK_CALLS_SYMBOL, DORV_BUILD_ID);
    if (!entry) return {.calls = nullptr, .problem = entry.error().display()};
    return {.calls = reinterpret_cast<dorv_network_calls_fn>(*entry)(), .problem = {}};
}

// Opened on first use; thread-safe through the initialisation of a local static.
const NetworkObject& network_object() {
    static const NetworkObject object = open_network_object();
    return object;
}

// What one call of the object handed back.
struct Outcome {
    std::optional<CoreError> error;
    std::optional<CResponse> response;
};

void on_failed(void* context, const dorv_error* error) {
    static_cast<Outcome*>(context)->error = detail::error_from(*error);
}

void on_answered(void* context, const dorv_http_response* response) {
    static_cast<Outcome*>(context)->response = detail::response_from(*response);
}

dorv_network_reply reply_into(Outcome& outcome) {
    return {.context = &outcome, .failed = &on_failed, .answered = &on_answered};
}

CoreError no_client() { return CoreError::internal("could not initialise the HTTP client"); }

}  // namespace

namespace detail {

struct AgentState {
    std::chrono::milliseconds total_timeout{};
    CancelCheck cancel = nullptr;
    // Made on the first exchange, with the calls of the object that made it.
    const dorv_network_v2* calls = nullptr;
    dorv_network_agent* agent = nullptr;

    AgentState() = default;
    AgentState(const AgentState&) = delete;
    AgentState& operator=(const AgentState&) = delete;
    ~AgentState() {
        if (agent != nullptr) calls->close(agent);
    }

    Status open() {
        const NetworkObject& object = network_object();
        if (object.calls == nullptr) {
            return fail(CoreError::installation(fmt::format("could not load the network support: {}", object.problem)));
        }
        Outcome outcome;
        const dorv_network_reply reply = reply_into(outcome);
        dorv_network_agent* made = object.calls->open(total_timeout.count(), cancel, &reply);
        if (made == nullptr) return fail(outcome.error.value_or(no_client()));
        calls = object.calls;
        agent = made;
        return {};
    }
};

}  // namespace detail

HttpAgent::HttpAgent(std::unique_ptr<detail::AgentState> state) : state_(std::move(state)) {}
HttpAgent::HttpAgent(HttpAgent&&) noexcept = default;
HttpAgent& HttpAgent::operator=(HttpAgent&&) noexcept = default;
HttpAgent::~HttpAgent() = default;

Result<HttpAgent> HttpAgent::create(std::chrono::milliseconds total_timeout, CancelCheck cancel) {
    auto state = std::make_unique<detail::AgentState>();
    state->total_timeout = total_timeout;
    state->cancel = cancel;
    return HttpAgent(std::move(state));
}

CancelCheck HttpAgent::cancel_check() const { return state_->cancel; }

Status HttpAgent::ready() {
    if (state_->agent != nullptr) return {};
    return state_->open();
}

Result<CResponse> HttpAgent::send(const HttpRequest& request) {
    DORV_CHECK(ready());
    Outcome outcome;
    const dorv_network_reply reply = reply_into(outcome);
    const detail::RequestView view(request);
    state_->calls->send(state_->agent, view.get(), &reply);
    if (outcome.response) return std::move(*outcome.response);
    return fail(outcome.error.value_or(no_client()));
}

}  // namespace dorv

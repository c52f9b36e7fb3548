// HttpAgent: the core's side of the network object's table of calls
// (net/network_abi.h). The agent inside the object (libcurl) is made on the
// first exchange of this one and reads the environment (proxy, trust store)
// then, so creating an agent loads nothing: the providers that make one for
// every call stay offline until they really send a request.
//
// Where the table comes from is the program's choice (companions/calls.hpp):
// the Python module opens the network object beside it, once per process,
// and a failure to open it is the result of every exchange; tests and tools
// link the object's entry points in.
#include <exception>
#include <optional>
#include <utility>

#include <fmt/format.h>

#include "companions/calls.hpp"
#include "dorv/net/http.hpp"
#include "net/network_abi.h"
#include "net/network_object.hpp"

namespace dorv {
namespace {

// What one call of the table handed back. A callback lets no exception out
// into the object's frames: what it threw is thrown again once the call returns.
struct Outcome {
    std::optional<CoreError> error;
    std::optional<CResponse> response;
    std::exception_ptr thrown;

    void rethrow_thrown() const {
        if (thrown) std::rethrow_exception(thrown);
    }
};

void on_failed(void* context, const dorv_error* error) {
    auto& outcome = *static_cast<Outcome*>(context);
    try {
        outcome.error = companions::error_from(*error);
    } catch (...) {
        outcome.thrown = std::current_exception();
    }
}

void on_answered(void* context, const dorv_http_response* response) {
    auto& outcome = *static_cast<Outcome*>(context);
    try {
        outcome.response = detail::response_from(*response);
    } catch (...) {
        outcome.thrown = std::current_exception();
    }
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
    // Made on the first exchange, with the table that made it.
    const dorv_network_v2* calls = nullptr;
    dorv_network_agent* agent = nullptr;

    AgentState() = default;
    AgentState(const AgentState&) = delete;
    AgentState& operator=(const AgentState&) = delete;
    ~AgentState() {
        if (agent != nullptr) calls->close(agent);
    }

    Status open() {
        auto table = companions::network_calls();
        if (!table) {
            return fail(CoreError::installation(
                fmt::format("could not load the network support: {}", table.error().display())));
        }
        Outcome outcome;
        const dorv_network_reply reply = reply_into(outcome);
        dorv_network_agent* made = (*table)->open(total_timeout.count(), cancel, &reply);
        if (made == nullptr) {
            outcome.rethrow_thrown();
            return fail(outcome.error.value_or(no_client()));
        }
        calls = *table;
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
    outcome.rethrow_thrown();
    if (outcome.response) return std::move(*outcome.response);
    return fail(outcome.error.value_or(no_client()));
}

}  // namespace dorv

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
#include <string>
#include <utility>

#include <fmt/format.h>

#include "base/companion_object.hpp"
#include "dorv/base/version.hpp"
#include "dorv/net/http.hpp"
#include "net/network_object.hpp"

#ifndef DORV_NETWORK_OBJECT_FILE
#error "DORV_NETWORK_OBJECT_FILE must name the network object's file"
#endif

namespace dorv {
namespace detail {

struct AgentState {
    std::chrono::milliseconds total_timeout{};
    CancelCheck cancel = nullptr;
    // Made on the first exchange.
    std::unique_ptr<NetworkAgent> agent;
};

}  // namespace detail

namespace {

// The entry point of the opened object, or why there is none.
struct NetworkObject {
    detail::OpenNetworkAgent open = nullptr;
    std::string problem;
};

NetworkObject open_network_object() {
    auto entry = detail::open_companion_symbol(DORV_NETWORK_OBJECT_FILE, detail::open_network_agent_symbol);
    if (!entry) return {.open = nullptr, .problem = entry.error().message()};
    return {.open = reinterpret_cast<detail::OpenNetworkAgent>(*entry), .problem = {}};
}

// Opened on first use; thread-safe through the initialisation of a local static.
const NetworkObject& network_object() {
    static const NetworkObject object = open_network_object();
    return object;
}

Result<std::unique_ptr<detail::NetworkAgent>> make_network_agent(std::chrono::milliseconds total_timeout,
                                                                 CancelCheck cancel) {
    const NetworkObject& object = network_object();
    if (object.open == nullptr) {
        return fail(CoreError::other(fmt::format("could not load the network support: {}", object.problem)));
    }
    Result<std::unique_ptr<detail::NetworkAgent>> made = fail(CoreError::other("could not initialise the HTTP client"));
    object.open({.library_version = library_version, .total_timeout = total_timeout, .cancel = cancel}, made);
    if (made && *made == nullptr) return fail(CoreError::other("could not initialise the HTTP client"));
    return made;
}

}  // namespace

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
    if (state_->agent) return {};
    DORV_TRY(agent, make_network_agent(state_->total_timeout, state_->cancel));
    state_->agent = std::move(agent);
    return {};
}

Result<CResponse> HttpAgent::send(const HttpRequest& request) {
    DORV_CHECK(ready());
    return state_->agent->send(request);
}

}  // namespace dorv

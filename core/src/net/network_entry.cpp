// The network object's entry points (base/companion_abi.h): an HttpAgent linked
// against libcurl behind a C interface. Built only into the network object.
#include <chrono>
#include <new>
#include <utility>

#include "base/companion_abi.h"
#include "dorv/net/http.hpp"
#include "dorv_build_id.h"
#include "net/network_object.hpp"

// The opaque agent of the C interface.
struct dorv_network_agent {
    dorv::HttpAgent agent;
};

namespace {

void report(const dorv_network_reply* reply, const dorv::CoreError& error) {
    const dorv_error view = dorv::detail::error_view(error);
    reply->failed(reply->context, &view);
}

dorv_network_agent* open(int64_t total_timeout_ms, dorv_cancel_check cancel, const dorv_network_reply* reply) {
    auto agent = dorv::HttpAgent::create(std::chrono::milliseconds(total_timeout_ms), cancel);
    if (!agent) {
        report(reply, agent.error());
        return nullptr;
    }
    // The environment's trust store is read with the agent: a missing one fails
    // the opening, so that the module's HttpAgent::ready() reports it.
    if (auto ready = agent->ready(); !ready) {
        report(reply, ready.error());
        return nullptr;
    }
    auto* made = new (std::nothrow) dorv_network_agent{std::move(*agent)};
    if (made == nullptr) report(reply, dorv::CoreError::internal("could not initialise the HTTP client"));
    return made;
}

void send(dorv_network_agent* agent, const dorv_http_request* request, const dorv_network_reply* reply) {
    auto response = agent->agent.send(dorv::detail::request_from(*request));
    if (!response) {
        report(reply, response.error());
        return;
    }
    const dorv::detail::ResponseView view(*response);
    reply->answered(reply->context, view.get());
}

void close(dorv_network_agent* agent) { delete agent; }

constexpr dorv_network_v1 calls{.open = &open, .send = &send, .close = &close};

}  // namespace

extern "C" [[gnu::visibility("default")]] const char* dorv_companion_build_id() { return DORV_BUILD_ID; }
extern "C" [[gnu::visibility("default")]] const dorv_network_v1* dorv_network_v1_calls() { return &calls; }

// The declarations the loader uses must match the definitions above.
static_assert(std::is_same_v<decltype(&dorv_companion_build_id), dorv_companion_build_id_fn>);
static_assert(std::is_same_v<decltype(&dorv_network_v1_calls), dorv_network_calls_fn>);

// The network object's entry points (net/network_abi.h): the libcurl agent of
// companions/network/curl_agent.cpp behind the C interface. Linked into the
// network object, and into the programs that link the companions in.
#include <chrono>
#include <type_traits>
#include <utility>

#include "companions/entry_guard.hpp"
#include "companions/network/curl_agent.hpp"
#include "net/network_abi.h"
#include "net/network_object.hpp"

// The opaque agent of the C interface.
struct dorv_network_agent {
    dorv::companions::CurlAgent agent;
};

namespace {

using dorv::companions::guarded;
using dorv::companions::report;

dorv_network_agent* open(int64_t total_timeout_ms, dorv_cancel_check cancel, const dorv_network_reply* reply) {
    return guarded(
        reply,
        [&]() -> dorv_network_agent* {
            auto agent = dorv::companions::CurlAgent::create(std::chrono::milliseconds(total_timeout_ms), cancel);
            if (!agent) {
                report(reply, agent.error());
                return nullptr;
            }
            // The environment's trust store is read with the agent: a missing one fails
            // the opening, so that the core's HttpAgent::ready() reports it.
            if (auto ready = agent->ready(); !ready) {
                report(reply, ready.error());
                return nullptr;
            }
            return new dorv_network_agent{std::move(*agent)};
        },
        static_cast<dorv_network_agent*>(nullptr));
}

void send(dorv_network_agent* agent, const dorv_http_request* request, const dorv_network_reply* reply) {
    guarded(
        reply,
        [&] {
            auto response = agent->agent.send(dorv::detail::request_from(*request));
            if (!response) {
                report(reply, response.error());
                return true;
            }
            const dorv::detail::ResponseView view(*response);
            reply->answered(reply->context, view.get());
            return true;
        },
        false);
}

// Freeing an agent throws nothing.
void close(dorv_network_agent* agent) { delete agent; }

constexpr dorv_network_v2 calls{.open = &open, .send = &send, .close = &close};

}  // namespace

extern "C" DORV_COMPANION_EXPORT const dorv_network_v2* dorv_network_v2_calls() { return &calls; }

// The declaration the loader uses must match the definition above.
static_assert(std::is_same_v<decltype(&dorv_network_v2_calls), dorv_network_calls_fn>);

// The boundary between the core and the network object: a shared object that
// holds the HTTP agent (net/http_agent.cpp) and, through it, libcurl and every
// library libcurl brings. The Python module does not link it: it opens the
// object from its own folder on its first exchange (net/network_loader.cpp),
// so importing the module and every offline call load none of those libraries.
//
// Both sides are built from the same sources in one build, so C++ types cross
// the boundary as they are. The entry point's name carries the version of this
// interface, and the object refuses a caller of another library version, so a
// stale object left from another build is never used.
#pragma once

#include <chrono>
#include <memory>
#include <string_view>

#include "dorv/base/cancel.hpp"
#include "dorv/base/error.hpp"
#include "dorv/net/http_message.hpp"

namespace dorv::detail {

// An HTTP agent made inside the network object.
class NetworkAgent {
public:
    NetworkAgent() = default;
    NetworkAgent(const NetworkAgent&) = delete;
    NetworkAgent& operator=(const NetworkAgent&) = delete;
    virtual ~NetworkAgent() = default;

    // One exchange, as HttpAgent::send.
    [[nodiscard]] virtual Result<CResponse> send(const HttpRequest& request) = 0;
};

// What HttpAgent::create is given, and the caller's library version.
struct NetworkAgentSettings {
    std::string_view library_version;
    std::chrono::milliseconds total_timeout{};
    CancelCheck cancel = nullptr;
};

// The object's one exported function: makes an agent as HttpAgent::create does,
// or puts the reason it could not into `made`.
using OpenNetworkAgent = void (*)(const NetworkAgentSettings& settings, Result<std::unique_ptr<NetworkAgent>>& made);
inline constexpr const char* open_network_agent_symbol = "dorv_open_network_agent_v1";

}  // namespace dorv::detail

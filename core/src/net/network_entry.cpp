// The network object's entry point: an HttpAgent linked against libcurl, behind
// the NetworkAgent interface. Built only into the network object.
#include <fmt/format.h>

#include "dorv/base/version.hpp"
#include "dorv/net/http.hpp"
#include "net/network_object.hpp"

namespace dorv::detail {
namespace {

class LinkedAgent final : public NetworkAgent {
public:
    explicit LinkedAgent(HttpAgent agent) : agent_(std::move(agent)) {}

    Result<CResponse> send(const HttpRequest& request) override { return agent_.send(request); }

private:
    HttpAgent agent_;
};

}  // namespace
}  // namespace dorv::detail

extern "C" [[gnu::visibility("default")]] void dorv_open_network_agent_v1(
    const dorv::detail::NetworkAgentSettings& settings,
    dorv::Result<std::unique_ptr<dorv::detail::NetworkAgent>>& made) {
    if (settings.library_version != dorv::library_version) {
        made = dorv::fail(
            dorv::CoreError::other(fmt::format("the network support belongs to version {} of the library, not {}",
                                               dorv::library_version, settings.library_version)));
        return;
    }
    auto agent = dorv::HttpAgent::create(settings.total_timeout, settings.cancel);
    if (!agent) {
        made = dorv::fail(std::move(agent.error()));
        return;
    }
    made = std::make_unique<dorv::detail::LinkedAgent>(std::move(*agent));
}

// The declaration the loader uses must match the definition above.
static_assert(std::is_same_v<decltype(&dorv_open_network_agent_v1), dorv::detail::OpenNetworkAgent>);

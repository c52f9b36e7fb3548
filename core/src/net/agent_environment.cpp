#include "net/agent_environment.hpp"

#include <cstdlib>
#include <initializer_list>

namespace dorv::detail {
namespace {

std::optional<std::string> first_set(const EnvironmentLookup& lookup, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = lookup(name);
        if (value != nullptr && value[0] != '\0') return std::string(value);
    }
    return std::nullopt;
}

}  // namespace

AgentEnvironment read_agent_environment(const EnvironmentLookup& lookup) {
    return AgentEnvironment{
        .proxy =
            first_set(lookup, {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"}),
        .no_proxy = first_set(lookup, {"NO_PROXY", "no_proxy"}),
        .ca_file = first_set(lookup, {"SSL_CERT_FILE"}),
        .ca_dir = first_set(lookup, {"SSL_CERT_DIR"}),
    };
}

AgentEnvironment read_agent_environment() {
    return read_agent_environment([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace dorv::detail

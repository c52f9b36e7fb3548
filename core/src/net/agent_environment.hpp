// The parts of an HTTP agent's set-up that come from the environment: the proxy,
// the hosts that bypass it, and the trust store.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace dorv::detail {

struct AgentEnvironment {
    // The proxy every request goes through; none for direct connections.
    std::optional<std::string> proxy;
    // Comma-separated hosts that go direct.
    std::optional<std::string> no_proxy;
    // The CA bundle that replaces the system's, and a directory of CA certificates.
    std::optional<std::string> ca_file;
    std::optional<std::string> ca_dir;
    // A CA bundle variable is set: the system's store is not used beside it.
    bool replaces_system_store = false;
    // The trust store is the operating system's own certificate store rather than
    // libcurl's built-in CA bundle: on Windows (which has no bundle file), unless a
    // CA bundle variable replaces it.
    bool native_store = false;
    // Why no exchange can be made: a trust-store variable names a path that does
    // not exist. The text names the variable.
    std::optional<std::string> problem;
};

// getenv-shaped: the variable's value or nullptr when it is not set.
using EnvironmentLookup = std::function<const char*(const char*)>;

// The proxy is the first non-empty variable among ALL_PROXY, all_proxy, HTTPS_PROXY,
// https_proxy, HTTP_PROXY, http_proxy, whatever the request's scheme; NO_PROXY before
// no_proxy. The CA bundle is the first non-empty of SSL_CERT_FILE, REQUESTS_CA_BUNDLE
// and CURL_CA_BUNDLE (REQUESTS_CA_BUNDLE naming a directory names the CA directory
// instead, as requests reads it); SSL_CERT_DIR names the CA directory. An empty value
// counts as unset: no value turns verification off. On Windows the system's store
// is the system's certificate store (native_store).
[[nodiscard]] AgentEnvironment read_agent_environment(const EnvironmentLookup& lookup);
[[nodiscard]] AgentEnvironment read_agent_environment();

}  // namespace dorv::detail

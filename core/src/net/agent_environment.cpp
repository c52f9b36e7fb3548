#include "net/agent_environment.hpp"

#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <system_error>

#include <fmt/format.h>

namespace dorv::detail {
namespace {

// A variable that is set and not empty, with its name.
struct Setting {
    const char* name;
    std::string value;
};

std::optional<Setting> first_set(const EnvironmentLookup& lookup, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        const char* value = lookup(name);
        if (value != nullptr && value[0] != '\0') return Setting{name, value};
    }
    return std::nullopt;
}

std::optional<std::string> value_of(const std::optional<Setting>& setting) {
    return setting ? std::optional<std::string>(setting->value) : std::nullopt;
}

#ifdef _WIN32
// Windows keeps its trusted roots in the system's certificate store, not in a file.
constexpr bool system_store_is_native = true;
#else
constexpr bool system_store_is_native = false;
#endif

std::string missing_path(const Setting& setting) {
    return fmt::format("{} names {}, which does not exist: set it to a file or folder of CA certificates, or unset it",
                       setting.name, setting.value);
}

}  // namespace

AgentEnvironment read_agent_environment(const EnvironmentLookup& lookup) {
    AgentEnvironment environment{
        .proxy = value_of(
            first_set(lookup, {"ALL_PROXY", "all_proxy", "HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"})),
        .no_proxy = value_of(first_set(lookup, {"NO_PROXY", "no_proxy"})),
        .ca_file = std::nullopt,
        .ca_dir = std::nullopt,
        .replaces_system_store = false,
        .native_store = false,
        .problem = std::nullopt,
    };
    const auto bundle = first_set(lookup, {"SSL_CERT_FILE", "REQUESTS_CA_BUNDLE", "CURL_CA_BUNDLE"});
    const auto directory = first_set(lookup, {"SSL_CERT_DIR"});
    for (const auto* setting : {&bundle, &directory}) {
        std::error_code ec;
        if (*setting && !std::filesystem::exists((*setting)->value, ec)) {
            environment.problem = missing_path(**setting);
            return environment;
        }
    }
    if (bundle) {
        std::error_code ec;
        const bool names_directory =
            std::string_view(bundle->name) == "REQUESTS_CA_BUNDLE" && std::filesystem::is_directory(bundle->value, ec);
        (names_directory ? environment.ca_dir : environment.ca_file) = bundle->value;
        environment.replaces_system_store = true;
    }
    if (directory) environment.ca_dir = directory->value;
    environment.native_store = system_store_is_native && !environment.replaces_system_store;
    return environment;
}

AgentEnvironment read_agent_environment() {
    return read_agent_environment([](const char* name) -> const char* { return std::getenv(name); });
}

}  // namespace dorv::detail

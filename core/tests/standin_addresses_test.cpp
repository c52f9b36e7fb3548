// QLM_STANDIN_ADDRESSES, the test builds' way of sending the registry's service
// addresses to stand-ins on free loopback ports.
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "dorv/net/http.hpp"
#include "net/standin_addresses.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

Result<std::vector<std::string>> read(const char* value) {
    return detail::read_standin_addresses([value](const char* name) -> const char* {
        return std::string_view(name) == "QLM_STANDIN_ADDRESSES" ? value : nullptr;
    });
}

TEST(StandinAddresses, entries_become_connect_to_lines) {
    if (!detail::standin_addresses_built_in()) GTEST_SKIP() << "this build does not read QLM_STANDIN_ADDRESSES";
    struct Case {
        const char* value;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {nullptr, {}},
        {"", {}},
        {"127.77.0.1:8443=127.77.0.1:40125", {"127.77.0.1:8443:127.77.0.1:40125"}},
        {" 127.77.0.1:8443=127.0.0.1:1 ,, 127.77.0.3:8443=127.255.255.254:65535,",
         {"127.77.0.1:8443:127.0.0.1:1", "127.77.0.3:8443:127.255.255.254:65535"}},
        {"127.0.0.0:8443=127.0.10.0:4000", {"127.0.0.0:8443:127.0.10.0:4000"}},
    };
    for (const auto& c : cases) {
        auto lines = read(c.value);
        ASSERT_TRUE(lines.has_value()) << (c.value ? c.value : "(unset)") << ": " << lines.error().display();
        EXPECT_EQ(*lines, c.lines) << (c.value ? c.value : "(unset)");
    }
}

TEST(StandinAddresses, anything_but_loopback_address_pairs_is_refused) {
    if (!detail::standin_addresses_built_in()) GTEST_SKIP() << "this build does not read QLM_STANDIN_ADDRESSES";
    const std::map<std::string, std::string> cases = {
        {"127.77.0.1:8443", "no target"},
        {"127.77.0.1:8443=", "empty target"},
        {"api.keygen.sh:443=127.0.0.1:4000", "a name"},
        {"10.0.0.1:443=127.0.0.1:4000", "a service off loopback"},
        {"127.77.0.1:8443=192.0.2.1:443", "a target off loopback"},
        {"127.77.0.1=127.0.0.1:4000", "no port"},
        {"127.77.0.1:0=127.0.0.1:4000", "port 0"},
        {"127.77.0.1:8443=127.0.0.1:65536", "port out of range"},
        {"127.77.0.256:8443=127.0.0.1:4000", "octet out of range"},
        {"127.77.0:8443=127.0.0.1:4000", "three octets"},
        {"127.77.0.1.5:8443=127.0.0.1:4000", "five octets"},
        {"[::1]:8443=127.0.0.1:4000", "IPv6"},
        // libcurl reads a part with a leading zero as octal: 127.0.0.010 is 127.0.0.8.
        {"127.77.0.1:8443=127.0.0.010:4000", "a leading zero in the target"},
        {"127.077.0.1:8443=127.0.0.1:4000", "a leading zero in the service"},
        {"127.77.0.1:08443=127.0.0.1:4000", "a port with a leading zero"},
    };
    for (const auto& [entry, why] : cases) {
        const std::string value = "127.77.0.2:8443=127.0.0.1:4001," + entry;
        auto lines = read(value.c_str());
        ASSERT_FALSE(lines.has_value()) << why;
        EXPECT_EQ(lines.error().display(),
                  "QLM_STANDIN_ADDRESSES: \"" + entry + "\" is not of the form 127.x.y.z:port=127.x.y.z:port")
            << why;
    }
}

// The agent in the network object is made, and reads the variable, on the first exchange.
TEST(StandinAddresses, an_agent_does_not_start_on_a_malformed_entry) {
    if (!detail::standin_addresses_built_in()) GTEST_SKIP() << "this build does not read QLM_STANDIN_ADDRESSES";
    testing::ScopedEnv moved("QLM_STANDIN_ADDRESSES", "127.77.0.1:8443=example.com:443");
    auto agent = HttpAgent::create(api_call_timeout);
    ASSERT_TRUE(agent.has_value());
    auto ready = agent->ready();
    ASSERT_FALSE(ready.has_value());
    EXPECT_NE(ready.error().display().find("QLM_STANDIN_ADDRESSES: \"127.77.0.1:8443=example.com:443\""),
              std::string::npos)
        << ready.error().display();
}

}  // namespace
}  // namespace dorv

// The platform text and, on Windows, the facts the machine payload gathers
// there (elsewhere the payload suite checks them against uname).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "dorv/machine/machine_payload.hpp"

namespace dorv {
namespace {

TEST(PlatformName, substitutes_what_the_system_cannot_tell) {
    struct Case {
        PlatformFacts facts;
        const PlatformSubstitutes* substitutes;
        std::string expected;
    };
    const std::vector<Case> cases{
        {{"Darwin", "14.4.1", "arm64"}, &macos_substitutes, "Darwin 14.4.1 (arm64)"},
        {{"Darwin", std::nullopt, "arm64"}, &macos_substitutes, "Darwin (arm64)"},
        {{"Darwin", "", "x86_64"}, &macos_substitutes, "Darwin (x86_64)"},
        {{std::nullopt, std::nullopt, std::nullopt}, &macos_substitutes, "Darwin (aarch64)"},
        {{"Dar\xffwin", "14.4", "arm\xfe"}, &macos_substitutes, "macos 14.4 (aarch64)"},
        // Elsewhere nothing is guessed: a Linux machine whose uname fails is no Mac.
        {{"Linux", "6.1.0\xff", "x86_64"}, &other_substitutes, "Linux (x86_64)"},
        {{"Linux", "6.1.0", std::nullopt}, &other_substitutes, "Linux 6.1.0 (unknown)"},
        {{std::nullopt, std::nullopt, std::nullopt}, &other_substitutes, "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(compose_platform_name(c.facts, *c.substitutes), c.expected);
}

#ifdef _WIN32
// The system's own record of the machine, set for every process, against the
// payload's facts from the API.
TEST(MachineFacts, describe_this_windows_machine) {
    const char* computer_name = std::getenv("COMPUTERNAME");
    const char* processors = std::getenv("NUMBER_OF_PROCESSORS");
    ASSERT_NE(computer_name, nullptr);
    ASSERT_NE(processors, nullptr);

    // COMPUTERNAME is the NetBIOS name: the host name upper-cased, at most 15 characters.
    const auto host = host_name();
    ASSERT_TRUE(host.has_value());
    std::string netbios = host->substr(0, 15);
    for (char& c : netbios) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    EXPECT_EQ(netbios, computer_name);

    EXPECT_EQ(core_count(), std::stoull(processors));

    // The version RtlGetVersion reports: never the 6.2 that GetVersionEx gives an
    // executable without a manifest.
    const std::string platform = platform_name();
    std::smatch parts;
    ASSERT_TRUE(std::regex_match(platform, parts, std::regex(R"(Windows (\d+)\.(\d+)\.(\d+) \((x86_64|aarch64)\))")))
        << platform;
    EXPECT_NE(parts[1].str() + "." + parts[2].str() + "." + parts[3].str(), "6.2.9200") << platform;
}
#endif

}  // namespace
}  // namespace dorv

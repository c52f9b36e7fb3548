// The machine payload and the IP lookup against the IP-lookup stand-ins, which
// listen on the addresses the compiled registry names.
#include <sys/utsname.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/machine/fingerprint.hpp"
#include "dorv/machine/machine_payload.hpp"
#include "standin_fixture.hpp"

namespace dorv {
namespace {

using nlohmann::json;

constexpr const char* primary_ip = "203.0.113.7";
constexpr const char* secondary_ip = "198.51.100.23";

class MachinePayloadTest : public testing::StandinTest {
protected:
    MachinePayloadTest() : StandinTest({"ip-primary", "ip-secondary"}) {}

    std::size_t asked(const char* service) const { return standins_->log(service).size(); }
};

TEST_F(MachinePayloadTest, payload_describes_this_machine_with_the_ip_of_the_first_service) {
    auto payload = machine_payload();
    ASSERT_TRUE(payload.has_value()) << payload.error().display();
    auto fingerprint = get_machine_id();
    ASSERT_TRUE(fingerprint.has_value());
    utsname names{};
    ASSERT_EQ(::uname(&names), 0);

    EXPECT_EQ(payload->fingerprint, *fingerprint);
    EXPECT_EQ(payload->hostname, std::string(names.nodename));
    // Counts the processors now online, which can be fewer than the machine has configured.
    EXPECT_EQ(payload->cores, static_cast<std::uint64_t>(::sysconf(_SC_NPROCESSORS_ONLN)));
    // The form is system name, release and machine, for example "Linux 6.1.0 (x86_64)".
    EXPECT_EQ(payload->platform, std::string(names.sysname) + " " + names.release + " (" + names.machine + ")");
    EXPECT_EQ(payload->ip, primary_ip);
    EXPECT_EQ(asked("ip-primary"), 1u);
    // The second service is a fallback and is not asked at all once the first has given a usable
    // answer.
    EXPECT_EQ(asked("ip-secondary"), 0u);

    DictValue dict = machine_payload_dict(*payload);
    std::vector<std::string> keys;
    for (const auto& [key, value] : dict.items()) keys.push_back(key);
    // The keys are gathered into a vector, so their order is checked along with their names.
    EXPECT_EQ(keys, (std::vector<std::string>{"fingerprint", "hostname", "cores", "platform", "ip"}));
    EXPECT_EQ(dict["ip"], primary_ip);
    EXPECT_EQ(dict["cores"], *payload->cores);
}

TEST_F(MachinePayloadTest, ip_is_none_once_both_services_fail) {
    standins_->route("ip-primary", "/json", {{"status", 500}});
    // The two services fail in different ways, one with an error status and one with a dropped
    // connection, and both must lead to a missing address.
    standins_->route("ip-secondary", "/", {{"action", "reset"}});
    auto payload = machine_payload();
    ASSERT_TRUE(payload.has_value()) << payload.error().display();
    EXPECT_EQ(payload->ip, std::nullopt);
    EXPECT_FALSE(payload->fingerprint.empty());
    EXPECT_EQ(machine_payload_dict(*payload)["ip"], nullptr);
    // One request each: a failed service is not tried again.
    EXPECT_EQ(asked("ip-primary"), 1u);
    EXPECT_EQ(asked("ip-secondary"), 1u);
}

TEST_F(MachinePayloadTest, a_fingerprint_failure_fails_the_payload_before_any_request) {
    auto failing = [] {
        return Result<std::string>(fail(CoreError::internal("Unable to get machine ID: Command execution failed")));
    };
    // This overload takes the fingerprint source as an argument, so the failure can be staged. The
    // services are the registry's usual ones, so the zero counts below mean they were not asked,
    // not that there was none to ask.
    auto payload = machine_payload(failing, registry_ip_lookup_services());
    ASSERT_FALSE(payload.has_value());
    EXPECT_EQ(payload.error().display(), "Unable to get machine ID: Command execution failed");
    EXPECT_EQ(asked("ip-primary"), 0u);
    EXPECT_EQ(asked("ip-secondary"), 0u);
}

TEST_F(MachinePayloadTest, an_unusable_first_answer_sends_the_lookup_to_the_second_service) {
    // Each answer breaks one condition: the status counts even when the body is complete, the
    // country must be present and a string, the top level must be an object, and text after the
    // JSON or a repeated key spoils it. The 192.0.2.x addresses must not turn up in a result.
    const std::vector<json> first_answers{
        {{"status", 429}, {"json", {{"ip", "192.0.2.1"}, {"country", "XX"}}}},
        {{"status", 500}},
        {{"action", "reset"}},
        {{"json", {{"ip", "192.0.2.1"}}}},
        {{"json", {{"ip", "192.0.2.1"}, {"country", 31}}}},
        {{"json", json::array({"192.0.2.1", "XX"})}},
        {{"body", R"({"ip":"192.0.2.1","country":"XX"} and more)"}},
        {{"body", R"({"ip":"192.0.2.1","ip":"192.0.2.2","country":"XX"})"}},
        {{"body", "<html>rate limited</html>"}},
    };
    for (const auto& answer : first_answers) {
        // The count of 1 below is meant for a single answer, so each round has to start with an
        // empty log.
        standins_->reset();
        standins_->route("ip-primary", "/json", answer);
        auto found = lookup_ip_country();
        ASSERT_TRUE(found.has_value()) << answer.dump();
        EXPECT_EQ(*found, (IpCountry{secondary_ip, "SE"})) << answer.dump();
        EXPECT_EQ(asked("ip-secondary"), 1u) << answer.dump();
    }
}

TEST_F(MachinePayloadTest, lookup_reports_one_message_when_neither_answer_is_usable) {
    standins_->route("ip-primary", "/json", {{"status", 404}});
    // The second service gives its country inside a location object. So the first entry, which
    // would be a good answer from the first service, is of no use here; the others have a location
    // that is no object, a null country, and a good body under an error status.
    const std::vector<json> second_answers{
        {{"json", {{"ip", "192.0.2.1"}, {"country", "XX"}}}},
        {{"json", {{"ip", "192.0.2.1"}, {"location", "XX"}}}},
        {{"json", {{"ip", "192.0.2.1"}, {"location", {{"country", nullptr}}}}}},
        {{"status", 503}, {"json", {{"ip", "192.0.2.1"}, {"location", {{"country", "XX"}}}}}},
    };
    for (const auto& answer : second_answers) {
        // Only this route changes from round to round; the 404 of the first service stays in force
        // because nothing resets it.
        standins_->route("ip-secondary", "/", answer);
        auto found = lookup_ip_country();
        ASSERT_FALSE(found.has_value()) << answer.dump();
        // The kind is Network even where the service did answer and only the content was unusable.
        EXPECT_EQ(found.error().kind(), ErrorKind::Network);
        EXPECT_EQ(found.error().display(), "Unable to retrieve IP/country");
    }
}

TEST_F(MachinePayloadTest, lookup_gives_up_on_a_service_after_five_seconds) {
    // The first service answers after 7 s: within the 10 s of licence calls, but not
    // within the lookup's own limit, so the second service's answer comes back.
    standins_->route("ip-primary", "/json", {{"delay", 7}, {"json", {{"ip", "192.0.2.1"}, {"country", "XX"}}}});
    standins_->configure("ip-secondary", {{"ip", "198.51.100.99"}, {"country", "NO"}});
    auto found = lookup_ip_country();
    ASSERT_TRUE(found.has_value()) << found.error().display();
    EXPECT_EQ(*found, (IpCountry{"198.51.100.99", "NO"}));
}
}  // namespace
}  // namespace dorv

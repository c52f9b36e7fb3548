// The Keygen client against the Keygen stand-in over real HTTPS on loopback: the
// requests it sends, how it reads answers and statuses, its use of the response
// cache, and leases.
#include <openssl/evp.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/base/version.hpp"
#include "dorv/providers/keygen/api.hpp"
#include "dorv/store/store.hpp"
#include "standin_fixture.hpp"
#include "test_support.hpp"

namespace dorv::keygen {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

constexpr const char* fingerprint = "4c4c4544-0051-3510-8052-b4c04f4a4e32";
constexpr const char* product_id = "9c1d2e3f-4a5b-4c6d-8e7f-a0b1c2d3e4f5";

// The first number is how many seconds an answer is served without asking the service. The second
// is how long an older answer may stand in when the service fails. With both at zero nothing is
// reused.
constexpr CacheSettings no_cache{0, 0};
constexpr CacheSettings fresh_for_an_hour{3600, 0};
constexpr CacheSettings stale_if_error{0, 600};

class KeygenApiTest : public dorv::testing::StandinTest {
protected:
    KeygenApiTest() : StandinTest({"keygen"}) {}

    void SetUp() override {
        StandinTest::SetUp();
        if (HasFatalFailure()) return;
        auto account = lookup_keygen_account("quellfern-demo");
        ASSERT_TRUE(account.has_value());
        account_ = *account;
        // Each request target compared in these tests begins with this prefix, so the expected
        // paths follow the account's identifier instead of repeating it.
        prefix_ = "/v1/accounts/" + std::string(account_->account_id);
    }

    // Each call makes a new client (with its own cache settings); all live until the test ends.
    ApiClient& client(CacheSettings settings = no_cache) {
        auto made = ApiClient::create(settings);
        EXPECT_TRUE(made.has_value()) << made.error().display();
        // Held through unique_ptr so that the returned reference stays valid when the vector grows
        // and moves its elements.
        clients_.push_back(std::make_unique<ApiClient>(std::move(*made)));
        return *clients_.back();
    }
    // Each call stands for a new client, yet they share the cache on disk, because it lies under
    // the same temporary home. Tests that make several calls with one client keep the returned
    // object.
    KeygenApi api(CacheSettings settings = no_cache) { return KeygenApi(client(settings), *account_); }

    json control(const std::string& command, const json& arguments = json::object()) const {
        return standins_->control("keygen", command, arguments);
    }
    // The result holds the key, the id and the licence record as the service would answer it, plus
    // the token if one was asked for. An empty object gives a licence with the default settings.
    json seed_license(const json& settings = json::object()) const { return control("seed_license", settings); }
    // License and fingerprint are written after the extra settings are copied, so they win over
    // entries of the same name in extra.
    json seed_machine(const json& license, const std::string& machine_fingerprint = fingerprint,
                      const json& extra = json::object()) const {
        json settings = extra;
        settings["license"] = license["id"];
        settings["fingerprint"] = machine_fingerprint;
        return control("seed_machine", settings);
    }
    // Makes the next request whose path contains `path` answer with `reply` instead.
    void fail_once(const std::string& path, json reply) const {
        // The reply is taken by value because the path and the count are added to it. It need not
        // be a failure: several tests plant a status 200 whose content is wrong. After one use the
        // service answers normally again.
        reply["path"] = path;
        reply["times"] = 1;
        (void)control("fail", reply);
    }
    json log() const { return standins_->log("keygen"); }

    // Takes the metadata along with the key, because a token in it changes how requests are
    // authorised.
    static LicenseAuth auth_of(const json& seeded) {
        return LicenseAuth{seeded["key"].get<std::string>(), seeded["license"]["attributes"]["metadata"]};
    }
    // Reads the seeded record with the client's own reader, so tests pass in a licence of the form
    // a real answer would give.
    static LicenseData license_of(const json& seeded) {
        auto read = read_license_data(Json(seeded["license"]));
        EXPECT_TRUE(read.has_value()) << read.error().display();
        return std::move(*read);
    }

    // Counts the .json files in the cache directory. If the directory does not exist, the error
    // code takes the failure, the iterator is at its end at once and the count is zero, which is
    // what tests expect after clearing.
    std::size_t cache_entries() const {
        std::size_t count = 0;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(home_.path() / ".cache/dorv", ec)) {
            if (entry.path().extension() == ".json") ++count;
        }
        return count;
    }

    // Unlike the helper in the transport tests this one compares names exactly, so it also checks
    // the spelling the client sends. The first match wins, and nullopt means the header was
    // absent.
    static std::optional<std::string> header_of(const json& logged, std::string_view name) {
        for (const auto& pair : logged["headers"]) {
            if (pair[0].get<std::string>() == name) return pair[1];
        }
        return std::nullopt;
    }

    // Declared before the clients, so it is destroyed after them and its directory outlasts the
    // objects that write into it.
    dorv::testing::TemporaryHome home_;
    const KeygenAccount* account_ = nullptr;
    std::string prefix_;
    std::vector<std::unique_ptr<ApiClient>> clients_;
};

// A complete set of facts. The same values are spelled out in the body that the activation test
// expects, so the two have to change together.
MachineFacts facts() { return MachineFacts{fingerprint, "Linux 6.1.0 (x86_64)", "build-7", 8, "203.0.113.7", "NL"}; }

// Whether a call succeeded, without its value.
template <typename T>
Status outcome_of(const Result<T>& result) {
    // Keeps the error and drops the value, so calls with different result types fit into one table
    // of functions that return Status.
    if (!result) return fail(result.error());
    return {};
}

// Checks a signature with OpenSSL directly and not through the client's code, so a mistake there
// could not confirm itself.
bool verify_ed25519(const std::string& public_key_hex, std::string_view message, std::string_view signature) {
    std::vector<unsigned char> key;
    // Turns two hexadecimal digits at a time into one byte, so "0a" becomes 10. The condition i +
    // 1 keeps a last single digit from being read as a pair.
    for (std::size_t i = 0; i + 1 < public_key_hex.size(); i += 2) {
        key.push_back(static_cast<unsigned char>(std::stoi(public_key_hex.substr(i, 2), nullptr, 16)));
    }
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> pkey(
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()), EVP_PKEY_free);
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    // Ed25519 hashes the message itself, so the digest argument has to be null. A key of the wrong
    // length gives a null pkey, which also ends here with false.
    if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
    // OpenSSL returns 1 for a good signature and zero or a negative number otherwise. Comparing
    // with 1 keeps an error code from passing as true.
    return EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1;
}

// --- requests ---------------------------------------------------------------------------

TEST_F(KeygenApiTest, validate_key_sends_the_key_and_scope_unauthorised) {
    const std::string key = "C1B6DE-39A6E3-DE1529-8559A0-4AF593-V3";
    struct Case {
        std::optional<std::string_view> fingerprint;
        std::string body;
    };
    // Whole bodies are written out, so an extra field or another order would show. Without a
    // fingerprint the scope holds the product alone, and no null takes the place of the missing
    // field.
    const Case cases[] = {
        {std::nullopt, R"({"meta":{"key":")" + key + R"(","scope":{"product":")" + product_id + R"("}}})"},
        {fingerprint, R"({"meta":{"key":")" + key + R"(","scope":{"product":")" + product_id + R"(","fingerprint":")" +
                          fingerprint + R"("}}})"},
    };
    for (const auto& c : cases) {
        standins_->reset();
        json seeded = seed_license({{"key", key}});
        // The machine is needed by the second case, which validates with its fingerprint and
        // expects VALID.
        seed_machine(seeded);
        auto answer = api().validate_key(key, product_id, c.fingerprint);
        ASSERT_TRUE(answer.has_value()) << answer.error().display();
        EXPECT_TRUE(answer->meta.valid);
        EXPECT_EQ(answer->meta.code, "VALID");
        EXPECT_EQ(answer->meta.detail, "is valid");
        ASSERT_TRUE(answer->data.has_value());
        EXPECT_EQ(answer->data->license_id(), seeded["id"].get<std::string>());

        json sent = log();
        ASSERT_EQ(sent.size(), 1u);
        EXPECT_EQ(sent[0]["method"], "POST");
        EXPECT_EQ(sent[0]["target"], prefix_ + "/licenses/actions/validate-key");
        // The nonce is random: the rest of the body is compared as sent.
        nlohmann::ordered_json body = nlohmann::ordered_json::parse(sent[0]["body"].get<std::string>());
        // The body is parsed as ordered_json, which keeps the fields in the order they were sent.
        // Plain json would sort them and hide a change of order in the comparison below.
        ASSERT_TRUE(body["meta"]["nonce"].is_number_unsigned()) << body.dump();
        // Integers below 2 to the power of 53 survive a reader that holds JSON numbers as doubles.
        // A larger nonce could come back rounded and no longer match the one sent.
        EXPECT_LT(body["meta"]["nonce"].get<std::uint64_t>(), std::uint64_t{1} << 53);
        body["meta"].erase("nonce");
        EXPECT_EQ(body.dump(), c.body);
        std::vector<std::string> names;
        for (const auto& pair : sent[0]["headers"]) names.push_back(pair[0]);
        // The transport may put headers of its own before these. The search finds where the
        // client's begin, and the three must then follow one another.
        auto first = std::ranges::find(names, "Content-Type");
        ASSERT_NE(first, names.end());
        EXPECT_EQ(std::vector<std::string>(first, first + 3),
                  (std::vector<std::string>{"Content-Type", "Accept", "Keygen-Version"}));
        EXPECT_EQ(header_of(sent[0], "Content-Type"), "application/vnd.api+json");
        EXPECT_EQ(header_of(sent[0], "Accept"), "application/vnd.api+json");
        EXPECT_EQ(header_of(sent[0], "Keygen-Version"), "1.8");
        // A validation carries the key in its body, so it needs no authorisation header.
        EXPECT_FALSE(header_of(sent[0], "Authorization").has_value());
    }
}

TEST_F(KeygenApiTest, validation_codes_follow_the_license_state) {
    struct Case {
        const char* name;
        // Null means that no licence is seeded and an unknown key is sent, while an empty object
        // seeds one with default settings.
        json record;
        // Seed a machine with this fingerprint (and these settings) first.
        std::optional<std::string> machine;
        json machine_settings;
        double clock_advance;
        FingerprintScope scope;
        const char* code;
    };
    // The two dead heartbeats arise differently: one machine has a last heartbeat far in the past,
    // the other has sent none and let its first one lapse. With a window of 600 seconds, moving
    // the clock by 601 is just enough.
    const Case cases[] = {
        {"unknown key", nullptr, std::nullopt, {}, 0, FingerprintScope::Always, "NOT_FOUND"},
        {"expired", {{"expiry", "2001-01-01T00:00:00Z"}}, std::nullopt, {}, 0, FingerprintScope::Always, "EXPIRED"},
        {"strict without machine", json::object(), std::nullopt, {}, 0, FingerprintScope::WhenRequired, "NO_MACHINE"},
        {"floating without machines",
         {{"maxMachines", 3}},
         std::nullopt,
         {},
         0,
         FingerprintScope::Always,
         "NO_MACHINES"},
        {"another machine",
         json::object(),
         "someone-else",
         {},
         0,
         FingerprintScope::Always,
         "FINGERPRINT_SCOPE_MISMATCH"},
        {"heartbeat not started",
         {{"requireHeartbeat", true}},
         fingerprint,
         {},
         0,
         FingerprintScope::Always,
         "HEARTBEAT_NOT_STARTED"},
        {"heartbeat dead",
         {{"requireHeartbeat", true}},
         fingerprint,
         {{"lastHeartbeat", "2001-01-01T00:00:00Z"}},
         0,
         FingerprintScope::Always,
         "HEARTBEAT_DEAD"},
        {"first heartbeat overdue",
         {{"requireHeartbeat", true}, {"heartbeatDuration", 600}},
         fingerprint,
         {},
         601,
         FingerprintScope::Always,
         "HEARTBEAT_DEAD"},
        {"activated", json::object(), fingerprint, {}, 0, FingerprintScope::Always, "VALID"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standins_->reset();
        std::string key = "UNKNOWN-KEY-V3";
        // The record decides between a real key and one the service does not know. A machine is
        // added only for cases that name a fingerprint.
        if (!c.record.is_null()) {
            json seeded = seed_license(c.record);
            key = seeded["key"];
            if (c.machine) seed_machine(seeded, *c.machine, c.machine_settings);
        }
        if (c.clock_advance != 0) (void)control("clock", {{"advance", c.clock_advance}});
        auto answer = api().validate(key, product_id, fingerprint, c.scope);
        // A negative verdict is still a successful call. Only the code and the valid flag tell the
        // verdicts apart.
        ASSERT_TRUE(answer.has_value()) << answer.error().display();
        EXPECT_EQ(answer->meta.code, c.code);
        EXPECT_EQ(answer->meta.valid, std::string_view(c.code) == "VALID");
        // Even a refused licence comes back with its record, which activation needs. For an
        // unknown key there is none.
        EXPECT_EQ(answer->data.has_value(), !c.record.is_null());
    }
}

TEST_F(KeygenApiTest, validate_adds_the_fingerprint_only_when_the_service_asks_for_it) {
    struct Case {
        const char* name;
        bool policy_requires_scope;
        FingerprintScope scope;
        // One entry for each request, in order, saying whether its scope contained the
        // fingerprint.
        std::vector<bool> sent_fingerprint;
        const char* code;
    };
    // In the first case validate() asks without the fingerprint, learns that the service wants one
    // and asks again with it, hence false and then true. The second case ends after one request,
    // and the third sends the fingerprint at once and saves the extra round.
    const Case cases[] = {
        {"scope required, left out at first", true, FingerprintScope::WhenRequired, {false, true}, "NO_MACHINE"},
        {"scope not required", false, FingerprintScope::WhenRequired, {false}, "NO_MACHINE"},
        {"scope always sent", true, FingerprintScope::Always, {true}, "NO_MACHINE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standins_->reset();
        json seeded = seed_license({{"requireFingerprintScope", c.policy_requires_scope}});
        auto answer = api().validate(seeded["key"].get<std::string>(), product_id, fingerprint, c.scope);
        ASSERT_TRUE(answer.has_value()) << answer.error().display();
        EXPECT_EQ(answer->meta.code, c.code);
        std::vector<bool> sent;
        for (const auto& request : log()) {
            sent.push_back(json::parse(request["body"].get<std::string>())["meta"]["scope"].contains("fingerprint"));
        }
        EXPECT_EQ(sent, c.sent_fingerprint);
    }
}

// Only the boolean true makes the fingerprint go out from the start. The text "true", false and a
// missing field lead to WhenRequired, where validate() still adds it once the service asks.
TEST_F(KeygenApiTest, fingerprint_scope_follows_the_license_metadata) {
    EXPECT_EQ(fingerprint_scope_for(Json{{"requireFingerprintScope", true}}), FingerprintScope::Always);
    EXPECT_EQ(fingerprint_scope_for(Json{{"requireFingerprintScope", false}}), FingerprintScope::WhenRequired);
    EXPECT_EQ(fingerprint_scope_for(Json{{"requireFingerprintScope", "true"}}), FingerprintScope::WhenRequired);
    EXPECT_EQ(fingerprint_scope_for(Json::object()), FingerprintScope::WhenRequired);
}

TEST_F(KeygenApiTest, cached_validations_are_reused_until_they_are_negative) {
    struct Case {
        const char* name;
        json record;  // null: an unknown key
        // Requests that reach the service over three validations, and entries left.
        std::size_t requests;
        std::size_t entries_left;
    };
    // For an unknown key the first call asks and stores, the second is served from the cache and
    // evicts the entry, and the third asks and stores again. That makes two requests with one
    // entry left.
    const Case cases[] = {
        // Valid answers stay; negative ones are served once from the cache, then
        // evicted, so the third validation asks again.
        {"valid", {{"strict", false}}, 1, 1},
        {"not found", nullptr, 2, 1},
        {"no machine", json::object(), 2, 1},
        // The request for the fingerprint is kept: asking again without one would
        // only get the same answer.
        {"scope required", {{"requireFingerprintScope", true}}, 1, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standins_->reset();
        fs::remove_all(home_.path() / ".cache");
        std::string key = c.record.is_null() ? "UNKNOWN-KEY-V3" : seed_license(c.record)["key"];
        KeygenApi keygen = api(fresh_for_an_hour);
        for (int i = 0; i < 3; ++i) {
            // Calls validate_key and not validate, so an answer that asks for the fingerprint is
            // returned as it is and does not cause a second request.
            auto answer = keygen.validate_key(key, product_id, std::nullopt);
            ASSERT_TRUE(answer.has_value()) << answer.error().display();
        }
        EXPECT_EQ(log().size(), c.requests);
        EXPECT_EQ(cache_entries(), c.entries_left);
    }
}

TEST_F(KeygenApiTest, bypassing_the_cache_always_asks_the_service) {
    json seeded = seed_license({{"strict", false}});
    KeygenApi keygen = api(fresh_for_an_hour);
    ASSERT_TRUE(keygen.validate_key(seeded["key"].get<std::string>(), product_id, std::nullopt).has_value());
    ASSERT_TRUE(
        keygen.validate_key(seeded["key"].get<std::string>(), product_id, std::nullopt, CacheUse::Bypass).has_value());
    // The first answer is still fresh for an hour and would have served the second call, so two
    // requests show that Bypass went past it.
    EXPECT_EQ(log().size(), 2u);
}

TEST_F(KeygenApiTest, activation_sends_the_machine_and_clears_the_cache) {
    json seeded = seed_license();
    const std::string key = seeded["key"];
    KeygenApi keygen = api(fresh_for_an_hour);
    // This negative answer is now in the cache and fresh for an hour. It is the entry that the
    // activation must remove.
    auto before = keygen.validate(key, product_id, fingerprint, FingerprintScope::Always);
    ASSERT_TRUE(before.has_value());
    ASSERT_EQ(before->meta.code, "NO_MACHINE");
    ASSERT_EQ(cache_entries(), 1u);

    // The licence to activate for comes from the validation that failed with NO_MACHINE, which is
    // the usual path from a refused check to a seat.
    auto machine = keygen.activate_machine(*before->data, facts());
    ASSERT_TRUE(machine.has_value()) << machine.error().display();
    EXPECT_EQ(machine->attributes.fingerprint, fingerprint);
    EXPECT_EQ(machine->license_id(), seeded["id"].get<std::string>());
    EXPECT_EQ(cache_entries(), 0u);

    json activation = log().back();
    EXPECT_EQ(activation["method"], "POST");
    EXPECT_EQ(activation["target"], prefix_ + "/machines");
    // The seeded licence has no token, so the key itself authorises the request.
    EXPECT_EQ(header_of(activation, "Authorization"), "License " + key);
    // Compared as text, which fixes the order of the fields as well as their values. The library's
    // name and version are filled in from the constant, so a new release does not break the test.
    EXPECT_EQ(activation["body"],
              R"({"data":{"type":"machines","attributes":{"fingerprint":")" + std::string(fingerprint) +
                  R"json(","platform":"Linux 6.1.0 (x86_64)","hostname":"build-7","cores":8,"ip":"203.0.113.7",)json"
                  R"("metadata":{"country":"NL","client":")" +
                  std::string(dorv::library_name_and_version) +
                  R"("}},)"
                  R"("relationships":{"license":{"data":{"type":"licenses","id":")" +
                  seeded["id"].get<std::string>() + R"("}}}}})");

    // Had the cache not been cleared, this call would get the stored NO_MACHINE back although the
    // machine now exists.
    auto after = keygen.validate(key, product_id, fingerprint, FingerprintScope::Always);
    ASSERT_TRUE(after.has_value());
    EXPECT_EQ(after->meta.code, "VALID");
}

TEST_F(KeygenApiTest, activation_without_lookup_facts_sends_nulls) {
    json seeded = seed_license();
    // Only the fingerprint and the platform are given. The four optional facts, among them the
    // country inside the metadata, read back as null.
    MachineFacts bare{fingerprint, "Darwin (aarch64)", std::nullopt, std::nullopt, std::nullopt, std::nullopt};
    ASSERT_TRUE(api().activate_machine(license_of(seeded), bare).has_value());
    json body = json::parse(log().back()["body"].get<std::string>());
    EXPECT_EQ(body["data"]["attributes"]["hostname"], nullptr);
    EXPECT_EQ(body["data"]["attributes"]["cores"], nullptr);
    EXPECT_EQ(body["data"]["attributes"]["ip"], nullptr);
    EXPECT_EQ(body["data"]["attributes"]["metadata"]["country"], nullptr);
}

TEST_F(KeygenApiTest, a_taken_fingerprint_is_reported_with_its_code) {
    json seeded = seed_license();
    KeygenApi keygen = api();
    ASSERT_TRUE(keygen.activate_machine(license_of(seeded), facts()).has_value());
    // The same fingerprint on the same licence a second time. The service refuses with 422, and
    // the client passes on its detail as the message, with code and status beside it.
    auto again = keygen.activate_machine(license_of(seeded), facts());
    ASSERT_FALSE(again.has_value());
    dorv::testing::expect_error(again.error(), ErrorKind::Service, "has already been taken");
    EXPECT_EQ(again.error().code(), "FINGERPRINT_TAKEN");
    EXPECT_EQ(again.error().status(), 422);
    // One match among the listed codes is enough.
    EXPECT_TRUE(has_code(again.error(), {"NOT_FOUND", "FINGERPRINT_TAKEN"}));
    EXPECT_FALSE(has_code(again.error(), {"NOT_FOUND"}));
    // Here the text is the message of an error that carries no code. has_code looks at the codes
    // reported by the service, so wording that happens to look like one does not count.
    EXPECT_FALSE(has_code(CoreError::service("FINGERPRINT_TAKEN"), {"FINGERPRINT_TAKEN"}));
}

TEST_F(KeygenApiTest, releasing_the_seat_deletes_the_machine_by_fingerprint_and_clears_the_cache) {
    json seeded = seed_license();
    seed_machine(seeded);
    KeygenApi keygen = api(fresh_for_an_hour);
    // Puts one entry into the cache, so that the zero after the release shows it was cleared and
    // not that it had been empty all along.
    ASSERT_TRUE(keygen.validate(seeded["key"].get<std::string>(), product_id, fingerprint, FingerprintScope::Always)
                    .has_value());
    ASSERT_EQ(cache_entries(), 1u);

    auto released = keygen.release_seat(auth_of(seeded), fingerprint);
    ASSERT_TRUE(released.has_value()) << released.error().display();
    EXPECT_EQ(cache_entries(), 0u);
    json deletion = log().back();
    EXPECT_EQ(deletion["method"], "DELETE");
    // The seat is addressed by fingerprint, so it can be released without first looking up the
    // machine's id.
    EXPECT_EQ(deletion["target"], prefix_ + "/machines/" + fingerprint);
    EXPECT_EQ(deletion["body"], "");
    EXPECT_TRUE(control("state")["machines"].empty());

    // Releasing a seat that is already gone is an error, not a silent success. A caller who wants
    // to tolerate it can recognise it by the code.
    auto again = keygen.release_seat(auth_of(seeded), fingerprint);
    ASSERT_FALSE(again.has_value());
    EXPECT_TRUE(has_code(again.error(), {"NOT_FOUND"}));
}

TEST_F(KeygenApiTest, an_activation_token_in_the_metadata_authorises_as_bearer) {
    json seeded = seed_license({{"token", {{"maxActivations", 3}, {"maxDeactivations", 2}}}});
    const std::string token = seeded["token"];
    ASSERT_EQ(seeded["license"]["attributes"]["metadata"]["token"], token);
    // A token in the metadata takes the place of the key. On the next line the token is a number
    // and not text, so it is ignored and the key is used.
    EXPECT_EQ(authorization_value(auth_of(seeded)), "Bearer " + token);
    EXPECT_EQ(authorization_value(LicenseAuth{"KEY-V3", Json{{"token", 5}}}), "License KEY-V3");

    KeygenApi keygen = api(fresh_for_an_hour);
    ASSERT_TRUE(keygen.activate_machine(license_of(seeded), facts()).has_value());
    EXPECT_EQ(header_of(log().back(), "Authorization"), "Bearer " + token);

    // The service answers /me with the licence and the token among "included".
    for (int i = 0; i < 2; ++i) {
        // The activation above has used one of the three allowed, hence the count of 1. Both
        // rounds must give the same numbers, the second without a request.
        auto me = keygen.me(auth_of(seeded));
        ASSERT_TRUE(me.has_value()) << me.error().display();
        EXPECT_EQ(me->token.activations, 1);
        EXPECT_EQ(me->token.max_activations, 3);
        EXPECT_EQ(me->token.deactivations, 0);
        EXPECT_EQ(me->token.max_deactivations, 2);
    }
    // /me goes through the cache: the second answer came from it.
    EXPECT_EQ(log().size(), 2u);
    EXPECT_EQ(log().back()["target"], prefix_ + "/me");
    EXPECT_EQ(log().back()["method"], "GET");
}

TEST(KeygenAnswers, me_reads_a_token_given_as_the_document_data) {
    // The client accepts only answers whose data is the licence it asked for
    // (see answers_that_do_not_name_what_was_asked_are_refused); the reader also
    // takes a document that is the token itself.
    auto me = read_me_response(R"({"data":{"id":"t1","type":"tokens","attributes":)"
                               R"({"maxActivations":null,"activations":4,"deactivations":1,"maxDeactivations":9}}})");
    ASSERT_TRUE(me.has_value()) << me.error().display();
    // A null maximum reads as no value, so it cannot be mistaken for a limit of zero.
    EXPECT_EQ(me->token.max_activations, std::nullopt);
    EXPECT_EQ(me->token.activations, 4);
    EXPECT_EQ(me->token.deactivations, 1);
    EXPECT_EQ(me->token.max_deactivations, 9);

    // A bearer without any token among the included records is not a token answer.
    auto license_only = read_me_response(R"({"data":{"type":"licenses","id":"l1","attributes":{}}})");
    ASSERT_FALSE(license_only.has_value());
    EXPECT_EQ(license_only.error().kind(), ErrorKind::Json);
}

TEST(KeygenMachineFacts, carry_the_country_of_the_ip_lookup) {
    dorv::testing::ScopedEnvironment environment;
    auto* lookups = dorv::testing::ready_standins({"ip-primary", "ip-secondary"}, environment);
    ASSERT_NE(lookups, nullptr);

    MachineFacts found = gather_machine_facts(fingerprint, registry_ip_lookup_services());
    EXPECT_EQ(found.fingerprint, fingerprint);
    EXPECT_EQ(found.platform, platform_name());
    EXPECT_EQ(found.hostname, host_name());
    EXPECT_EQ(found.cores, core_count());
    EXPECT_EQ(found.ip, "203.0.113.7");
    EXPECT_EQ(found.country, "NL");

    // Both services have to fail, since one that answered could still supply the address.
    // Gathering then goes on and merely leaves address and country empty.
    lookups->route("ip-primary", "/json", {{"status", 500}});
    lookups->route("ip-secondary", "/", {{"status", 500}});
    MachineFacts unlocated = gather_machine_facts(fingerprint, registry_ip_lookup_services());
    EXPECT_FALSE(unlocated.ip.has_value());
    EXPECT_FALSE(unlocated.country.has_value());
    lookups->reset();
}

// --- statuses -----------------------------------------------------------------------------

TEST_F(KeygenApiTest, statuses_become_values_or_errors) {
    json seeded = seed_license();
    // The machine exists, so a ping would succeed without the planted reply. Each failure below
    // therefore comes from that reply.
    seed_machine(seeded);
    struct Case {
        const char* name;
        json reply;
        ErrorKind kind;
        // Left empty where the kind of error is checked but not its wording.
        std::string display;
    };
    // The status decides how the body is used. For a 4xx it must be an error document, whose
    // details are joined with line breaks, or a general sentence when the list is empty. For a 5xx
    // the body does not matter, so an HTML page does no harm. A 2xx that lacks the expected fields
    // is a Json error.
    const Case cases[] = {
        {"422 with two errors",
         {{"status", 422},
          {"errors", json::array({{{"title", "Unprocessable resource"}, {"detail", "first problem"}, {"code", "A"}},
                                  {{"title", "Unprocessable resource"}, {"detail", "second problem"}}})}},
         ErrorKind::Service,
         "first problem\nsecond problem"},
        {"404 without errors",
         {{"status", 404}, {"errors", json::array()}},
         ErrorKind::Service,
         "The license server refused the request (HTTP 404)."},
        {"503", {{"status", 503}}, ErrorKind::Service, "The license server is unavailable (HTTP 503)."},
        {"500 with any body",
         {{"status", 500}, {"body", "<html>oops</html>"}},
         ErrorKind::Service,
         "The license server is unavailable (HTTP 500)."},
        {"302 going nowhere", {{"status", 302}, {"body", ""}}, ErrorKind::Service, "Unexpected HTTP status"},
        {"4xx that is not an error document", {{"status", 401}, {"body", "denied"}}, ErrorKind::Json, ""},
        {"2xx that names the machine but is not one",
         {{"status", 200}, {"json", {{"data", {{"id", "m1"}, {"attributes", {{"fingerprint", fingerprint}}}}}}}},
         ErrorKind::Json,
         ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fail_once("/actions/ping", c.reply);
        auto pinged = api().ping_machine(auth_of(seeded), fingerprint);
        ASSERT_FALSE(pinged.has_value());
        EXPECT_EQ(kind_name(pinged.error().kind()), kind_name(c.kind)) << pinged.error().debug();
        if (!c.display.empty()) {
            EXPECT_EQ(pinged.error().display(), c.display);
        }
    }
    // Sends the first reply again to look at the parts behind the joined message. Each problem is
    // kept with its own code, and one without a code has no value instead of an empty text.
    fail_once("/actions/ping", cases[0].reply);
    auto two = api().ping_machine(auth_of(seeded), fingerprint);
    ASSERT_FALSE(two.has_value());
    EXPECT_TRUE(has_code(two.error(), {"A"}));
    ASSERT_EQ(two.error().api_errors().size(), 2u);
    EXPECT_FALSE(two.error().api_errors()[1].code.has_value());
}

TEST_F(KeygenApiTest, server_failure_falls_back_to_a_usable_cached_validation) {
    json seeded = seed_license({{"strict", false}});
    const std::string key = seeded["key"];
    struct Case {
        CacheSettings cache;
        bool answered_from_cache;
    };
    for (const auto& c : {Case{stale_if_error, true}, Case{no_cache, false}}) {
        KeygenApi keygen = api(c.cache);
        // Gives the cache an answer to fall back on. Since stale_if_error keeps nothing fresh, the
        // next call asks the service again and meets the planted 503.
        ASSERT_TRUE(keygen.validate_key(key, product_id, std::nullopt).has_value());
        fail_once("validate-key", {{"status", 503}});
        auto answer = keygen.validate_key(key, product_id, std::nullopt);
        if (c.answered_from_cache) {
            ASSERT_TRUE(answer.has_value()) << answer.error().display();
            EXPECT_EQ(answer->meta.code, "VALID");
        } else {
            // Without permission to use an older answer the failure reaches the caller, although
            // the same key was valid a moment ago.
            ASSERT_FALSE(answer.has_value());
            dorv::testing::expect_error(answer.error(), ErrorKind::Service,
                                        "The license server is unavailable (HTTP 503).");
        }
    }
}

TEST_F(KeygenApiTest, a_validation_answer_for_another_nonce_is_refused_and_a_cached_one_still_serves) {
    json seeded = seed_license({{"strict", false}});
    const std::string key = seeded["key"];
    KeygenApi keygen = api(stale_if_error);
    // With zero seconds of freshness both calls reach the service, which gives two requests whose
    // nonces can be compared.
    ASSERT_TRUE(keygen.validate_key(key, product_id, std::nullopt).has_value());
    ASSERT_TRUE(keygen.validate_key(key, product_id, std::nullopt).has_value());
    json sent = log();
    ASSERT_EQ(sent.size(), 2u);
    const json first = json::parse(sent[0]["body"].get<std::string>())["meta"];
    const json second = json::parse(sent[1]["body"].get<std::string>())["meta"];
    ASSERT_TRUE(first.contains("nonce") && second.contains("nonce")) << first.dump();
    // Were the nonce repeated, an answer recorded earlier would fit a later question.
    EXPECT_NE(first["nonce"], second["nonce"]);

    // The first answer played back, freshly signed: everything matches but the nonce.
    const json replayed = {{"meta",
                            {{"valid", true},
                             {"code", "VALID"},
                             {"detail", "is valid"},
                             {"scope", first["scope"]},
                             {"nonce", first["nonce"]}}},
                           {"data", seeded["license"]}};
    fail_once("validate-key", {{"status", 200}, {"json", replayed}});
    // A client without a cache, so no stored answer can take the place of the refused one.
    auto refused = api().validate_key(key, product_id, std::nullopt);
    ASSERT_FALSE(refused.has_value());
    dorv::testing::expect_error(refused.error(), ErrorKind::Service,
                                "the answer of Quellfern Demo Labs' license server is not about what was asked");

    // The cached answer, signed for an earlier nonce, stands in when the service is down.
    fail_once("validate-key", {{"status", 503}});
    // The client from the start of the test, which may use an older answer on failure. The nonce
    // ties an answer to its request while it is being received, and a stored answer is not held to
    // the nonce of a later call.
    auto offline = keygen.validate_key(key, product_id, std::nullopt);
    ASSERT_TRUE(offline.has_value()) << offline.error().display();
    EXPECT_EQ(offline->meta.code, "VALID");
    // And a fresh cache entry answers without asking.
    KeygenApi cached = api(fresh_for_an_hour);
    ASSERT_TRUE(cached.validate_key(key, product_id, std::nullopt).has_value());
    // Empties the log and the service's records, so the empty log below shows that the second call
    // was answered from disk.
    standins_->reset();
    ASSERT_TRUE(cached.validate_key(key, product_id, std::nullopt).has_value());
    EXPECT_TRUE(log().empty());
}

TEST_F(KeygenApiTest, answers_that_do_not_name_what_was_asked_are_refused) {
    // Two licences, each with its own machine, make it possible to plant answers that are well
    // formed and real but belong to the other one.
    json seeded = seed_license({{"strict", false}, {"token", json::object()}});
    json machine = seed_machine(seeded);
    json other = seed_license({{"strict", false}});
    json other_machine = seed_machine(other, "other-fingerprint");
    const std::string key = seeded["key"];
    const std::string id = seeded["id"];
    const std::string machine_id = machine["id"];
    const LicenseAuth auth = auth_of(seeded);
    const json scope = {{"product", product_id}};
    // Builds a positive validation for any scope and licence, so that a case can change one of
    // them and keep the other as it was asked.
    const auto validation = [&](json meta_scope, json data) {
        return json{{"meta", {{"valid", true}, {"code", "VALID"}, {"detail", "is valid"}, {"scope", meta_scope}}},
                    {"data", data}};
    };
    // Builds the answer to a check-out. The certificate is mere filler, and what counts is the id
    // of the machine or licence to which the file says it belongs.
    const auto named = [](const char* relationship, const json& relationship_id) {
        return json{{"data",
                     {{"attributes", {{"certificate", "x"}}},
                      {"relationships", {{relationship, {{"data", {{"id", relationship_id}}}}}}}}}};
    };
    // The path selects the request that receives the planted body, and the call makes that
    // request. Wrapping each call as a Status lets validations, pings and lists share one table.
    struct Case {
        const char* name;
        const char* path;
        json body;
        std::function<Status()> call;
    };
    KeygenApi keygen = api();
    const auto validate = [&] { return outcome_of(keygen.validate_key(key, product_id, std::nullopt)); };
    // Each kind of answer is compared with what the request named: scope and licence for
    // validations, fingerprint for pings and activations, id for files, and the licence for the
    // bearer. In the list of machines one foreign entry beside the right one is enough to refuse
    // the whole list.
    const std::vector<Case> cases{
        {"another key's validation", "validate-key", validation(scope, other["license"]), validate},
        {"another product's scope", "validate-key", validation({{"product", "another"}}, seeded["license"]), validate},
        {"a fingerprint that was not sent", "validate-key",
         validation({{"product", product_id}, {"fingerprint", fingerprint}}, seeded["license"]), validate},
        {"no scope", "validate-key", json{{"meta", {{"valid", true}}}, {"data", seeded["license"]}}, validate},
        {"another fingerprint's validation", "validate-key",
         validation({{"product", product_id}, {"fingerprint", "other-fingerprint"}}, seeded["license"]),
         [&] { return outcome_of(keygen.validate_key(key, product_id, fingerprint)); }},
        // A valid answer to a validation without the entitlements scope says nothing of them.
        {"a validation without the entitlements asked for", "validate-key",
         validation({{"product", product_id}}, seeded["license"]),
         [&] { return outcome_of(keygen.validate_key(key, product_id, std::nullopt, CacheUse::Bypass, {"PRO"})); }},
        {"another machine's ping", "/actions/ping", json{{"data", other_machine}},
         [&] { return outcome_of(keygen.ping_machine(auth, fingerprint)); }},
        {"another machine's activation", "/machines", json{{"data", other_machine}},
         [&] { return outcome_of(keygen.activate_machine(license_of(seeded), facts())); }},
        {"another machine's file", "/actions/check-out", named("machine", other_machine["id"]),
         [&] { return outcome_of(keygen.check_out_machine(auth, machine_id, 3600)); }},
        {"another licence's file", "/actions/check-out", named("license", other["id"]),
         [&] { return outcome_of(keygen.check_out_license(auth, id)); }},
        {"another license's machines", "/machines", json{{"data", json::array({machine, other_machine})}},
         [&] { return outcome_of(keygen.list_license_machines(auth, id)); }},
        {"another bearer", "/me", json{{"data", other["license"]}}, [&] { return outcome_of(keygen.me(auth)); }},
        {"a token instead of the bearer", "/me",
         json{{"data", {{"type", "tokens"}, {"attributes", {{"activations", 1}, {"deactivations", 0}}}}}},
         [&] { return outcome_of(keygen.me(auth)); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Planted with status 200, so the refusal has to come from reading the content and not
        // from the status.
        fail_once(c.path, {{"status", 200}, {"json", c.body}});
        auto outcome = c.call();
        ASSERT_FALSE(outcome.has_value());
        dorv::testing::expect_error(outcome.error(), ErrorKind::Service,
                                    "the answer of Quellfern Demo Labs' license server is not about what was asked");
    }
}

TEST_F(KeygenApiTest, answers_not_signed_by_the_account_fail_and_are_not_stored) {
    json seeded = seed_license({{"strict", false}});
    const std::string key = seeded["key"];
    const std::string not_signed = "the answer of Quellfern Demo Labs' license server is not signed with its key";
    struct Case {
        json signing;
        std::string error;
    };
    // An answer an hour old is refused as not current, while the check at the end of the test
    // accepts one of 600 seconds. The signature is thus judged by its age as well as by its key.
    const Case cases[] = {
        {{{"mode", "unsigned"}}, not_signed},
        {{{"mode", "wrong-key"}}, not_signed},
        {{{"mode", "replay"}, {"age", 3600}}, "the answer of Quellfern Demo Labs' license server is not current"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.signing.dump());
        // Starts each case without stored answers, so the count of zero below speaks for this
        // answer alone.
        fs::remove_all(home_.path() / ".cache");
        (void)control("signing", c.signing);
        // This client would store an answer it accepts for an hour. The empty cache afterwards
        // shows that a refused one is not kept for later calls.
        auto answer = api(fresh_for_an_hour).validate_key(key, product_id, std::nullopt);
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().kind(), ErrorKind::Service);
        EXPECT_TRUE(answer.error().display().starts_with(c.error)) << answer.error().display();
        EXPECT_EQ(cache_entries(), 0u);
        // Deactivations answer 204 without a body: the signature is all there is.
        seed_machine(seeded);
        // Without the signature check an empty success would be believed, and the caller would
        // take the seat as released.
        auto released = api().release_seat(auth_of(seeded), fingerprint);
        ASSERT_FALSE(released.has_value());
        EXPECT_TRUE(released.error().display().starts_with(c.error)) << released.error().display();
    }
    (void)control("signing", {{"mode", "replay"}, {"age", 600}});
    EXPECT_TRUE(api().validate_key(key, product_id, std::nullopt).has_value()) << "ten minutes old is still current";
}

TEST_F(KeygenApiTest, check_outs_without_a_certificate_name_what_was_expected) {
    json seeded = seed_license();
    json machine = seed_machine(seeded);
    const auto names = [](const char* relationship, const json& id) {
        return json{{relationship, {{"data", {{"id", id}}}}}};
    };
    // The relationship names the right machine, so the check of what was asked passes and the
    // missing certificate is what fails. The error is therefore a Format error and not the one
    // about a foreign answer.
    fail_once(
        "/actions/check-out",
        {{"status", 200},
         {"json", {{"data", {{"attributes", json::object()}, {"relationships", names("machine", machine["id"])}}}}}});
    auto machine_file = api().check_out_machine(auth_of(seeded), machine["id"].get<std::string>(), 3600);
    ASSERT_FALSE(machine_file.has_value());
    dorv::testing::expect_error(machine_file.error(), ErrorKind::Format, "Unexpected machine file data");

    // Here the certificate is present but is a number. Only text is accepted, and the message
    // differs from the one for machine files.
    fail_once(
        "/actions/check-out",
        {{"status", 200},
         {"json",
          {{"data", {{"attributes", {{"certificate", 7}}}, {"relationships", names("license", seeded["id"])}}}}}});
    auto license_file = api().check_out_license(auth_of(seeded), seeded["id"].get<std::string>());
    ASSERT_FALSE(license_file.has_value());
    dorv::testing::expect_error(license_file.error(), ErrorKind::Format, "Unexpected license file data");
}

// --- paths --------------------------------------------------------------------------------

TEST_F(KeygenApiTest, identifiers_are_sent_as_one_path_segment) {
    json seeded = seed_license();
    auto released = api().release_seat(auth_of(seeded), "a/b c%?#\\é");
    ASSERT_FALSE(released.has_value());
    // The service received the identifier whole and looked it up as such.
    dorv::testing::expect_error(released.error(), ErrorKind::Service,
                                "The requested machine 'a/b c%?#\\é' was not found");
    EXPECT_EQ(released.error().status(), 404);
    // Each reserved character is escaped, so the slash becomes %2F and does not start a new
    // segment. The percent sign itself becomes %25, and the accented letter turns into its two
    // UTF-8 bytes.
    EXPECT_EQ(log().back()["target"], prefix_ + "/machines/a%2Fb%20c%25%3F%23%5C%C3%A9");

    const std::size_t sent = log().size();
    // Escaping cannot help with these. An empty name would leave the path of the whole collection,
    // and dot segments are resolved away in URLs, so the DELETE would address something else. They
    // are refused before sending, as the unchanged log size shows.
    for (const char* unusable : {"", ".", ".."}) {
        SCOPED_TRACE(unusable);
        auto refused = api().release_seat(auth_of(seeded), unusable);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error().kind(), ErrorKind::Format);
    }
    EXPECT_EQ(log().size(), sent);
}

// The list goes page by page, a hundred at a time, through the pages the
// service links; a link elsewhere or an eleventh page is no list.
TEST_F(KeygenApiTest, entitlements_are_listed_page_by_page_for_the_license) {
    // Together with the one from the policy this makes 151 codes: a full page of 100 and a second
    // one with 51.
    json codes = json::array();
    for (int i = 0; i < 150; ++i) codes.push_back(fmt::format("F{:03}", i));
    const json seeded = seed_license({{"entitlements", codes}, {"policyEntitlements", {"BASE"}}});
    const std::string id = seeded["id"].get<std::string>();
    const std::string list = prefix_ + "/licenses/" + id + "/entitlements";
    KeygenApi keygen = api();
    const std::size_t before = log().size();
    auto listed = keygen.list_entitlements(auth_of(seeded), id);
    ASSERT_TRUE(listed.has_value()) << listed.error().display();
    EXPECT_EQ(listed->size(), 151u);
    EXPECT_TRUE(listed->contains("BASE") && listed->contains("F149"));
    const json sent = log();
    ASSERT_EQ(sent.size(), before + 2);
    // The client writes the first query itself. The second has its parameters in another order
    // because it is the service's own link, followed as given.
    EXPECT_EQ(sent[before]["target"], list + "?page[size]=100&page[number]=1");
    EXPECT_EQ(sent[before + 1]["target"], list + "?page[number]=2&page[size]=100");
    // Later pages need the authorisation too, which is the reason why the links are checked before
    // they are followed.
    EXPECT_EQ(header_of(sent[before + 1], "Authorization"), "License " + seeded["key"].get<std::string>());

    // A licence without entitlements gives an empty set and no error, so callers can tell "has
    // none" from "could not be read".
    const json none = seed_license();
    auto empty = keygen.list_entitlements(auth_of(none), none["id"].get<std::string>());
    ASSERT_TRUE(empty.has_value()) << empty.error().display();
    EXPECT_TRUE(empty->empty());

    // A next page at another origin is not followed: the request would carry the key there.
    for (const std::string& next :
         {"https://elsewhere.example" + list + "?page[number]=2", prefix_ + "/licenses?page=2"}) {
        // The first link leaves the origin, and the second stays there but points to another list.
        // Neither is followed, and the call fails instead of returning the part already read,
        // because a shortened list would look complete.
        fail_once("/entitlements", {{"status", 200}, {"json", {{"data", json::array()}, {"links", {{"next", next}}}}}});
        const std::size_t sent_before = log().size();
        auto refused = keygen.list_entitlements(auth_of(none), none["id"].get<std::string>());
        EXPECT_FALSE(refused.has_value()) << next;
        EXPECT_EQ(log().size(), sent_before + 1) << next;
    }

    json many = json::array();
    // Ten pages of a hundred hold 1000 codes, so the 1001st needs an eleventh page. The result is
    // a failure and not a list cut off at 1000.
    for (int i = 0; i < 1001; ++i) many.push_back(fmt::format("M{:04}", i));
    const json crowded = seed_license({{"entitlements", many}});
    auto too_many = keygen.list_entitlements(auth_of(crowded), crowded["id"].get<std::string>());
    EXPECT_FALSE(too_many.has_value());
}

// The required codes go out as the validation's entitlements scope, and the
// service judges them.
TEST_F(KeygenApiTest, validations_scope_the_required_entitlements) {
    const json seeded = seed_license({{"strict", false}, {"entitlements", {"PRO", "EXPORT"}}});
    const std::string key = seeded["key"];
    KeygenApi keygen = api();
    // The required codes follow the cache argument, so Bypass has to be written out here.
    auto granted = keygen.validate_key(key, product_id, std::nullopt, CacheUse::Bypass, {"PRO", "EXPORT"});
    ASSERT_TRUE(granted.has_value()) << granted.error().display();
    EXPECT_TRUE(granted->meta.valid);
    // Compared as parsed JSON, so the order of the fields does not matter, but a missing or
    // additional one does.
    EXPECT_EQ(json::parse(log().back()["body"].get<std::string>())["meta"]["scope"],
              (json{{"product", product_id}, {"entitlements", {"PRO", "EXPORT"}}}));

    auto lacking = keygen.validate_key(key, product_id, std::nullopt, CacheUse::Bypass, {"PRO", "CLOUD"});
    // One missing code out of two makes the verdict negative, yet the call itself succeeds, as
    // with other refused validations.
    ASSERT_TRUE(lacking.has_value()) << lacking.error().display();
    EXPECT_FALSE(lacking->meta.valid);
    EXPECT_EQ(lacking->meta.code, "ENTITLEMENTS_MISSING");
}

TEST_F(KeygenApiTest, license_machines_and_license_files_are_fetched_for_the_license) {
    // Two machines are seeded, so the licence has to allow two. They are listed in the order of
    // seeding.
    json seeded = seed_license({{"maxMachines", 2}});
    seed_machine(seeded, "first-machine");
    seed_machine(seeded, "second-machine");
    KeygenApi keygen = api();
    auto machines = keygen.list_license_machines(auth_of(seeded), seeded["id"].get<std::string>());
    ASSERT_TRUE(machines.has_value()) << machines.error().display();
    ASSERT_EQ(machines->size(), 2u);
    EXPECT_EQ((*machines)[0].attributes.fingerprint, "first-machine");
    EXPECT_EQ((*machines)[1].attributes.fingerprint, "second-machine");
    EXPECT_EQ(log().back()["method"], "GET");
    EXPECT_EQ(log().back()["target"], prefix_ + "/licenses/" + seeded["id"].get<std::string>() + "/machines");

    auto text = keygen.check_out_license(auth_of(seeded), seeded["id"].get<std::string>());
    ASSERT_TRUE(text.has_value()) << text.error().display();
    // The entitlements have to be asked for, so that the file carries them for use without a
    // connection.
    EXPECT_EQ(log().back()["target"],
              prefix_ + "/licenses/" + seeded["id"].get<std::string>() + "/actions/check-out?include=entitlements");
    auto file = parse_license_file(*text);
    ASSERT_TRUE(file.has_value()) << file.error().display();
    EXPECT_EQ(file->license.license_id(), seeded["id"].get<std::string>());
    EXPECT_EQ(file->license.product_id(), product_id);
    EXPECT_TRUE(verify_ed25519(control("public_key")["ed25519_hex"], file->signature.signing_input(),
                               file->signature.signature));
}

// --- leases -------------------------------------------------------------------------------

TEST_F(KeygenApiTest, lease_time_is_the_heartbeat_window_but_at_least_an_hour) {
    struct Case {
        std::optional<std::int64_t> duration;
        std::uint64_t seconds;
    };
    // A missing, zero or negative window falls back to 3600 seconds, and so does a short one of
    // 600. From 3601 on the window itself is used, so 3600 is a lower bound and not a rounding
    // step.
    for (const auto& c : {Case{std::nullopt, 3600}, Case{0, 3600}, Case{-5, 3600}, Case{600, 3600}, Case{3600, 3600},
                          Case{3601, 3601}, Case{86400, 86400}}) {
        Machine machine;
        machine.attributes.heartbeat_duration = c.duration;
        EXPECT_EQ(lease_seconds(machine), c.seconds);
    }
}

TEST_F(KeygenApiTest, leases_are_named_by_the_key_digest) {
    // The file name is derived from the key and has 32 hexadecimal digits, so keys of any length
    // or spelling give a usable name. The path is that name with .lease added, below the data
    // directory.
    EXPECT_EQ(lease_name(""), "e3b0c44298fc1c149afbf4c8996fb924");
    auto path = lease_path("");
    ASSERT_TRUE(path.has_value());
    EXPECT_EQ(*path, home_.data_root() / "keygen/leases/e3b0c44298fc1c149afbf4c8996fb924.lease");
}

TEST_F(KeygenApiTest, renewing_a_lease_pings_checks_out_and_stores_the_machine_file) {
    struct Case {
        int heartbeat_duration;
        int ttl;
    };
    // One window lies below the minimum and is raised to 3600, and the other is kept at 86400.
    // Both values show up again in the requested ttl and in the lifetime of the file.
    for (const auto& c : {Case{600, 3600}, Case{86400, 86400}}) {
        SCOPED_TRACE(c.heartbeat_duration);
        standins_->reset();
        json seeded = seed_license({{"requireHeartbeat", true}, {"heartbeatDuration", c.heartbeat_duration}});
        json machine = seed_machine(seeded);
        const std::string machine_id = machine["id"];

        auto lease = api().renew_lease(auth_of(seeded), fingerprint);
        ASSERT_TRUE(lease.has_value()) << lease.error().display();
        EXPECT_EQ(lease->machine.id, machine_id);
        // The licence requires heartbeats and the seeded machine has sent none. Alive in the file
        // means that the ping came before the check-out.
        EXPECT_EQ(lease->machine.attributes.heartbeat_status, HeartbeatStatus::Alive);
        EXPECT_EQ(lease->license.license_id(), seeded["id"].get<std::string>());
        ASSERT_TRUE(lease->meta.expiry.has_value());
        EXPECT_EQ(*lease->meta.expiry - lease->meta.issued, std::chrono::seconds(c.ttl));
        EXPECT_TRUE(verify_ed25519(control("public_key")["ed25519_hex"], lease->signature.signing_input(),
                                   lease->signature.signature));

        json sent = log();
        ASSERT_EQ(sent.size(), 2u);
        // The ping addresses the machine by fingerprint, which is all the caller knows. Its answer
        // supplies the id that the check-out uses, so the two requests cannot change places.
        EXPECT_EQ(sent[0]["target"], prefix_ + "/machines/" + fingerprint + "/actions/ping");
        EXPECT_EQ(sent[1]["method"], "POST");
        EXPECT_EQ(sent[1]["target"], prefix_ + "/machines/" + machine_id + "/actions/check-out?ttl=" +
                                         std::to_string(c.ttl) + "&include=license%2Clicense.entitlements");

        // The lease is found again through the key alone, so a later start without a connection
        // can locate it. Parsing the stored text shows that the complete machine file was written.
        auto path = lease_path(seeded["key"].get<std::string>());
        ASSERT_TRUE(path.has_value());
        auto stored = read_text_file(*path);
        ASSERT_TRUE(stored.has_value());
        EXPECT_TRUE(parse_machine_file(*stored).has_value());
#ifndef _WIN32
        struct stat info {};
        ASSERT_EQ(::stat(path->c_str(), &info), 0);
        // Readable and writable by the owner alone. Windows has no such mode bits, so the check is
        // left out there.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
#endif
    }
}

TEST_F(KeygenApiTest, a_dead_machine_cannot_renew_its_lease) {
    json seeded = seed_license({{"requireHeartbeat", true}, {"heartbeatDuration", 600}});
    seed_machine(seeded);
    KeygenApi keygen = api();
    // The first renewal starts the heartbeat, which gives the clock below something to run out.
    ASSERT_TRUE(keygen.renew_lease(auth_of(seeded), fingerprint).has_value());
    auto path = lease_path(seeded["key"].get<std::string>());
    ASSERT_TRUE(path.has_value());
    // Removes the lease just stored, so that its absence at the end shows the failed renewal wrote
    // nothing.
    fs::remove(*path);

    (void)control("clock", {{"advance", 601}});
    // The clock stands one second past the window of 600. The service refuses the ping, and its
    // code reaches the caller.
    auto renewed = keygen.renew_lease(auth_of(seeded), fingerprint);
    ASSERT_FALSE(renewed.has_value());
    EXPECT_TRUE(has_code(renewed.error(), {"MACHINE_HEARTBEAT_DEAD"}));
    EXPECT_FALSE(fs::exists(*path));
    // The failed ping ended the renewal: nothing was checked out.
    EXPECT_NE(log().back()["target"].get<std::string>().find("/actions/ping"), std::string::npos);
}

TEST_F(KeygenApiTest, an_unknown_machine_cannot_renew_a_lease) {
    json seeded = seed_license({{"requireHeartbeat", true}});
    // The licence exists but no machine was seeded, so the ping fails with NOT_FOUND and renewal
    // does not activate one by itself.
    auto renewed = api().renew_lease(auth_of(seeded), fingerprint);
    ASSERT_FALSE(renewed.has_value());
    EXPECT_TRUE(has_code(renewed.error(), {"NOT_FOUND"}));
    auto path = lease_path(seeded["key"].get<std::string>());
    ASSERT_TRUE(path.has_value());
    // No file may appear, or a later check without a connection could take it for a lease.
    EXPECT_FALSE(fs::exists(*path));
}

}  // namespace
}  // namespace dorv::keygen

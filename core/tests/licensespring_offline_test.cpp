// LicenseSpring's offline activation: the request file's two signatures, then
// the round trip through the stand-in's portal: a response installs once, for
// the request it answers on the machine that made it, and nothing else writes.
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/base/base64.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/providers/licensespring/client.hpp"
#include "dorv/providers/licensespring/offline.hpp"
#include "dorv/providers/licensespring/request_signing.hpp"
#include "dorv/sources/make_provider.hpp"
#include "standin_fixture.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

namespace fs = std::filesystem;
namespace ls = licensespring;
using nlohmann::json;

std::string hmac_base64(std::string_view key, std::string_view message) {
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(message.data()),
         message.size(), mac, &length);
    // The buffer has room for the largest digest, but SHA-256 fills only 32 bytes of it; taking
    // length from HMAC keeps the unset rest out of the text.
    return base64_encode(std::string_view(reinterpret_cast<const char*>(mac), length), Base64Alphabet::Standard);
}

// A failed decode is recorded without ending the test, because a function that returns a value
// cannot use ASSERT_TRUE. The caller then gets an empty string, on which a following json::parse
// throws.
std::string decoded(std::string_view base64_text) {
    auto bytes = base64_decode(base64_text, Base64Alphabet::Standard);
    EXPECT_TRUE(bytes) << base64_text;
    return bytes ? *bytes : std::string();
}

TEST(LicenseSpringOfflineRequest, both_signatures_match_an_independent_computation) {
    auto account = lookup_licensespring_account("demo-studio");
    ASSERT_TRUE(account);
    const ls::OfflineRequest request{"activation",
                                     "demo-studio",
                                     "machine-7",
                                     "ABCD-EFGH-IJKL-MNOP",
                                     "Linux 6.1 x86_64",
                                     "B\xc3\xbcro-\xf0\x9f\x98\x80",
                                     "Mon, 04 Jan 2027 06:30:00 GMT",
                                     "0f8c2a4e-1b3d-4c5e-8f7a-9b0c1d2e3f40"};
    auto file = ls::offline_request_file(**account, request);
    ASSERT_TRUE(file) << file.error().debug();

    const std::string api_key((*account)->api_key);
    const std::string shared_key((*account)->shared_key);
    // The inner signature covers a fixed text made of the date, the licence key, the machine id
    // and the API key, one to a line, with the shared key as the HMAC key. The request kind and
    // the host name are not in it.
    const std::string s1 = hmac_base64(shared_key,
                                       "licenseSpring\ndate: Mon, 04 Jan 2027 06:30:00 GMT\n"
                                       "ABCD-EFGH-IJKL-MNOP\nmachine-7\n" +
                                           api_key);
    // What Python's json.dumps(inner) writes.
    const std::string inner =
        R"({"request": "activation", "product": "demo-studio", "hardware_id": "machine-7", )"
        R"("license_key": "ABCD-EFGH-IJKL-MNOP", "os_ver": "Linux 6.1 x86_64", )"
        R"("hostname": "B\u00fcro-\ud83d\ude00", "ip": null, "mac_address": null, "is_vm": false, )"
        R"("vm_info": null, "sdk_ver": ")" +
        std::string(ls::sdk_version_text()) +
        R"(", "date": "Mon, 04 Jan 2027 06:30:00 GMT", )"
        R"("request_id": "0f8c2a4e-1b3d-4c5e-8f7a-9b0c1d2e3f40", "schema_version": 2, )"
        R"("signature": ")" +
        s1 + R"(", "api_key": ")" + api_key + R"("})";
    // The outer signature is taken over the inner object as text, so the order of keys, the spaces
    // and the escapes all count. That is why whole strings are compared here and not parsed JSON,
    // which would hide such differences.
    EXPECT_EQ(decoded(*file),
              R"({"request": )" + inner + R"(, "signature": ")" + hmac_base64(shared_key, inner) + R"("})");

    // A deactivation differs in its kind, and so in both signatures' coverage.
    ls::OfflineRequest deactivation = request;
    deactivation.request = "deactivation";
    deactivation.hostname.reset();
    auto freeing = ls::offline_request_file(**account, deactivation);
    ASSERT_TRUE(freeing);
    const json envelope = json::parse(decoded(*freeing));
    EXPECT_EQ(envelope["request"]["request"], "deactivation");
    // An absent host name must be written as null under its key: the envelope is const, and
    // reading a key that is not there from a const json is undefined.
    EXPECT_TRUE(envelope["request"]["hostname"].is_null());
    // The inner signature stays the same as for the activation, since neither of the two changed
    // fields is part of its text. Only the outer one, over the whole inner object, depends on
    // them.
    EXPECT_EQ(envelope["request"]["signature"], s1);
}

TEST(LicenseSpringOfflineRequest, python_string_form_escapes_what_python_escapes) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\n\r\t\b\f\x01\x7f", R"("\n\r\t\b\f\u0001\u007f")"},
        {"\xe2\x82\xac", R"("\u20ac")"},
    };
    for (const auto& [text, written] : cases) {
        auto got = ls::python_json_string(text);
        ASSERT_TRUE(got) << text;
        EXPECT_EQ(*got, written);
    }
    // The byte 0xff never occurs in UTF-8, so there is no code point to escape; the result is an
    // error, not a replacement character.
    EXPECT_FALSE(ls::python_json_string("\xff"));
}

// The system clock moved on by what the test says.
class MovedClock {
public:
    [[nodiscard]] Clock clock() const {
        // The lambda copies the shared pointer, not the number of hours. A provider made earlier
        // therefore sees every later move_on, and its clock stays valid even after this object is
        // gone.
        return [offset = offset_] { return now_utc() + *offset; };
    }
    // Moves add up. The method can be const because it changes the shared number and not the
    // pointer.
    void move_on(std::chrono::hours by) const { *offset_ += by; }

private:
    std::shared_ptr<std::chrono::hours> offset_ = std::make_shared<std::chrono::hours>(0);
};

// Every file under a directory with its contents.
std::map<std::string, std::string> tree(const fs::path& root) {
    std::map<std::string, std::string> files;
    std::error_code ec;
    // With the error_code overloads a missing root gives an empty map instead of an exception, so
    // a snapshot can be taken before anything has been written.
    for (fs::recursive_directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
        // Directories are skipped, so an empty one that a failed install leaves behind, or one a
        // test puts in the way, makes no difference between two snapshots.
        if (!it->is_regular_file()) continue;
        std::ifstream in(it->path());
        files[it->path().lexically_relative(root).string()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
}

class LicenseSpringOfflineRoundTrip : public testing::StandinTest {
protected:
    LicenseSpringOfflineRoundTrip() : StandinTest({"licensespring"}) {}

    void SetUp() override {
        StandinTest::SetUp();
        (void)control("seed_license", {{"key", key_}, {"id", 4401}});
        here_ = provider("offline-machine");
        ASSERT_TRUE(here_);
    }

    json control(const std::string& command, const json& arguments) const {
        return standins_->control("licensespring", command, arguments);
    }
    std::unique_ptr<LicenseProvider> provider(const std::string& machine) const {
        // The clock handed over shares the offset in time_, so move_on shifts the time for this
        // provider as well.
        auto made = make_provider(LicenseConfig::licensespring("demo-studio").with_machine_id(machine), {}, nullptr,
                                  time_.clock());
        // The streamed text is evaluated only when the check fails, so error() is not called on a
        // provider that was made.
        EXPECT_TRUE(made.has_value()) << made.error().display();
        return made ? std::move(*made) : nullptr;
    }
    std::string request(LicenseProvider& provider) const {
        auto made = provider.activation_request(key_);
        EXPECT_TRUE(made) << made.error().debug();
        return made ? *made : std::string();
    }
    // The portal's response, or "refused: <why>".
    std::string portal(const std::string& request_file, json overrides = json::object()) const {
        // The overrides become arguments of the portal command, which lets a test choose the date
        // or the request id of the response. The request is set last and so wins over an override
        // of the same name.
        overrides["request"] = request_file;
        const json answer = control("portal", overrides);
        if (answer.contains("refused")) return "refused: " + answer["refused"].get<std::string>();
        return answer.value("response", std::string());
    }
    fs::path store() const { return home_.data_root() / "licensespring"; }

    const std::string key_ = "QLMT-OFFL-INE0-0044";
    // Constructed with the fixture and so in place before SetUp makes a provider; here_ is
    // declared later and is destroyed first.
    testing::TemporaryHome home_;
    MovedClock time_;
    std::unique_ptr<LicenseProvider> here_;
};

TEST_F(LicenseSpringOfflineRoundTrip, the_portal_reads_the_request_and_refuses_a_changed_byte) {
    const std::string file = request(*here_);
    const json inner = json::parse(decoded(file))["request"];
    // Dated by the provider's clock, to the second.
    auto date = ls::parse_document_date(inner["date"].get<std::string>());
    ASSERT_TRUE(date);
    // The date text has whole seconds, so up to one second is lost in writing it; the rest of the
    // allowance is for the time the test itself takes.
    EXPECT_LE(std::chrono::abs(*date - time_.clock()()), std::chrono::seconds(2));
    EXPECT_EQ(inner["hardware_id"], "offline-machine");
    EXPECT_EQ(inner["license_key"], key_);

    // The request is remembered, for the user alone, where no listing looks.
    const fs::path remembered = store() / "requests" / (inner["request_id"].get<std::string>() + ".json");
    ASSERT_TRUE(fs::exists(remembered));
    // The mask keeps the nine permission bits, and the equality demands exactly 0600: one bit for
    // the group or for others would fail it.
    EXPECT_EQ(fs::status(remembered).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    auto listed = here_->installed();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());

    // What is no licence key makes no request and remembers none.
    const auto before = tree(home_.path());
    auto no_key = here_->activation_request("ABCD-EFGH");
    ASSERT_FALSE(no_key);
    testing::expect_error(no_key.error(), ErrorKind::Format,
                          "Format error: Expected a LicenseSpring license key (XXXX-XXXX-XXXX-XXXX)");
    EXPECT_EQ(tree(home_.path()), before);

    std::string json_text = decoded(file);
    for (std::string_view from : {R"("hardware_id": "offline-machine")", R"("schema_version": 2)"}) {
        std::string changed = json_text;
        const auto at = changed.find(from);
        ASSERT_NE(at, std::string::npos);
        // Flips the lowest bit of the next-to-last character of the match: the final e of
        // offline-machine becomes d, and the space before the 2 becomes an exclamation mark. The
        // length of the text stays the same.
        changed[at + from.size() - 2] ^= 1;
        // Searching backwards from position 0 can match only at the very start, so 0 means refused
        // and npos means not refused.
        EXPECT_EQ(portal(base64_encode(changed, Base64Alphabet::Standard)).rfind("refused: ", 0), 0u) << from;
    }
    // The unchanged file is offered last, which shows that the refusals came from the changed byte
    // and did not use up the request.
    EXPECT_EQ(portal(file).rfind("refused", 0), std::string::npos);
}

TEST_F(LicenseSpringOfflineRoundTrip, a_response_installs_once_for_its_own_request_on_its_own_machine) {
    // The response is dated one hour before the request it answers. Its signature is in order, as
    // the expected error below shows, so only the date speaks against it.
    const std::string response_before =
        portal(request(*here_), {{"date", ls::http_date_text(time_.clock()() - std::chrono::hours(1))}});
    const std::string unasked = portal(request(*here_), {{"request_id", "5b1e0c3a-0000-4000-8000-000000000000"}});
    // This provider shares the temporary home, so its request is remembered in the same store that
    // here_ uses. A lookup by request id alone would find it; the machine has to be compared too.
    auto elsewhere = provider("other-machine");
    ASSERT_TRUE(elsewhere);
    (void)control("seed_license", {{"key", "QLMT-OFFL-INE0-0045"}, {"id", 4402}});
    auto other_file = elsewhere->activation_request("QLMT-OFFL-INE0-0045");
    ASSERT_TRUE(other_file);
    const std::string for_another_machine = portal(*other_file);
    // This request stays open through all the refusals below, and the install near the end shows
    // that none of them used it up.
    const std::string genuine = portal(request(*here_));
    std::string changed = decoded(genuine);
    // Both names have 11 characters, so one byte changes, o to a, and the text keeps its length
    // and remains valid JSON.
    changed.replace(changed.find("Demo Studio"), 11, "Demo Studia");
    const std::string tampered = base64_encode(changed, Base64Alphabet::Standard);

    struct Case {
        const char* name;
        std::string text;
        bool signature;  // refused for its signature, with that error's own text
    };
    const Case refused[] = {
        {"dated before its request", response_before, false},
        {"answering another request", unasked, false},
        {"for another machine", for_another_machine, false},
        {"with a changed byte", tampered, true},
    };
    for (const auto& c : refused) {
        const auto before = tree(home_.path());
        auto installed = here_->install(c.text);
        ASSERT_FALSE(installed) << c.name;
        // A signature that does not verify has an error of its own. The other three cases share
        // one message, which does not tell which check refused them.
        if (c.signature) {
            testing::expect_error(installed.error(), ErrorKind::Format,
                                  "Format error: signature does not verify: this license was changed or was not "
                                  "issued by Quellfern Demo Labs");
        } else {
            testing::expect_error(installed.error(), ErrorKind::Refused,
                                  "this activation response answers no request made on this machine");
        }
        // Compared inside the loop so that a refusal that writes a file, or drops a remembered
        // request, is reported with the name of its case.
        EXPECT_EQ(tree(home_.path()), before) << c.name;
    }

    // Offered as a refresh file, it is no refresh file.
    EXPECT_EQ(ls::read_refresh_file(genuine).error().kind(), ErrorKind::Refused);
    // resolve has no error return: a failure shows as null data with the reason in problem.
    auto from_env = here_->resolve("LICENSE", genuine);
    EXPECT_EQ(from_env.data, nullptr);
    ASSERT_TRUE(from_env.problem);
    EXPECT_EQ(from_env.problem->kind(), ErrorKind::Refused);
    // The name and directory are those of a refresh file for licence 4401, so the listing has to
    // turn the file away by its content.
    const fs::path as_refresh_file = store() / "demo-studio" / "4401.lic";
    fs::create_directories(as_refresh_file.parent_path());
    std::ofstream(as_refresh_file) << genuine;
    auto none = here_->installed();
    ASSERT_TRUE(none);
    EXPECT_TRUE(none->empty());
    fs::remove(as_refresh_file);

    // A write that fails gives the claimed request back: the response still installs.
    const fs::path in_the_way = store() / "demo-studio" / "4401.activation";
    fs::create_directories(in_the_way);
    const auto before_failure = tree(home_.path());
    EXPECT_FALSE(here_->install(genuine));
    // Equality means that the remembered request is back under its own name with its old contents.
    // The blocking directory does not count, since the snapshot holds regular files only.
    EXPECT_EQ(tree(home_.path()), before_failure);
    fs::remove(in_the_way);

    auto installed = here_->install(genuine);
    ASSERT_TRUE(installed) << installed.error().debug();
    // The id is the licence key and not the number 4401, which appears in file names.
    EXPECT_EQ(installed->id(), key_);
    auto listed = here_->installed();
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_EQ((*listed)[0].source.value, installed->source.value);
    EXPECT_EQ((*listed)[0].id(), key_);
    EXPECT_EQ(license_problem(here_->refresh((*listed)[0]), time_.clock()), std::nullopt);

    // The same response again, through either entry point.
    const auto before = tree(home_.path());
    // The second pass supplies the right key, so the key cannot be the reason for the refusal. The
    // first install used up the request, and the message is the same as for a response nobody
    // asked for.
    for (int entry = 0; entry < 2; ++entry) {
        auto again = entry == 0 ? here_->install(genuine) : here_->install_with_key(genuine, key_);
        ASSERT_FALSE(again);
        testing::expect_error(again.error(), ErrorKind::Refused,
                              "this activation response answers no request made on this machine");
    }
    EXPECT_EQ(tree(home_.path()), before);
}

TEST_F(LicenseSpringOfflineRoundTrip, a_request_is_forgotten_after_thirty_days) {
    const std::string old_file = request(*here_);
    const std::string old_response = portal(old_file);
    // 744 hours are 31 days, one day past the limit. The new request that follows matters: the old
    // file is expected to be gone once another request has been made.
    time_.move_on(std::chrono::hours(24 * 31));
    (void)request(*here_);
    const auto old_id = json::parse(decoded(old_file))["request"]["request_id"].get<std::string>();
    EXPECT_FALSE(fs::exists(store() / "requests" / (old_id + ".json")));
    // The response was never installed, so it is refused because its request is no longer
    // remembered and not as a repeat.
    auto installed = here_->install(old_response);
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().kind(), ErrorKind::Refused);
}

TEST_F(LicenseSpringOfflineRoundTrip, a_deactivation_request_comes_only_after_the_licence_is_removed) {
    auto unknown = here_->deactivation_request(key_);
    ASSERT_FALSE(unknown);
    testing::expect_error(unknown.error(), ErrorKind::LicenseNotFound,
                          "License not found: " + key_ + " is not installed for demo-studio");

    auto installed = here_->install(portal(request(*here_)));
    ASSERT_TRUE(installed) << installed.error().debug();
    ASSERT_TRUE(fs::exists(installed->source.value));
    // The licence is named by its number here, while the failed call above used its key.
    auto freeing = here_->deactivation_request("4401");
    ASSERT_TRUE(freeing) << freeing.error().debug();
    // The installed file must be gone by the time the caller holds the request, so the licence is
    // not still in use here when the portal frees it.
    EXPECT_FALSE(fs::exists(installed->source.value));
    auto listed = here_->installed();
    ASSERT_TRUE(listed);
    EXPECT_TRUE(listed->empty());

    const json inner = json::parse(decoded(*freeing))["request"];
    EXPECT_EQ(inner["request"], "deactivation");
    EXPECT_EQ(inner["hardware_id"], "offline-machine");
    // Asked through control and not portal(), because this answer has neither a response nor a
    // refusal and the helper would turn it into an empty string.
    EXPECT_EQ(control("portal", {{"request", *freeing}}), json({{"deactivated", true}}));
    EXPECT_FALSE(control("state", json::object())[key_]["active"].get<bool>());
}

}  // namespace
}  // namespace dorv

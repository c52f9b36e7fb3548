// Quellfern offline keys: the reader's failures in their order, the record and
// its dictionary, and the provider over a temporary store.
#include <gtest/gtest.h>

#include "demo_signing.hpp"
#include "dorv/providers/license_dict.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"
#include "dorv/sources/sources.hpp"
#include "dorv/store/store.hpp"
#include "test_support.hpp"

namespace dorv::quellfern {
namespace {

using testing::expect_error;
using testing::TemporaryHome;

// The payloads name this account because the reader looks the account up by its id. The case with
// account "nobody" below ends in AccountNotFound instead.
constexpr const char* demo_account = "2b7c9d1e-3f4a-4b5c-8d6e-7f8091a2b3c4";

// The arguments are spliced into the JSON as they are, without escaping. The metadata must
// therefore be valid JSON itself, and the two ids must hold no quote or backslash. The default
// metadata keys are not in alphabetical order and the created time has three decimals, which the
// dictionary test relies on to show what the reader changes.
std::string payload(const std::string& license_id = "lic-1", const std::string& product = "prod",
                    const std::string& metadata = R"({"tier":"pro","seats":3,"a":1.5})") {
    return std::string(R"({"account":{"id":")") + demo_account + R"("},"product":{"id":")" + product +
           R"(","name":"Demo"},"user":{"id":"u1","name":"Ada","email":"ada@example.test"},)" +
           R"("machines":[{"fingerprint":"fp-1"},{"name":"box","fingerprint":"fp-2"}],)" + R"("license":{"id":")" +
           license_id + R"(","created":"2024-06-01T12:00:00.500Z","expiry":null},)" + R"("metadata":)" + metadata + "}";
}

// The prefix is a parameter so that a test can have a key signed under another prefix than the
// usual one.
std::string make_key(const std::string& json, const std::string& prefix = "quellfernv1/") {
    return testing::signed_quellfern_key(json, prefix);
}

// Line feeds inside a key and white space around it are dropped before the key is read. The parsed
// licence then gives the key back as the one unbroken line.
TEST(QuellfernKey, wrapped_and_padded_keys_read_as_one_line) {
    std::string key = make_key(payload());
    // The pieces are characters 0 to 9, 10 to 29 and the rest. The first break falls inside the
    // 12-character prefix, after "quellfernv", so a reader that checked the prefix before joining
    // the lines would refuse this key.
    std::string wrapped = "  " + key.substr(0, 10) + "\n" + key.substr(10, 20) + "\n" + key.substr(30) + " \r\n";
    auto parsed = QuellfernLicense::parse(wrapped);
    ASSERT_TRUE(parsed) << parsed.error().debug();
    EXPECT_EQ(parsed->key(), key);
    EXPECT_EQ(parsed->id(), "lic-1");
    EXPECT_EQ(parsed->licensee_name(), "Ada");
    EXPECT_FALSE(parsed->expiry().has_value());
    // A second prefix is accepted for the same payload.
    EXPECT_TRUE(QuellfernLicense::parse(make_key(payload(), "veskv1/")));
}

// The checks run in a fixed order: separator, prefix, signature decoding, data decoding, JSON and
// its fields, then the account. A key broken in two places must report the earlier check, so
// reordering the reader changes these messages.
TEST(QuellfernKey, failures_are_reported_in_their_order) {
    const std::string good = make_key(payload());
    // The prefix is 12 characters long, so this takes what lies between it and the dot: the
    // encoded payload alone, to be joined to a wrong prefix or a broken signature.
    const std::string body = good.substr(12, good.find('.') - 12);
    struct Case {
        std::string key;
        ErrorKind kind;
        std::string display;
    };
    // This is the start of a payload with the known account. It ends in a comma so that a case can
    // append the remaining fields.
    const std::string demo = std::string(R"({"account":{"id":")") + demo_account + R"("},)";
    // Some cases carry numbers. In `ab+/` the plus sign is character 43 at offset 2, counted from
    // zero; it belongs to plain base64 but not to base64url. In the case with trailing text, the
    // first object is 132 characters long and a space follows, so the second brace stands at
    // column 134. Cases with account "x" report a missing field and not an unknown account,
    // because the fields are checked first.
    const Case cases[] = {
        // The separator is looked for before the prefix.
        {"quellfernv1/abc", ErrorKind::Format, "Format error: Quellfern key has no '.' separator: quellfernv1/abc"},
        {"QUELLFERNV1/abc", ErrorKind::Format, "Format error: Quellfern key has no '.' separator: QUELLFERNV1/abc"},
        {"QUELLFERNV1/" + body + ".c2ln", ErrorKind::Format,
         "Format error: Unexpected prefix in Quellfern key 'QUELLFERNV1/" + body + ".c2ln'"},
        {"abc.def", ErrorKind::Format, "Format error: Unexpected prefix in Quellfern key 'abc.def'"},
        // With both pieces broken the signature is reported.
        {"quellfernv1/!!!!.c2l", ErrorKind::Decode, "Failed to decode base64url signature `c2l`: Invalid padding"},
        {"quellfernv1/abc.c2ln", ErrorKind::Decode,
         "Failed to decode base64url data `quellfernv1/abc`: Invalid padding"},
        {"quellfernv1/" + body + ".ab+/", ErrorKind::Decode,
         "Failed to decode base64url signature `ab+/`: Invalid symbol 43, offset 2."},
        {make_key(demo + R"("product":{"id":"p"},"product":{"id":"q"},)"
                         R"("license":{"id":"l","created":"2024-01-01T00:00:00Z"}})"),
         ErrorKind::Json, "Failed to parse JSON content: duplicate field `product`"},
        {make_key(demo + R"("product":{"id":"p"},"license":{"id":"l","created":"2024-01-01T00:00:00Z"}} {})"),
         ErrorKind::Json,
         "Failed to parse JSON content: parse error at line 1, column 134: syntax error while parsing value - "
         "unexpected '{'; expected end of input"},
        {make_key(R"({"account":{"id":"x"}})"), ErrorKind::Json,
         "Failed to parse JSON content: missing field `product`"},
        {make_key(R"({"account":{"id":"x"},"product":{"id":"p"},"license":{"id":"l"}})"), ErrorKind::Json,
         "Failed to parse JSON content: missing field `created`"},
        {make_key(R"({"account":{"id":"x"},"product":{"id":"p"},"metadata":null,)"
                  R"("license":{"id":"l","created":"2024-01-01T00:00:00Z"}})"),
         ErrorKind::Json, "Failed to parse JSON content: invalid type: null, expected a map for `metadata`"},
        {make_key(R"({"account":{"id":"nobody"},"product":{"id":"p"},)"
                  R"("license":{"id":"l","created":"2024-01-01T00:00:00Z"}})"),
         ErrorKind::AccountNotFound, "Account not found: Couldn't find quellfern account \"nobody\""},
    };
    // Kind and full display text are both compared, so rewording any message in the reader fails
    // here.
    for (const auto& c : cases) {
        auto parsed = QuellfernLicense::parse(c.key);
        ASSERT_FALSE(parsed) << c.key;
        expect_error(parsed.error(), c.kind, c.display);
    }
    // A CR LF break inside the payload keeps the CR, which the decoder refuses.
    std::string crlf = good.substr(0, 20) + "\r\n" + good.substr(20);
    // The break is put after character 20, which is 8 characters into the data. Only line feeds
    // are dropped inside a key; the CR LF that ended the wrapped key above passed because it stood
    // at the end.
    EXPECT_NE(QuellfernLicense::parse(crlf).error().display().find("Failed to decode base64url data"),
              std::string::npos);
}

// A key's metadata may hold nested values, so the reader limits the depth and answers with an
// ordinary error.
TEST(QuellfernKey, metadata_nested_past_the_json_depth_limit_is_a_json_error) {
    // 20,000 levels fit in an environment variable and once overflowed the stack.
    const std::string deep = std::string(20'000, '[') + std::string(20'000, ']');
    // The brackets balance and the whole payload is valid JSON, so nothing but the depth limit can
    // refuse it.
    auto parsed = QuellfernLicense::parse(make_key(payload("lic-1", "prod", R"({"deep":)" + deep + "}")));
    ASSERT_FALSE(parsed);
    expect_error(parsed.error(), ErrorKind::Json, "Failed to parse JSON content: nesting deeper than 64 levels");
}

// The dictionary is compared as dumped text, so the order of its keys is part of what is checked
// as well as their values.
TEST(QuellfernKey, dictionary_has_the_documented_shape) {
    auto full = license_dict(QuellfernLicense::parse(make_key(payload())).value());
    // Three things differ from or survive the payload: the metadata keys come out sorted as a,
    // seats, tier; the fraction .500 is shortened to .5; and an expiry of null stays in the
    // dictionary as null.
    EXPECT_EQ(
        full.dump(),
        std::string(R"({"account":{"id":")") + demo_account +
            R"("},"product":{"id":"prod","name":"Demo"},"user":{"id":"u1","name":"Ada","email":"ada@example.test"},)"
            R"("machines":[{"fingerprint":"fp-1"},{"name":"box","fingerprint":"fp-2"}],)"
            R"("license":{"id":"lic-1","created":"2024-06-01T12:00:00.5Z","expiry":null},)"
            R"("metadata":{"a":1.5,"seats":3,"tier":"pro"}})");
    // This payload has no machines or metadata, and its user is null. The reader takes a null user
    // as absent, while null metadata was an error in the failure cases.
    auto bare =
        license_dict(QuellfernLicense::parse(make_key(std::string(R"({"account":{"id":")") + demo_account +
                                                      R"("},"product":{"id":"p"},"user":null,)"
                                                      R"("license":{"id":"l","created":"2024-01-01T00:00:00Z"}})"))
                         .value());
    // The keys are collected in iteration order, so the comparison below covers order as well as
    // presence. Absent parts must be left out altogether, not written as null.
    std::vector<std::string> keys;
    for (const auto& [key, value] : bare.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"account", "product", "license"}));
}

// One provider is taken through a whole life of a key: installed, installed again, refused for
// another product, listed, and removed.
TEST(QuellfernProvider, install_list_and_uninstall_on_a_temporary_store) {
    // The home comes first so that the store paths lead into it before the provider is made, and
    // so that it is destroyed after the provider.
    TemporaryHome home;
    auto config = LicenseConfig::quellfern("quellfern-demo", "prod");
    auto provider = make_provider(config, {}).value();
    // The text has white space around the key, as pasted text may have. The later installs hand
    // the bare key to the provider directly.
    auto installed = install_text(*provider, "\n " + make_key(payload()) + "\n");
    ASSERT_TRUE(installed) << installed.error().debug();
    // The path is built from the provider's name, the product and the licence id, with the id as
    // the file name.
    const auto path = home.data_root() / "quellfern" / "prod" / "lic-1.key";
    EXPECT_EQ(installed->source.value, path.string());
    // The write time is kept so that a second install that rewrote the file, even with the same
    // content, can be told from one that left it alone.
    auto written = std::filesystem::last_write_time(path);

    // Installing again returns the stored licence and writes nothing.
    auto again = provider->install(make_key(payload()));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->source.value, path.string());
    EXPECT_EQ(std::filesystem::last_write_time(path), written);

    // Another product's key is refused, and nothing is written for it.
    auto other = provider->install(make_key(payload("lic-2", "other")));
    ASSERT_FALSE(other);
    expect_error(other.error(), ErrorKind::Format, "Format error: issued for another product other, not for prod");
    // Not even the directory for the other product may exist, so the product must be compared
    // before any path is made.
    EXPECT_FALSE(std::filesystem::exists(home.data_root() / "quellfern/other"));
    auto listed = provider->installed().value();
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].id(), "lic-1");

    expect_error(provider->uninstall("nope", false).error(), ErrorKind::LicenseNotFound,
                 "License not found: nope is not installed for prod");
    ASSERT_TRUE(provider->uninstall("lic-1", false));
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_TRUE(provider->installed().value().empty());
}

// The licence id comes from the key's payload and becomes a file name in the store. An id that
// would climb out of the product's directory must be refused even though the key around it is
// properly signed.
TEST(QuellfernProvider, unsafe_license_id_is_refused_and_nothing_is_written) {
    TemporaryHome home;
    auto provider = make_provider(LicenseConfig::quellfern("quellfern-demo", "prod"), {}).value();
    auto result = provider->install(make_key(payload("../../escape")));
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind(), ErrorKind::Format);
    // The parent directories are missing too, which shows that the id is checked before anything
    // is created on disk.
    EXPECT_FALSE(std::filesystem::exists(home.path() / ".local"));
}

TEST(QuellfernProvider, unreadable_store_files_are_skipped) {
    TemporaryHome home;
    auto provider = make_provider(LicenseConfig::quellfern("quellfern-demo", "prod"), {}).value();
    // This writes to the store directly, past the provider, because the provider would refuse such
    // a text.
    ASSERT_TRUE(store_write(quellfern_keys, "prod", "junk", "not a key"));
    ASSERT_TRUE(provider->install(make_key(payload())));
    // The store holds two files here and only the readable one is listed; a broken file must not
    // hide the good licence beside it.
    EXPECT_EQ(provider->installed().value().size(), 1u);
    // Listing skips the broken file silently, but reading it by path gives the error, with the
    // file name put in front of the reader's own message.
    auto read = QuellfernLicense::read_file(home.data_root() / "quellfern/prod/junk.key");
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::Format);
    EXPECT_NE(read.error().display().find("junk.key: Format error: Quellfern key has no '.' separator"),
              std::string::npos);
}

// Five steps give three candidates. A variable that is unset or blank gives none, while one that
// holds an unreadable key does give one, so that its failure can be reported.
TEST(Candidates, steps_are_visited_in_order_and_resolved_lazily) {
    TemporaryHome home;
    testing::ScopedEnv a("QLM_TEST_KEY_A", (" " + make_key(payload("env-a")) + "\n").c_str());
    testing::ScopedEnv blank("QLM_TEST_KEY_BLANK", " \n ");
    testing::ScopedEnv b("QLM_TEST_KEY_B", "garbage");
    auto config = LicenseConfig::quellfern("quellfern-demo", "prod");
    ASSERT_TRUE(make_provider(config, {}).value()->install(make_key(payload())));
    // Installed keys stand between the variables to show that the order of this list decides, not
    // the kind of source.
    std::vector<KeySource> steps{KeySource::env_var("QLM_TEST_KEY_A"), KeySource::env_var("QLM_TEST_KEY_UNSET"),
                                 KeySource::env_var("QLM_TEST_KEY_BLANK"), KeySource::installed_store(),
                                 KeySource::env_var("QLM_TEST_KEY_B")};
    auto candidates = make_candidates(config, {}, steps).value();
    auto first = candidates.next();
    ASSERT_TRUE(first);
    EXPECT_EQ(first->source.kind, LicenseSource::Kind::Env);
    EXPECT_EQ(first->id(), "env-a");
    auto second = candidates.next();
    EXPECT_EQ(second->source.kind, LicenseSource::Kind::Installed);
    auto third = candidates.next();
    EXPECT_EQ(third->source.value, "QLM_TEST_KEY_B");
    // The candidate for the bad key names its variable but carries no licence data, so callers
    // must check data before using it.
    EXPECT_FALSE(third->data);
    EXPECT_FALSE(candidates.next());
}

}  // namespace
}  // namespace dorv::quellfern

// The response cache in front of real HTTPS exchanges with the generic stand-in:
// when an entry answers, when it stands in for a failure, what is written, pruned
// and removed, and several processes sharing one entry.
#include <pwd.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "dorv/net/http.hpp"
#include "dorv/net/response_cache.hpp"
#include "dorv/store/store.hpp"
#include "standin_fixture.hpp"

namespace fs = std::filesystem;

namespace dorv {
namespace {

using nlohmann::json;

// mkdtemp() writes the final name over the six X characters, so the pattern must be a writable
// string and holds the real path afterwards. The caller owns the directory; the fixture removes it
// in TearDown().
fs::path make_temporary_directory() {
    std::string pattern = (fs::temp_directory_path() / "dorv-cache-test-XXXXXX").string();
    char* made = ::mkdtemp(pattern.data());
    EXPECT_NE(made, nullptr);
    return fs::path(pattern);
}

// A file that cannot be opened reads as an empty string, not as a failure. Table rows without an
// entry therefore expect Deleted, since Kept would only compare two empty strings.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Access and modification time are both set, to whole seconds. The function returns void because
// ASSERT_EQ leaves it with a plain return.
void set_modification_time(const fs::path& path, std::int64_t unix_seconds) {
    timeval times[2] = {{static_cast<time_t>(unix_seconds), 0}, {static_cast<time_t>(unix_seconds), 0}};
    ASSERT_EQ(::utimes(path.c_str(), times), 0) << path;
}

class HttpCache : public testing::StandinTest {
protected:
    HttpCache() : StandinTest({"generic", "proxy"}) {}

    // A fatal failure in the base set-up only leaves that function, so it has to be checked before
    // going on. The clock starts at the real time so that files written during a test have an age
    // near zero by their modification time too.
    void SetUp() override {
        StandinTest::SetUp();
        if (HasFatalFailure()) return;
        root_ = make_temporary_directory();
        dir_ = root_ / "cache" / "dorv";
        *now_ = to_unix_seconds(now_utc());
    }

    void TearDown() override { fs::remove_all(root_); }

    // Each call makes a new agent and a new cache object over the same directory, so entries pass
    // from one client to another only through the files.
    ApiClient client(CacheSettings settings) const {
        auto agent = HttpAgent::create(api_call_timeout);
        EXPECT_TRUE(agent.has_value());
        return ApiClient(std::move(*agent), cache(settings));
    }

    // The lambda captures a copy of the shared pointer and not the fixture, and it reads the value
    // at every call. Changing *now_ later therefore moves the time for caches made earlier.
    ResponseCache cache(CacheSettings settings) const {
        return ResponseCache(dir_, settings, [now = now_] { return *from_unix_seconds(*now); });
    }

    // Only the URL is set, so method and headers keep their defaults. Equal paths thus give equal
    // cache keys, which is how the tests find an entry's file again.
    HttpRequest get(std::string_view path) const {
        HttpRequest request;
        request.url = standins_->url("generic") + std::string(path);
        return request;
    }

    // Scripts what the network answers for `path`: a reply spec of the stand-in.
    void network_answers(const std::string& path, const json& reply) const { standins_->route("generic", path, reply); }

    std::size_t requests() const { return standins_->log("generic").size(); }

    // Writes an entry for `request` as if it had been stored `age` seconds ago.
    fs::path write_entry(const HttpRequest& request, std::int64_t age, std::string body = "stored") const {
        // The age goes only into the timestamp inside the entry; the file's modification time is
        // that of the write. A negative age gives a timestamp in the future.
        CResponse stored;
        stored.url = request.url;
        stored.status = 200;
        stored.body = std::move(body);
        stored.timestamp = *now_ - age;
        stored.headers.add("content-type", "text/plain");
        // The file name depends on the key and not on the settings, so a cache with default
        // settings names the same file as the client under test.
        fs::path path = cache({}).entry_path(cache_key(request));
        EXPECT_TRUE(write_file_atomically(path, serialize_cache_entry(stored)).has_value());
        return path;
    }

    // With the error code, a missing directory gives an empty list where it would otherwise throw.
    // Directory order is unspecified, hence the sorting.
    std::vector<std::string> files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir_, ec)) names.push_back(entry.path().filename().string());
        std::ranges::sort(names);
        return names;
    }

    // root_ belongs to the test and is removed as a whole. dir_ lies two levels below it and is
    // not created by the fixture, so a test can see whether a call created it.
    fs::path root_;
    fs::path dir_;
    // The current time in Unix seconds, shared with each cache the fixture makes.
    std::shared_ptr<std::int64_t> now_ = std::make_shared<std::int64_t>(0);
};

// With both limits at zero the cache is out of play in both directions. The body of /sequence
// counts up with each request, so "1", "2", "3" show that each answer came from a new exchange.
TEST_F(HttpCache, without_cache_settings_every_call_asks_the_network_and_nothing_is_written) {
    ApiClient api = client({0, 0});
    for (std::string expected : {"1", "2", "3"}) {
        auto answer = api.send_cached(get("/sequence"));
        ASSERT_TRUE(answer.has_value()) << answer.error().display();
        EXPECT_EQ(answer->body, expected);
        EXPECT_EQ(answer->cache_key, std::nullopt);
    }
    EXPECT_EQ(requests(), 3u);
    EXPECT_FALSE(fs::exists(dir_));
}

// A counting request is not idempotent: the cache neither answers nor keeps it,
// and only a 409 conflict is sent again.
TEST_F(HttpCache, a_counted_request_skips_the_cache_and_is_sent_again_only_after_a_conflict) {
    // The planted entry is 10 seconds old under a limit of 3600, so an ordinary cached call would
    // be answered from it. Getting "1" shows that the counted call went past it.
    ApiClient api = client({3600, 86400});
    const HttpRequest counted = get("/sequence");
    write_entry(counted, 10, "cached");
    auto answer = api.send_counted(counted, {});
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(answer->body, "1");
    EXPECT_EQ(answer->cache_key, std::nullopt);
    EXPECT_EQ(files().size(), 1u) << "the old entry only";

    struct Case {
        const char* name;
        json reply;
        std::size_t requests;
    };
    // The numbers include the first attempt, so a conflict that never clears costs one request
    // plus all the retries. The other outcomes allow exactly one request, since repeating a
    // request that may already have counted could count it twice.
    const std::vector<Case> cases{
        {"conflict every time", {{"status", 409}, {"body", "conflict"}}, 1 + max_conflict_retries},
        {"server failure", {{"status", 503}, {"body", "down"}}, 1},
        {"refusal", {{"status", 422}, {"body", "limit"}}, 1},
        {"lost answer", {{"action", "reset"}}, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standins_->reset();
        network_answers("/counted", c.reply);
        const HttpRequest request = get("/counted");
        write_entry(request, 10, "cached");
        auto outcome = api.send_counted(request, {});
        EXPECT_EQ(requests(), c.requests);
        // Only the reset row has an action in place of a status. There the client cannot know
        // whether the request took effect, and the error has to say so. An HTTP status, even the
        // last 409, comes back as an ordinary answer.
        if (c.reply.contains("action")) {
            ASSERT_FALSE(outcome.has_value());
            EXPECT_EQ(outcome.error().kind(), ErrorKind::Network);
            EXPECT_NE(outcome.error().message().find("may or may not have moved"), std::string::npos)
                << outcome.error().display();
        } else {
            ASSERT_TRUE(outcome.has_value()) << outcome.error().display();
            EXPECT_EQ(outcome->status, c.reply["status"].get<int>()) << "no stale entry stands in";
        }
    }
}

TEST_F(HttpCache, a_fresh_entry_answers_without_a_request) {
    ApiClient api = client({3600, 0});
    auto first = api.send_cached(get("/sequence"));
    ASSERT_TRUE(first.has_value()) << first.error().display();
    // An answer from the network has no cache key even if it has just been stored. The key marks
    // answers that were read from an entry.
    EXPECT_EQ(first->cache_key, std::nullopt);

    *now_ = first->timestamp + 120;
    auto second = api.send_cached(get("/sequence"));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->body, "1");
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(second->url, first->url);
    EXPECT_EQ(second->timestamp, first->timestamp);
    EXPECT_EQ(second->cache_key, cache_key(get("/sequence")));
    // The age is worked out on reading as now minus the stored timestamp. The clock was set from
    // that very timestamp, so the result is exactly 120.
    EXPECT_EQ(second->headers.get("age"), "120");
    EXPECT_EQ(second->headers.get("content-type"), "text/plain");
    EXPECT_EQ(requests(), 1u);
}

// The mask 0777 drops the file-type bits that st_mode also holds. The directory needs the execute
// bit for its owner to reach the files in it, hence 0700 beside 0600.
TEST_F(HttpCache, entries_are_private_to_the_user) {
    ApiClient api = client({3600, 0});
    ASSERT_TRUE(api.send_cached(get("/sequence")).has_value());
    struct stat dir_status {};
    struct stat file_status {};
    ASSERT_EQ(::stat(dir_.c_str(), &dir_status), 0);
    ASSERT_EQ(::stat(api.cache().entry_path(cache_key(get("/sequence"))).c_str(), &file_status), 0);
    EXPECT_EQ(dir_status.st_mode & 0777, 0700u);
    EXPECT_EQ(file_status.st_mode & 0777, 0600u);
}

// Network outcomes the tables below script, as reply specs of the stand-in: a
// server failure, an answer that is no success, and a connection reset.
const json unavailable = {{"status", 503}, {"body", "down"}};
const json missing = {{"status", 404}, {"body", "gone"}};
// Kept apart from the 404 because it is handed on in the same way but must leave the entry in
// place.
const json busy = {{"status", 429}, {"body", "later"}};
const json reset = {{"action", "reset"}};

// What answers when an entry of a given age meets a given network outcome.
enum class Answer { Entry, Network, Error };
// Deleted also serves for rows that start without an entry and must not gain one.
enum class Afterwards { Kept, Replaced, Deleted };

// What became of the entry file that held `stored_text` before the call; a
// replaced one holds a body whose bytes start as `replaced_body_bytes` says.
void expect_entry(Afterwards afterwards, const fs::path& entry, const std::string& stored_text,
                  std::string_view replaced_body_bytes) {
    switch (afterwards) {
        // The whole text is compared, so rewriting the entry with the same body but a new
        // timestamp would fail too.
        case Afterwards::Kept:
            EXPECT_EQ(read_file(entry), stored_text);
            break;
        case Afterwards::Replaced:
            EXPECT_NE(read_file(entry).find(replaced_body_bytes), std::string::npos);
            break;
        case Afterwards::Deleted:
            EXPECT_FALSE(fs::exists(entry));
            break;
    }
}

// An entry younger than max_age answers alone. Otherwise the network is asked, and the entry
// covers a reset or a 503 as long as its age is below max_age plus the second setting. With {60,
// 600}, an entry aged 100 is too old to answer alone but may still stand in.
TEST_F(HttpCache, entry_age_and_network_outcome_decide_the_answer) {
    const json ok = {{"status", 200}, {"body", "fresh"}};
    struct Case {
        const char* name;
        CacheSettings settings;
        std::int64_t age;  // negative: stamped in the future
        json network;
        Answer answer;
        Afterwards afterwards;
    };
    // The limit itself belongs to neither side. With {0, 600}, an entry aged 599 stands in, one
    // aged 600 no longer does but its file stays, and one aged 601 is deleted.
    const std::vector<Case> cases{
        {"fresh", {3600, 0}, 3599, reset, Answer::Entry, Afterwards::Kept},
        {"at max_age without stale", {3600, 0}, 3600, reset, Answer::Error, Afterwards::Kept},
        {"past max_age without stale", {3600, 0}, 3601, reset, Answer::Error, Afterwards::Deleted},
        {"past max_age, network fine", {3600, 0}, 3601, ok, Answer::Network, Afterwards::Replaced},
        {"max_age 0 always asks", {0, 600}, 0, ok, Answer::Network, Afterwards::Replaced},
        {"stale for a failed exchange", {0, 600}, 599, reset, Answer::Entry, Afterwards::Kept},
        {"stale for a server failure", {0, 600}, 599, unavailable, Answer::Entry, Afterwards::Kept},
        {"at the limit, failed exchange", {0, 600}, 600, reset, Answer::Error, Afterwards::Kept},
        {"at the limit, server failure", {0, 600}, 600, unavailable, Answer::Network, Afterwards::Kept},
        {"past the limit", {0, 600}, 601, unavailable, Answer::Network, Afterwards::Deleted},
        // A refusal is the service's latest word: no later failure brings the entry back.
        {"404 beats a usable entry", {0, 600}, 10, missing, Answer::Network, Afterwards::Deleted},
        {"429 is no refusal", {0, 600}, 10, busy, Answer::Network, Afterwards::Kept},
        // Stored after now: the clock was turned back or the file edited.
        {"stored after now is not fresh", {60, 0}, -100000, ok, Answer::Network, Afterwards::Replaced},
        {"stored after now does not stand in", {0, 600}, -1, reset, Answer::Error, Afterwards::Kept},
        {"stale window after max_age", {60, 600}, 100, unavailable, Answer::Entry, Afterwards::Kept},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standins_->reset();
        // Each row starts without a directory, so an entry replaced or kept by the row before
        // cannot be the one that answers.
        fs::remove_all(dir_);
        network_answers("/scripted", c.network);
        fs::path entry = write_entry(get("/scripted"), c.age);
        const std::string stored_text = read_file(entry);

        auto answer = client(c.settings).send_cached(get("/scripted"));
        switch (c.answer) {
            case Answer::Entry:
                ASSERT_TRUE(answer.has_value()) << answer.error().display();
                EXPECT_EQ(answer->body, "stored");
                EXPECT_EQ(answer->headers.get("age"), std::to_string(std::max<std::int64_t>(c.age, 0)));
                EXPECT_TRUE(answer->cache_key.has_value());
                break;
            case Answer::Network:
                ASSERT_TRUE(answer.has_value()) << answer.error().display();
                EXPECT_EQ(answer->status, c.network["status"].get<int>());
                EXPECT_EQ(answer->cache_key, std::nullopt);
                break;
            case Answer::Error:
                EXPECT_FALSE(answer.has_value());
                break;
        }
        // Answer::Entry alone does not tell whether a request was made, because a stale entry
        // answers only after the network has failed. With {0, 600} and age 599, asked is true and
        // one request is expected.
        const bool asked = !(c.answer == Answer::Entry && c.age < static_cast<std::int64_t>(c.settings.max_age));
        EXPECT_EQ(requests(), asked ? 1u : 0u);
        // An entry stores its body as a list of byte values, so the new body is searched for in
        // that form.
        expect_entry(c.afterwards, entry, stored_text, "\"body_bytes\":[102,114,101,115,104]");
    }
}

// A stand-in for a vendor's check: bodies starting with "signed" are accepted,
// and an "x-signed-at" header gives the time they were signed. Every call is
// recorded.
struct CheckedAnswer {
    AnswerOrigin origin;
    std::string final_method;
    std::string final_url;
};

// The returned check holds a reference to the caller's vector, which must outlive the call it is
// passed to. Returning an error refuses the answer; accepting it may add a signing time, which
// then counts towards its age.
AnswerCheck signed_bodies(std::vector<CheckedAnswer>& seen) {
    return [&seen](const HttpRequest&, const CResponse& answer, AnswerOrigin origin,
                   std::int64_t) -> Result<AcceptedAnswer> {
        // Recorded before the verdict, so refused answers appear in the list as well.
        seen.push_back({origin, answer.final_method, answer.final_url});
        if (!answer.body.starts_with("signed")) return fail(CoreError::service("the answer is not signed"));
        AcceptedAnswer accepted;
        // Without the header, signed_at keeps its default and the timestamp alone decides the age.
        // stoll() throws on text that is not a number, so tests write the header with
        // std::to_string().
        if (auto at = answer.headers.get("x-signed-at")) accepted.signed_at = std::stoll(std::string(*at));
        return accepted;
    };
}

// The check applies to both sides. A refused entry counts as absent, and a refused network answer
// counts as a failure that a usable entry may cover. The signing time can only make an entry
// older: stored just now but signed 4000 seconds ago, it is stale under a max_age of 3600.
TEST_F(HttpCache, a_check_decides_which_answers_and_entries_count) {
    const json signed_fresh = {{"status", 200}, {"body", "signed fresh"}};
    const json forged_fresh = {{"status", 200}, {"body", "forged fresh"}};
    struct Case {
        const char* name;
        CacheSettings settings;
        std::optional<std::string> entry_body;  // none: no entry
        std::int64_t age;
        // Seconds between signing and now, negative for a signing time ahead of now. Without a
        // value the entry gets no signing header.
        std::optional<std::int64_t> signed_age;
        json network;
        Answer answer;
        // The expected body for Entry and Network rows. For Error rows it is the exact error text,
        // and an empty string means that the text is not compared.
        std::string body_or_error;
        Afterwards afterwards;
    };
    // clang-format off
    const std::vector<Case> cases{
        {"a refused entry is no entry", {3600, 0}, "forged", 10, {}, signed_fresh, Answer::Network, "signed fresh",
         Afterwards::Replaced},
        {"a refused entry does not stand in", {0, 600}, "forged", 10, {}, reset, Answer::Error, "", Afterwards::Kept},
        {"a refused answer is not stored", {3600, 0}, {}, 0, {}, forged_fresh, Answer::Error,
         "the answer is not signed", Afterwards::Deleted},
        {"an entry stands in for a refused answer", {0, 600}, "signed old", 10, {}, forged_fresh, Answer::Entry,
         "signed old", Afterwards::Kept},
        {"the signed age makes an entry stale", {3600, 0}, "signed old", 0, 4000, signed_fresh, Answer::Network,
         "signed fresh", Afterwards::Replaced},
        {"past the limit by its signed age", {60, 600}, "signed old", 0, 661, reset, Answer::Error, "",
         Afterwards::Kept},
        {"stale by its signed age", {60, 600}, "signed old", 0, 100, unavailable, Answer::Entry, "signed old",
         Afterwards::Kept},
        {"an older timestamp still counts", {60, 600}, "signed old", 100, 10, unavailable, Answer::Entry,
         "signed old", Afterwards::Kept},
        {"error answers are not checked", {3600, 0}, {}, 0, {}, missing, Answer::Network, "gone",
         Afterwards::Deleted},
        // Signed after now: the clock was turned back (a service's clock may run ahead by the tolerance).
        {"signed after now is not fresh", {3600, 0}, "signed ahead", 0, -86400, signed_fresh, Answer::Network,
         "signed fresh", Afterwards::Replaced},
        {"signed after now does not stand in", {0, 600}, "signed ahead", 0, -901, reset, Answer::Error, "",
         Afterwards::Kept},
        {"signed within the tolerance stands in", {0, 600}, "signed ahead", 0, -900, unavailable, Answer::Entry,
         "signed ahead", Afterwards::Kept},
    };
    // clang-format on
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        standins_->reset();
        fs::remove_all(dir_);
        network_answers("/scripted", c.network);
        const HttpRequest request = get("/scripted");
        const fs::path entry = cache({}).entry_path(cache_key(request));
        if (c.entry_body) {
            CResponse stored;
            stored.url = "https://elsewhere.test/the-file-names-another-url";
            stored.status = 200;
            stored.body = *c.entry_body;
            stored.timestamp = *now_ - c.age;
            // A signed age of -900 becomes a time 900 seconds after now. The rows with -900 and
            // -901 lie on either side of the tolerance: the first entry may stand in, the second
            // may not.
            if (c.signed_age) stored.headers.add("x-signed-at", std::to_string(*now_ - *c.signed_age));
            ASSERT_TRUE(write_file_atomically(entry, serialize_cache_entry(stored)).has_value());
        }
        const std::string stored_text = read_file(entry);

        std::vector<CheckedAnswer> seen;
        auto answer = client(c.settings).send_cached(request, {}, signed_bodies(seen));
        switch (c.answer) {
            case Answer::Entry: {
                ASSERT_TRUE(answer.has_value()) << answer.error().display();
                EXPECT_EQ(answer->body, c.body_or_error);
                EXPECT_TRUE(answer->cache_key.has_value());
                // The older of the two stamps gives the age: stored 100 and signed 10 seconds ago
                // makes 100, and so does stored 0 and signed 100. A signing time ahead of now
                // loses against the 0 of the timestamp, so the header never goes negative.
                const std::int64_t age = std::max(c.age, c.signed_age.value_or(0));
                EXPECT_EQ(answer->headers.get("age"), std::to_string(age));
                break;
            }
            case Answer::Network:
                ASSERT_TRUE(answer.has_value()) << answer.error().display();
                EXPECT_EQ(answer->body, c.body_or_error);
                EXPECT_EQ(answer->cache_key, std::nullopt);
                break;
            case Answer::Error:
                ASSERT_FALSE(answer.has_value());
                if (!c.body_or_error.empty()) {
                    EXPECT_EQ(answer.error().display(), c.body_or_error);
                }
                break;
        }
        // No row has an entry that is both accepted and fresh, so each one asks the network
        // exactly once.
        EXPECT_EQ(requests(), 1u);
        expect_entry(c.afterwards, entry, stored_text, "\"body_bytes\":[115,105,103,110");
        // An entry is checked for the request it is read for, whatever URL its file names.
        for (const auto& checked : seen) {
            EXPECT_EQ(checked.final_method, "GET");
            EXPECT_EQ(checked.final_url, request.url);
        }
        if (c.entry_body) {
            // The entry is checked before the network is asked, so its record comes first, even
            // when the answer is checked later.
            ASSERT_FALSE(seen.empty());
            EXPECT_EQ(seen.front().origin, AnswerOrigin::Cache);
        }
    }
}

// The check has to see the request that really got the answer, with the relative Location resolved
// against the server, while the answer's url stays the one the caller asked for. DELETE differs
// from the default method, so a redirect that fell back to GET would be noticed.
TEST_F(HttpCache, a_check_sees_the_last_request_of_a_redirect) {
    network_answers("/moved", {{"status", 302}, {"headers", {{"Location", "/target?x=1"}}}, {"body", ""}});
    network_answers("/target", {{"status", 200}, {"body", "signed there"}});
    std::vector<CheckedAnswer> seen;
    HttpRequest request = get("/moved");
    request.method = HttpMethod::Delete;
    auto answer = client({0, 0}).send_cached(request, {}, signed_bodies(seen));
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].origin, AnswerOrigin::Network);
    EXPECT_EQ(seen[0].final_method, "DELETE");
    EXPECT_EQ(seen[0].final_url, standins_->url("generic") + "/target?x=1");
    EXPECT_EQ(answer->url, request.url);
}

// The space in the host keeps the URL from parsing, yet its text still yields a cache key. The
// parse failure is then treated like a failed exchange, so an entry aged 10 within a window of 600
// answers.
TEST_F(HttpCache, a_usable_entry_stands_in_even_for_a_url_that_does_not_parse) {
    HttpRequest broken;
    broken.url = "https://exa mple.test/licence";
    write_entry(broken, 10);
    auto answer = client({0, 600}).send_cached(broken);
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(answer->body, "stored");

    // Another URL means another key, so no entry is found and the parse error reaches the caller.
    HttpRequest other = broken;
    other.url = "https://exa mple.test/other";
    auto without_entry = client({0, 600}).send_cached(other);
    ASSERT_FALSE(without_entry.has_value());
    EXPECT_TRUE(without_entry.error().message().starts_with("invalid URL: "));
}

TEST_F(HttpCache, a_cache_that_cannot_be_written_does_not_fail_the_request) {
    fs::create_directories(dir_.parent_path());
    // A regular file at this path makes both creating and listing the directory fail. This holds
    // for root as well, who would pass over permission bits.
    std::ofstream(dir_) << "a file where the cache directory belongs";
    ApiClient api = client({3600, 0});
    // Under a max_age of 3600 the second call would get "1" again if anything had been stored, so
    // "2" shows that the failed write left no entry and did no harm to the answer.
    for (std::string expected : {"1", "2"}) {
        auto answer = api.send_cached(get("/sequence"));
        ASSERT_TRUE(answer.has_value()) << answer.error().display();
        EXPECT_EQ(answer->body, expected);
    }
    // Storing fails silently, but clearing must report the failure.
    auto cleared = api.clear_cache();
    ASSERT_FALSE(cleared.has_value()) << "a cache directory that cannot be listed";
    EXPECT_EQ(cleared.error().kind(), ErrorKind::Io);
}

TEST_F(HttpCache, key_counts_header_name_case_but_not_headers_outside_it) {
    ApiClient api = client({3600, 0});
    // Headers named here are left out of the key. A signature or date that changes with every
    // request would otherwise give each request a key of its own, and no entry would ever be found
    // again.
    const std::vector<std::string_view> outside{"Authorization", "Date"};
    HttpRequest signed_once = get("/sequence");
    signed_once.headers = {{"Authorization", "Signature a"}, {"Date", "Mon, 01 Jan 2024 00:00:00 GMT"}};
    HttpRequest signed_again = get("/sequence");
    signed_again.headers = {{"Authorization", "Signature b"}, {"Date", "Tue, 02 Jan 2024 00:00:00 GMT"}};
    ASSERT_TRUE(api.send_cached(signed_once, outside).has_value());
    auto reused = api.send_cached(signed_again, outside);
    ASSERT_TRUE(reused.has_value());
    EXPECT_EQ(reused->body, "1");
    EXPECT_EQ(requests(), 1u);

    // Names that differ only in case give two keys, so both calls reach the network. The signed
    // request took count 1 and this one takes 2, which is why the lower-case one gets "3".
    HttpRequest upper = get("/sequence");
    upper.headers = {{"Accept", "text/plain"}};
    HttpRequest lower = get("/sequence");
    lower.headers = {{"accept", "text/plain"}};
    ASSERT_TRUE(api.send_cached(upper).has_value());
    auto other_key = api.send_cached(lower);
    ASSERT_TRUE(other_key.has_value());
    EXPECT_EQ(other_key->body, "3");
    EXPECT_EQ(requests(), 3u);
}

TEST_F(HttpCache, stored_answers_keep_empty_bodies_and_only_printable_header_values) {
    network_answers("/stored", {{"status", 200},
                                {"body", ""},
                                {"headers", {{"X-Plain", "kept"}, {"X-Accented", "caf\xc3\xa9"}, {"Age", "77"}}}});
    ApiClient api = client({3600, 0});
    auto fresh = api.send_cached(get("/stored"));
    ASSERT_TRUE(fresh.has_value()) << fresh.error().display();
    // The caller of the first exchange still gets the header with its raw bytes; only the stored
    // copy leaves it out.
    EXPECT_EQ(fresh->headers.get("x-accented"), "caf\xc3\xa9");

    const std::string text = read_file(api.cache().entry_path(cache_key(get("/stored"))));
    // An empty body is written as an empty list and not left out, so that it reads back as an
    // empty body.
    EXPECT_NE(text.find("\"body_bytes\":[]"), std::string::npos) << text;
    EXPECT_NE(text.find("\"x-plain\":\"kept\""), std::string::npos) << text;
    EXPECT_EQ(text.find("x-accented"), std::string::npos) << text;
    EXPECT_EQ(text.find('\n'), std::string::npos);

    *now_ = fresh->timestamp + 5;
    auto cached = api.send_cached(get("/stored"));
    ASSERT_TRUE(cached.has_value());
    EXPECT_TRUE(cached->cache_key.has_value());
    EXPECT_EQ(cached->body, "");
    EXPECT_EQ(cached->headers.get("x-plain"), "kept");
    EXPECT_EQ(cached->headers.get("x-accented"), std::nullopt);
    // The service sent an Age of its own, 77. It must not survive beside the computed one, so
    // asking for all values has to give just the 5 seconds that have passed.
    EXPECT_EQ(cached->headers.get_all("age"), (std::vector<std::string_view>{"5"}));
}

TEST(CacheFile, members_nested_past_the_json_depth_limit_spoil_the_entry) {
    CResponse stored;
    stored.url = "https://example.test/";
    stored.status = 200;
    stored.body = "body";
    const std::string entry = serialize_cache_entry(stored);
    // With the entry's own object, 64 levels in all are read; 65 are not.
    const auto with_member = [&](std::size_t depth) {
        // The new text brings its own opening brace, so the entry's first character is cut off and
        // its members follow the added one. A depth of 63 arrays inside that one object makes 64
        // levels.
        return R"({"extra":)" + std::string(depth, '[') + std::string(depth, ']') + "," + entry.substr(1);
    };
    auto read = parse_cache_entry(with_member(63));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->body, "body");
    EXPECT_FALSE(parse_cache_entry(with_member(64)).has_value());
}

// Opening a FIFO for reading normally waits until someone opens it for writing. A cache that
// simply opened the path would hang here, so the kind of file has to be considered first.
TEST_F(HttpCache, an_entry_that_is_no_regular_file_is_no_entry) {
    ApiClient api = client({3600, 600});
    const fs::path entry = api.cache().entry_path(cache_key(get("/scripted")));
    fs::create_directories(dir_);
    ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
    network_answers("/scripted", {{"status", 200}, {"body", "fresh"}});
    auto answer = api.send_cached(get("/scripted"));
    ASSERT_TRUE(answer.has_value()) << answer.error().display();
    EXPECT_EQ(answer->body, "fresh");
    EXPECT_EQ(requests(), 1u);
}

TEST_F(HttpCache, an_unreadable_entry_is_no_entry_and_stays_until_a_success_replaces_it) {
    ApiClient api = client({3600, 600});
    const fs::path entry = api.cache().entry_path(cache_key(get("/scripted")));
    // JSON that breaks off in the middle, so neither a timestamp nor a body can be read from it.
    ASSERT_TRUE(write_file_atomically(entry, "{\"timestamp\":").has_value());

    // The entry cannot stand in although the settings would allow it, so the 503 itself is handed
    // on. The failure must leave the broken file exactly as it was.
    network_answers("/scripted", {{"status", 503}});
    auto unavailable = api.send_cached(get("/scripted"));
    ASSERT_TRUE(unavailable.has_value());
    EXPECT_EQ(unavailable->status, 503);
    EXPECT_EQ(read_file(entry), "{\"timestamp\":");

    network_answers("/scripted", {{"status", 200}, {"body", "fresh"}});
    ASSERT_TRUE(api.send_cached(get("/scripted")).has_value());
    EXPECT_TRUE(parse_cache_entry(read_file(entry)).has_value());
}

// One successful store is enough to trigger the pruning. The planted files hold no timestamp, so
// their modification time has to decide.
TEST_F(HttpCache, storing_prunes_entries_and_temporaries_older_than_the_limit) {
    ApiClient api = client({100, 50});
    fs::create_directories(dir_);
    // The limit is max_age plus the second setting, 100 + 50 = 150 seconds. Files aged 151 go and
    // the one aged exactly 150 stays, as does one dated in the future. A foreign suffix protects a
    // file at whatever age.
    const std::vector<std::pair<std::string, std::int64_t>> planted{
        {"old.json", 151},  {"old.json.1234abcd.tmp", 151}, {"limit.json", 150},
        {"young.json", 10}, {"future.json", -1000},         {"old.other", 100000},
    };
    for (const auto& [name, age] : planted) {
        std::ofstream(dir_ / name) << "{}";
        // The stream in the line above is a temporary and closes at the end of its statement.
        // Setting the time before that could be undone by the write.
        set_modification_time(dir_ / name, *now_ - age);
    }
    ASSERT_TRUE(api.send_cached(get("/sequence")).has_value());
    const std::string stored = cache_key(get("/sequence")) + ".json";
    std::vector<std::string> expected{"future.json", "limit.json", "old.other", stored, "young.json"};
    // Where the key sorts among the other names is not known beforehand, so the list is put in the
    // order that files() returns.
    std::ranges::sort(expected);
    EXPECT_EQ(files(), expected);
}

TEST_F(HttpCache, clear_removes_entries_and_evict_removes_the_one_an_answer_came_from) {
    ApiClient api = client({3600, 0});
    EXPECT_TRUE(api.clear_cache().has_value()) << "a missing directory is no error";

    ASSERT_TRUE(api.send_cached(get("/sequence")).has_value());
    auto network = api.send_cached(get("/echo"));
    ASSERT_TRUE(network.has_value());
    auto cached = api.send_cached(get("/sequence"));
    ASSERT_TRUE(cached.has_value() && cached->cache_key.has_value());

    // evict() goes by the answer's cache key. The /echo answer came from the network and has none,
    // so its new entry stays.
    EXPECT_TRUE(api.evict(*network).has_value());
    EXPECT_EQ(files().size(), 2u) << "an answer from the network leaves its new entry alone";
    EXPECT_TRUE(api.evict(*cached).has_value());
    EXPECT_TRUE(api.evict(*cached).has_value()) << "an entry already gone is no error";
    EXPECT_EQ(files(), std::vector<std::string>{cache_key(get("/echo")) + ".json"});

    std::ofstream(dir_ / "pending.json.0badc0de.tmp") << "{";
    std::ofstream(dir_ / "notes.txt") << "";
    EXPECT_TRUE(api.clear_cache().has_value());
    // A temporary may belong to a write still in progress, so clearing leaves it alone. Storing
    // removes such files once they are past the age limit.
    EXPECT_EQ(files(), (std::vector<std::string>{"notes.txt", "pending.json.0badc0de.tmp"}));
}

TEST_F(HttpCache, clear_reports_what_it_could_not_remove) {
    ApiClient api = client({3600, 0});
    // A directory with something in it cannot be removed like a file, not even by root, so this
    // name, which looks like an entry, is sure to cause a failure.
    fs::create_directories(dir_ / "stuck.json" / "inside");
    auto cleared = api.clear_cache();
    ASSERT_FALSE(cleared.has_value());
    EXPECT_EQ(cleared.error().kind(), ErrorKind::Io);
    EXPECT_TRUE(cleared.error().display().starts_with("File operation failed: ")) << cleared.error().display();
}

// Without XDG_CACHE_HOME the cache goes to .cache under HOME; with it, HOME no longer matters.
// Both variables point into the test's own directory, which keeps the user's real cache out of the
// test.
TEST_F(HttpCache, client_keeps_its_entries_under_the_cache_root) {
    testing::ScopedEnvironment home;
    home.set("HOME", (root_ / "home").string());
    home.unset("XDG_CACHE_HOME");
    auto api = ApiClient::create({3600, 0});
    ASSERT_TRUE(api.has_value()) << api.error().display();
    EXPECT_EQ(api->cache().dir(), root_ / "home" / ".cache" / "dorv");
    ASSERT_TRUE(api->send_cached(get("/sequence")).has_value());
    EXPECT_TRUE(fs::exists(root_ / "home" / ".cache" / "dorv" / (cache_key(get("/sequence")) + ".json")));

    // The environment is consulted when a client is created, so the second create() must already
    // see the new value.
    home.set("XDG_CACHE_HOME", (root_ / "xdg").string());
    auto elsewhere = ApiClient::create({});
    ASSERT_TRUE(elsewhere.has_value());
    EXPECT_EQ(elsewhere->cache().dir(), root_ / "xdg" / "dorv");
}

// Runs `body` in a child process and returns its exit status.
template <typename Body>
int in_child_process(Body body) {
    pid_t child = ::fork();
    // _exit() ends the child at once. Returning would carry on with the remaining tests in a
    // second process, and exit() would run handlers and flush buffers inherited from the parent.
    if (child == 0) ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    // Death by a signal becomes 128 plus its number, as in a shell, so signal 11 gives 139 and
    // cannot be mistaken for one of the small codes a body returns.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(HttpCache, creating_a_client_without_a_home_fails) {
    // Unsetting HOME is not enough, because the home directory can also be found in the password
    // database. The process has to run as a user without an entry there, and only root can become
    // one.
    const bool can_drop_home = ::geteuid() == 0 || ::getpwuid(::getuid()) == nullptr;
    if (!can_drop_home) GTEST_SKIP() << "needs root (to become a user without a home) or a user without one";
    // This runs in a child because root cannot take back setuid() and the environment changes must
    // not reach other tests. Exit code 2 means the user could not be changed, 3 that a client was
    // created after all, and 4 that the error text was different.
    int status = in_child_process([] {
        ::unsetenv("HOME");
        ::unsetenv("XDG_CACHE_HOME");
        if (::geteuid() == 0) {
            // Only a starting point: the loop counts up until it reaches an ID that has no entry.
            uid_t nobody_known = 61234;
            while (::getpwuid(nobody_known) != nullptr) ++nobody_known;
            if (::setuid(nobody_known) != 0) return 2;
        }
        auto api = ApiClient::create({3600, 0});
        if (api.has_value()) return 3;
        return api.error().display() == "could not locate home directory" ? 0 : 4;
    });
    EXPECT_EQ(status, 0);
}

// Readers parse the entry over and over while three writers keep replacing it. The served body
// repeats a single byte, so a mixture of two writes shows up as differing bytes and a cut-off one
// as a wrong size.
TEST_F(HttpCache, processes_sharing_an_entry_never_see_half_of_one) {
    constexpr std::size_t body_size = std::size_t{256} * 1024;
    constexpr int writers = 3;
    constexpr int writes_each = 12;
    constexpr int readers = 2;
    const HttpRequest request = get("/uniform/" + std::to_string(body_size));
    const fs::path entry = cache({}).entry_path(cache_key(request));
    // After a fork the processes share no memory, so a file serves as the signal. It lies outside
    // the cache directory and so does not appear in files().
    const fs::path done = root_ / "writers-done";

    std::vector<pid_t> children;
    for (int i = 0; i < readers; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            // 0: every entry seen was whole; 1: half an entry; 2: never saw one.
            int whole = 0;
            for (bool finished = false; !finished;) {
                // The flag is read before the entry, so one more read follows after the writers
                // have ended. A reader that started late thus still sees the last entry and does
                // not end with 2.
                finished = fs::exists(done);
                auto text = read_text_file(entry);
                // Until the first write there is no entry, which is no error. The continue still
                // passes the loop condition, so a reader stops even if an entry never appears.
                if (!text) continue;
                auto read = parse_cache_entry(*text);
                // The size is compared before body[0] is touched, so an empty body is never
                // indexed. The result leaves through the exit status, because a failed expectation
                // in a child would not reach the parent's test result.
                if (!read || read->body.size() != body_size ||
                    read->body.find_first_not_of(read->body[0]) != std::string::npos) {
                    ::_exit(1);
                }
                ++whole;
            }
            ::_exit(whole > 0 ? 0 : 2);
        }
        children.push_back(child);
    }
    std::vector<pid_t> writer_pids;
    for (int i = 0; i < writers; ++i) {
        pid_t child = ::fork();
        if (child == 0) {
            // Built after the fork, so that no two processes share a connection. With max_age 0
            // each call asks the network and stores the answer, which keeps the entry changing.
            ApiClient api = client({0, 600});
            for (int n = 0; n < writes_each; ++n) {
                auto answer = api.send_cached(request);
                if (!answer || answer->body.size() != body_size) ::_exit(1);
            }
            ::_exit(0);
        }
        writer_pids.push_back(child);
    }
    for (pid_t writer : writer_pids) {
        int status = 0;
        ::waitpid(writer, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed";
    }
    // Raised only after all writers have been waited for. The readers loop until they see it, so
    // waiting for them any earlier would never end.
    std::ofstream(done) << "";
    for (pid_t reader : children) {
        int status = 0;
        ::waitpid(reader, &status, 0);
        // WEXITSTATUS() has a meaning only after a normal exit, so this must hold before the code
        // is read.
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0)
            << (WEXITSTATUS(status) == 1 ? "a reader saw half an entry" : "a reader never saw an entry");
    }
    // Three writers with twelve calls each make 36 requests. A smaller number would mean that some
    // call was answered from the shared entry.
    EXPECT_EQ(requests(), static_cast<std::size_t>(writers * writes_each));
    // Each write has to clear up its temporary file, also when several processes replace the same
    // entry at once.
    for (const auto& name : files()) EXPECT_FALSE(name.ends_with(".tmp")) << name;
}

}  // namespace
}  // namespace dorv

// The response cache's files on their own, without a service: entries written,
// replaced, read, removed and pruned in a folder whose name is no ASCII.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dorv/base/fs.hpp"
#include "dorv/net/response_cache.hpp"
#include "test_support.hpp"

namespace dorv {
namespace {

namespace fs = std::filesystem;

constexpr std::int64_t now_seconds = 1'750'000'000;
const std::string key_a(64, 'a');
const std::string key_b(64, 'b');

class CacheFiles : public ::testing::Test {
protected:
    [[nodiscard]] ResponseCache cache(CacheSettings settings = {3600, 600}) const {
        return {dir_, settings, [] { return from_unix_seconds(now_seconds).value(); }};
    }
    [[nodiscard]] static CResponse answer(std::string body) {
        CResponse response;
        response.url = "https://api.example/v1/thing";
        response.status = 200;
        response.body = std::move(body);
        response.timestamp = now_seconds;
        return response;
    }
    [[nodiscard]] std::vector<std::string> files() const {
        std::vector<std::string> names;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(dir_, ec)) names.push_back(path_text(entry.path().filename()));
        std::ranges::sort(names);
        return names;
    }
    // A file in the cache folder last written `age` seconds before the cache's now.
    void write_aged(const std::string& name, std::int64_t age) const {
        ASSERT_TRUE(write_file_atomically(dir_ / name, "{}"));
        const auto written = std::chrono::sys_seconds{std::chrono::seconds{now_seconds - age}};
        fs::last_write_time(dir_ / name, std::chrono::file_clock::from_sys(written));
    }

    testing::TemporaryHome home_;
    fs::path dir_ = home_.path() / text_path("cach\u00e9 \u00e5") / "dorv";
};

TEST_F(CacheFiles, entries_are_written_replaced_read_and_removed) {
    const ResponseCache entries = cache();
    entries.store(key_a, answer("first"));
    entries.store(key_a, answer("second"));
    entries.store(key_b, answer("other"));
    // Each entry replaced whole: no temporary file stays behind.
    EXPECT_EQ(files(), (std::vector<std::string>{key_a + ".json", key_b + ".json"}));
    auto found = entries.lookup(key_a);
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->response.body, "second");
    EXPECT_EQ(found->response.cache_key, key_a);

    ASSERT_TRUE(entries.remove(key_a));
    EXPECT_TRUE(entries.remove(key_a)) << "a missing entry counts as removed";
    EXPECT_FALSE(entries.lookup(key_a).has_value());
    ASSERT_TRUE(entries.clear());
    EXPECT_TRUE(files().empty());
    fs::remove_all(dir_);
    EXPECT_TRUE(entries.clear()) << "a cache never written is clear";
}

TEST_F(CacheFiles, pruning_deletes_old_entries_and_temporaries_only) {
    const ResponseCache entries = cache({60, 40});
    write_aged(key_a + ".json", 101);
    write_aged(key_b + ".json", 99);
    write_aged(key_a + ".json.0badf00d.tmp", 101);
    write_aged("notes.txt", 100000);
    entries.prune();
    EXPECT_EQ(files(), (std::vector<std::string>{key_b + ".json", "notes.txt"}));
    // An entry stored longer ago than the limit goes when it is looked up.
    CResponse old = answer("old");
    old.timestamp = now_seconds - 101;
    entries.store(key_a, old);
    ASSERT_TRUE(fs::exists(dir_ / (key_a + ".json")));
    EXPECT_FALSE(entries.lookup(key_a).has_value());
    EXPECT_FALSE(fs::exists(dir_ / (key_a + ".json")));
}

}  // namespace
}  // namespace dorv

// The on-disk response cache of the licence services' answers.
//
// One file per request, <cache dir>/<key>.json, where the key is the SHA-256 (lower-case
// hex) of the request's method, URL text, headers, query and body. A file is one compact
// JSON object, members in this order:
//
//   {"timestamp":1718000000,"body_bytes":[123,125],"url":"https://...","headers":{"content-type":"application/json"},"status":200}
//
// Entries are only ever replaced whole (a temporary file renamed over the entry), so a
// reader in another process sees the old or the new answer, never part of one. Files
// hold licence answers: they are created 0600 in a 0700 directory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "dorv/base/clock.hpp"
#include "dorv/base/error.hpp"
#include "dorv/net/cache_settings.hpp"
#include "dorv/net/http_message.hpp"

namespace dorv {

// Seconds from `then` to `now`; 0 when `then` lies in the future.
[[nodiscard]] std::uint64_t seconds_since(std::int64_t then, std::int64_t now);

// The cache key: lower-case hex SHA-256 of
//   method NUL url NUL {name "=" value NUL}* {key "=" value NUL}* body
// with headers whose names are in headers_outside_key (ASCII case ignored) left out,
// and everything else exactly as the caller spelled it.
[[nodiscard]] std::string cache_key(const HttpRequest& request,
                                    std::span<const std::string_view> headers_outside_key = {});

// The cache file text of an answer. Only header values of printable ASCII (and tab)
// are kept; of a repeated header the last value wins.
[[nodiscard]] std::string serialize_cache_entry(const CResponse& response);
// An answer read back from cache file text; none when the text is not such a file.
[[nodiscard]] std::optional<CResponse> parse_cache_entry(std::string_view text);

// A usable entry and its age in seconds.
struct CachedAnswer {
    CResponse response;
    std::uint64_t age = 0;
};

class ResponseCache {
public:
    ResponseCache(std::filesystem::path dir, CacheSettings settings, Clock clock = now_utc)
        : dir_(std::move(dir)), settings_(settings), clock_(std::move(clock)) {}

    [[nodiscard]] const std::filesystem::path& dir() const { return dir_; }
    [[nodiscard]] CacheSettings settings() const { return settings_; }
    // 0/0 turns the cache off: nothing is read or written.
    [[nodiscard]] bool enabled() const { return settings_.max_age != 0 || settings_.stale_if_error != 0; }
    // max_age + stale_if_error, saturating.
    [[nodiscard]] std::uint64_t limit() const;
    // The cache's clock: what entries' ages and the files it prunes are measured by.
    [[nodiscard]] const Clock& clock() const { return clock_; }
    // Its reading in Unix seconds.
    [[nodiscard]] std::int64_t now() const { return unix_seconds_now(clock_); }

    [[nodiscard]] std::filesystem::path entry_path(std::string_view key) const;

    // The entry of the key when it is no older than limit(), with its cache key set and
    // its Age header set to its age. A missing, unreadable or malformed file is no
    // entry (and stays), and so is an entry stored after now; an entry older than
    // limit() is deleted.
    [[nodiscard]] std::optional<CachedAnswer> lookup(std::string_view key) const;

    // Writes the answer as the key's entry, then prunes. Failures are ignored: the
    // cache is an optimisation, never a reason to fail a request.
    void store(std::string_view key, const CResponse& response) const;

    // Deletes .json and .tmp files whose modification time is more than limit()
    // seconds ago. Other files are left alone; failures are skipped.
    void prune() const;

    // Deletes every .json file (temporary files stay). A missing directory is fine.
    [[nodiscard]] Status clear() const;
    // Deletes the entry a cached answer came from; an answer without a cache key is
    // left alone, and an entry that is already gone is no error.
    [[nodiscard]] Status evict(const CResponse& response) const;
    // Deletes the key's entry; one that is already gone is no error.
    [[nodiscard]] Status remove(std::string_view key) const;

private:
    std::filesystem::path dir_;
    CacheSettings settings_;
    Clock clock_;
};

}  // namespace dorv

#include "dorv/net/response_cache.hpp"

#include <cerrno>
#include <chrono>
#include <limits>
#include <optional>
#include <system_error>

#include "dorv/base/fs.hpp"

namespace fs = std::filesystem;

namespace dorv {
namespace {

bool is_cache_key(std::string_view key) {
    if (key.size() != 64) return false;
    for (char c : key) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The file's modification time in whole Unix seconds (links followed), through
// std::filesystem: the stat field for it is st_mtim on Linux, st_mtimespec on macOS.
std::optional<std::int64_t> modified_unix_seconds(const fs::path& path) {
    std::error_code ec;
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto since_epoch = std::chrono::file_clock::to_sys(modified).time_since_epoch();
    return std::chrono::floor<std::chrono::seconds>(since_epoch).count();
}

}  // namespace

std::uint64_t seconds_since(std::int64_t then, std::int64_t now) {
    if (then >= now) return 0;
    return static_cast<std::uint64_t>(now) - static_cast<std::uint64_t>(then);
}

std::uint64_t ResponseCache::limit() const {
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    if (settings_.stale_if_error > most - settings_.max_age) return most;
    return settings_.max_age + settings_.stale_if_error;
}

fs::path ResponseCache::entry_path(std::string_view key) const {
    fs::path path = dir_ / key;
    path += ".json";
    return path;
}

std::optional<CachedAnswer> ResponseCache::lookup(std::string_view key) const {
    fs::path path = entry_path(key);
    auto text = read_text_file(path);
    if (!text) return std::nullopt;
    auto response = parse_cache_entry(*text);
    if (!response) return std::nullopt;
    // Stored after now: the clock was turned back or the file edited. Its age is
    // unknown, so it is not used (and left alone: once the clock is right again
    // it ages like any other entry).
    const std::int64_t current = now();
    if (response->timestamp > current) return std::nullopt;
    std::uint64_t age = seconds_since(response->timestamp, current);
    if (age > limit()) {
        (void)remove_file_if_present(path);
        return std::nullopt;
    }
    response->headers.set("age", std::to_string(age));
    response->cache_key = std::string(key);
    return CachedAnswer{std::move(*response), age};
}

void ResponseCache::store(std::string_view key, const CResponse& response) const {
    // A unique temporary name per writer (<key>.json.<random>.tmp): two processes
    // storing the same key never write into one file, and the last rename wins.
    (void)write_file_atomically(entry_path(key), serialize_cache_entry(response));
    prune();
}

void ResponseCache::prune() const {
    std::error_code ec;
    fs::directory_iterator entries(dir_, ec);
    if (ec) return;
    const std::int64_t current = now();
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec) return;
        const fs::path& path = entries->path();
        if (path.extension() != ".json" && path.extension() != ".tmp") continue;
        auto modified = modified_unix_seconds(path);
        if (!modified) continue;
        if (seconds_since(*modified, current) > limit()) (void)remove_file(path);
    }
}

Status ResponseCache::clear() const {
    std::error_code ec;
    fs::directory_iterator entries(dir_, ec);
    if (ec == std::errc::no_such_file_or_directory) return {};
    if (ec) return fail(CoreError::io(ec.value()));
    for (; entries != fs::directory_iterator(); entries.increment(ec)) {
        if (ec) return fail(CoreError::io(ec.value()));
        if (entries->path().extension() != ".json") continue;
        DORV_CHECK(remove_file_if_present(entries->path()));
    }
    if (ec) return fail(CoreError::io(ec.value()));
    return {};
}

Status ResponseCache::evict(const CResponse& response) const {
    if (!response.cache_key || !is_cache_key(*response.cache_key)) return {};
    return remove(*response.cache_key);
}

Status ResponseCache::remove(std::string_view key) const { return remove_file_if_present(entry_path(key)); }

}  // namespace dorv

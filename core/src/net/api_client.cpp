#include <algorithm>
#include <chrono>

#include "dorv/base/fs.hpp"
#include "dorv/net/http.hpp"
#include "net/request_building.hpp"

namespace dorv {
namespace {

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

constexpr std::int64_t max_signed_ahead_seconds =
    std::chrono::duration_cast<std::chrono::seconds>(answer_tolerance).count();

}  // namespace

Result<ApiClient> ApiClient::create(CacheSettings settings, CancelCheck cancel, Clock clock) {
    DORV_TRY(root, cache_root());
    DORV_TRY(agent, HttpAgent::create(api_call_timeout, cancel));
    return ApiClient(std::move(agent), ResponseCache(std::move(root), settings, std::move(clock)));
}

Result<CResponse> ApiClient::send(const HttpRequest& request) {
    auto answer = agent_.send(request);
    if (answer) answer->timestamp = cache_.now();
    return answer;
}

Result<CResponse> ApiClient::send(const HttpRequest& request, const AnswerCheck& check) {
    auto answer = send(request);
    if (!answer || !check || !is_success(answer->status)) return answer;
    if (auto accepted = check(request, *answer, AnswerOrigin::Network, cache_.now()); !accepted) {
        return fail(std::move(accepted.error()));
    }
    return answer;
}

std::optional<CachedAnswer> ApiClient::usable_entry(std::string_view key, const HttpRequest& request,
                                                    const AnswerCheck& check) const {
    std::optional<CachedAnswer> entry = cache_.lookup(key);
    if (!entry) return entry;
    // An entry answers the request it is read for, whatever URL its file names.
    CResponse& answer = entry->response;
    answer.final_method = std::string(method_name(request.method));
    if (auto url = detail::request_url(request.url, request.query)) answer.final_url = std::move(*url);
    if (!check) return entry;
    if (answer.final_url.empty()) return std::nullopt;
    const std::int64_t now = cache_.now();
    auto accepted = check(request, answer, AnswerOrigin::Cache, now);
    if (!accepted) return std::nullopt;
    if (accepted->signed_at) {
        // Signed after now (beyond the services' clock skew): the clock was turned
        // back, and the entry's age is unknown.
        if (*accepted->signed_at > now + max_signed_ahead_seconds) return std::nullopt;
        entry->age = std::max(entry->age, seconds_since(*accepted->signed_at, now));
        if (entry->age > cache_.limit()) return std::nullopt;
        answer.headers.set("age", std::to_string(entry->age));
    }
    return entry;
}

Result<CResponse> ApiClient::send_cached(const HttpRequest& request,
                                         std::span<const std::string_view> headers_outside_key,
                                         const AnswerCheck& check, std::optional<std::string_view> body_in_key) {
    if (!cache_.enabled()) return send(request, check);

    std::string key;
    if (body_in_key) {
        HttpRequest keyed = request;
        keyed.body = std::string(*body_in_key);
        key = cache_key(keyed, headers_outside_key);
    } else {
        key = cache_key(request, headers_outside_key);
    }
    std::optional<CachedAnswer> entry = usable_entry(key, request, check);
    if (entry && entry->age < cache_.settings().max_age) return std::move(entry->response);

    // A broken installation is not an outage: nothing stands in for it.
    DORV_CHECK(agent_.ready());
    // A stale entry may stand in for a failed exchange (a refused answer included)
    // or a server failure.
    const bool stale_usable = entry && entry->age < cache_.limit();
    auto fresh = send(request, check);
    if (!fresh) {
        if (stale_usable) return std::move(entry->response);
        return fresh;
    }
    if (is_success(fresh->status)) {
        cache_.store(key, *fresh);
        return fresh;
    }
    if (is_server_failure(fresh->status) && stale_usable) return std::move(entry->response);
    // The entry is no longer the service's latest word on the request.
    if (is_definitive_refusal(fresh->status)) (void)cache_.remove(key);
    return fresh;
}

}  // namespace dorv

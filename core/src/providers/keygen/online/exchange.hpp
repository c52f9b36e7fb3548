// One exchange with Keygen's service: the URL, the headers, the cache choice,
// and how the answer's status becomes a value or an error.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/net/http.hpp"
#include "dorv/providers/keygen/api.hpp"
#include "providers/keygen/online/answer_facts.hpp"

namespace dorv::keygen::detail {

// An identifier as one percent-encoded path segment. Empty, "." and ".." are
// refused: the URL parser would resolve them into another path.
[[nodiscard]] Result<std::string> path_segment(std::string_view identifier);

struct KeygenRequest {
    HttpMethod method = HttpMethod::Get;
    // After /v1/accounts/<account id>, already encoded.
    std::string path;
    QueryList query;
    std::string body;
    // The licence the request is made for; none for an unauthorised request.
    const LicenseAuth* license = nullptr;
    CacheUse cache = CacheUse::Bypass;
    // What a 2xx answer must name; none for answers without a document (a 204).
    AnswerFacts names_what_was_asked;
    // What an answer from the network must name besides (a validation's nonce);
    // a cache entry, whose signed Date bounds its age, is not asked for it.
    AnswerFacts fresh_answer_names;
    // The body the cache key hashes in place of `body`: the body without its nonce.
    std::optional<std::string> body_in_cache_key;
};

// The HTTP request: URL, the common headers in order, Authorization last.
[[nodiscard]] HttpRequest build_http_request(const KeygenAccount& account, const KeygenRequest& request);

// Accepts a 2xx answer that the account signed for the request
// (check_answer_signature) and that names what the request asked; one from the
// network must also name `fresh_answer_names` (when given).
[[nodiscard]] AnswerCheck answer_check(const KeygenAccount& account, AnswerFacts names_what_was_asked,
                                       AnswerFacts fresh_answer_names = {});

// Sends the request and returns the answer when its status is 2xx and
// answer_check() accepts it; every other outcome as the error described in
// dorv/providers/keygen/api.hpp.
[[nodiscard]] Result<CResponse> exchange(ApiClient& client, const KeygenAccount& account, const KeygenRequest& request);

// The error an answer's status stands for; none for a 2xx status.
[[nodiscard]] std::optional<CoreError> status_error(const CResponse& response);

}  // namespace dorv::keygen::detail

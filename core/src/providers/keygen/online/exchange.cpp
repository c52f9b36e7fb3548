/*
 * Sends one request to the Keygen service and returns the answer only if it passes the signature
 * check, names what was asked and has a 2xx status. The signature and content tests are bundled
 * into one check that is handed to the client along with the request. The status is examined after
 * that, and the Date header of a successful answer is then noted as signed time. Request paths are
 * inserted as they are, so identifiers must go through path_segment before they become part of
 * one.
 */
#include "providers/keygen/online/exchange.hpp"

#include <fmt/format.h>

#include "dorv/net/http_date.hpp"
#include "dorv/providers/keygen/answer_signature.hpp"
#include "dorv/providers/keygen/api_types.hpp"
#include "dorv/store/trusted_time.hpp"

namespace dorv::keygen::detail {
namespace {

constexpr std::string_view media_type = "application/vnd.api+json";
constexpr std::string_view api_version = "1.8";

// Bytes that cannot stand for themselves inside one path segment of an https
// URL: controls, space and non-ASCII, the characters the URL Standard escapes in
// paths, "%" itself, and both separators ("/" and, for special schemes, "\").
bool needs_escape(unsigned char c) {
    // Works on single bytes, so a character outside ASCII is escaped byte by byte: "é" in UTF-8
    // becomes %C3%A9.
    if (c <= 0x20 || c >= 0x7f) return true;
    switch (c) {
        case '"':
        case '#':
        case '<':
        case '>':
        case '?':
        case '`':
        case '{':
        case '}':
        case '/':
        case '\\':
        case '%':
            return true;
        default:
            return false;
    }
}

}  // namespace

Result<std::string> path_segment(std::string_view identifier) {
    // An empty name would leave the segment out, and "." or ".." are resolved as path steps by URL
    // parsing, so the request would address another resource. Escaping cannot help here, as URL
    // parsers also treat "%2e" as a dot.
    if (identifier.empty() || identifier == "." || identifier == "..") {
        return fail(CoreError::plain(ErrorKind::Format,
                                     fmt::format("\"{}\" cannot name a machine or license in a request", identifier)));
    }
    std::string out;
    out.reserve(identifier.size());
    // For example, "a/b c" becomes "a%2Fb%20c". A "%" in the input becomes "%25", so text that
    // already looks escaped keeps its literal meaning.
    for (unsigned char c : identifier) {
        if (needs_escape(c)) {
            out += fmt::format("%{:02X}", c);
        } else {
            out += static_cast<char>(c);
        }
    }
    return out;
}

HttpRequest build_http_request(const KeygenAccount& account, const KeygenRequest& request) {
    HttpRequest http;
    http.method = request.method;
    http.url = fmt::format("{}/v1/accounts/{}{}", account.api_base, account.account_id, request.path);
    http.headers = {
        {"Content-Type", std::string(media_type)},
        {"Accept", std::string(media_type)},
        {"Keygen-Version", std::string(api_version)},
    };
    // Without a licence the request goes out with no Authorization header at all.
    if (request.license != nullptr) http.headers.emplace_back("Authorization", authorization_value(*request.license));
    http.query = request.query;
    http.body = request.body;
    return http;
}

std::optional<CoreError> status_error(const CResponse& response) {
    const auto status = response.status;
    if (status >= 200 && status <= 299) return std::nullopt;
    if (is_server_failure(status)) return server_unavailable(status);
    if (status >= 400 && status <= 499) {
        auto errors = read_error_response(response.body);
        // A 4xx body that is not a readable error document gives the reading error, while a
        // readable but empty list gives a general refusal with the status.
        if (!errors) return errors.error();
        if (errors->empty()) {
            return CoreError::service(fmt::format("The license server refused the request (HTTP {}).", status),
                                      std::nullopt, status);
        }
        return CoreError::api_errors(std::move(*errors), status);
    }
    // Takes what is left, such as a 304 or another redirect status: neither a success nor a
    // refusal with an error document.
    return CoreError::service("Unexpected HTTP status", std::nullopt, status);
}

// The returned check refers to the account and does not copy it, so it must not be used after the
// account is gone. The two tests are moved in, and either may be empty.
AnswerCheck answer_check(const KeygenAccount& account, AnswerFacts names_what_was_asked,
                         AnswerFacts fresh_answer_names) {
    return [&account, names = std::move(names_what_was_asked), fresh = std::move(fresh_answer_names)](
               const HttpRequest&, const CResponse& answer, AnswerOrigin origin,
               std::int64_t now) -> Result<AcceptedAnswer> {
        DORV_TRY(accepted, check_answer_signature(account, answer, origin, now));
        // The body is parsed only if a test applies. The freshness test is limited to network
        // answers, since a cached one echoes the nonce of the earlier request that fetched it.
        if (!names && !(fresh && origin == AnswerOrigin::Network)) return accepted;
        const Json document = Json::parse(answer.body, nullptr, false);
        if ((names && !names(document)) || (fresh && origin == AnswerOrigin::Network && !fresh(document))) {
            return fail(unrelated_answer_error(account.name));
        }
        return accepted;
    };
}

Result<CResponse> exchange(ApiClient& client, const KeygenAccount& account, const KeygenRequest& request) {
    HttpRequest http = build_http_request(account, request);
    const AnswerCheck check = answer_check(account, request.names_what_was_asked, request.fresh_answer_names);
    auto answer = request.cache == CacheUse::Allowed ? client.send_cached(http, {}, check, request.body_in_cache_key)
                                                     : client.send(http, check);
    if (!answer) return answer;
    // Error statuses return before the Date header is looked at, so only a successful answer
    // contributes to the signed time.
    if (auto error = status_error(*answer)) return fail(std::move(*error));
    // The check accepted the answer: its Date is signed.
    if (const auto date = answer->headers.get("date")) {
        // A missing or unreadable date is skipped without failing the exchange, as the answer
        // itself has already been accepted.
        if (const auto seconds = parse_http_date(*date)) note_signed_time(from_unix_seconds(*seconds), client.clock());
    }
    return answer;
}

}  // namespace dorv::keygen::detail

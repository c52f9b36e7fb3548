// Whether a service's answer may be used for the request it answers.
//
// The licence services sign their answers; the provider clients know the vendor,
// its keys and what a request asked for, so they supply the check and the request
// pipeline (dorv/net/http.hpp) runs it: on every 2xx answer that arrives, before it is
// stored, and on every cache entry each time it is read. A refused answer counts
// as a failed exchange, a refused entry as no entry.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/net/http_message.hpp"

namespace dorv {

// Where the answer under check comes from.
enum class AnswerOrigin : std::uint8_t { Network, Cache };

// What a check learnt from an answer it accepts.
struct AcceptedAnswer {
    // Unix seconds at which the service signed the answer, when its signature
    // covers a time. A cache entry is no younger than this, whatever its stored
    // timestamp says.
    std::optional<std::int64_t> signed_at;
};

// Accepts the answer (or entry) for the request, or says why not. `now` is the
// pipeline's clock in Unix seconds. For an answer from the cache, `answer`'s
// final method and URL are those of `request`.
using AnswerCheck = std::function<Result<AcceptedAnswer>(const HttpRequest& request, const CResponse& answer,
                                                         AnswerOrigin origin, std::int64_t now)>;

// The Other errors of refused answers; `vendor` is the account's name.
//   "the answer of <vendor>'s licence server is not signed with its key"
[[nodiscard]] CoreError unsigned_answer_error(std::string_view vendor);
//   "the answer of <vendor>'s licence server is not current: it was signed <date> (is this computer's clock right?)"
[[nodiscard]] CoreError stale_answer_error(std::string_view vendor, std::string_view signed_date);
//   "the answer of <vendor>'s licence server is not about what was asked"
[[nodiscard]] CoreError unrelated_answer_error(std::string_view vendor);

}  // namespace dorv

// What a Keygen answer must name to be the answer to the request that was sent.
// A signature covers the request's method, path and query but not its body, and
// a cache entry could be copied from another request's: the answer's own
// document has to name the licence, machine or scope that was asked about.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/json_reader.hpp"

namespace dorv::keygen::detail {

// True when the answer's document names what was asked.
using AnswerFacts = std::function<bool(const Json& document)>;

// A validation: "meta"."scope" holds the product and the fingerprint exactly as
// sent (no fingerprint when none was sent), and a licence in "data" has the key.
[[nodiscard]] AnswerFacts validation_of(std::string key, std::string product_id,
                                        std::optional<std::string> fingerprint);

// A fresh validation: "meta"."nonce" is the nonce sent and "meta"."scope" is the
// scope sent, both compared as JSON values.
[[nodiscard]] AnswerFacts validation_echo(std::uint64_t nonce, Json scope);

// The machine of "data" has this ID or this fingerprint.
[[nodiscard]] AnswerFacts machine_named(std::string machine);

// An activation: the machine of "data" has the fingerprint and belongs to the licence.
[[nodiscard]] AnswerFacts activation_of(std::string fingerprint, std::string license_id);

// A check-out: "data"."relationships".<relationship> ("machine" or "license") has the ID.
[[nodiscard]] AnswerFacts check_out_of(std::string_view relationship, std::string id);

// Every machine of "data" belongs to the licence.
[[nodiscard]] AnswerFacts machines_of(std::string license_id);

// The bearer of "data" is the licence with the key.
[[nodiscard]] AnswerFacts bearer_with_key(std::string key);

}  // namespace dorv::keygen::detail

// Building blocks of the request signer: the structured-field quoted string, the
// two digests, and the upper-casing of the method.
#pragma once

#include <string>
#include <string_view>

#include "dorv/base/error.hpp"

namespace dorv::signing {

// The quoted form of a structured-field string: backslashes doubled, double quotes
// escaped with a backslash, the whole wrapped in double quotes. No other character
// is touched, so control and non-ASCII characters pass through unchanged.
[[nodiscard]] std::string quoted_string(std::string_view text);

// The raw 32-byte SHA-256 digest of `bytes`.
[[nodiscard]] Result<std::string> sha256(std::string_view bytes);

// The raw 32-byte HMAC-SHA256 of `message` keyed with `key` (any length, empty too).
[[nodiscard]] Result<std::string> hmac_sha256(std::string_view key, std::string_view message);

// Full Unicode upper-casing, independent of any locale ("get" -> "GET", "ß" -> "SS").
// Bytes that are not UTF-8 are copied unchanged.
[[nodiscard]] Result<std::string> upper_case(std::string_view text);

}  // namespace dorv::signing

// Strict Base64: the standard and the URL-safe alphabet, canonical "=" padding
// required, non-zero trailing bits rejected.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace dorv {

enum class Base64Alphabet { Standard, UrlSafe };

// The error text describes the fault ("Invalid symbol 46, offset 3.", ...).
[[nodiscard]] std::expected<std::string, std::string> base64_decode(std::string_view text, Base64Alphabet alphabet);
[[nodiscard]] std::string base64_encode(std::string_view bytes, Base64Alphabet alphabet);

}  // namespace dorv

// Turning an HttpRequest into what goes on the wire: the URL with its query, and
// header lines that cannot smuggle a second header or a second request.
#pragma once

#include <string>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/net/http_message.hpp"

namespace dorv::detail {

// application/x-www-form-urlencoded form of one key or value: ASCII letters, digits
// and "*-._" stay, a space becomes "+", every other byte becomes %XX.
[[nodiscard]] std::string form_urlencode(std::string_view bytes);

// The URL as sent: `url` parsed as an absolute URL, the query pairs appended after
// its own query (joined by "&"), serialised in normal form. Other error with the URL
// parser's description when the text is no absolute URL.
[[nodiscard]] Result<std::string> request_url(std::string_view url, const QueryList& query);

// Names must be HTTP tokens; values must not hold NUL, CR or LF. The error names the
// header but never shows its value (it may be a credential).
[[nodiscard]] Status check_header(std::string_view name, std::string_view value);

}  // namespace dorv::detail

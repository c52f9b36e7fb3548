// HTTP dates in the form servers send them (IMF-fixdate, RFC 9110 section 5.6.7):
// "Sun, 06 Nov 1994 08:49:37 GMT".
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace dorv {

// Unix seconds of an IMF-fixdate; none for any other text (the obsolete RFC 850
// and asctime forms included), an impossible date or time, or a day name that
// does not belong to the date.
[[nodiscard]] std::optional<std::int64_t> parse_http_date(std::string_view text);

}  // namespace dorv

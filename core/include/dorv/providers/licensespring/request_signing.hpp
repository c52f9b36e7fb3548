// How every request to the LicenseSpring service is authorised: the current time
// as an HTTP date, signed with HMAC-SHA256 under the account's shared key.
//
//   Date:          Tue, 07 Jun 2011 20:51:35 GMT
//   signing string "licenseSpring\ndate: Tue, 07 Jun 2011 20:51:35 GMT"
//   Authorization: algorithm="hmac-sha256",headers="date",signature="<Base64 HMAC>",apiKey="<API key>"
//
// The shared key is used as its bytes stand (never decoded). Neither key ever
// appears in an error this module returns.
#pragma once

#include <string>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/base/time.hpp"
#include "dorv/net/http_message.hpp"

namespace dorv::licensespring {

// "%a, %d %b %Y %H:%M:%S GMT" in UTC with English names, whole seconds.
[[nodiscard]] std::string http_date_text(Instant at);

// "licenseSpring\ndate: " followed by the date text.
[[nodiscard]] std::string signing_string(std::string_view date_text);

// Standard Base64 (padded) of HMAC-SHA256(shared key, signing string).
[[nodiscard]] Result<std::string> request_signature(std::string_view shared_key, std::string_view date_text);

// The Authorization header's value for the date text.
[[nodiscard]] Result<std::string> authorization_value(std::string_view api_key, std::string_view shared_key,
                                                      std::string_view date_text);

// The three headers of every request, in the order they are sent:
// Content-Type (application/json), Authorization, Date.
[[nodiscard]] Result<HeaderList> signed_headers(std::string_view api_key, std::string_view shared_key,
                                                std::string_view date_text);

}  // namespace dorv::licensespring

// Signing LicenseSpring requests: an HMAC-SHA256 over the Date header's text.
#include <fmt/format.h>

#include <array>
#include <chrono>

#include "dorv/base/base64.hpp"
#include "dorv/providers/licensespring/request_signing.hpp"
#include "signing/signing_parts.hpp"

namespace dorv::licensespring {
namespace {

// Indexed by weekday::c_encoding(), which counts from Sunday as 0, so the order must stay as it
// is.
constexpr std::array<std::string_view, 7> day_names{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// Indexed by the month number minus one.
constexpr std::array<std::string_view, 12> month_names{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

}  // namespace

// Writes a UTC time in the fixed form of an HTTP date. The Unix epoch gives "Thu, 01 Jan 1970
// 00:00:00 GMT": weekday 4 picks "Thu" and month 1 picks entry 0.
std::string http_date_text(Instant at) {
    using namespace std::chrono;
    // Rounding down, not towards zero, keeps the time of day from going negative: one second
    // before the epoch is 23:59:59 of the previous day.
    const auto whole = floor<seconds>(at);
    const auto days = floor<std::chrono::days>(whole);
    const year_month_day date{days};
    const hh_mm_ss time{whole - days};
    // Names are written from tables, never through a locale.
    return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", day_names[weekday{days}.c_encoding()],
                       static_cast<unsigned>(date.day()), month_names[static_cast<unsigned>(date.month()) - 1],
                       static_cast<int>(date.year()), time.hours().count(), time.minutes().count(),
                       time.seconds().count());
}

// These are the exact bytes under the signature, so a change of case, spacing or line break gives
// a different one.
std::string signing_string(std::string_view date_text) { return fmt::format("licenseSpring\ndate: {}", date_text); }

Result<std::string> request_signature(std::string_view shared_key, std::string_view date_text) {
    // The raw MAC bytes are encoded, not their hex text: 32 bytes become 44 characters of Base64.
    DORV_TRY(mac, signing::hmac_sha256(shared_key, signing_string(date_text)));
    return base64_encode(mac, Base64Alphabet::Standard);
}

Result<std::string> authorization_value(std::string_view api_key, std::string_view shared_key,
                                        std::string_view date_text) {
    DORV_TRY(signature, request_signature(shared_key, date_text));
    // The API key is sent as it is, while the shared key only enters the MAC.
    return fmt::format(R"(algorithm="hmac-sha256",headers="date",signature="{}",apiKey="{}")", signature, api_key);
}

Result<HeaderList> signed_headers(std::string_view api_key, std::string_view shared_key, std::string_view date_text) {
    // The caller's date text is both signed and sent, which keeps the two equal.
    DORV_TRY(authorization, authorization_value(api_key, shared_key, date_text));
    return HeaderList{{"Content-Type", "application/json"},
                      {"Authorization", std::move(authorization)},
                      {"Date", std::string(date_text)}};
}

}  // namespace dorv::licensespring

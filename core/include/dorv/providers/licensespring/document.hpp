// The documents the LicenseSpring service speaks: the licence document it answers
// to check and activation requests (and that a refresh file carries), and the
// error document of its 4xx answers.
//
//   {"id": 1001, "license_key": "ABCD-EFGH-IJKL-MNOP", "is_expired": false,
//    "license_active": true, "license_enabled": true,
//    "product_details": {"product_name": "Demo Studio", "short_code": "demo-studio"},
//    "validity_period": "2031-01-01T00:00:00+00:00", "hardware_id": "...",
//    "date": "Tue, 07 Jun 2011 20:51:35 GMT"}
//
// Older answers carry a single "active" flag in place of the pair
// "license_active"/"license_enabled"; both forms are read and kept apart.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "dorv/base/error.hpp"
#include "dorv/base/time.hpp"

namespace dorv::licensespring {

struct ProductDetails {
    std::string product_name;
    std::string short_code;
};

// "license_active" and "license_enabled", both present.
struct StatusPair {
    bool license_active = false;
    bool license_enabled = false;
};
// The single "active" flag.
struct ActiveFlag {
    bool active = false;
};
using LicenseStatus = std::variant<StatusPair, ActiveFlag>;

// One of the licence's "product_features": a feature the licence turns on, or a
// counter of uses ("feature_type" "consumption").
struct ProductFeature {
    std::string code;
    // "expiry_date"; none: the feature lasts as long as the licence.
    std::optional<Instant> expiry_date;
    // A floating feature needs a slot of its own before it may be used.
    bool is_floating = false;
    bool is_floating_cloud = false;
    std::optional<std::string> feature_type;
    std::optional<std::int64_t> max_consumption;
    std::optional<std::int64_t> total_consumptions;
    bool allow_unlimited_consumptions = false;
};

struct LicenseDocument {
    std::uint64_t id = 0;
    std::string license_key;
    bool is_expired = false;
    ProductDetails product_details;
    std::optional<Instant> validity_period;
    std::optional<std::string> hardware_id;
    std::optional<Instant> date;
    LicenseStatus status;
    // A floating cloud licence ("is_floating_cloud"): each check holds one of its
    // slots for this device for "floating_timeout" minutes, from the document's
    // "date"; a borrow holds it until "borrowed_until" (RFC 3339).
    bool is_floating_cloud = false;
    std::optional<double> floating_timeout_minutes;
    // "product_features"; none when the document has no such member.
    std::optional<std::vector<ProductFeature>> product_features;
    std::optional<Instant> borrowed_until;
    // "license_type" ("perpetual", "time-limited", "consumption", ...), and what a
    // consumption licence counts: "total_consumptions" of "max_consumptions"
    // (none when absent or null), unlimited with "allow_unlimited_consumptions".
    std::optional<std::string> license_type;
    std::optional<std::int64_t> total_consumptions;
    std::optional<std::int64_t> max_consumptions;
    bool allow_unlimited_consumptions = false;
};

// Reads one licence document. Unknown members are ignored, and so are the
// floating members when they are not of their type (a boolean, a number); a member given twice,
// a missing or mistyped member, or a document with neither status form is a Json
// error ("Failed to parse JSON content: ..."). "product_features", when present,
// is an array of feature objects, each with a string "code"; its other members
// read are optional and may be null (a mistyped one is such an error too).
[[nodiscard]] Result<LicenseDocument> read_license_document(std::string_view text);

// The "date" member's text: RFC 2822 ("Tue, 07 Jun 2011 20:51:35 GMT"), or else
// "%a %b %e %Y %H:%M:%S GMT%z" ("Tue Jun  7 2011 20:51:35 GMT+0200"). Day and
// month names are English; a day name that does not fit the date is refused.
[[nodiscard]] std::optional<Instant> parse_document_date(std::string_view text);

// Reads a refresh file: standard Base64 (padded) of the UTF-8 licence document,
// white space around it ignored. Errors, in the order they are checked:
//   Decode "Failed to decode Base64 data: ..."
//   Other  "Refresh file is not valid UTF-8: ..."
//   Json   "Failed to parse JSON content: ..."
// An offline activation response (a document naming "request_id") is Refused:
// it is installed through its own path, once.
[[nodiscard]] Result<LicenseDocument> read_refresh_file(std::string_view base64_text);

// The member of a refresh file's document that carries its signature.
inline constexpr std::string_view signature_member = "license_signature_v2";

// A refresh file's document split for its signature: the text the service
// signed (the document without "license_signature_v2", compact, members in
// order, as Python's json.dumps(..., separators=(",", ":"), ensure_ascii=False)
// writes it) and the signature member's Base64 text.
struct SignedDocumentText {
    std::string signed_text;
    std::string signature;
};

// None when the text is no JSON object with exactly one string member named
// "license_signature_v2" at its top level (names compared decoded), or holds
// something the rewriting cannot reproduce (a lone surrogate). The top-level
// members named in `also_left_out` are left out of the signed text too; each
// must be a string.
[[nodiscard]] std::optional<SignedDocumentText> split_signed_document(
    std::string_view document_text, std::span<const std::string_view> also_left_out = {});

// Checks a refresh file's "license_signature_v2" (RSASSA-PKCS1-v1_5, SHA-256)
// with the registry's LicenseSpring keys. The error names the vendor of the
// document's product: Format "signature does not verify: ...".
[[nodiscard]] Status verify_refresh_file(std::string_view base64_text, const LicenseDocument& document);

// The body of a 4xx answer: {"status": 400, "code": "license_not_active", "message": "..."}.
struct ErrorDocument {
    std::uint16_t status = 0;
    std::string code;
    std::string message;
};

// None when the body is not such a document (a login page, a proxy's answer, ...).
[[nodiscard]] std::optional<ErrorDocument> read_error_document(std::string_view body);

}  // namespace dorv::licensespring

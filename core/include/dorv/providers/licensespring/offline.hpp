// LicenseSpring's offline activation: a machine without network writes a
// request file, the vendor's portal (reached from another device) answers it
// with a response file, and the response is installed here once.
//
// Request file (ls_activation.req, and ls_deactivation.req with "deactivation"):
//   Base64 of {"request": inner, "signature": S2}, inner's members in this order:
//   request, product, hardware_id, license_key, os_ver, hostname, ip (null),
//   mac_address (null), is_vm (false), vm_info (null), sdk_ver, date,
//   request_id, schema_version (2), signature (S1), api_key.
//   S1 = Base64 HMAC-SHA256(shared key,
//          "licenseSpring\ndate: <date>\n<license_key>\n<hardware_id>\n<api_key>")
//   S2 = Base64 HMAC-SHA256(shared key, inner as Python's json.dumps(inner)
//          writes it: ", " and ": " between items, non-ASCII as \uXXXX)
//   The date is the HTTP date the online requests are signed with.
//
// Response file (ls_activation.lic): Base64 of the licence document plus
// "request_id"; "license_signature_v2" covers the compact document without it
// and without "license_signature" (signed_text.cpp).
//
// Each activation request made here is remembered until a response to it is
// installed, for at most remembered_request_life:
//   <data root>/licensespring/requests/<request id>.json
//   {"request_id": .., "hardware_id": .., "created": RFC 3339}
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/error.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/base/time.hpp"
#include "dorv/providers/licensespring/document.hpp"

namespace dorv::licensespring {

// What one request file says; date_text is an HTTP date (http_date_text).
struct OfflineRequest {
    std::string request;  // "activation" or "deactivation"
    std::string product;
    std::string hardware_id;
    std::string license_key;
    std::string os_ver;
    std::optional<std::string> hostname;
    std::string date_text;
    std::string request_id;
};

// Python's json.dumps(value) of a string with its default settings: quoted,
// every character outside printable ASCII escaped (\uXXXX, surrogate pairs
// beyond the first plane). Format error for text that is not UTF-8.
[[nodiscard]] Result<std::string> python_json_string(std::string_view text);

// The request file's text for the account's keys. Neither key appears in an error.
[[nodiscard]] Result<std::string> offline_request_file(const LicenseSpringAccount& account,
                                                       const OfflineRequest& request);

// A random version 4 UUID in its lower-case text form.
[[nodiscard]] std::string random_request_id();

// --- remembered requests --------------------------------------------------------

inline constexpr std::chrono::days remembered_request_life{30};

struct RememberedRequest {
    std::string request_id;
    std::string hardware_id;
    Instant created;
};

// <data root>/licensespring/requests
[[nodiscard]] Result<std::filesystem::path> remembered_requests_dir();

// Keeps the request (0600), after dropping those older than remembered_request_life.
[[nodiscard]] Status remember_request(const RememberedRequest& request, Instant now);

// Drops the remembered requests older than remembered_request_life.
void drop_old_requests(Instant now);

// A remembered request taken out of reach of any other install by renaming
// it; restore() puts it back, release() deletes it for good.
class ClaimedRequest {
public:
    ClaimedRequest(std::filesystem::path remembered, std::filesystem::path claimed, RememberedRequest request)
        : remembered_(std::move(remembered)), claimed_(std::move(claimed)), request_(std::move(request)) {}

    [[nodiscard]] const RememberedRequest& request() const { return request_; }
    void restore() const;
    void release() const;

private:
    std::filesystem::path remembered_;
    std::filesystem::path claimed_;
    RememberedRequest request_;
};

// Claims the request remembered under `request_id` and still within its life;
// none when there is no such request (or another install claimed it first).
[[nodiscard]] std::optional<ClaimedRequest> claim_request(std::string_view request_id, Instant now);

// --- responses ------------------------------------------------------------------

struct ActivationResponse {
    LicenseDocument document;
    std::string request_id;
    // Standard Base64 with padding: exactly what the store writes.
    std::string base64_text;
};

// True when the JSON text is an object naming a top-level "request_id": an
// offline activation response, never to be read as a refresh file.
[[nodiscard]] bool names_a_request(std::string_view document_text);

// Reads a response file (Base64 of the document; white space ignored) and
// checks its "license_signature_v2" with the registry's LicenseSpring keys:
// errors as read_refresh_file and verify_refresh_file; a document without a
// string "request_id" is Format "not an offline activation response".
[[nodiscard]] Result<ActivationResponse> read_activation_response(std::string_view base64_text);
// The same without the signature check: for recognising a stored file that no
// longer verifies, never for handing out its licence.
[[nodiscard]] Result<ActivationResponse> read_activation_response_unchecked(std::string_view base64_text);

// The refusal of every response that answers no request remembered here.
[[nodiscard]] CoreError unanswered_response();

}  // namespace dorv::licensespring

// What a user hands over for a LicenseSpring licence: a bare licence key
// ("XXXX-XXXX-XXXX-XXXX") or a refresh file, as its JSON text or as standard
// Base64 of it. A refresh file is always carried, and stored, as Base64.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "dorv/base/error.hpp"
#include "dorv/providers/licensespring/document.hpp"
#include "dorv/providers/licensespring/offline.hpp"

namespace dorv::licensespring {

struct BareKey {
    std::string key;
};

struct RefreshFile {
    LicenseDocument document;
    // Standard Base64 with padding: exactly what the store writes.
    std::string base64_text;
};

struct LicenseSpringInput {
    std::variant<BareKey, RefreshFile, ActivationResponse> value;

    // Trims white space, then recognises, in this order:
    //   a bare key   four groups of four characters A-Z or 0-9 joined by "-";
    //   a refresh file as JSON  text starting with "{" with a member named
    //                "license_signature_v2" (however its name is escaped), converted to
    //                Base64 here;
    //   a refresh file in Base64  standard, padded Base64, white space inside ignored
    //                (lines wrapped at any width), whose bytes are such JSON.
    // A refresh file whose document names a "request_id" is an offline activation
    // response, read and checked as read_activation_response does.
    // A refresh file is read at once (errors as read_refresh_file). Anything else is
    // Format "Expected a LicenseSpring license key (XXXX-XXXX-XXXX-XXXX) or refresh file".
    [[nodiscard]] static Result<LicenseSpringInput> parse(std::string_view text);

    [[nodiscard]] const BareKey* key() const { return std::get_if<BareKey>(&value); }
    [[nodiscard]] const RefreshFile* refresh_file() const { return std::get_if<RefreshFile>(&value); }
    [[nodiscard]] const ActivationResponse* activation_response() const {
        return std::get_if<ActivationResponse>(&value);
    }
};

// True for exactly "XXXX-XXXX-XXXX-XXXX" with X in A-Z or 0-9 (no trimming).
[[nodiscard]] bool has_bare_key_shape(std::string_view text);

}  // namespace dorv::licensespring

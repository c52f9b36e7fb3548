// The answers of Keygen's JSON:API service as the Keygen client reads them.
// Licences and machines are the records of dorv/providers/keygen/records.hpp; these are
// the documents around them. Members not named here are ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorv/base/error.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/providers/keygen/seat_facts.hpp"

namespace dorv::keygen {

// The "meta" of a validation: whether the licence is valid, the service's
// sentence about it ("is valid", "fingerprint scope is required") and its code
// ("VALID", "NO_MACHINE", "FINGERPRINT_SCOPE_REQUIRED", ...).
struct ValidationMeta {
    bool valid = false;
    std::string detail;
    std::string code;
};

// {"data": <licence> | null, "meta": {...}}. "data" is null when the key is unknown.
struct ValidateResponse {
    std::optional<LicenseData> data;
    ValidationMeta meta;
};

// The answer of GET /me for an activation token: the token's counters.
struct MeResponse {
    TokenAttributes token;
};

// Readers of 2xx bodies; a body that is not the expected document fails as Json.
[[nodiscard]] Result<ValidateResponse> read_validate_response(std::string_view body);
// {"data": <machine>}
[[nodiscard]] Result<Machine> read_machine_document(std::string_view body);
// {"data": [<machine>, ...]}
[[nodiscard]] Result<std::vector<Machine>> read_machine_list(std::string_view body);
// Either the bearer in "data" with the token among "included" (what the service
// answers for an activation token), or the token itself in "data".
[[nodiscard]] Result<MeResponse> read_me_response(std::string_view body);
// "data"."attributes"."certificate" of a check-out answer. A body without a
// string there fails with Other "Unexpected <what> data" ("license file",
// "machine file"); a body that is not JSON fails as Json.
[[nodiscard]] Result<std::string> read_check_out_certificate(std::string_view body, std::string_view what);
// {"errors": [{"detail": "...", "code": "..."}, ...]} of a 4xx answer.
[[nodiscard]] Result<std::vector<ApiError>> read_error_response(std::string_view body);

}  // namespace dorv::keygen

// Reading validation answers the way every step of the flow does.
#include <fmt/format.h>

#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {

std::shared_ptr<const LicenseData> share(LicenseData license) {
    return std::make_shared<const LicenseData>(std::move(license));
}

FingerprintScope validation_scope(const Context& context, const LicenseData* license) {
    if (context.require_machine) return FingerprintScope::Always;
    return license != nullptr ? fingerprint_scope_for(license->attributes().metadata) : FingerprintScope::WhenRequired;
}

bool says_machine_missing(const ValidateResponse& answer) {
    const auto& code = answer.meta.code;
    return answer.data && (code == "NO_MACHINE" || code == "NO_MACHINES" || code == "FINGERPRINT_SCOPE_MISMATCH");
}

CoreError refused(const ValidationMeta& meta) {
    std::string detail = meta.detail.empty() ? std::string("is not valid") : meta.detail;
    std::optional<std::string> code;
    if (!meta.code.empty()) code = meta.code;
    return CoreError::api_errors({ApiError{fmt::format("License {}", detail), std::move(code)}});
}

}  // namespace dorv::keygen::flow

// The service's signature on its answers, and the licence they must name.
#include "dorv/base/base64.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/base/signature_check.hpp"
#include "dorv/providers/licensespring/client.hpp"

namespace dorv::licensespring {
namespace {

bool names(const Json& document, std::string_view member, std::string_view expected) {
    if (!document.is_object()) return false;
    auto found = document.find(member);
    return found != document.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

}  // namespace

AnswerCheck answer_check(const LicenseSpringAccount& account, std::optional<AnswerSubject> subject) {
    return [&account, subject = std::move(subject)](const HttpRequest&, const CResponse& answer, AnswerOrigin,
                                                    std::int64_t) -> Result<AcceptedAnswer> {
        const auto header = answer.headers.get("licensesignature");
        if (!header) return fail(unsigned_answer_error(account.name));
        const auto signature = base64_decode(*header, Base64Alphabet::Standard);
        if (!signature) return fail(unsigned_answer_error(account.name));
        DORV_TRY(verified, signature_verifies(SignatureScheme::RsaPkcs1Sha256, licensespring_public_keys(), answer.body,
                                              *signature));
        if (!verified) return fail(unsigned_answer_error(account.name));
        if (subject) {
            const Json document = Json::parse(answer.body, nullptr, false);
            if (!names(document, "license_key", subject->license_key) ||
                !names(document, "hardware_id", subject->hardware_id)) {
                return fail(unrelated_answer_error(account.name));
            }
        }
        // The signature covers no time: an entry is bound to the request's facts only.
        return AcceptedAnswer{};
    };
}

}  // namespace dorv::licensespring

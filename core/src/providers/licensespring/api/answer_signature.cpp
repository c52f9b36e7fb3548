// The service's signature on its answers, and the licence they must name.
#include "dorv/base/base64.hpp"
#include "dorv/base/json_reader.hpp"
#include "dorv/base/signature_check.hpp"
#include "dorv/providers/licensespring/client.hpp"
#include "dorv/store/trusted_time.hpp"

namespace dorv::licensespring {
namespace {

bool names(const Json& document, std::string_view member, std::string_view expected) {
    if (!document.is_object()) return false;
    auto found = document.find(member);
    return found != document.end() && found->is_string() && found->get_ref<const std::string&>() == expected;
}

// The document's date, when the body is a licence document that has one.
std::optional<Instant> signed_date(std::string_view body) {
    auto document = read_license_document(body);
    if (!document) return std::nullopt;
    return document->date;
}

}  // namespace

AnswerCheck answer_check(const LicenseSpringAccount& account, std::optional<AnswerSubject> subject) {
    return [&account, subject = std::move(subject)](const HttpRequest&, const CResponse& answer, AnswerOrigin origin,
                                                    std::int64_t now) -> Result<AcceptedAnswer> {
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
        // The signature covers the body, and with it the document's date when it has one.
        if (auto date = signed_date(answer.body)) return AcceptedAnswer{to_unix_seconds(*date)};
        // Without one, an entry's age rests on its stored timestamp alone, which
        // holds only while the clock is not behind the trusted-time mark.
        if (origin == AnswerOrigin::Cache) {
            const auto now_instant = from_unix_seconds(now);
            if (!now_instant || clock_behind_mark(read_trusted_time(), *now_instant)) {
                return fail(stale_answer_error(account.name, "at a time it does not say"));
            }
        }
        return AcceptedAnswer{};
    };
}

}  // namespace dorv::licensespring

#include <unicode/ucasemap.h>

#include <climits>
#include <memory>

#include "signing/signing_parts.hpp"

namespace dorv::signing {
namespace {

struct CaseMapCloser {
    void operator()(UCaseMap* map) const { ucasemap_close(map); }
};

}  // namespace

Result<std::string> upper_case(std::string_view text) {
    if (text.empty()) return std::string();
    if (text.size() > static_cast<std::size_t>(INT32_MAX / 4)) {
        return fail(CoreError::internal("Text too long to upper-case"));
    }
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale: no language-specific rules such as the Turkish dotted i.
    std::unique_ptr<UCaseMap, CaseMapCloser> map(ucasemap_open("", 0, &status));
    // Full mappings may lengthen the text ("ß" -> "SS"); when the first guess is too
    // short ICU reports the length it needs and the second pass fits exactly.
    std::string out(text.size() + 16, '\0');
    for (int attempt = 0; attempt < 2 && U_SUCCESS(status); ++attempt) {
        int32_t length = ucasemap_utf8ToUpper(map.get(), out.data(), static_cast<int32_t>(out.size()), text.data(),
                                              static_cast<int32_t>(text.size()), &status);
        if (status == U_BUFFER_OVERFLOW_ERROR) {
            status = U_ZERO_ERROR;
            out.assign(static_cast<std::size_t>(length), '\0');
            continue;
        }
        if (U_SUCCESS(status)) {
            out.resize(static_cast<std::size_t>(length));
            return out;
        }
    }
    return fail(CoreError::internal(std::string("Text could not be upper-cased: ") + u_errorName(status)));
}

}  // namespace dorv::signing

#include "dorv/net/answer_check.hpp"

#include <fmt/format.h>

#include <string>

namespace dorv {
namespace {

// "Quellfern Demo Labs'" but "Acme's".
std::string possessive(std::string_view name) {
    if (name.ends_with('s') || name.ends_with('S')) return fmt::format("{}'", name);
    return fmt::format("{}'s", name);
}

}  // namespace

CoreError unsigned_answer_error(std::string_view vendor) {
    return CoreError::service(
        fmt::format("the answer of {} license server is not signed with its key", possessive(vendor)));
}

CoreError stale_answer_error(std::string_view vendor, std::string_view signed_date) {
    return CoreError::service(fmt::format(
        "the answer of {} license server is not current: it was signed {} (is this computer's clock right?)",
        possessive(vendor), signed_date));
}

CoreError unrelated_answer_error(std::string_view vendor) {
    return CoreError::service(
        fmt::format("the answer of {} license server is not about what was asked", possessive(vendor)));
}

}  // namespace dorv

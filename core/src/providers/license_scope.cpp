/*
 * Applies a ScopeRule, which returns a reason when a licence is out of scope and nothing when it
 * fits: one function records the reason on the licence, the other fails with it.
 */
#include "dorv/providers/license_scope.hpp"

#include <fmt/format.h>

namespace dorv {

std::string issued_for_another(std::string_view what, std::string_view theirs, std::string_view ours) {
    return fmt::format("issued for another {} {}, not for {}", what, theirs, ours);
}

std::string issued_for_another_account(std::optional<std::string_view> their_name, std::string_view their_id,
                                       std::string_view our_name, std::string_view our_id) {
    // Equal names would give "another account Acme, not for Acme", so the ids are shown instead.
    if (!their_name || *their_name == our_name) return issued_for_another("account", their_id, our_id);
    return issued_for_another("account", *their_name, our_name);
}

ResolvedLicense within_scope(ResolvedLicense license, const ScopeRule& rule) {
    if (license.data) license.out_of_scope = rule(*license.data);
    return license;
}

Status require_in_scope(const LicenseData& data, const ScopeRule& rule) {
    if (auto reason = rule(data)) return fail(CoreError::format(std::move(*reason)));
    return {};
}

}  // namespace dorv

// Moving a licence file of the predecessor account (an earlier licence server
// of the vendor) over to the account's current server.
#include <system_error>

#include "dorv/base/fs.hpp"
#include "dorv/providers/keygen/provider.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {

bool from_predecessor(const Context& context, const LicenseData& license) {
    const auto& predecessor = context.account.predecessor;
    if (!predecessor || license.account_id() != predecessor->account_id) return false;
    for (const auto& mapping : predecessor->products) {
        if (mapping.predecessor_product_id == license.product_id() && mapping.product_id == context.product_id) {
            return true;
        }
    }
    return false;
}

ResolvedLicense migrate(const Context& context, const ResolvedLicense& stored) {
    const auto& old_license = static_cast<const LicenseData&>(*stored.data);
    auto given = std::static_pointer_cast<const LicenseData>(stored.data);
    Resolution resolution = resolve_online(context, old_license.key(), given);

    ResolvedLicense unchanged{stored.source, resolution.data, resolution.failure, resolution.answered};
    if (resolution.failure && has_code(*resolution.failure, {"NOT_FOUND"})) {
        unchanged.problem = unknown_on_new_server(context.account);
        return unchanged;
    }
    if (!resolution.data || resolution.data->account_id() != context.account.account_id) return unchanged;

    // The new file is stored before the old one goes: a failure in between
    // leaves the licence installed twice rather than not at all.
    auto migrated = check_out_and_store(context, *resolution.data);
    if (!migrated) return unchanged;
    migrated->service_verdict = true;
    const std::filesystem::path old_path = text_path(stored.source.value);
    if (old_path != text_path(migrated->source.value)) {
        std::error_code ignored;
        std::filesystem::remove(old_path, ignored);
        // Only an emptied directory goes; remove() leaves one with files in it.
        std::filesystem::remove(old_path.parent_path(), ignored);
    }
    return std::move(*migrated);
}

}  // namespace dorv::keygen::flow

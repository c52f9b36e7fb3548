// Removing a stored Keygen licence, optionally freeing this machine's seat.
#include <utility>

#include "dorv/machine/fingerprint.hpp"
#include "dorv/store/store.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {
namespace {

// A stored licence file that cannot be read (its key does not open it, say) is
// not listed, but it is still removed, with its key, by the licence ID its file
// name carries.
Status remove_unreadable(const Context& context, std::string_view license_id, std::string_view product_label) {
    if (!is_safe_file_name(license_id)) return fail(not_installed(license_id, product_label));
    bool removed = false;
    for (const auto& [kind, key_kind] : {std::pair{keygen_license_files, keygen_license_file_keys},
                                         std::pair{keygen_machine_files, keygen_machine_file_keys}}) {
        DORV_TRY(file, store_path(kind, context.product_id, license_id));
        std::error_code ec;
        if (!std::filesystem::exists(file, ec) && !ec) continue;
        DORV_CHECK(remove_file(file));
        removed = true;
        DORV_TRY(key, store_path(key_kind, context.product_id, license_id));
        DORV_CHECK(remove_file_if_present(key));
    }
    if (!removed) return fail(not_installed(license_id, product_label));
    return {};
}

}  // namespace

Status uninstall(const Context& context, std::string_view id_or_key, bool release_seat,
                 std::string_view product_label) {
    DORV_TRY(stored, list_stored(context));
    const StoredLicense* chosen = nullptr;
    for (const auto& candidate : stored) {
        if (candidate.license.id() == id_or_key || candidate.auth.key == id_or_key) {
            chosen = &candidate;
            break;
        }
    }
    if (chosen == nullptr) return remove_unreadable(context, id_or_key, product_label);

    if (release_seat) {
        // A set-up that can make no exchange at all (a trust store that is not
        // there) keeps the licence installed, so the seat can still be freed.
        DORV_CHECK(context.client.ready());
        // Best effort: an offline machine or a seat freed already must not keep
        // the licence installed.
        if (auto fingerprint = context.fingerprint()) (void)context.api().release_seat(chosen->auth, *fingerprint);
        if (auto removed = delete_lease(chosen->auth.key); !removed) return removed;
    }
    DORV_CHECK(store_remove(text_path(chosen->license.source.value)));
    // The key an encrypted licence or machine file was stored with goes with it.
    std::filesystem::path key_path = text_path(chosen->license.source.value);
    key_path.replace_extension(from_machine_file(chosen->license) ? keygen_machine_file_keys.extension
                                                                  : keygen_license_file_keys.extension);
    return remove_file_if_present(key_path);
}

}  // namespace dorv::keygen::flow

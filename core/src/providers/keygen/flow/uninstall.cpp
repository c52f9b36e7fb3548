// Removing a stored Keygen licence, optionally freeing this machine's seat.
#include "dorv/machine/fingerprint.hpp"
#include "dorv/store/store.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {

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
    if (chosen == nullptr) return fail(not_installed(id_or_key, product_label));

    if (release_seat) {
        // Best effort: an offline machine or a seat freed already must not keep
        // the licence installed.
        if (auto fingerprint = get_machine_id()) (void)context.api().release_seat(chosen->auth, *fingerprint);
        if (auto removed = delete_lease(chosen->auth.key); !removed) return removed;
    }
    return store_remove(chosen->license.source.value);
}

}  // namespace dorv::keygen::flow

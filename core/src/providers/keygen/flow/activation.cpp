// Registering this machine for a licence.
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {
namespace {

// A service that keeps saying the machine is missing right after registering it
// is not going to change its mind: after this many registrations the last answer
// stands.
constexpr int max_activation_rounds = 3;

// Registers the machine; when its fingerprint is taken already (a machine left
// from an earlier registration), deletes that machine and registers once more.
Result<Machine> register_machine(KeygenApi& api, const LicenseData& license, const MachineFacts& facts) {
    auto machine = api.activate_machine(license, facts);
    if (machine || !has_code(machine.error(), {"FINGERPRINT_TAKEN"})) return machine;
    DORV_CHECK(api.deactivate_machine(license_auth(license), facts.fingerprint));
    return api.activate_machine(license, facts);
}

}  // namespace

Result<ValidateResponse> activate(const Context& context, const LicenseData& license, std::string_view fingerprint) {
    KeygenApi api = context.api();
    const MachineFacts facts =
        gather_machine_facts(std::string(fingerprint), registry_ip_lookup_services(context.client.cancel_check()));
    LicenseData current = license;
    for (int round = 1;; ++round) {
        DORV_TRY(machine, register_machine(api, current, facts));

        const LicenseAuth auth = license_auth(current);
        bool lease_stored = false;
        if (machine.attributes.require_heartbeat) {
            DORV_CHECK(api.renew_lease(auth, machine.id));
            lease_stored = true;
        } else {
            (void)delete_lease(auth.key);
        }

        DORV_TRY(answer,
                 api.validate(auth.key, context.product_id, fingerprint, validation_scope(context, &current),
                              lease_stored ? CacheUse::Bypass : CacheUse::Allowed, context.required_entitlements));
        if (!says_machine_missing(answer) || round == max_activation_rounds) return answer;
        current = std::move(*answer.data);
    }
}

}  // namespace dorv::keygen::flow

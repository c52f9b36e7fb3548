// What an air-gapped machine hands a connected device: the facts to activate it
// and check its machine file out, and after an uninstall, the machine to
// deactivate. Made without network.
#include <nlohmann/json.hpp>

#include "dorv/machine/machine_payload.hpp"
#include "dorv/providers/keygen/lease.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {
namespace {

constexpr std::string_view activation_format = "quellfern-keygen-activation/1";
constexpr std::string_view deactivation_format = "quellfern-keygen-deactivation/1";

template <typename Value>
nlohmann::ordered_json or_null(const std::optional<Value>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

// The machine ID this machine knows for a stored licence: the machine file's,
// else the one its lease names.
std::optional<std::string> known_machine(const Context& context, const StoredLicense& stored,
                                         std::string_view fingerprint) {
    if (stored.machine) return stored.machine;
    const auto* record = dynamic_cast<const LicenseData*>(stored.license.data.get());
    if (record == nullptr) return std::nullopt;
    auto lease = read_lease(LeaseOwner{record->key(), record->account_id(), record->product_id(), fingerprint},
                            context.client.clock());
    if (!lease.usable) return std::nullopt;
    return lease.usable->machine.id;
}

}  // namespace

Result<std::string> activation_request(const Context& context, std::string_view license_key) {
    if (license_key.empty()) return fail(CoreError::format("an activation request needs the license key"));
    DORV_TRY(fingerprint, context.fingerprint());
    nlohmann::ordered_json request;
    request["format"] = activation_format;
    request["account"] = context.account.account_id;
    request["product"] = context.product_id;
    request["fingerprint"] = fingerprint;
    request["hostname"] = or_null(host_name());
    request["platform"] = platform_name();
    request["cores"] = or_null(core_count());
    request["license_key"] = license_key;
    return request.dump(2) + "\n";
}

Result<std::string> deactivation_request(const Context& context, std::string_view id_or_key,
                                         std::string_view product_label) {
    DORV_TRY(fingerprint, context.fingerprint());
    DORV_TRY(stored, list_stored(context));
    std::optional<std::string> license_id;
    std::optional<std::string> machine;
    std::optional<std::string> key;
    for (const auto& candidate : stored) {
        if (candidate.license.id() == id_or_key || candidate.auth.key == id_or_key) {
            license_id = candidate.license.id();
            machine = known_machine(context, candidate, fingerprint);
            key = candidate.auth.key;
            break;
        }
    }
    DORV_CHECK(uninstall(context, id_or_key, false, product_label));
    // The seat is given back from elsewhere: this machine's lease of it goes too.
    if (key) DORV_CHECK(delete_lease(*key));
    nlohmann::ordered_json request;
    request["format"] = deactivation_format;
    request["account"] = context.account.account_id;
    request["product"] = context.product_id;
    request["license"] = license_id.value_or(std::string(id_or_key));
    request["machine"] = or_null(machine);
    request["fingerprint"] = fingerprint;
    return request.dump(2) + "\n";
}

}  // namespace dorv::keygen::flow

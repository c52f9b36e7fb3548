#include "dorv/providers/provider.hpp"

#include <fmt/format.h>

#include <nlohmann/json.hpp>

#include "dorv/machine/fingerprint.hpp"

namespace dorv {
namespace {

// The note that asks the vendor for a licence file for this machine, or tells it
// that this machine gave one back:
//   {"format": "quellfern-machine-request/1", "request": "activation" | "deactivation",
//    "provider": "quellfern" | "devolens", "product": <label>, "machine": <identity>,
//    "license": <the key or identifier the user named; omitted when empty>}
// The machine is the identity the vendor writes into the licence file.
constexpr std::string_view machine_request_format = "quellfern-machine-request/1";

std::string machine_request(std::string_view request, ProviderKind kind, std::string_view product,
                            std::string_view machine, std::string_view license) {
    nlohmann::ordered_json note;
    note["format"] = machine_request_format;
    note["request"] = request;
    note["provider"] = provider_name(kind);
    note["product"] = product;
    note["machine"] = machine;
    if (!license.empty()) note["license"] = license;
    return note.dump(2) + "\n";
}

}  // namespace

Result<std::shared_ptr<const LiveFacts>> LicenseProvider::fetch_live_facts(const ResolvedLicense& /*license*/) {
    return std::shared_ptr<const LiveFacts>();
}

Result<std::string> LicenseProvider::activation_request(std::string_view license_key) {
    if (!request_kind_)
        return fail(CoreError::refused(fmt::format("{} licenses have no activation request", product_label())));
    DORV_TRY(machine, machine_fingerprint(request_machine_id_));
    return machine_request("activation", *request_kind_, product_label(), machine, license_key);
}

Result<std::string> LicenseProvider::deactivation_request(std::string_view id_or_key) {
    if (!request_kind_) {
        return fail(CoreError::refused(fmt::format("{} licenses have no deactivation request", product_label())));
    }
    // The machine is named before anything is removed, so a failure leaves the licence in place.
    DORV_TRY(machine, machine_fingerprint(request_machine_id_));
    DORV_CHECK(uninstall(id_or_key, false));
    return machine_request("deactivation", *request_kind_, product_label(), machine, id_or_key);
}

CoreError foreign_license(ProviderKind receiving) {
    return CoreError::refused(fmt::format("not a {} license", provider_name(receiving)));
}

ResolvedLicense on_machine(ResolvedLicense license, const std::optional<std::string>& machine_id) {
    if (machine_id) license.machine_id = machine_id;
    return license;
}

Result<ResolvedLicense> on_machine(Result<ResolvedLicense> license, const std::optional<std::string>& machine_id) {
    if (license) *license = on_machine(std::move(*license), machine_id);
    return license;
}

Result<std::vector<ResolvedLicense>> on_machine(Result<std::vector<ResolvedLicense>> licenses,
                                                const std::optional<std::string>& machine_id) {
    if (licenses) {
        for (auto& license : *licenses) license = on_machine(std::move(license), machine_id);
    }
    return licenses;
}

CoreError usage_not_counted() { return CoreError::refused("the usage of this license is not counted by a service"); }

}  // namespace dorv

#include "dorv/providers/provider.hpp"

#include <fmt/format.h>

namespace dorv {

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

Result<std::string> LicenseProvider::activation_request(std::string_view /*license_key*/) {
    return fail(CoreError::refused("not supported"));
}

Result<std::string> LicenseProvider::deactivation_request(std::string_view /*id_or_key*/) {
    return fail(CoreError::refused("not supported"));
}

}  // namespace dorv

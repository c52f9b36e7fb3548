// Installing a licence key: the licence is brought into use on this machine and
// its licence file, checked out from the service, is what the store keeps.
#include "dorv/providers/keygen/verification.hpp"
#include "dorv/machine/fingerprint.hpp"
#include "dorv/store/store.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {
namespace {

// The licence once the service accepts it for this machine, or why not.
Result<LicenseData> accepted_licence(const Context& context, std::string_view key, std::string_view fingerprint) {
    KeygenApi api = context.api();
    const StoredLease lease = read_lease(context.lease_owner(key, fingerprint));
    auto answer = api.validate(key, context.product_id, fingerprint, FingerprintScope::WhenRequired,
                               lease.existed ? CacheUse::Bypass : CacheUse::Allowed);
    if (!answer) return fail(answer.error());

    const bool valid = answer->meta.valid && answer->data;
    const bool machine_gone = answer->data && answer->meta.code == "HEARTBEAT_DEAD";
    if (!valid && !says_machine_missing(*answer) && !machine_gone) {
        if (answer->meta.valid) return fail(CoreError::other("License data missing from response"));
        return fail(refused(answer->meta));
    }
    LicenseData licence = std::move(*answer->data);
    if (valid) {
        if (lease.existed || !licence.attributes().require_heartbeat) return licence;
        auto renewed = api.renew_lease(license_auth(licence), fingerprint);
        if (renewed) return licence;
        // This machine's registration is gone or dead: register it again.
        if (!has_code(renewed.error(), {"NOT_FOUND", "MACHINE_HEARTBEAT_DEAD"})) return fail(renewed.error());
    } else {
        (void)delete_lease(key);
    }
    auto activated = activate(context, licence, fingerprint);
    if (!activated) return fail(activated.error());
    if (!activated->meta.valid || !activated->data) return fail(refused(activated->meta));
    return std::move(*activated->data);
}

}  // namespace

Result<ResolvedLicense> check_out_and_store(const Context& context, const LicenseData& license) {
    auto text = context.api().check_out_license(license_auth(license), license.license_id());
    if (!text) return fail(text.error());
    auto file = parse_license_file(*text);
    if (!file) return fail(file.error());
    DORV_CHECK(verify_license_file(*file));
    auto path = store_write(keygen_license_files, file->license.product_id(), file->license.license_id(), *text);
    if (!path) return fail(path.error());
    return ResolvedLicense{LicenseSource::installed(path->string()), share(std::move(file->license))};
}

Result<ResolvedLicense> install_online(const Context& context, std::string_view key) {
    auto fingerprint = get_machine_id();
    if (!fingerprint) return fail(fingerprint.error());
    auto licence = accepted_licence(context, key, *fingerprint);
    if (!licence) return fail(licence.error());
    return check_out_and_store(context, *licence);
}

}  // namespace dorv::keygen::flow

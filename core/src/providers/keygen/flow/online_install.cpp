// Installing a licence key: the licence is brought into use on this machine and
// its licence file, checked out from the service, is what the store keeps.
#include "dorv/machine/fingerprint.hpp"
#include "dorv/providers/keygen/verification.hpp"
#include "dorv/store/store.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {
namespace {

// The licence once the service accepts it for this machine, or why not.
Result<LicenseData> accepted_license(const Context& context, std::string_view key, std::string_view fingerprint) {
    KeygenApi api = context.api();
    const StoredLease lease = read_lease(context.lease_owner(key, fingerprint), context.client.clock());
    DORV_TRY(answer, api.validate(key, context.product_id, fingerprint, validation_scope(context, nullptr),
                                  lease.existed ? CacheUse::Bypass : CacheUse::Allowed));

    const bool valid = answer.meta.valid && answer.data;
    const bool machine_gone = answer.data && answer.meta.code == "HEARTBEAT_DEAD";
    if (!valid && !says_machine_missing(answer) && !machine_gone) {
        if (answer.meta.valid) return fail(CoreError::service("License data missing from response"));
        return fail(refused(answer.meta));
    }
    LicenseData record = std::move(*answer.data);
    if (valid) {
        if (lease.existed || !record.attributes().require_heartbeat) return record;
        auto renewed = api.renew_lease(license_auth(record), fingerprint);
        if (renewed) return record;
        // This machine's registration is gone or dead: register it again.
        if (!has_code(renewed.error(), {"NOT_FOUND", "MACHINE_HEARTBEAT_DEAD"})) return fail(renewed.error());
    } else {
        (void)delete_lease(key);
    }
    DORV_TRY(activated, activate(context, record, fingerprint));
    if (!activated.meta.valid || !activated.data) return fail(refused(activated.meta));
    return std::move(*activated.data);
}

}  // namespace

Result<ResolvedLicense> check_out_and_store(const Context& context, const LicenseData& license) {
    DORV_TRY(text, context.api().check_out_license(license_auth(license), license.license_id()));
    DORV_TRY(file, parse_license_file(text));
    DORV_CHECK(verify_license_file(file));
    DORV_CHECK(require_in_scope(file.license, scope_rule(context)));
    note_issued(file, context.client.clock());
    DORV_TRY(path, store_write(keygen_license_files, file.license.product_id(), file.license.license_id(), text));
    return ResolvedLicense{LicenseSource::installed(path_text(path)), share(std::move(file.license))};
}

Result<ResolvedLicense> install_online(const Context& context, std::string_view key) {
    DORV_TRY(fingerprint, context.fingerprint());
    DORV_TRY(record, accepted_license(context, key, fingerprint));
    DORV_CHECK(require_in_scope(record, scope_rule(context)));
    return check_out_and_store(context, record);
}

}  // namespace dorv::keygen::flow

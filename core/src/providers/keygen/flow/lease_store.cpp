// Reading, judging and deleting the stored leases of licence keys.
#include <cerrno>
#include <chrono>
#include <system_error>

#include "dorv/machine/fingerprint.hpp"
#include "dorv/providers/keygen/api.hpp"
#include "dorv/providers/keygen/lease.hpp"
#include "dorv/providers/keygen/verification.hpp"
#include "dorv/store/store.hpp"

namespace dorv::keygen {

std::optional<LeaseWindow> lease_window(const MachineFile& lease) {
    std::optional<Instant> end = lease.meta.expiry;
    const auto end_by = [&end](Instant instant) {
        if (!end || instant < *end) end = instant;
    };
    if (const auto& license_end = lease.license.attributes().expiry) end_by(*license_end);
    if (lease.machine.attributes.require_heartbeat) {
        end_by(lease.meta.issued + std::chrono::seconds{lease_seconds(lease.machine)});
    }
    if (!end || *end <= lease.meta.issued) return std::nullopt;
    return LeaseWindow{lease.meta.issued, *end};
}

LicenseData leased_license(const MachineFile& lease) {
    LicenseData license = lease.license;
    const auto window = lease_window(lease);
    license.set_checkout(CheckoutMeta{lease.meta.issued, window ? std::optional(window->end) : std::nullopt});
    return license;
}

bool lease_belongs_to(const MachineFile& lease, const LeaseOwner& owner) {
    // A lease copied from another machine, or left from a licence of another
    // product, says nothing about this machine's seat.
    return lease.license.key() == owner.license_key && lease.license.account_id() == owner.account_id &&
           lease.license.product_id() == owner.product_id &&
           lease.machine.attributes.fingerprint == owner.fingerprint &&
           lease.machine.license_id() == lease.license.license_id();
}

StoredLease read_lease(const LeaseOwner& owner, const Clock& clock) {
    StoredLease stored;
    auto path = lease_path(owner.license_key);
    if (!path) return stored;
    std::error_code ec;
    const bool present = std::filesystem::exists(*path, ec);
    // A file that cannot even be looked at counts as existing: the service is
    // then asked past the cache, which is the careful choice.
    stored.existed = present || ec;
    if (!present) return stored;
    auto text = read_store_file(*path);
    if (!text) return stored;
    // A machine file checked out encrypted opens with the licence key and this
    // machine's fingerprint, once the lease's account has signed it.
    const Decryption decryption{owner.license_key, owner.fingerprint, [&owner](const CertificateSignature& signature) {
                                    return verify_certificate(signature, account_keys(owner.account_id));
                                }};
    auto lease = parse_machine_file(*text, &decryption);
    // A lease whose signature does not verify grants nothing: as if there were none.
    if (lease && verify_machine_file(*lease) && lease_belongs_to(*lease, owner)) {
        note_issued(*lease, clock);
        stored.usable = std::move(*lease);
    }
    return stored;
}

Status delete_lease(std::string_view license_key) {
    DORV_TRY(path, lease_path(license_key));
    return remove_file_if_present(path);
}

std::optional<Instant> lease_expiry(const ResolvedLicense& license, const Clock& clock) {
    const auto* record = dynamic_cast<const LicenseData*>(license.data.get());
    if (record == nullptr) return std::nullopt;
    auto fingerprint = machine_fingerprint(license.machine_id);
    if (!fingerprint) return std::nullopt;
    auto lease = read_lease(LeaseOwner{record->key(), record->account_id(), record->product_id(), *fingerprint}, clock);
    if (auto window = lease.window()) return window->end;
    return std::nullopt;
}

}  // namespace dorv::keygen

// Leases: machine files checked out for this machine and kept per licence key.
#include <sodium.h>

#include <fmt/format.h>

#include <array>

#include "dorv/providers/keygen/api.hpp"
#include "dorv/providers/keygen/verification.hpp"
#include "dorv/store/store.hpp"
#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen {
namespace {

// Leases sit beside the product directories of the Keygen store, in their own.
constexpr std::string_view leases_directory = "leases";
// Half of the 32-byte SHA-256 digest, so a name is 32 hex digits. Changing it renames every lease,
// and files already stored would no longer be found.
constexpr std::size_t lease_name_bytes = 16;

}  // namespace

// The comparison is signed, so a missing, zero or negative duration becomes the minimum before the
// cast to unsigned could turn it into a huge one.
std::uint64_t lease_seconds(const Machine& machine) {
    const auto& duration = machine.attributes.heartbeat_duration;
    if (!duration || *duration < static_cast<std::int64_t>(min_lease_seconds)) return min_lease_seconds;
    return static_cast<std::uint64_t>(*duration);
}

// The same key gives the same name, and the key itself does not show in the file name.
std::string lease_name(std::string_view license_key) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
    crypto_hash_sha256(digest.data(), reinterpret_cast<const unsigned char*>(license_key.data()), license_key.size());
    std::string name;
    name.reserve(2 * lease_name_bytes);
    for (std::size_t i = 0; i < lease_name_bytes; ++i) name += fmt::format("{:02x}", digest[i]);
    return name;
}

Result<std::filesystem::path> lease_path(std::string_view license_key) {
    return store_path(keygen_leases, leases_directory, lease_name(license_key));
}

Result<MachineFile> KeygenApi::renew_lease(const LicenseAuth& license, std::string_view machine) {
    DORV_TRY(pinged, ping_machine(license, machine));
    DORV_TRY(text, check_out_machine(license, pinged.id, lease_seconds(pinged)));
    DORV_TRY(file, parse_machine_file(text));
    DORV_CHECK(verify_machine_file(file));
    note_issued(file, client_->clock());
    DORV_TRY(path, lease_path(license.key));
    DORV_CHECK(write_file_atomically(path, text));
    return file;
}

}  // namespace dorv::keygen

// Machine files: the certificate a machine check-out returns, with the
// machine's licence among its included records.
#include <fmt/format.h>

#include <vector>

#include "dorv/providers/keygen/containers.hpp"
#include "providers/keygen/certificate.hpp"
#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen {
namespace {

constexpr std::string_view license_type = "licenses";

// The value pointer borrows from the parsed document, so these records are usable only while that
// document is alive and unchanged.
struct IncludedRecord {
    std::string type;
    std::string id;
    const Json* value;
};

// A missing "included" gives an empty list here and becomes an error only in included_license,
// which then finds no licence. Each element must have a string type and ID, even if it is of a
// kind not used later.
Result<std::vector<IncludedRecord>> read_included(const Record& document) {
    std::vector<IncludedRecord> out;
    const Json* included = document.get("included");
    if (included == nullptr) return out;
    if (!included->is_array()) return fail(invalid_type(*included, "a sequence", "included"));
    out.reserve(included->size());
    for (const auto& element : *included) {
        DORV_TRY(record, Record::of(element, "struct IncludedRecord", {"type", "id"}));
        DORV_TRY(type, record.required_string("type"));
        DORV_TRY(id, record.required_string("id"));
        out.push_back(IncludedRecord{std::move(type), std::move(id), &element});
    }
    return out;
}

// Both type and ID must match the licence the machine refers to, so another licence among the
// records is not picked up. The first match is used.
Result<LicenseData> included_license(const Record& document, const std::vector<IncludedRecord>& included,
                                     const Machine& machine) {
    for (const auto& record : included) {
        if (record.type != license_type || record.id != machine.license_id()) continue;
        DORV_TRY(license, read_license_data(*record.value));
        // The entitlement records sit beside the licence in "included", so the whole list is
        // passed along with the licence's own record.
        DORV_TRY(entitlements, read_included_entitlements(document.get("included"), *record.value));
        license.set_file_entitlements(std::move(entitlements));
        return license;
    }
    return fail(CoreError::format("Machine file carries no license"));
}

}  // namespace

// The machine is read before the licence because its licence ID selects the included record.
// Unlike in a licence file, "meta" is required here. The certificate stays in scope to the end,
// which keeps the pointers into its document valid.
Result<MachineFile> parse_machine_file(std::string_view text, const Decryption* decryption) {
    DORV_TRY(certificate, detail::read_certificate(text, "MACHINE FILE", "machine", decryption));
    DORV_TRY(document, Record::of(certificate.document, "struct MachineFileRaw", {"data", "included", "meta"}));
    DORV_TRY(data, document.required("data"));
    DORV_TRY(machine, read_machine(*data));
    DORV_TRY(included, read_included(document));
    DORV_TRY(meta_value, document.required("meta"));
    DORV_TRY(meta, read_checkout_meta(*meta_value));
    DORV_TRY(license, included_license(document, included, machine));
    return MachineFile{std::move(machine), meta, std::move(license), std::move(certificate.signature)};
}

}  // namespace dorv::keygen

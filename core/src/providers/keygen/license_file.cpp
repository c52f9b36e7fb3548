// Licence files: the certificate a licence check-out returns.
#include "dorv/providers/keygen/containers.hpp"
#include "providers/keygen/certificate.hpp"
#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen {

Result<LicenseFile> parse_license_file(std::string_view text, const Decryption* decryption) {
    DORV_TRY(certificate, detail::read_certificate(text, "LICENSE FILE", "license", decryption));
    // "meta", when the file has it, is the check-out
    // window: the file stands for the licence offline only within it.
    DORV_TRY(record, Record::of(certificate.document, "struct LicenseFile", {"data", "meta", "included"}));
    DORV_TRY(data, record.required("data"));
    DORV_TRY(license, read_license_data(*data));
    // "included" holds the entitlements of a check-out that asked for them.
    DORV_TRY(entitlements, read_included_entitlements(record.get("included"), *data));
    license.set_file_entitlements(std::move(entitlements));
    if (const Json* meta = record.get("meta"); meta != nullptr && !meta->is_null()) {
        DORV_TRY(checkout, read_checkout_meta(*meta));
        license.set_checkout(checkout);
    }
    return LicenseFile{std::move(license), std::move(certificate.signature)};
}

}  // namespace dorv::keygen

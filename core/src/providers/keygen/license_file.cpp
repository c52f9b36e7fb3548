// Licence files: the certificate a licence check-out returns.
#include "dorv/providers/keygen/containers.hpp"
#include "providers/keygen/certificate.hpp"
#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen {

Result<LicenseFile> parse_license_file(std::string_view text) {
    DORV_TRY(certificate, detail::read_certificate(text, "LICENSE FILE", "license"));
    // The document's "included" is not needed. Its "meta" says when the file was
    // checked out: a signed time, kept when the file has one.
    DORV_TRY(record, Record::of(certificate.document, "struct LicenseFile", {"data", "meta"}));
    DORV_TRY(data, record.required("data"));
    DORV_TRY(license, read_license_data(*data));
    std::optional<MachineFileMeta> meta;
    if (const Json* meta_value = record.get("meta"); meta_value != nullptr && !meta_value->is_null()) {
        DORV_TRY(read, read_machine_file_meta(*meta_value));
        meta = read;
    }
    return LicenseFile{std::move(license), std::move(certificate.signature), meta};
}

}  // namespace dorv::keygen

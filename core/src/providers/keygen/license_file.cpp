// Licence files: the certificate a licence check-out returns.
#include "dorv/providers/keygen/containers.hpp"
#include "providers/keygen/certificate.hpp"
#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen {

Result<LicenseFile> parse_license_file(std::string_view text, const Decryption* decryption) {
    DORV_TRY(certificate, detail::read_certificate(text, "LICENSE FILE", "license", decryption));
    // The document's "included" and "meta" are not needed: a licence file's own
    // expiry is no limit on the licence.
    DORV_TRY(record, Record::of(certificate.document, "struct LicenseFile", {"data"}));
    DORV_TRY(data, record.required("data"));
    DORV_TRY(license, read_license_data(*data));
    return LicenseFile{std::move(license), std::move(certificate.signature)};
}

}  // namespace dorv::keygen

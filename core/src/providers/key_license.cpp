#include "dorv/providers/key_license.hpp"

namespace dorv {

Result<KeyLicense> read_key_license(const Json& value) {
    DORV_TRY(record, Record::of(value, "struct License", {"id", "created", "expiry"}));
    DORV_TRY(id, record.required_string("id"));
    DORV_TRY(created, record.required_instant("created"));
    DORV_TRY(expiry, record.optional_instant("expiry"));
    return KeyLicense{std::move(id), created, expiry};
}

void write_key_license(DictWriter& out, const KeyLicense& license) {
    out.begin_object();
    out.member("id", license.id);
    out.member("created", format_rfc3339(license.created));
    out.member("expiry", license.expiry ? std::optional(format_rfc3339(*license.expiry)) : std::nullopt);
    out.end_object();
}

}  // namespace dorv

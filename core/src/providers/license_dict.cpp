/*
 * Writes a licence record as a dictionary, through the record's own write_dict where one exists
 * and otherwise from its to_dict tree; license_dict collects the same output as a value.
 */
#include "dorv/providers/license_dict.hpp"

#include <nlohmann/json.hpp>

#include "providers/dict_value_writer.hpp"
#include "providers/record_formats.hpp"

namespace dorv {

void write_license_dict(const LicenseData& data, DictWriter& out) {
    const bool known = visit_license_record(data, [&out]<typename Record>(const Record& record) {
        if constexpr (requires(DictWriter & w) { write_dict(record, w); }) {
            write_dict(record, out);
        } else {
            out.tree(to_dict(record));
        }
    });
    // An unrecognised record still yields an object, though an empty one.
    if (!known) out.tree(DictValue::object());
}

DictValue license_dict(const LicenseData& data) {
    DictValueWriter out;
    write_license_dict(data, out);
    return out.take();
}

}  // namespace dorv

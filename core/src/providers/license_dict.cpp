#include "dorv/providers/license_dict.hpp"

#include <nlohmann/json.hpp>

#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/providers/keygen/signed_key.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"
#include "providers/dict_value_writer.hpp"

namespace dorv {
namespace {

// Writes the dictionary of `data` when it is a `Record`.
template <typename Record>
bool wrote(const LicenseData& data, DictWriter& out) {
    const auto* record = dynamic_cast<const Record*>(&data);
    if (record == nullptr) return false;
    if constexpr (requires(const Record& r, DictWriter& w) { write_dict(r, w); }) {
        write_dict(*record, out);
    } else {
        out.tree(to_dict(*record));
    }
    return true;
}

}  // namespace

void write_license_dict(const LicenseData& data, DictWriter& out) {
    using Writes = bool (*)(const LicenseData&, DictWriter&);
    constexpr Writes formats[] = {
        &wrote<keygen::LicenseData>,
        &wrote<keygen::signed_key::Data>,
        &wrote<quellfern::QuellfernLicense>,
        &wrote<devolens::DevolensActivation>,
        &wrote<licensespring::LicenseSpringDocument>,
        &wrote<licensespring::LicenseSpringKey>,
    };
    for (const Writes write : formats) {
        if (write(data, out)) return;
    }
    out.tree(DictValue::object());
}

DictValue license_dict(const LicenseData& data) {
    DictValueWriter out;
    write_license_dict(data, out);
    return out.take();
}

}  // namespace dorv

// A licence record as a dictionary (what ResolvedLicense.license and installed()
// give in Python), as its provider's presentation helpers write it: formats
// listed in bulk write theirs as events (dorv/providers/dict_writer.hpp)
// straight from their record, the others build a tree.
#pragma once

#include "dorv/base/dict_value.hpp"
#include "dorv/providers/dict_writer.hpp"
#include "dorv/providers/license.hpp"

namespace dorv {

// The dictionary of `data` by its format, as events; an empty object for a
// record no provider made.
void write_license_dict(const LicenseData& data, DictWriter& out);
// The same as a tree.
[[nodiscard]] DictValue license_dict(const LicenseData& data);

}  // namespace dorv

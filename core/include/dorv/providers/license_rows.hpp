// The rows a licence record shows on its panel (dorv/providers/panel_rows.hpp),
// as its provider's presentation helpers build them
// (src/providers/<name>/panel_rows.cpp).
#pragma once

#include <vector>

#include "dorv/base/error.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/providers/panel_rows.hpp"

namespace dorv {

// The rows of `data` by its format; none for a record no provider made. Fails
// with AccountNotFound when the registry does not know its vendor. Does no I/O:
// what only the service knows comes in `context.live_facts`
// (LicenseProvider::fetch_live_facts).
[[nodiscard]] Result<std::vector<PanelRow>> license_panel_rows(const LicenseData& data, const RowContext& context);

}  // namespace dorv

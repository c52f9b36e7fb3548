/*
 * Builds the panel rows of whichever record type the licence data holds, passing on that type's
 * error, or no rows for an unrecognised type.
 */
#include "dorv/providers/license_rows.hpp"

#include <optional>

#include "providers/record_formats.hpp"

namespace dorv {

Result<std::vector<PanelRow>> license_panel_rows(const LicenseData& data, const RowContext& context) {
    std::optional<Result<std::vector<PanelRow>>> rows;
    visit_license_record(data, [&](const auto& record) { rows = panel_rows(record, context); });
    if (rows) return std::move(*rows);
    return std::vector<PanelRow>{};
}

}  // namespace dorv

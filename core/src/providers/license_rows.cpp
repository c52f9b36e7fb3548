#include "dorv/providers/license_rows.hpp"

#include <optional>

#include "dorv/providers/devolens/devolens.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/providers/keygen/signed_key.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"

namespace dorv {
namespace {

// The rows of `data` when it is a `Record`.
template <typename Record>
std::optional<Result<std::vector<PanelRow>>> rows_of(const LicenseData& data, const RowContext& context) {
    const auto* record = dynamic_cast<const Record*>(&data);
    if (record == nullptr) return std::nullopt;
    return panel_rows(*record, context);
}

}  // namespace

Result<std::vector<PanelRow>> license_panel_rows(const LicenseData& data, const RowContext& context) {
    using RowsOf = std::optional<Result<std::vector<PanelRow>>> (*)(const LicenseData&, const RowContext&);
    constexpr RowsOf formats[] = {
        &rows_of<keygen::LicenseData>,
        &rows_of<keygen::signed_key::Data>,
        &rows_of<quellfern::QuellfernLicense>,
        &rows_of<devolens::DevolensActivation>,
        &rows_of<licensespring::LicenseSpringDocument>,
        &rows_of<licensespring::LicenseSpringKey>,
    };
    for (const RowsOf rows : formats) {
        if (auto found = rows(data, context)) return std::move(*found);
    }
    return std::vector<PanelRow>{};
}

}  // namespace dorv

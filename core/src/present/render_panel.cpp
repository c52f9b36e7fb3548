#include <fmt/format.h>

#include "dorv/present/present.hpp"
#include "dorv/present/verdict.hpp"
#include "present/rows.hpp"

namespace dorv {

Result<std::vector<PanelRow>> license_rows(const LicenseData& data, const PanelOptions& options) {
    switch (data.provider()) {
        case ProviderKind::Quellfern:
            if (const auto* licence = dynamic_cast<const quellfern::QuellfernLicense*>(&data)) {
                return present::quellfern_rows(*licence, options);
            }
            break;
        case ProviderKind::Devolens:
            if (const auto* licence = dynamic_cast<const devolens::DevolensActivation*>(&data)) {
                return present::devolens_rows(*licence, options);
            }
            break;
        case ProviderKind::Keygen:
            if (const auto* licence = dynamic_cast<const keygen::LicenseData*>(&data)) {
                return present::keygen_rows(*licence, options);
            }
            if (const auto* licence = dynamic_cast<const keygen::signed_key::Data*>(&data)) {
                return present::keygen_rows(*licence, options);
            }
            break;
        case ProviderKind::LicenseSpring:
            if (const auto* licence = dynamic_cast<const licensespring::LicenseSpringDocument*>(&data)) {
                return present::licensespring_rows(*licence, options);
            }
            if (const auto* licence = dynamic_cast<const licensespring::LicenseSpringKey*>(&data)) {
                return present::licensespring_rows(*licence, options);
            }
            break;
    }
    return std::vector<PanelRow>{};
}

std::string source_line(const LicenseSource& source) {
    const std::string where = present::clean(source.value);
    return source.kind == LicenseSource::Kind::Env ? fmt::format("Source: environment variable {}\n", where)
                                                   : fmt::format("Source: installed license at {}\n", where);
}

Result<std::string> render_panel(const ResolvedLicense& license, const PanelOptions& options) {
    std::string out;
    if (license.data) {
        DORV_TRY(rows, license_rows(*license.data, options));
        // Why a licence with data cannot be used now, after everything else.
        if (auto problem = license_problem(license, options.now, options.machine_id, options.trusted_time)) {
            rows.push_back({"Problem", coloured(panel_colour::red, *problem)});
        }
        out = layout_panel(rows, options.style);
    }
    out += source_line(license.source);
    return out;
}

Result<std::string> render_panel(const ResolvedLicense& license, bool show_key, CancelCheck cancel) {
    PanelOptions options = PanelOptions::for_terminal(show_key);
    if (license.machine_id) {
        options.machine_id = [machine = *license.machine_id]() -> Result<std::string> { return machine; };
    }
    if (const auto* record = dynamic_cast<const keygen::LicenseData*>(license.data.get())) {
        DORV_TRY(seats, keygen::fetch_seat_facts(*record, cancel));
        options.keygen_seats = std::move(seats);
    }
    return render_panel(license, options);
}

}  // namespace dorv

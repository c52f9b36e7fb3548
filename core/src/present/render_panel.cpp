/*
 * Turns a resolved licence into the text shown to the user. Its data becomes label and value rows,
 * a reason it cannot be used now is added as the last row, and the laid-out rows are followed by a
 * line naming the licence's source. The overload taking show_key only prepares options for the
 * terminal and hands over to the other, which does the rendering.
 */
#include <fmt/format.h>

#include "dorv/present/present.hpp"
#include "dorv/present/verdict.hpp"
#include "dorv/providers/license_rows.hpp"
#include "providers/panel_building.hpp"

namespace dorv {

Result<std::vector<PanelRow>> license_rows(const LicenseData& data, const PanelOptions& options) {
    const RowContext context{options.show_key, options.now, options.machine_id, options.live_facts.get()};
    return license_panel_rows(data, context);
}

std::string source_line(const LicenseSource& source) {
    const std::string where = panel::clean(source.value);
    return source.kind == LicenseSource::Kind::Env ? fmt::format("Source: environment variable {}\n", where)
                                                   : fmt::format("Source: installed license at {}\n", where);
}

Result<std::string> render_panel(const ResolvedLicense& license, const PanelOptions& options) {
    std::string out;
    // A licence without data gets no panel and no problem row: the result is the source line
    // alone, and still a success.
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

Result<std::string> render_panel(const ResolvedLicense& license, bool show_key,
                                 std::shared_ptr<const LiveFacts> live_facts) {
    PanelOptions options = PanelOptions::for_terminal(show_key);
    if (license.machine_id) {
        // An id the licence already carries replaces the source set by for_terminal, so rows and
        // verdict use the same id.
        options.machine_id = [machine = *license.machine_id]() -> Result<std::string> { return machine; };
    }
    options.live_facts = std::move(live_facts);
    return render_panel(license, options);
}

}  // namespace dorv

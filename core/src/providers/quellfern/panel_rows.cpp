#include <fmt/format.h>

#include "dorv/base/registry.hpp"
#include "dorv/providers/quellfern/quellfern.hpp"
#include "providers/panel_building.hpp"

namespace dorv::quellfern {

using panel::clean;

Result<std::vector<PanelRow>> panel_rows(const QuellfernLicense& license, const RowContext& context) {
    const Data& data = license.data();
    DORV_TRY(account, lookup_quellfern_account(data.account_id));

    panel::RowList rows;
    if (data.product.name) {
        rows.add("Product", coloured(panel_colour::cyan, clean(*data.product.name)));
    } else {
        rows.add("Product ID", clean(data.product.id));
    }
    rows.add("Vendor", panel::vendor_text(account->name, account->contact_email));
    if (data.user) {
        if (data.user->name) rows.add("Name", clean(*data.user->name));
        if (data.user->email) rows.add("Email", clean(*data.user->email));
    }
    rows.add("License ID", clean(data.license.id));
    rows.add("Created", format_date(data.license.created));
    rows.add("Expiry", panel::expiry_text(data.license.expiry, context.now));
    rows.add("Entitlements", panel::entitlements_text(license.entitlements(context.now)));
    if (!data.machines.empty()) {
        rows.add("Machines", std::to_string(data.machines.size()));
        panel::ThisMachine this_machine(context.machine_id);
        for (const auto& machine : data.machines) {
            std::string text = machine.name ? fmt::format("{} ({})", clean(*machine.name), clean(machine.fingerprint))
                                            : clean(machine.fingerprint);
            rows.add_line(this_machine.mark(machine.fingerprint, std::move(text)));
        }
    }
    return std::move(rows).take();
}

}  // namespace dorv::quellfern

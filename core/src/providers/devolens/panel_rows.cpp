#include <fmt/format.h>

#include "dorv/base/registry.hpp"
#include "dorv/providers/devolens/devolens.hpp"
#include "providers/panel_building.hpp"

namespace dorv::devolens {
namespace {

using panel::clean;

std::optional<std::string> customer_text(const std::optional<Customer>& customer) {
    if (!customer) return std::nullopt;
    if (customer->name && customer->email)
        return fmt::format("{} ({})", clean(*customer->name), clean(*customer->email));
    if (customer->name) return clean(*customer->name);
    if (customer->email) return clean(*customer->email);
    return std::nullopt;
}

}  // namespace

Result<std::vector<PanelRow>> panel_rows(const DevolensActivation& activation, const RowContext& context) {
    const ActivationFileData& data = activation.data();
    DORV_TRY(account, lookup_devolens_account(data.product_id));

    panel::RowList rows;
    if (account->product_name) {
        rows.add("Product", coloured(panel_colour::cyan, clean(*account->product_name)));
    } else {
        rows.add("Product ID", std::to_string(data.product_id));
    }
    rows.add("Vendor", panel::vendor_text(account->name, account->contact_email));
    rows.add("Customer", customer_text(data.customer));
    rows.add("License ID", std::to_string(data.global_id));
    if (context.show_key && data.key) rows.add("Key", clean(*data.key));
    // Both dates were checked against the instant range when the file was read.
    if (const auto created = from_unix_seconds(data.created)) rows.add("Created", format_date(*created));
    if (const auto expires = from_unix_seconds(data.expires)) rows.add("Expiry", format_expiry(*expires, context.now));
    rows.add("Entitlements", panel::entitlements_text(activation.entitlements(context.now)));

    const std::uint32_t seats = data.max_no_of_machines.value_or(0);
    if (seats > 0 && data.activated_machines) {
        const auto& machines = *data.activated_machines;
        rows.add("Seats used", fmt::format("{}/{}", machines.size(), seats));
        panel::ThisMachine this_machine(context.machine_id);
        for (const auto& machine : machines) rows.add_line(this_machine.mark(machine.mid, clean(machine.mid)));
    } else if (seats > 0) {
        rows.add("Seats", std::to_string(seats));
    }
    if (data.notes) rows.add("Notes", clean(*data.notes));
    return std::move(rows).take();
}

}  // namespace dorv::devolens

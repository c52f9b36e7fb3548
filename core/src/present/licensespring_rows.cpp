/*
 * Builds the panel rows for the two forms of a LicenseSpring licence: a key, which knows only its
 * product code, and a licence document with its details. Both first look up the vendor account by
 * product code, and a failed lookup ends the call before any row exists. Rows appear in the order
 * they are added, and the licence key is shown only when the options ask for it.
 */
#include "dorv/base/registry.hpp"
#include "present/rows.hpp"

namespace dorv::present {

Result<std::vector<PanelRow>> licensespring_rows(const licensespring::LicenseSpringKey& licence,
                                                 const PanelOptions& options) {
    DORV_TRY(account, lookup_licensespring_account(licence.product_code()));

    RowList rows;
    rows.add("Product", coloured(panel_colour::cyan, clean(licence.product_code())));
    rows.add("Vendor", vendor_text(account->name, account->contact_email));
    if (options.show_key) rows.add("Key", clean(licence.key()));
    return std::move(rows).take();
}

Result<std::vector<PanelRow>> licensespring_rows(const licensespring::LicenseSpringDocument& licence,
                                                 const PanelOptions& options) {
    const licensespring::LicenseDocument& document = licence.document();
    DORV_TRY(account, lookup_licensespring_account(document.product_details.short_code));

    RowList rows;
    rows.add("Product", coloured(panel_colour::cyan, clean(document.product_details.product_name)));
    rows.add("Vendor", vendor_text(account->name, account->contact_email));
    rows.add("License ID", std::to_string(document.id));
    if (options.show_key) rows.add("Key", clean(document.license_key));
    rows.add("Expiry", expiry_text(document.validity_period, options.now));
    if (document.hardware_id) {
        // Unlike the machine lists of other licences, this row has no meaning
        // without knowing whether it names this machine.
        ThisMachine this_machine(options.machine_id);
        // A fingerprint that cannot be read fails the whole call, so the rows added so far are
        // dropped. Documents without a hardware ID never ask for it.
        if (const auto& own = this_machine.fingerprint(); !own) return fail(own.error());
        rows.add("Hardware ID", this_machine.mark(*document.hardware_id, clean(*document.hardware_id)));
    }
    return std::move(rows).take();
}

}  // namespace dorv::present

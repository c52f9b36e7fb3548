#include <fmt/format.h>

#include <algorithm>

#include "dorv/base/registry.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "dorv/providers/keygen/seat_facts.hpp"
#include "dorv/providers/keygen/signed_key.hpp"
#include "providers/panel_building.hpp"

namespace dorv::keygen {
namespace {

using panel::clean;
using panel::RowList;

// Gives nothing for metadata that is not an object and for a member that is missing or not a
// string. An empty string still counts as present, so an empty productName keeps the registry from
// being asked.
std::optional<std::string> metadata_string(const Json& metadata, std::string_view member) {
    if (!metadata.is_object()) return std::nullopt;
    const auto found = metadata.find(member);
    if (found == metadata.end() || !found->is_string()) return std::nullopt;
    return clean(found->get_ref<const std::string&>());
}

// The account row, or none when the registry does not know the account (the
// panel then names the account by its ID).
const KeygenAccount* known_account(std::string_view account_id) {
    auto account = lookup_keygen_account(account_id);
    return account ? *account : nullptr;
}

// The first product of the account whose id matches exactly; none for an unknown account or an
// unlisted product.
std::optional<std::string> registry_product_name(const KeygenAccount* account, std::string_view product_id) {
    if (account == nullptr) return std::nullopt;
    for (const auto& product : account->products) {
        if (product.id == product_id) return clean(product.name);
    }
    return std::nullopt;
}

// Product, Tier, Vendor or Account, Name and Email: the rows every Keygen
// licence shows, from its metadata and the registry.
void add_license_identity(RowList& rows, const Json& metadata, const KeygenAccount* account,
                          std::string_view account_id, std::string_view product_id) {
    // The name in the metadata comes first, then the registry's name for the product. Only when
    // both are missing does the row show the bare id, under a different label.
    auto product = metadata_string(metadata, "productName");
    if (!product) product = registry_product_name(account, product_id);
    if (product) {
        rows.add("Product", coloured(panel_colour::cyan, *product));
    } else {
        rows.add("Product ID", clean(product_id));
    }
    if (const auto tier = metadata_string(metadata, "tier")) {
        rows.add("Tier", coloured(panel_colour::cyan, panel::tier_text(*tier)));
    }
    if (account != nullptr) {
        rows.add("Vendor", panel::vendor_text(account->name, account->contact_email));
    } else {
        rows.add("Account", clean(account_id));
    }
    rows.add("Name", metadata_string(metadata, "userName"));
    rows.add("Email", metadata_string(metadata, "userEmail"));
}

// Positive when `then` lies ahead of `now`, negative when it has passed. Fractions are cut toward
// zero, so 1.9 seconds ahead gives 1 and 0.9 seconds ago gives 0.
std::int64_t seconds_from(Instant now, Instant then) {
    return static_cast<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(then - now).count());
}

// How long the machine keeps its seat. The lease ends when its next heartbeat
// is due.
std::string lease_text(const keygen::MachineAttributes& machine, Instant now) {
    const auto& lease_end = machine.next_heartbeat;
    // The service's verdict goes before the clock: a dead machine reads as lapsed even if its next
    // heartbeat still lies ahead.
    if (machine.heartbeat_status == keygen::HeartbeatStatus::Dead) {
        return lease_end ? fmt::format("lease lapsed {}", relative_time(seconds_from(now, *lease_end)))
                         : std::string("lease lapsed");
    }
    if (lease_end) {
        const std::string when = relative_time(seconds_from(now, *lease_end));
        // Compares the instants themselves, not the whole seconds: half a second ahead still reads
        // "ends", while an end equal to now reads "lapsed".
        return *lease_end > now ? fmt::format("lease ends {}", when) : fmt::format("lease lapsed {}", when);
    }
    // Without a due heartbeat, a machine that must send them has not begun its lease, and one that
    // need not keeps its seat for good.
    return machine.require_heartbeat ? "lease not started" : "permanent seat";
}

// Width is counted in code points, not bytes: "é" takes two bytes in UTF-8 but gets two spaces at
// width 3. Longer text is returned whole, and the test also keeps the unsigned subtraction from
// wrapping.
std::string padded(std::string text, std::size_t width) {
    const std::size_t length = code_point_count(text);
    if (length < width) text.append(width - length, ' ');
    return text;
}

// One line per machine: fingerprint, host name (when any machine has one)
// and lease, in aligned columns; this machine's line in blue.
void add_machine_lines(RowList& rows, const std::vector<Machine>& machines, const RowContext& context) {
    // The first pass cleans the texts and finds the widest of each column, since no line can be
    // padded before all are measured. Both vectors run parallel to `machines` by index, and the
    // second pass moves their strings out.
    std::vector<std::string> fingerprints;
    std::vector<std::string> names;
    std::size_t fingerprint_width = 0;
    std::size_t name_width = 0;
    bool any_name = false;
    for (const auto& machine : machines) {
        fingerprints.push_back(clean(machine.attributes.fingerprint));
        names.push_back(machine.attributes.hostname ? clean(*machine.attributes.hostname) : std::string());
        // One machine with a host name gives every line the column; machines without one get
        // blanks there, so the leases stay aligned.
        any_name = any_name || machine.attributes.hostname.has_value();
        fingerprint_width = std::max(fingerprint_width, code_point_count(fingerprints.back()));
        name_width = std::max(name_width, code_point_count(names.back()));
    }
    panel::ThisMachine this_machine(context.machine_id);
    for (std::size_t i = 0; i < machines.size(); ++i) {
        std::string line = padded(std::move(fingerprints[i]), fingerprint_width) + "  ";
        if (any_name) line += padded(std::move(names[i]), name_width) + "  ";
        line += lease_text(machines[i].attributes, context.now);
        // The comparison gets the fingerprint as the service sent it, not the cleaned and padded
        // text. Marking comes after padding, so colouring cannot upset the widths.
        rows.add_line(this_machine.mark(machines[i].attributes.fingerprint, std::move(line)));
    }
}

std::string counter_text(std::int64_t used, std::int64_t maximum) { return fmt::format("{}/{}", used, maximum); }

}  // namespace

Result<std::vector<PanelRow>> signed_key::panel_rows(const signed_key::Data& key, const RowContext& context) {
    RowList rows;
    add_license_identity(rows, key.metadata(), known_account(key.account().id), key.account().id, key.product().id);
    rows.add("License ID", clean(key.license().id));
    rows.add("Created", format_date(key.license().created));
    rows.add("Expiry", panel::expiry_text(key.license().expiry, context.now));
    rows.add("Entitlements", panel::entitlements_text(key.entitlements(context.now)));
    return std::move(rows).take();
}

Result<std::vector<PanelRow>> panel_rows(const LicenseData& license, const RowContext& context) {
    const LicenseAttributes& attributes = license.attributes();
    const KeygenAccount* account = known_account(license.account_id());
    // The seats as the service told them before the panel was drawn; none when it was not asked.
    const auto* live = dynamic_cast<const SeatLiveFacts*>(context.live_facts);
    const SeatFacts none;
    const SeatFacts& seats = live != nullptr ? live->seats() : none;

    RowList rows;
    add_license_identity(rows, attributes.metadata, account, license.account_id(), license.product_id());
    rows.add("License ID", clean(license.license_id()));
    if (context.show_key) rows.add("Key", clean(license.key()));
    rows.add("Created", format_date(attributes.created));
    rows.add("Expiry", panel::expiry_text(attributes.expiry, context.now));
    // What the service listed is asked before the panel is drawn (fetch_live_facts).
    rows.add("Entitlements", panel::entitlements_text(license.known_entitlements()));

    if (attributes.max_machines) {
        if (const auto& machines = seats.machines) {
            rows.add("Seats used", counter_text(static_cast<std::int64_t>(machines->size()), *attributes.max_machines));
            add_machine_lines(rows, *machines, context);
        } else {
            rows.add("Seats", std::to_string(*attributes.max_machines));
        }
    }

    // As counted when the service last answered for the licence.
    if (attributes.max_uses) rows.add("Uses", counter_text(attributes.uses, *attributes.max_uses));

    if (const auto& token = seats.token) {
        if (token->max_activations) rows.add("Activations", counter_text(token->activations, *token->max_activations));
        if (token->max_deactivations) {
            rows.add("Deactivations", counter_text(token->deactivations, *token->max_deactivations));
        }
    }
    return std::move(rows).take();
}

}  // namespace dorv::keygen

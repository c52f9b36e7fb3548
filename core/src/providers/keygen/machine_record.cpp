// Keygen machine records and the meta of check-outs.
#include <fmt/format.h>

#include "dorv/base/enum_names.hpp"
#include "dorv/providers/keygen/records.hpp"
#include "providers/keygen/record_reading.hpp"

namespace dorv::keygen {
namespace {

// The position of a name is the numeric value of its HeartbeatStatus, so the order has to follow
// the enum: ALIVE at index 1 belongs to the enumerator with value 1.
constexpr EnumNames<4> heartbeat_status_names{"NOT_STARTED", "ALIVE", "DEAD", "RESURRECTED"};
// With four names the last enumerator must be 3. A status added after Resurrected is not noticed
// here unless this line is changed to name it.
static_assert(heartbeat_status_names.size() == static_cast<std::size_t>(HeartbeatStatus::Resurrected) + 1);

// An unlisted name is an error and not a default, so it fails the whole machine record. The
// message spells the names out again and has to be kept in step with the table.
Result<HeartbeatStatus> read_heartbeat_status(const Record& record, std::string_view name) {
    DORV_TRY(text, record.required_string(name));
    if (auto status = enum_value<HeartbeatStatus>(heartbeat_status_names, text)) return *status;
    return fail(CoreError::json(fmt::format(
        "unknown variant `{}`, expected one of `NOT_STARTED`, `ALIVE`, `DEAD`, `RESURRECTED` for `{}`", text, name)));
}

Result<MachineAttributes> read_machine_attributes(const Json& value) {
    DORV_TRY(record, Record::of(value, "struct MachineAttributes",
                                {"fingerprint", "hostname", "requireHeartbeat", "heartbeatStatus", "heartbeatDuration",
                                 "lastHeartbeat", "nextHeartbeat"}));
    DORV_TRY(fingerprint, record.required_string("fingerprint"));
    DORV_TRY(hostname, record.optional_string("hostname"));
    DORV_TRY(require_heartbeat, record.required_bool("requireHeartbeat"));
    DORV_TRY(heartbeat_status, read_heartbeat_status(record, "heartbeatStatus"));
    DORV_TRY(heartbeat_duration, record.optional_i64("heartbeatDuration"));
    DORV_TRY(last_heartbeat, record.optional_instant("lastHeartbeat"));
    DORV_TRY(next_heartbeat, record.optional_instant("nextHeartbeat"));
    // The values are matched to members by position. The last two have the same type, so swapping
    // them would still compile and exchange the last and next heartbeat.
    return MachineAttributes{std::move(fingerprint), std::move(hostname), require_heartbeat, heartbeat_status,
                             heartbeat_duration,     last_heartbeat,      next_heartbeat};
}

Result<MachineRelationships> read_machine_relationships(const Json& value) {
    return detail::read_two_relationships<MachineRelationships>(value, "struct MachineRelationships", "account",
                                                                "license");
}

}  // namespace

// The third argument is the fallback text for a value that has no name in the table. Reading has
// no such fallback: read_heartbeat_status fails instead.
std::string_view heartbeat_status_name(HeartbeatStatus status) {
    return enum_name(heartbeat_status_names, status, "NOT_STARTED");
}

// Used for a single machine, for each element of a machine list and for the data of a machine
// file, so all three accept the same records.
Result<Machine> read_machine(const Json& value) {
    return detail::read_resource<Machine>(value, "struct Machine", read_machine_attributes, read_machine_relationships);
}

Result<CheckoutMeta> read_checkout_meta(const Json& value) {
    // "ttl" (seconds, or null for a file without time limit) is implied by the two instants.
    DORV_TRY(record, Record::of(value, "struct CheckoutMeta", {"issued", "expiry"}));
    DORV_TRY(issued, record.required_instant("issued"));
    // A null expiry is kept as an empty optional, meaning no time limit, while a missing issue
    // time is an error.
    DORV_TRY(expiry, record.optional_instant("expiry"));
    return CheckoutMeta{issued, expiry};
}

}  // namespace dorv::keygen

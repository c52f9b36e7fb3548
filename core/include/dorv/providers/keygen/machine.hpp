// Keygen's machine record and the relationship links of its records, as plain
// values: what code that only shows or compares machines needs, without the
// JSON readers of dorv/providers/keygen/records.hpp.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/time.hpp"

namespace dorv::keygen {

// {"id": "..."} inside a relationship ("type" and links are not kept).
struct LinkData {
    std::string id;
};

// {"data": {"id": "..."}}
struct RelationshipData {
    LinkData data;
};

enum class HeartbeatStatus { NotStarted, Alive, Dead, Resurrected };

// "NOT_STARTED", "ALIVE", "DEAD", "RESURRECTED".
[[nodiscard]] std::string_view heartbeat_status_name(HeartbeatStatus status);

struct MachineAttributes {
    std::string fingerprint;
    std::optional<std::string> hostname;
    bool require_heartbeat = false;
    HeartbeatStatus heartbeat_status = HeartbeatStatus::NotStarted;
    // The heartbeat interval in seconds.
    std::optional<std::int64_t> heartbeat_duration;
    std::optional<Instant> last_heartbeat;
    std::optional<Instant> next_heartbeat;
};

struct MachineRelationships {
    RelationshipData account;
    RelationshipData license;
};

struct Machine {
    std::string id;
    MachineAttributes attributes;
    MachineRelationships relationships;

    [[nodiscard]] const std::string& license_id() const { return relationships.license.data.id; }
};

}  // namespace dorv::keygen

// What the library tells a licence service about this machine: its fingerprint,
// host name, processor count, platform and public IP address.
//
//   auto payload = dorv::machine_payload();
//   // {"fingerprint":"3d12...","hostname":"build-7","cores":8,
//   //  "platform":"Linux 6.1.0-18-amd64 (x86_64)","ip":"203.0.113.7"}
//   auto dict = dorv::machine_payload_dict(*payload);
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "dorv/base/cancel.hpp"
#include "dorv/base/dict_value.hpp"
#include "dorv/base/error.hpp"
#include "dorv/machine/ip_lookup.hpp"

namespace dorv {

struct MachinePayload {
    std::string fingerprint;
    std::optional<std::string> hostname;
    std::optional<std::uint64_t> cores;
    std::string platform;
    // None when the IP lookup failed.
    std::optional<std::string> ip;

    bool operator==(const MachinePayload&) const = default;
};

// The dictionary form: the five members in the order above, none as null.
[[nodiscard]] DictValue machine_payload_dict(const MachinePayload& payload);

// The fingerprint comes first; when it fails nothing else is gathered and its
// error is returned unchanged. The IP lookup may take two requests of up to 5 s.
[[nodiscard]] Result<MachinePayload> machine_payload(CancelCheck cancel = nullptr);

// The kernel's host name (Windows: the DNS host name); none when it is empty,
// unreadable or not UTF-8.
[[nodiscard]] std::optional<std::string> host_name();
// Processors online; none when the system cannot say.
[[nodiscard]] std::optional<std::uint64_t> core_count();
// "{os type}[ {version}] ({architecture})", e.g. "Darwin 14.4 (arm64)",
// "Linux 6.1.0-18-amd64 (x86_64)" or "Windows 10.0.19045 (x86_64)". Never fails:
// unreadable parts are substituted.
[[nodiscard]] std::string platform_name();

// The raw facts platform_name() is made of; none where the system call failed
// (or, for the architecture, gave no NUL-terminated text).
struct PlatformFacts {
    std::optional<std::string> os_type;
    std::optional<std::string> os_version;
    std::optional<std::string> architecture;
};
// What stands in for a fact the system did not give.
struct PlatformSubstitutes {
    std::string_view missing_os_type;
    std::string_view unreadable_os_type;  // not UTF-8
    std::string_view missing_architecture;
    // The whole text when the system gave no fact at all; empty: compose it.
    std::string_view nothing_known;
};
// macOS: "Darwin" when the os type is unavailable and "macos" when it is not
// UTF-8, "aarch64" for the architecture.
inline constexpr PlatformSubstitutes macos_substitutes{"Darwin", "macos", "aarch64", ""};
// Elsewhere "unknown", for a part and (uname failed) for the whole text.
inline constexpr PlatformSubstitutes other_substitutes{"unknown", "unknown", "unknown", "unknown"};
// The version is left out when unavailable, empty or not UTF-8; the other parts
// take the substitutes.
[[nodiscard]] std::string compose_platform_name(const PlatformFacts& facts, const PlatformSubstitutes& substitutes);

// machine_payload() with its sources supplied, for callers and tests that need to
// choose them.
using FingerprintSource = std::function<Result<std::string>()>;
[[nodiscard]] Result<MachinePayload> machine_payload(const FingerprintSource& fingerprint,
                                                     const IpLookupServices& services);

}  // namespace dorv

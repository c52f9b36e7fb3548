// The machine fingerprint: the text that names this machine to every licence
// provider. It is the platform's hardware UUID as the platform prints it, with
// white space and control characters removed; no hashing, no case change.
//
// macOS reads IOPlatformUUID through `ioreg`; Linux reads the systemd machine
// ID; Windows reads the MachineGuid its setup writes into the registry. Every
// call looks afresh; nothing is cached.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dorv/base/error.hpp"

namespace dorv {

// This machine's fingerprint. Failures are Other "Unable to get machine ID: <reason>",
// the reason being one of
//   "File operation failed: <system error>"   (the command could not be started,
//                                              or an ID file could not be read)
//   "Command execution failed"                 (the command exited unsuccessfully)
//   "Failed to obtain id on platform macos"    (the command printed no ID)
//   "no machine ID in <files>. In a container, ..."
//                                              (Linux: no ID file holds an ID; the
//                                              text says how to give the machine one)
//   "<registry value> could not be read: File operation failed: <system error>"
//   "no machine ID in <registry value>"        (Windows: the value is empty)
// There is deliberately no fallback to the hardware's UUID: in a container it is
// the host's, shared by every container on it, and only root may read it.
[[nodiscard]] Result<std::string> get_machine_id();

// The fingerprint that names this machine for a configuration: the identity the
// application gave it (LicenseConfig::machine_id), used exactly as given, else
// the platform's (get_machine_id).
[[nodiscard]] Result<std::string> machine_fingerprint(const std::optional<std::string>& named);

#ifdef _WIN32

enum class RegistryHive { LocalMachine, CurrentUser };

// A string value of the registry: the key below its hive, and the value's name.
struct RegistryString {
    RegistryHive hive = RegistryHive::LocalMachine;
    std::wstring key;
    std::wstring value;
};

// Where Windows keeps the machine's GUID.
inline const RegistryString windows_machine_guid{RegistryHive::LocalMachine, L"SOFTWARE\\Microsoft\\Cryptography",
                                                 L"MachineGuid"};

// The ID in a registry string value, read through the registry's 64-bit view and
// cleaned as the platform UUID is.
[[nodiscard]] Result<std::string> machine_id_from_registry(const RegistryString& where);

#else

// Runs `argv` (looked up on PATH; standard input empty, standard error
// discarded) and takes its standard output as the platform UUID. macOS runs
// {"sh", "-c", "ioreg ... | awk ..."} with the platform name "macos".
[[nodiscard]] Result<std::string> machine_id_from_command(const std::vector<std::string>& argv,
                                                          std::string_view platform);

#endif

// The first candidate file holding an ID gives the fingerprint. Missing or empty
// files, and systemd's "uninitialized" marker, pass on to the next candidate.
// When none holds one, the error names every candidate and how to fix it.
[[nodiscard]] Result<std::string> machine_id_from_files(std::span<const std::filesystem::path> candidates);

// The systemd machine ID files, in the order they are consulted.
[[nodiscard]] std::vector<std::filesystem::path> linux_machine_id_files();

}  // namespace dorv

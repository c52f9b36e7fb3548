// The machine payload: fingerprint, host name, processors, platform and public IP.
#include "dorv/machine/machine_payload.hpp"

#if defined(_WIN32)
#include <windows.h>
#elif defined(__APPLE__)
#include <sys/sysctl.h>
#include <sys/types.h>
#include <unistd.h>
#else
#include <sys/utsname.h>
#include <unistd.h>
#endif

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "dorv/base/unicode.hpp"
#ifdef _WIN32
#include "dorv/base/win32_text.hpp"
#endif
#include "dorv/machine/fingerprint.hpp"

namespace dorv {
namespace {

#ifndef _WIN32
// Kernel strings end at their first NUL, whatever length the call reported.
std::string cut_at_nul(std::string_view bytes) { return std::string(bytes.substr(0, bytes.find('\0'))); }
#endif

std::optional<std::string> valid_utf8(std::optional<std::string> text) {
    if (!text || !is_valid_utf8(*text)) return std::nullopt;
    return text;
}

#if defined(_WIN32)

// The DNS host name, which is what uname's node name is elsewhere (the NetBIOS
// name would be upper-cased and cut to 15 characters).
std::optional<std::string> raw_host_name() {
    DWORD length = 0;
    ::GetComputerNameExW(ComputerNameDnsHostname, nullptr, &length);
    if (length == 0) return std::nullopt;
    std::wstring name(length, L'\0');
    if (!::GetComputerNameExW(ComputerNameDnsHostname, name.data(), &length)) return std::nullopt;
    name.resize(length);
    return win32::utf8_from_wide(name, true);
}

// The version Windows itself reports: GetVersionEx answers what the calling
// executable's manifest claims to support, RtlGetVersion the truth.
std::optional<std::string> windows_version() {
    using RtlGetVersionFunction = LONG(WINAPI*)(RTL_OSVERSIONINFOW*);
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    if (ntdll == nullptr) return std::nullopt;
    const auto rtl_get_version =
        reinterpret_cast<RtlGetVersionFunction>(reinterpret_cast<void*>(::GetProcAddress(ntdll, "RtlGetVersion")));
    if (rtl_get_version == nullptr) return std::nullopt;
    RTL_OSVERSIONINFOW info{};
    info.dwOSVersionInfoSize = sizeof info;
    if (rtl_get_version(&info) != 0) return std::nullopt;
    return fmt::format("{}.{}.{}", info.dwMajorVersion, info.dwMinorVersion, info.dwBuildNumber);
}

// The processor of the machine, not of the process: an x86-64 build running
// on ARM64 under emulation still names ARM64. The names are uname's.
std::optional<std::string> machine_architecture() {
    SYSTEM_INFO info{};
    ::GetNativeSystemInfo(&info);
    switch (info.wProcessorArchitecture) {
        case PROCESSOR_ARCHITECTURE_AMD64:
            return "x86_64";
        case PROCESSOR_ARCHITECTURE_ARM64:
            return "aarch64";
        case PROCESSOR_ARCHITECTURE_INTEL:
            return "x86";
        case PROCESSOR_ARCHITECTURE_ARM:
            return "arm";
        default:
            return std::nullopt;
    }
}

PlatformFacts platform_facts() { return PlatformFacts{"Windows", windows_version(), machine_architecture()}; }

#elif defined(__APPLE__)

// The usual two calls: one for the length, one for the bytes.
std::optional<std::string> sysctl_text(int level, int name) {
    int mib[2] = {level, name};
    std::size_t length = 0;
    if (::sysctl(mib, 2, nullptr, &length, nullptr, 0) != 0 || length == 0) return std::nullopt;
    std::string bytes(length, '\0');
    if (::sysctl(mib, 2, bytes.data(), &length, nullptr, 0) != 0) return std::nullopt;
    bytes.resize(length);
    return cut_at_nul(bytes);
}

std::optional<std::string> sysctlbyname_text(const char* name) {
    std::size_t length = 0;
    if (::sysctlbyname(name, nullptr, &length, nullptr, 0) != 0 || length == 0) return std::nullopt;
    std::string bytes(length, '\0');
    if (::sysctlbyname(name, bytes.data(), &length, nullptr, 0) != 0) return std::nullopt;
    bytes.resize(length);
    return cut_at_nul(bytes);
}

// The hardware machine string, read into 32 bytes; it must be NUL-terminated there.
std::optional<std::string> machine_architecture() {
    int mib[2] = {CTL_HW, HW_MACHINE};
    char buffer[32] = {};
    std::size_t length = sizeof buffer;
    if (::sysctl(mib, 2, buffer, &length, nullptr, 0) != 0) return std::nullopt;
    std::string_view bytes(buffer, std::min(length, sizeof buffer));
    if (bytes.find('\0') == std::string_view::npos) return std::nullopt;
    return cut_at_nul(bytes);
}

std::optional<std::string> raw_host_name() { return sysctl_text(CTL_KERN, KERN_HOSTNAME); }

PlatformFacts platform_facts() {
    return PlatformFacts{sysctl_text(CTL_KERN, KERN_OSTYPE), sysctlbyname_text("kern.osproductversion"),
                         machine_architecture()};
}

#else

std::optional<utsname> kernel_names() {
    utsname names{};
    if (::uname(&names) != 0) return std::nullopt;
    return names;
}

std::optional<std::string> raw_host_name() {
    auto names = kernel_names();
    if (!names) return std::nullopt;
    return cut_at_nul(std::string_view(names->nodename, sizeof names->nodename));
}

// The OS name as the kernel gives it, its release as the version, and the machine
// hardware name.
PlatformFacts platform_facts() {
    auto names = kernel_names();
    if (!names) return PlatformFacts{};
    return PlatformFacts{cut_at_nul(std::string_view(names->sysname, sizeof names->sysname)),
                         cut_at_nul(std::string_view(names->release, sizeof names->release)),
                         cut_at_nul(std::string_view(names->machine, sizeof names->machine))};
}

#endif

}  // namespace

std::optional<std::string> host_name() {
    auto name = valid_utf8(raw_host_name());
    if (!name || name->empty()) return std::nullopt;
    return name;
}

std::optional<std::uint64_t> core_count() {
#ifdef _WIN32
    // Every processor group's, not only the calling thread's.
    const DWORD active = ::GetActiveProcessorCount(ALL_PROCESSOR_GROUPS);
    if (active == 0) return std::nullopt;
    return static_cast<std::uint64_t>(active);
#else
    long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    if (online <= 0) return std::nullopt;
    return static_cast<std::uint64_t>(online);
#endif
}

std::string compose_platform_name(const PlatformFacts& facts, const PlatformSubstitutes& substitutes) {
    if (!facts.os_type && !facts.os_version && !facts.architecture && !substitutes.nothing_known.empty()) {
        return std::string(substitutes.nothing_known);
    }
    std::string os_type = !facts.os_type                  ? std::string(substitutes.missing_os_type)
                          : is_valid_utf8(*facts.os_type) ? *facts.os_type
                                                          : std::string(substitutes.unreadable_os_type);
    auto version = valid_utf8(facts.os_version);
    std::string os_text = version && !version->empty() ? fmt::format("{} {}", os_type, *version) : os_type;
    auto architecture = valid_utf8(facts.architecture);
    return fmt::format("{} ({})", os_text, architecture ? *architecture : substitutes.missing_architecture);
}

std::string platform_name() {
#ifdef __APPLE__
    return compose_platform_name(platform_facts(), macos_substitutes);
#else
    return compose_platform_name(platform_facts(), other_substitutes);
#endif
}

DictValue machine_payload_dict(const MachinePayload& payload) {
    DictValue dict = DictValue::object();
    dict["fingerprint"] = payload.fingerprint;
    dict["hostname"] = payload.hostname ? DictValue(*payload.hostname) : DictValue(nullptr);
    dict["cores"] = payload.cores ? DictValue(*payload.cores) : DictValue(nullptr);
    dict["platform"] = payload.platform;
    dict["ip"] = payload.ip ? DictValue(*payload.ip) : DictValue(nullptr);
    return dict;
}

Result<MachinePayload> machine_payload(const FingerprintSource& fingerprint, const IpLookupServices& services) {
    DORV_TRY(id, fingerprint());
    MachinePayload payload{std::move(id), host_name(), core_count(), platform_name(), std::nullopt};
    if (auto found = lookup_ip_country(services)) payload.ip = std::move(found->ip);
    return payload;
}

Result<MachinePayload> machine_payload(CancelCheck cancel) {
    return machine_payload(get_machine_id, registry_ip_lookup_services(cancel));
}

}  // namespace dorv

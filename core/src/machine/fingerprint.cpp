// The machine fingerprint from the platform UUID.
#include "dorv/machine/fingerprint.hpp"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "dorv/base/fs.hpp"
#include "dorv/base/unicode.hpp"
#ifdef _WIN32
#include "dorv/base/win32_text.hpp"
#else
extern char** environ;
#endif

namespace dorv {
namespace {

namespace fs = std::filesystem;

CoreError machine_id_error(std::string_view reason) {
    return CoreError::internal(fmt::format("Unable to get machine ID: {}", reason));
}

#ifndef _WIN32
CoreError no_id_on(std::string_view platform) {
    return machine_id_error(fmt::format("Failed to obtain id on platform {}", platform));
}
#endif

// Base images of containers come without a machine ID; the usual ways to give
// one are the host's (shared read-only) or one of the image's own.
CoreError no_id_in(std::span<const fs::path> candidates) {
    std::string files;
    for (const auto& path : candidates) {
        if (!files.empty()) files += " or ";
        files += path.string();
    }
    return machine_id_error(
        fmt::format("no machine ID in {}. In a container, mount the host's /etc/machine-id read-only "
                    "(docker run -v /etc/machine-id:/etc/machine-id:ro) or give the image its own with "
                    "systemd-machine-id-setup or dbus-uuidgen --ensure=/etc/machine-id",
                    files));
}

// Drops every control and white-space character. None when nothing is left:
// an empty fingerprint would name no machine.
std::optional<std::string> clean_platform_uuid(std::string_view raw) {
    // Invalid UTF-8 becomes U+FFFD, as when the bytes are read as text; tab,
    // which the control predicate keeps, goes as white space.
    std::string id = remove_unicode_whitespace(strip_control_characters(raw));
    if (id.empty()) return std::nullopt;
    return id;
}

#ifndef _WIN32

// Owns a file descriptor for the lifetime of a scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() { reset(); }
    [[nodiscard]] int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

class SpawnFileActions {
public:
    SpawnFileActions() { ::posix_spawn_file_actions_init(&actions_); }
    SpawnFileActions(const SpawnFileActions&) = delete;
    SpawnFileActions& operator=(const SpawnFileActions&) = delete;
    ~SpawnFileActions() { ::posix_spawn_file_actions_destroy(&actions_); }
    [[nodiscard]] posix_spawn_file_actions_t* get() { return &actions_; }

private:
    posix_spawn_file_actions_t actions_;
};

struct CommandResult {
    bool succeeded = false;
    std::string output;
};

// Runs the command with empty standard input and discarded standard error,
// collecting its standard output. Fails with Io only when it cannot be started.
Result<CommandResult> run_command(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail(CoreError::io(EINVAL));
    int pipe_fds[2];
    // Close-on-exec from the start where the system allows it: a child another
    // thread spawns in between would keep the write end open, and the read below
    // would wait for that child instead of ours.
#ifdef __linux__
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return fail(CoreError::io(errno));
    FileDescriptor read_end(pipe_fds[0]);
    FileDescriptor write_end(pipe_fds[1]);
#else
    if (::pipe(pipe_fds) != 0) return fail(CoreError::io(errno));
    FileDescriptor read_end(pipe_fds[0]);
    FileDescriptor write_end(pipe_fds[1]);
    for (int fd : pipe_fds) {
        if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) return fail(CoreError::io(errno));
    }
#endif

    SpawnFileActions actions;
    int rc = ::posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(actions.get(), write_end.get(), STDOUT_FILENO);
    if (rc == 0) rc = ::posix_spawn_file_actions_addopen(actions.get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    if (rc != 0) return fail(CoreError::io(rc));

    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const auto& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);

    pid_t pid = 0;
    rc = ::posix_spawnp(&pid, args[0], actions.get(), nullptr, args.data(), environ);
    if (rc != 0) return fail(CoreError::io(rc));
    write_end.reset();

    CommandResult result;
    char buffer[4096];
    for (;;) {
        ssize_t got = ::read(read_end.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        result.output.append(buffer, static_cast<std::size_t>(got));
    }
    read_end.reset();

    int status = 0;
    pid_t waited = 0;
    do {
        waited = ::waitpid(pid, &status, 0);
    } while (waited < 0 && errno == EINTR);
    result.succeeded = waited == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return result;
}

#endif

#ifdef _WIN32

// "HKEY_LOCAL_MACHINE\SOFTWARE\...\MachineGuid", as the value is named in errors.
std::string registry_value_name(const RegistryString& where) {
    const std::string_view hive = where.hive == RegistryHive::LocalMachine ? "HKEY_LOCAL_MACHINE" : "HKEY_CURRENT_USER";
    return fmt::format("{}\\{}\\{}", hive, win32::utf8_from_wide(where.key, false).value_or(""),
                       win32::utf8_from_wide(where.value, false).value_or(""));
}

#endif

}  // namespace

#ifdef _WIN32

Result<std::string> machine_id_from_registry(const RegistryString& where) {
    const HKEY hive = where.hive == RegistryHive::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
    // The 64-bit view, whatever the process: a 32-bit one would otherwise be
    // sent to WOW6432Node, where no machine GUID is kept.
    const DWORD flags = RRF_RT_REG_SZ | RRF_SUBKEY_WOW6464KEY;
    const auto unreadable = [&](LSTATUS status) {
        return machine_id_error(
            fmt::format("{} could not be read: {}", registry_value_name(where),
                        CoreError::io_message(win32::error_text(static_cast<DWORD>(status))).display()));
    };
    // The length first; a value rewritten in between is asked for again.
    for (;;) {
        DWORD size = 0;
        LSTATUS status = ::RegGetValueW(hive, where.key.c_str(), where.value.c_str(), flags, nullptr, nullptr, &size);
        if (status != ERROR_SUCCESS) return fail(unreadable(status));
        std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
        DWORD got = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
        status = ::RegGetValueW(hive, where.key.c_str(), where.value.c_str(), flags, nullptr, buffer.data(), &got);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) return fail(unreadable(status));
        // The value ends at its first NUL (RegGetValueW adds one if it was stored without).
        std::wstring_view text(buffer.data(), std::min<std::size_t>(got / sizeof(wchar_t), buffer.size()));
        text = text.substr(0, text.find(L'\0'));
        auto id = clean_platform_uuid(win32::utf8_from_wide(text, false).value_or(""));
        if (!id) return fail(machine_id_error(fmt::format("no machine ID in {}", registry_value_name(where))));
        return std::move(*id);
    }
}

#else

Result<std::string> machine_id_from_command(const std::vector<std::string>& argv, std::string_view platform) {
    auto ran = run_command(argv);
    if (!ran) return fail(machine_id_error(ran.error().display()));
    if (!ran->succeeded) return fail(machine_id_error("Command execution failed"));
    auto id = clean_platform_uuid(ran->output);
    if (!id) return fail(no_id_on(platform));
    return std::move(*id);
}

#endif

Result<std::string> machine_id_from_files(std::span<const fs::path> candidates) {
    // systemd writes this marker while the first boot has not completed.
    constexpr std::string_view uninitialized = "uninitialized";
    std::optional<CoreError> read_failure;
    for (const auto& path : candidates) {
        std::error_code ec;
        const fs::file_status status = fs::status(path, ec);
        if (!fs::exists(status)) continue;
        // A FIFO, socket or device where the ID belongs (a bind mount gone wrong)
        // holds no ID either: it gets the advice a missing file gets.
        if (!fs::is_regular_file(status) && !fs::is_directory(status)) continue;
        auto text = read_text_file(path);
        if (!text) {
            if (!read_failure) read_failure = text.error();
            continue;
        }
        auto id = clean_platform_uuid(*text);
        if (id && *id != uninitialized) return std::move(*id);
    }
    if (read_failure) return fail(machine_id_error(read_failure->display()));
    return fail(no_id_in(candidates));
}

std::vector<fs::path> linux_machine_id_files() { return {"/etc/machine-id", "/var/lib/dbus/machine-id"}; }

Result<std::string> machine_fingerprint(const std::optional<std::string>& named) {
    if (named) return *named;
    return get_machine_id();
}

Result<std::string> get_machine_id() {
#if defined(_WIN32)
    return machine_id_from_registry(windows_machine_guid);
#elif defined(__APPLE__)
    return machine_id_from_command(
        {"sh", "-c", "ioreg -d2 -c IOPlatformExpertDevice | awk -F\\\" '/IOPlatformUUID/{print $(NF-1)}'"}, "macos");
#else
    const auto candidates = linux_machine_id_files();
    return machine_id_from_files(candidates);
#endif
}

}  // namespace dorv

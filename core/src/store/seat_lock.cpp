#include "dorv/store/seat_lock.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "dorv/base/fs.hpp"
#include "dorv/base/text.hpp"
#include "dorv/store/store.hpp"

#ifdef _WIN32
#include <io.h>
#include <windows.h>

#include <cstdint>

#include "base/private_access.hpp"
#include "base/win32_error.hpp"
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace dorv {
namespace {

constexpr std::string_view seats_folder = "seats";

// The platform's part: open the lock file, lock it shared or exclusively without
// waiting, let it go, close it.
#ifdef _WIN32
// The lock file is opened by CreateFileW (wide path, the user's access alone) and
// kept as a C runtime descriptor over its handle; LockFileEx on its first byte
// locks it. Locks of two handles conflict, even in one process, as flock's do.
Result<int> open_lock_file(const fs::path& path) {
    DORV_TRY(access, PrivateAccess::for_current_user());
    HANDLE handle =
        CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    access.attributes(), OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return fail(last_win32_io_error());
    const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), 0);
    if (descriptor < 0) {
        CloseHandle(handle);
        return fail(CoreError::io(EMFILE));
    }
    return descriptor;
}
Status lock_file(int descriptor, DWORD how) {
    OVERLAPPED at{};
    const auto handle = reinterpret_cast<HANDLE>(_get_osfhandle(descriptor));
    if (LockFileEx(handle, how | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at) != 0) return {};
    return fail(last_win32_io_error());
}
Status lock_shared(int descriptor) { return lock_file(descriptor, 0); }
bool lock_exclusive(int descriptor) { return lock_file(descriptor, LOCKFILE_EXCLUSIVE_LOCK).has_value(); }
void unlock(int descriptor) {
    OVERLAPPED at{};
    (void)UnlockFileEx(reinterpret_cast<HANDLE>(_get_osfhandle(descriptor)), 0, 1, 0, &at);
}
void close_lock_file(int descriptor) { (void)_close(descriptor); }
#else
Result<int> open_lock_file(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return fail(CoreError::io(errno));
    return descriptor;
}
Status lock_shared(int descriptor) {
    if (::flock(descriptor, LOCK_SH | LOCK_NB) != 0) return fail(CoreError::io(errno));
    return {};
}
bool lock_exclusive(int descriptor) { return ::flock(descriptor, LOCK_EX | LOCK_NB) == 0; }
void unlock(int descriptor) { (void)::flock(descriptor, LOCK_UN); }
void close_lock_file(int descriptor) { (void)::close(descriptor); }
#endif

}  // namespace

Result<fs::path> SeatLock::path_for(std::string_view provider, std::string_view license_id) {
    const std::string name = fmt::format("{}-{}.lock", provider, license_id);
    if (provider.empty() || license_id.empty() || !is_safe_file_name(name)) {
        return fail(CoreError::format(fmt::format("identifier {} is not usable as a file name", quoted(license_id))));
    }
    DORV_TRY(root, data_root());
    return joined_path(root, {seats_folder, name});
}

Result<SeatLock> SeatLock::share(std::string_view provider, std::string_view license_id) {
    DORV_TRY(path, path_for(provider, license_id));
    DORV_CHECK(create_private_dirs(path.parent_path()));
    DORV_TRY(descriptor, open_lock_file(path));
    SeatLock lock(descriptor);
    DORV_CHECK(lock_shared(descriptor));
    return lock;
}

bool SeatLock::last_out() {
    if (descriptor_ < 0) return true;
    // Let go first: another open file's lock, even of this process, conflicts
    // with ours, and a conversion in place is not atomic anyway.
    unlock(descriptor_);
    return lock_exclusive(descriptor_);
}

SeatLock::SeatLock(SeatLock&& other) noexcept : descriptor_(std::exchange(other.descriptor_, -1)) {}

SeatLock& SeatLock::operator=(SeatLock&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) close_lock_file(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
    }
    return *this;
}

SeatLock::~SeatLock() {
    if (descriptor_ >= 0) close_lock_file(descriptor_);
}

}  // namespace dorv

#include "dorv/store/seat_lock.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <utility>

#include "dorv/base/fs.hpp"
#include "dorv/base/text.hpp"
#include "dorv/store/store.hpp"

#ifndef _WIN32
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
// Not built for Windows yet: no seat holds a lock there, and every seat that
// ends gives its machine back, as if it were the last.
Result<int> open_lock_file(const fs::path&) {
    return fail(CoreError::io_message("seat locks are not supported on this platform"));
}
bool lock_shared(int) { return false; }
bool lock_exclusive(int) { return false; }
void unlock(int) {}
void close_lock_file(int) {}
#else
Result<int> open_lock_file(const fs::path& path) {
    const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (descriptor < 0) return fail(CoreError::io(errno));
    return descriptor;
}
bool lock_shared(int descriptor) { return ::flock(descriptor, LOCK_SH | LOCK_NB) == 0; }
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
    return joined_path(root.native(), {seats_folder, name});
}

Result<SeatLock> SeatLock::share(std::string_view provider, std::string_view license_id) {
    DORV_TRY(path, path_for(provider, license_id));
    DORV_CHECK(create_private_dirs(path.parent_path()));
    DORV_TRY(descriptor, open_lock_file(path));
    SeatLock lock(descriptor);
    if (!lock_shared(descriptor)) return fail(CoreError::io(errno));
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

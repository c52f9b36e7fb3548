// The hold a live seat has on its licence's seat on this machine, shared with
// every other live seat of that licence here (other applications, other copies
// of one, other seats of one process): a shared lock (flock; LockFileEx on Windows) on
//   <data root>/seats/<provider>-<licence id>.lock   (0600, in a folder 0700; the user alone on Windows)
// The seat that ends gives the machine back only when it is the last: when it
// can take the lock exclusively without waiting. A lock dies with its process,
// so a process that was killed holds nothing. The file itself stays; it holds
// no data, and no listing of the store looks at it.
//
//   auto hold = SeatLock::share("keygen", license_id);
//   ...
//   if (!hold || hold->last_out()) deactivate();
#pragma once

#include <filesystem>
#include <string_view>

#include "dorv/base/error.hpp"

namespace dorv {

class SeatLock {
public:
    // Takes the shared lock, without waiting. Fails with Format for a provider
    // or licence ID that is no safe file name, and with Io when the file cannot
    // be made or the lock is held exclusively (a seat of the licence is giving
    // the machine back at this moment).
    [[nodiscard]] static Result<SeatLock> share(std::string_view provider, std::string_view license_id);

    // Whether no other live seat holds the licence here: lets the shared lock go
    // and takes the lock exclusively without waiting. True when it got it; the
    // exclusive lock is then held until this is destroyed, so no seat starts
    // sharing the machine while it is given back.
    [[nodiscard]] bool last_out();

    // Where the lock of a licence lives.
    [[nodiscard]] static Result<std::filesystem::path> path_for(std::string_view provider, std::string_view license_id);

    SeatLock(SeatLock&& other) noexcept;
    SeatLock& operator=(SeatLock&& other) noexcept;
    SeatLock(const SeatLock&) = delete;
    SeatLock& operator=(const SeatLock&) = delete;
    ~SeatLock();

private:
    explicit SeatLock(int descriptor) : descriptor_(descriptor) {}

    // The open lock file; -1 once moved from.
    int descriptor_ = -1;
};

}  // namespace dorv

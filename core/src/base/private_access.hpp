// Windows only: security attributes that give the current user alone access to
// what they create: a protected access list (nothing inherited from the folder
// above) with one entry, full access for the user of the process token, handed
// on to the files and folders made inside. This is what 0600 and 0700 are on
// POSIX.
#pragma once

#ifdef _WIN32

#include <windows.h>

#include <vector>

#include "dorv/base/error.hpp"

namespace dorv {

class PrivateAccess {
public:
    [[nodiscard]] static Result<PrivateAccess> for_current_user();

    // For CreateFileW and CreateDirectoryW; valid while this lives.
    [[nodiscard]] SECURITY_ATTRIBUTES* attributes() { return &attributes_; }

    PrivateAccess(PrivateAccess&& other) noexcept;
    PrivateAccess& operator=(PrivateAccess&&) = delete;
    PrivateAccess(const PrivateAccess&) = delete;
    PrivateAccess& operator=(const PrivateAccess&) = delete;
    ~PrivateAccess() = default;

private:
    PrivateAccess() = default;
    // Points the descriptor and the attributes at this object's own buffers.
    void link();

    std::vector<unsigned char> token_user_;
    std::vector<unsigned char> acl_;
    SECURITY_DESCRIPTOR descriptor_{};
    SECURITY_ATTRIBUTES attributes_{};
};

}  // namespace dorv

#endif

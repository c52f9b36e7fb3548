/*
 * Builds the access list and security descriptor that limit new files and folders to the current
 * user. The steps depend on each other: the process token gives the user's SID, the SID sets the
 * size of the list, and the descriptor points at the list. The Win32 structures refer to each
 * other by raw pointers into one object, so link() has to set those pointers again whenever the
 * object is moved.
 */
#ifdef _WIN32

#include "base/private_access.hpp"

#include <utility>

#include "base/win32_error.hpp"

namespace dorv {
namespace {

// Closes the token on every way out.
class TokenHandle {
public:
    explicit TokenHandle(HANDLE handle) : handle_(handle) {}
    ~TokenHandle() {
        if (handle_ != nullptr) CloseHandle(handle_);
    }
    TokenHandle(const TokenHandle&) = delete;
    TokenHandle& operator=(const TokenHandle&) = delete;

private:
    HANDLE handle_;
};

}  // namespace

Result<PrivateAccess> PrivateAccess::for_current_user() {
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw)) return fail(last_win32_io_error());
    TokenHandle token(raw);
    // The first call passes no buffer and is expected to fail; it is made for the size it reports.
    // A size still at zero means that it failed for another reason.
    DWORD size = 0;
    (void)GetTokenInformation(raw, TokenUser, nullptr, 0, &size);
    if (size == 0) return fail(last_win32_io_error());
    PrivateAccess access;
    access.token_user_.resize(size);
    if (!GetTokenInformation(raw, TokenUser, access.token_user_.data(), size, &size)) {
        return fail(last_win32_io_error());
    }
    // The SID lies in the same buffer as the TOKEN_USER, so this pointer holds as long as
    // token_user_ is not resized.
    PSID user = reinterpret_cast<TOKEN_USER*>(access.token_user_.data())->User.Sid;
    // ACCESS_ALLOWED_ACE already counts the first four bytes of the SID, so the sum leaves four to
    // spare: a 28-byte SID gives 8 + 12 + 28 = 48 where 44 are used.
    const DWORD acl_size = sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(user);
    access.acl_.resize(acl_size);
    auto* acl = reinterpret_cast<ACL*>(access.acl_.data());
    if (!InitializeAcl(acl, acl_size, ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE, GENERIC_ALL, user)) {
        return fail(last_win32_io_error());
    }
    access.link();
    // Initialising clears the descriptor, so the list and the protected flag have to be set after
    // it.
    if (!InitializeSecurityDescriptor(&access.descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&access.descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&access.descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        return fail(last_win32_io_error());
    }
    access.link();
    return access;
}

// attributes_ is not taken over, because its pointer would name the other object's descriptor;
// link() fills it in for this one.
PrivateAccess::PrivateAccess(PrivateAccess&& other) noexcept
    : token_user_(std::move(other.token_user_)), acl_(std::move(other.acl_)), descriptor_(other.descriptor_) {
    // The vectors' buffers moved with them; the descriptor's pointers still name them.
    link();
}

void PrivateAccess::link() {
    // Without a list the pointer is left alone.
    if (!acl_.empty()) descriptor_.Dacl = reinterpret_cast<ACL*>(acl_.data());
    attributes_.nLength = sizeof attributes_;
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
}

}  // namespace dorv

#endif

// The per-user roots and whole-file operations on Windows: wide paths throughout,
// the roots under the local application data folder, and files and folders only
// their user may open.
#ifdef _WIN32

#include <windows.h>
// After windows.h, which it needs.
#include <shlobj.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <utility>

#include "base/private_access.hpp"
#include "base/win32_error.hpp"
#include "dorv/base/fs.hpp"

namespace fs = std::filesystem;

namespace dorv {
namespace {

// One random draw as eight hexadecimal digits: 0x2a gives ".0000002a.tmp". A clash with an
// existing name is still possible, and CREATE_NEW in write_file_atomically turns it into an error.
std::string temporary_suffix() {
    std::random_device device;
    return fmt::format(".{:08x}.tmp", device());
}

// Closes the handle on every way out.
class FileHandle {
public:
    // Takes ownership of the handle. A failed CreateFileW may be passed in as it is; valid() then
    // tells.
    explicit FileHandle(HANDLE handle) : handle_(handle) {}
    ~FileHandle() {
        if (valid()) CloseHandle(handle_);
    }
    FileHandle(const FileHandle&) = delete;
    FileHandle& operator=(const FileHandle&) = delete;
    [[nodiscard]] bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE get() const { return handle_; }
    // Closes now, reporting whether that worked.
    bool close() { return CloseHandle(std::exchange(handle_, INVALID_HANDLE_VALUE)) != 0; }

private:
    // INVALID_HANDLE_VALUE once close() has run, so the destructor does not close the same handle
    // twice.
    HANDLE handle_;
};

// A variable counts only when it holds an absolute path (as the XDG variables on
// POSIX): a relative one would put the store under the working directory.
std::optional<fs::path> env_absolute(const wchar_t* name) {
    const wchar_t* value = _wgetenv(name);
    if (value == nullptr || value[0] == L'\0') return std::nullopt;
    fs::path path(value);
    // On Windows an absolute path needs both a drive or share and a root: "C:data" and "\data" are
    // turned down, "C:\data" is accepted.
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

std::optional<fs::path> known_folder(REFKNOWNFOLDERID id) {
    PWSTR raw = nullptr;
    const HRESULT got = SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw);
    std::optional<fs::path> folder;
    if (SUCCEEDED(got) && raw != nullptr && raw[0] != L'\0') folder = fs::path(raw);
    // The shell allocates the string and the caller frees it, also after a failure; a null pointer
    // is fine here. The path above has copied the text by now.
    CoTaskMemFree(raw);
    return folder;
}

// The environment variable goes first, so it can redirect the store; the system's own record of
// the folder is asked when the variable is unset, empty or relative. The name "data" gives the
// folder dorv\data below it.
Result<fs::path> root_named(std::string_view name) {
    auto local = env_absolute(L"LOCALAPPDATA");
    if (!local) local = known_folder(FOLDERID_LocalAppData);
    if (!local) return fail(CoreError::plain(ErrorKind::Io, "could not locate the local application data folder"));
    return joined_path(*local, {"dorv", name});
}

Status delete_file(const fs::path& path, bool missing_is_fine) {
    if (DeleteFileW(path.c_str()) != 0) return {};
    // Read at once, since a later Win32 call may replace the code.
    const DWORD error = GetLastError();
    // ERROR_PATH_NOT_FOUND means that a folder above the file is missing, in which case the file
    // is missing too.
    if (missing_is_fine && (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND)) return {};
    return fail(win32_io_error(error));
}

}  // namespace

std::optional<fs::path> home_dir() {
    if (auto profile = env_absolute(L"USERPROFILE")) return profile;
    return known_folder(FOLDERID_Profile);
}

Result<fs::path> data_root() { return root_named("data"); }
Result<fs::path> cache_root() { return root_named("cache"); }

// Works from the top down by calling itself for the parent first: with only "a" present, "a\b\c"
// makes "a\b" and then "a\b\c". Folders that exist already are left as they are, including their
// access lists. An empty path, which is the parent of a bare file name, counts as done.
Status create_private_dirs(const fs::path& dir) {
    if (dir.empty()) return {};
    const DWORD attributes = GetFileAttributesW(dir.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) {
        if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return {};
        return fail(CoreError::io(ENOTDIR));
    }
    // The parent of a root such as "C:\" is the root itself, so this comparison ends the recursion
    // when the drive does not exist.
    if (auto parent = dir.parent_path(); parent != dir) {
        DORV_CHECK(create_private_dirs(parent));
    }
    DORV_TRY(access, PrivateAccess::for_current_user());
    // Another process or thread may create the folder after the look above; ERROR_ALREADY_EXISTS
    // is therefore not a failure.
    if (CreateDirectoryW(dir.c_str(), access.attributes()) == 0 && GetLastError() != ERROR_ALREADY_EXISTS) {
        return fail(last_win32_io_error());
    }
    return {};
}

// Writes a new file beside the target, flushes it, closes it and then renames it over the target.
// Until the rename the old contents stay in place, so a failed write does not leave a half-written
// target. Staying in the same folder matters: without MOVEFILE_COPY_ALLOWED the move does not
// cross volumes.
Status write_file_atomically(const fs::path& path, std::string_view contents) {
    DORV_CHECK(create_private_dirs(path.parent_path()));
    DORV_TRY(access, PrivateAccess::for_current_user());
    fs::path temporary = path;
    temporary += temporary_suffix();
    // CREATE_NEW refuses a name that exists, so the new access list applies to the file and
    // nothing is overwritten. The share mode of 0 keeps others from opening it while it is being
    // written.
    FileHandle file(CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, access.attributes(), CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.valid()) return fail(last_win32_io_error());
    // Expects a closed file, because one opened without delete sharing cannot be deleted. The code
    // comes in as an argument so that DeleteFileW cannot replace it first.
    const auto given_up = [&temporary](DWORD error) {
        (void)DeleteFileW(temporary.c_str());
        return fail(win32_io_error(error));
    };
    const char* data = contents.data();
    std::size_t left = contents.size();
    while (left > 0) {
        // WriteFile takes a 32-bit length while size_t may be wider, so the data goes out in
        // pieces of at most 1 GiB: 2.5 GiB becomes pieces of 1, 1 and 0.5.
        const DWORD chunk = left > (DWORD{1} << 30) ? (DWORD{1} << 30) : static_cast<DWORD>(left);
        DWORD written = 0;
        if (WriteFile(file.get(), data, chunk, &written, nullptr) == 0) {
            const DWORD error = GetLastError();
            file.close();
            return given_up(error);
        }
        // Advances by what was written rather than by the chunk, so a short write goes on from the
        // right byte.
        data += written;
        left -= written;
    }
    // Comes before the rename, so that the final name is not given to contents still waiting in
    // the system's cache.
    if (FlushFileBuffers(file.get()) == 0) {
        const DWORD error = GetLastError();
        file.close();
        return given_up(error);
    }
    // The rename needs the file closed, since the open handle shares nothing.
    if (!file.close()) return given_up(GetLastError());
    if (MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return given_up(GetLastError());
    }
    return {};
}

// The type and size are read from the open handle, not from the path, so they describe the file
// that is then read even if the name is replaced meanwhile. The limit is inclusive: a file of
// exactly that many bytes is accepted.
Result<std::string> read_text_file(const fs::path& path, std::size_t largest) {
    // Backup semantics let a directory open too, so it is told apart as on POSIX.
    // Others may read, write or delete the file meanwhile, as they could there.
    FileHandle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file.valid()) return fail(last_win32_io_error());
    // A device, a pipe or a console is no file of ours.
    if (GetFileType(file.get()) != FILE_TYPE_DISK) return fail(CoreError::io_message("not a regular file"));
    BY_HANDLE_FILE_INFORMATION information{};
    if (GetFileInformationByHandle(file.get(), &information) == 0) return fail(last_win32_io_error());
    if ((information.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return fail(CoreError::io(EISDIR));
    // The size comes as two 32-bit halves; a high half of 1 and a low half of 5 make 4294967301.
    // The cast must come before the shift, which would otherwise not fit the type.
    const std::uint64_t size = (static_cast<std::uint64_t>(information.nFileSizeHigh) << 32) | information.nFileSizeLow;
    if (size > largest) {
        return fail(CoreError::io_message(fmt::format("the file holds more than {} bytes", largest)));
    }
    std::string contents;
    char buffer[16384];
    for (;;) {
        DWORD got = 0;
        if (ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr) == 0) return fail(last_win32_io_error());
        // A successful read of zero bytes is the end of the file.
        if (got == 0) break;
        contents.append(buffer, got);
    }
    return contents;
}

Status remove_file(const fs::path& path) { return delete_file(path, false); }
Status remove_file_if_present(const fs::path& path) { return delete_file(path, true); }

}  // namespace dorv

#endif

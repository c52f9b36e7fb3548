// The installed-licence store: one file per licence under the per-user data root,
//   <data root>/<store name>/<product>/<licence>.<extension>
// (the roots it lives under are in dorv/base/fs.hpp).
#pragma once

#include <cstddef>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorv/base/error.hpp"
#include "dorv/base/fs.hpp"

namespace dorv {

struct StoreKind {
    std::string_view store_name;
    std::string_view extension;
};

inline constexpr StoreKind keygen_keys{"keygen", "key"};
inline constexpr StoreKind keygen_license_files{"keygen", "lic"};
inline constexpr StoreKind keygen_leases{"keygen", "lease"};
// The licence key of an encrypted licence file, beside it under the same name.
inline constexpr StoreKind keygen_license_file_keys{"keygen", "lic-key"};
// Machine files a connected device checked out for this machine, installed by
// themselves; an encrypted one has its licence key beside it under the same name.
inline constexpr StoreKind keygen_machine_files{"keygen", "machine"};
inline constexpr StoreKind keygen_machine_file_keys{"keygen", "machine-key"};
inline constexpr StoreKind quellfern_keys{"quellfern", "key"};
inline constexpr StoreKind licensespring_refresh_files{"licensespring", "lic"};
// An offline activation response, stored once the request it answers was claimed.
inline constexpr StoreKind licensespring_activation_responses{"licensespring", "activation"};
inline constexpr StoreKind devolens_activation_files{"devolens", "skm"};

[[nodiscard]] Result<std::filesystem::path> store_dir(std::string_view store_name);
[[nodiscard]] Result<std::filesystem::path> store_path(StoreKind kind, std::string_view product,
                                                       std::string_view license);

// Identifiers taken from licence data become path components only when they are
// safe names: not empty, not "." or "..", no '/', '\\' or control characters.
[[nodiscard]] bool is_safe_file_name(std::string_view name);

// Writes a credential file readable by the user alone (0600; directories 0700),
// through a temporary file in the same directory and a rename, so a failed write
// never destroys what was there. Refuses unsafe identifiers with a Format error.
[[nodiscard]] Result<std::filesystem::path> store_write(StoreKind kind, std::string_view product,
                                                        std::string_view license, std::string_view contents);

// Lazy scan of <store dir>/<any>/<*.ext>: regular files (links followed) whose
// extension is exactly the kind's. Missing or unreadable directories yield nothing;
// an entry that cannot be examined is skipped and the scan goes on after it.
class StoreScan {
public:
    explicit StoreScan(StoreKind kind);
    // One walk for several kinds of the same store (their store_name): a path of
    // any of their extensions. A caller that lists several kinds walks the
    // directories once instead of once per kind.
    explicit StoreScan(std::initializer_list<StoreKind> kinds);
    // The next candidate path, or nullopt at the end.
    [[nodiscard]] std::optional<std::filesystem::path> next();

private:
    StoreScan(std::string_view store_name, std::vector<std::string> extensions);

    std::vector<std::string> extensions_;
    std::optional<std::filesystem::directory_iterator> outer_;
    std::optional<std::filesystem::directory_iterator> inner_;
};

// The kind's scan, failing only when the data root cannot be formed.
[[nodiscard]] Result<StoreScan> store_scan(StoreKind kind);
// The scan of several kinds of one store at once, failing as store_scan does.
[[nodiscard]] Result<StoreScan> store_scan(std::initializer_list<StoreKind> kinds);
// Whether `path` has the extension of `kind` (".{extension}").
[[nodiscard]] bool is_of_kind(const std::filesystem::path& path, StoreKind kind);

[[nodiscard]] Status store_remove(const std::filesystem::path& path);

// The most a file of the store may hold (a licence, its key, a lease, the
// trusted-time mark): 1 MiB, far more than any of them needs.
inline constexpr std::size_t largest_store_file = std::size_t{1} << 20;

// Reads a file of the store whole; one larger than largest_store_file is an Io
// error, told by its size before anything is read, so it counts as unreadable.
[[nodiscard]] Result<std::string> read_store_file(const std::filesystem::path& path);

// LicenseNotFound "{id_or_key} is not installed for {product_label}".
[[nodiscard]] CoreError not_installed(std::string_view id_or_key, std::string_view product_label);

}  // namespace dorv

#include "dorv/store/store.hpp"

#include "dorv/base/text.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <vector>

namespace fs = std::filesystem;

namespace dorv {

Result<fs::path> store_dir(std::string_view store_name) {
    DORV_TRY(root, data_root());
    return joined_path(root, {store_name});
}

Result<fs::path> store_path(StoreKind kind, std::string_view product, std::string_view license) {
    auto dir = store_dir(kind.store_name);
    if (!dir) return dir;
    return joined_path(*dir, {product, fmt::format("{}.{}", license, kind.extension)});
}

bool is_safe_file_name(std::string_view name) {
    if (name.empty() || name == "." || name == "..") return false;
    for (unsigned char c : name) {
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f) return false;
    }
    return true;
}

Result<fs::path> store_write(StoreKind kind, std::string_view product, std::string_view license,
                             std::string_view contents) {
    for (std::string_view name : {product, license}) {
        if (!is_safe_file_name(name)) {
            return fail(CoreError::format(fmt::format("identifier {} is not usable as a file name", quoted(name))));
        }
    }
    auto path = store_path(kind, product, license);
    if (!path) return path;
    DORV_CHECK(write_file_atomically(*path, contents));
    return path;
}

StoreScan::StoreScan(StoreKind kind) : StoreScan(kind.store_name, {fmt::format(".{}", kind.extension)}) {}

StoreScan::StoreScan(std::initializer_list<StoreKind> kinds)
    : StoreScan(kinds.size() == 0 ? std::string_view() : kinds.begin()->store_name, [&] {
          std::vector<std::string> extensions;
          extensions.reserve(kinds.size());
          for (const StoreKind& kind : kinds) extensions.push_back(fmt::format(".{}", kind.extension));
          return extensions;
      }()) {}

StoreScan::StoreScan(std::string_view store_name, std::vector<std::string> extensions)
    : extensions_(std::move(extensions)) {
    if (extensions_.empty()) return;
    auto dir = store_dir(store_name);
    if (!dir) return;
    std::error_code ec;
    fs::directory_iterator it(*dir, ec);
    if (!ec) outer_ = std::move(it);
}

std::optional<fs::path> StoreScan::next() {
    std::error_code ec;
    while (outer_) {
        if (inner_) {
            while (*inner_ != fs::directory_iterator()) {
                fs::path candidate = (*inner_)->path();
                inner_->increment(ec);
                if (ec) inner_ = fs::directory_iterator();
                // An entry that cannot be examined (a dangling link, a link loop,
                // a file removed since the directory was read) is passed over;
                // the entries after it are still candidates.
                std::error_code entry_ec;
                const fs::path extension = candidate.extension();
                const bool wanted = std::ranges::any_of(
                    extensions_, [&](const std::string& wanted_extension) { return extension == wanted_extension; });
                if (wanted && fs::is_regular_file(candidate, entry_ec)) {
                    return candidate;
                }
            }
            inner_.reset();
        }
        if (*outer_ == fs::directory_iterator()) {
            outer_.reset();
            break;
        }
        fs::path product_dir = (*outer_)->path();
        outer_->increment(ec);
        if (ec) outer_ = fs::directory_iterator();
        std::error_code open_ec;
        fs::directory_iterator it(product_dir, open_ec);
        if (!open_ec) inner_ = std::move(it);
    }
    return std::nullopt;
}

Result<StoreScan> store_scan(StoreKind kind) {
    DORV_CHECK(store_dir(kind.store_name));
    return StoreScan(kind);
}

Result<StoreScan> store_scan(std::initializer_list<StoreKind> kinds) {
    if (kinds.size() > 0) DORV_CHECK(store_dir(kinds.begin()->store_name));
    return StoreScan(kinds);
}

bool is_of_kind(const fs::path& path, StoreKind kind) {
    const std::string extension = path_text(path.extension());
    return extension.size() == kind.extension.size() + 1 && extension.starts_with('.') &&
           std::string_view(extension).substr(1) == kind.extension;
}

Status store_remove(const fs::path& path) { return remove_file(path); }

Result<std::string> read_store_file(const fs::path& path) { return read_text_file(path, largest_store_file); }

CoreError not_installed(std::string_view id_or_key, std::string_view product_label) {
    return CoreError::license_not_found(fmt::format("{} is not installed for {}", id_or_key, product_label));
}

}  // namespace dorv

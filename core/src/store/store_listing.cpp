#include "dorv/store_listing.hpp"

namespace dorv {
namespace {

ResolvedLicense installed_at(const std::filesystem::path& path, std::shared_ptr<const LicenseData> data) {
    return ResolvedLicense{LicenseSource::installed(path.string()), std::move(data)};
}

}  // namespace

Result<std::vector<ResolvedLicense>> list_installed(StoreKind kind, const LicenseFileReader& read,
                                                    const LicensePredicate& keep) {
    auto scan = store_scan(kind);
    if (!scan) return fail(scan.error());
    std::vector<ResolvedLicense> found;
    while (auto path = scan->next()) {
        auto record = read(*path);
        if (!record || !keep(*record->data)) continue;
        if (record->refusal) {
            found.push_back(ResolvedLicense{LicenseSource::installed(path->string()), nullptr, record->refusal});
        } else {
            found.push_back(installed_at(*path, std::move(record->data)));
        }
    }
    return found;
}

std::vector<ResolvedLicense> trusted_only(std::vector<ResolvedLicense> listed) {
    std::erase_if(listed, [](const ResolvedLicense& license) { return license.data == nullptr; });
    return listed;
}

Result<std::optional<ResolvedLicense>> find_installed(StoreKind kind, const LicenseFileReader& read,
                                                      const LicensePredicate& match, StoredTrust trust) {
    auto scan = store_scan(kind);
    if (!scan) return fail(scan.error());
    while (auto path = scan->next()) {
        auto record = read(*path);
        if (!record || (record->refusal && trust == StoredTrust::VerifiedOnly)) continue;
        if (match(*record->data)) {
            return std::optional<ResolvedLicense>{installed_at(*path, std::move(record->data))};
        }
    }
    return std::optional<ResolvedLicense>{};
}

Result<ResolvedLicense> install_once(StoreKind kind, const LicenseFileReader& read,
                                     std::shared_ptr<const LicenseData> parsed, std::string_view product,
                                     std::string_view contents) {
    auto licence_id = parsed->id().value_or("");
    auto existing = find_installed(kind, read, [&](const LicenseData& stored) { return stored.id() == licence_id; });
    if (!existing) return fail(existing.error());
    if (*existing) return std::move(**existing);
    auto path = store_write(kind, product, licence_id, contents);
    if (!path) return fail(path.error());
    return installed_at(*path, std::move(parsed));
}

Status uninstall_matching(StoreKind kind, const LicenseFileReader& read, const LicensePredicate& match,
                          std::string_view id_or_key, std::string_view product_label) {
    auto found = find_installed(kind, read, match, StoredTrust::Any);
    if (!found) return fail(found.error());
    if (!*found) return fail(not_installed(id_or_key, product_label));
    return store_remove((*found)->source.value);
}

}  // namespace dorv

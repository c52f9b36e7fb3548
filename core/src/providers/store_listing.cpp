#include "dorv/providers/store_listing.hpp"

#include <fmt/format.h>

#include "dorv/base/fs.hpp"

namespace dorv {
namespace {

ResolvedLicense installed_at(const std::filesystem::path& path, std::shared_ptr<const LicenseData> data) {
    return ResolvedLicense{LicenseSource::installed(path_text(path)), std::move(data)};
}

// A licence without expiry lasts for ever.
bool expires_earlier(const std::optional<Instant>& candidate, const std::optional<Instant>& stored) {
    if (!candidate) return false;
    return stored && *candidate < *stored;
}

std::string expiry_text(const std::optional<Instant>& expiry) {
    return expiry ? format_rfc3339(*expiry) : std::string("never");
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

LicensePredicate in_scope(ScopeRule rule) {
    return [rule = std::move(rule)](const LicenseData& data) { return !rule(data); };
}

Result<ResolvedLicense> install_once(StoreKind kind, const LicenseFileReader& read,
                                     std::shared_ptr<const LicenseData> parsed, std::string_view product,
                                     std::string_view contents, const ScopeRule& scope) {
    DORV_CHECK(require_in_scope(*parsed, scope));
    auto license_id = parsed->id().value_or("");
    auto existing = find_installed(
        kind, read, [&](const LicenseData& stored) { return stored.id() == license_id && !scope(stored); });
    if (!existing) return fail(existing.error());
    if (*existing) {
        const ResolvedLicense& stored = **existing;
        auto stored_text = read_store_file(text_path(stored.source.value));
        if (stored_text && *stored_text == contents) return std::move(**existing);
        if (expires_earlier(parsed->expiry(), stored.expiry())) {
            return fail(CoreError::format(fmt::format(
                "a later copy of license {} is installed (it expires {}); the copy given expires {} and was not "
                "installed",
                license_id, expiry_text(stored.expiry()), expiry_text(parsed->expiry()))));
        }
    }
    auto path = store_write(kind, product, license_id, contents);
    if (!path) return fail(path.error());
    // A renewal stored under another name (another product directory) replaces
    // the old file rather than standing beside it.
    if (*existing && text_path((**existing).source.value) != *path) {
        if (auto removed = store_remove(text_path((**existing).source.value)); !removed) return fail(removed.error());
    }
    return installed_at(*path, std::move(parsed));
}

Status uninstall_matching(StoreKind kind, const LicenseFileReader& read, const LicensePredicate& match,
                          std::string_view id_or_key, std::string_view product_label) {
    auto found = find_installed(kind, read, match, StoredTrust::Any);
    if (!found) return fail(found.error());
    if (!*found) return fail(not_installed(id_or_key, product_label));
    return store_remove(text_path((*found)->source.value));
}

}  // namespace dorv

// What the providers of self-contained licences share: Quellfern's offline keys
// and Devolens' activation files carry everything in their signed text, so a
// licence is read, checked and refreshed without the network.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "dorv/providers/provider.hpp"
#include "dorv/providers/store_listing.hpp"

namespace dorv {

// `License` is the provider's licence data: parse(text) and read_file(path)
// read it, verify() checks its signature.
template <typename License, ProviderKind kind>
class OfflineProvider : public LicenseProvider {
public:
    // `machine_id` is the identity the configuration gave this machine, if any.
    explicit OfflineProvider(std::optional<std::string> machine_id)
        : LicenseProvider(kind, machine_id), machine_id_(std::move(machine_id)) {}

    // Offline licences are complete in themselves; a licence without data (a
    // stored file whose signature does not verify) keeps its reason.
    ResolvedLicense refresh(const ResolvedLicense& license) final {
        if (!license.data || license.data->provider() == kind) return mine(within_scope(license, scope()));
        return mine(ResolvedLicense{license.source, nullptr});
    }

    ResolvedLicense resolve(std::string_view var, std::string_view text) final {
        ResolvedLicense resolved{LicenseSource::env(std::string(var)), nullptr};
        if (auto parsed = License::parse(text)) {
            resolved.data = std::make_shared<License>(std::move(*parsed));
        } else {
            resolved.problem = std::move(parsed.error());
        }
        return mine(within_scope(std::move(resolved), scope()));
    }

protected:
    // What this provider returns names the configured machine (on_machine).
    template <typename Returned>
    [[nodiscard]] Returned mine(Returned returned) const {
        return on_machine(std::move(returned), machine_id_);
    }

    // Why a licence of this provider is not for the configured account and
    // product (see license_scope.hpp), or none.
    [[nodiscard]] virtual std::optional<std::string> scope_problem(const License& license_record) const = 0;

    // The provider's scope rule over any licence data; data of other providers
    // is left to the checks that name it.
    [[nodiscard]] ScopeRule scope() const {
        return [this](const LicenseData& data) -> std::optional<std::string> {
            const auto* license_record = dynamic_cast<const License*>(&data);
            return license_record != nullptr ? scope_problem(*license_record) : std::nullopt;
        };
    }

    // A stored file read back, refused when its signature does not verify.
    static Result<StoredRecord> read_stored(const std::filesystem::path& path) {
        DORV_TRY(parsed, License::read_file(path));
        auto trust = parsed.verify();
        StoredRecord record{std::make_shared<License>(std::move(parsed))};
        if (!trust) record.refusal = std::move(trust.error());
        return record;
    }

private:
    std::optional<std::string> machine_id_;
};

}  // namespace dorv

// The Quellfern provider: offline keys, stored as "quellfern/<product>/<licence>.key".
#include "dorv/providers/quellfern/quellfern.hpp"
#include "providers/offline_provider.hpp"

namespace dorv::quellfern {
namespace {

class QuellfernProvider final : public OfflineProvider<QuellfernLicense, ProviderKind::Quellfern> {
public:
    QuellfernProvider(const QuellfernAccount& account, std::string product, std::optional<std::string> machine_id)
        : OfflineProvider(std::move(machine_id)), account_(account), product_(std::move(product)) {}

    std::string product_label() const override { return product_; }

    Result<std::vector<ResolvedLicense>> installed() override {
        return mine(list_installed(quellfern_keys, read_stored, in_scope(scope())));
    }

    Result<ResolvedLicense> install(std::string_view text) override {
        DORV_TRY(parsed, QuellfernLicense::parse(text));
        auto data = std::make_shared<QuellfernLicense>(std::move(parsed));
        std::string product = data->data().product.id;
        std::string key = data->key();
        return mine(install_once(quellfern_keys, read_stored, std::move(data), product, key, scope()));
    }

    Status uninstall(std::string_view id_or_key, bool) override {
        const auto belongs = in_scope(scope());
        return uninstall_matching(
            quellfern_keys, read_stored,
            [&](const LicenseData& data) {
                const auto& key = static_cast<const QuellfernLicense&>(data);
                return belongs(data) && (key.data().license.id == id_or_key || key.key() == id_or_key);
            },
            id_or_key, product_label());
    }

protected:
    std::optional<std::string> scope_problem(const QuellfernLicense& key) const override {
        const auto& data = key.data();
        if (data.account_id != account_.account_id) {
            auto theirs = lookup_quellfern_account(data.account_id);
            return issued_for_another_account(theirs ? std::optional((*theirs)->name) : std::nullopt, data.account_id,
                                              account_.name, account_.account_id);
        }
        if (data.product.id != product_) return issued_for_another("product", data.product.id, product_);
        return std::nullopt;
    }

private:
    const QuellfernAccount& account_;
    std::string product_;
};

}  // namespace

std::unique_ptr<LicenseProvider> make_quellfern_provider(const QuellfernAccount& account, std::string product,
                                                         std::optional<std::string> machine_id) {
    return std::make_unique<QuellfernProvider>(account, std::move(product), std::move(machine_id));
}

}  // namespace dorv::quellfern

// The Quellfern provider: offline keys, stored as "quellfern/<product>/<licence>.key".
#include "dorv/providers/quellfern/quellfern.hpp"
#include "providers/offline_provider.hpp"

namespace dorv::quellfern {
namespace {

class QuellfernProvider final : public OfflineProvider<QuellfernLicense, ProviderKind::Quellfern> {
public:
    QuellfernProvider(const QuellfernAccount& account, std::string product)
        : account_(account), product_(std::move(product)) {}

    std::string product_label() const override { return product_; }

    Result<std::vector<ResolvedLicense>> installed() override {
        return list_installed(quellfern_keys, read_stored, [this](const LicenseData& data) { return belongs(data); });
    }

    Result<ResolvedLicense> install(std::string_view text) override {
        DORV_TRY(parsed, QuellfernLicense::parse(text));
        auto data = std::make_shared<QuellfernLicense>(std::move(parsed));
        std::string product = data->data().product.id;
        std::string key = data->key();
        return install_once(quellfern_keys, read_stored, std::move(data), product, key);
    }

    Status uninstall(std::string_view id_or_key, bool) override {
        return uninstall_matching(
            quellfern_keys, read_stored,
            [&](const LicenseData& data) {
                const auto& key = static_cast<const QuellfernLicense&>(data);
                return belongs(data) && (key.data().license.id == id_or_key || key.key() == id_or_key);
            },
            id_or_key, product_label());
    }

private:
    bool belongs(const LicenseData& data) const {
        const auto& key = static_cast<const QuellfernLicense&>(data);
        return key.data().account_id == account_.account_id && key.data().product.id == product_;
    }

    const QuellfernAccount& account_;
    std::string product_;
};

}  // namespace

std::unique_ptr<LicenseProvider> make_quellfern_provider(const QuellfernAccount& account, std::string product) {
    return std::make_unique<QuellfernProvider>(account, std::move(product));
}

}  // namespace dorv::quellfern

// The Keygen provider: the six operations over the flow's steps.
#include <fmt/format.h>

#include <algorithm>

#include "dorv/base/unicode.hpp"
#include "dorv/providers/keygen/provider.hpp"
#include "dorv/providers/keygen/seats.hpp"
#include "dorv/providers/keygen/verification.hpp"
#include "dorv/providers/store_listing.hpp"
#include "dorv/store/store.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen {
namespace {

Result<StoredRecord> read_stored_signed_key(const std::filesystem::path& path) {
    DORV_TRY(text, read_store_file(path));
    DORV_TRY(key, parse_signed_key(text));
    auto trust = verify_signed_key(key);
    StoredRecord record{std::make_shared<const signed_key::Data>(std::move(key.data))};
    if (!trust) record.refusal = std::move(trust.error());
    return record;
}

class KeygenProvider final : public LicenseProvider {
public:
    // The context is built from the member client_, not from the parameter, which has been moved
    // from by then.
    KeygenProvider(const KeygenAccount& account, std::string product_id, ApiClient client, bool require_machine,
                   std::optional<std::string> machine_id)
        : client_(std::move(client)),
          context_{account, std::move(product_id), client_, require_machine, std::move(machine_id)} {}
    // The context refers to this provider's own client.
    KeygenProvider(const KeygenProvider&) = delete;
    KeygenProvider& operator=(const KeygenProvider&) = delete;

    std::string product_label() const override { return flow::product_name(context_.account, context_.product_id); }

    Result<std::vector<ResolvedLicense>> installed() override { return mine(list()); }

    ResolvedLicense refresh(const ResolvedLicense& license) override { return mine(refreshed(license)); }

    ResolvedLicense resolve(std::string_view var, std::string_view text) override {
        return mine(resolve_input(LicenseSource::env(std::string(var)), recognize_input(text)));
    }

    ResolvedLicense resolve_with_key(std::string_view var, std::string_view text,
                                     std::string_view license_key) override {
        const std::string fingerprint = context_.fingerprint().value_or(std::string());
        const Decryption decryption = flow::decryption_for(context_, license_key, fingerprint);
        return mine(resolve_input(LicenseSource::env(std::string(var)), recognize_input(text, &decryption)));
    }

    Result<ResolvedLicense> install(std::string_view text) override {
        return mine(install_input(recognize_input(text), text));
    }

    Result<ResolvedLicense> install_with_key(std::string_view text, std::string_view license_key) override {
        return mine(installed_with_key(text, license_key));
    }

    Status uninstall(std::string_view id_or_key, bool release_seat) override {
        return flow::uninstall(context_, id_or_key, release_seat, product_label());
    }

    Status network_ready() override { return client_.ready(); }

    std::optional<Instant> lease_expiry(const ResolvedLicense& license) override {
        return keygen::lease_expiry(license, client_.clock());
    }

    // A licence record's seats (dorv/providers/keygen/seats.hpp); a signed key
    // is complete in itself.
    Result<std::shared_ptr<const dorv::LiveFacts>> fetch_live_facts(const ResolvedLicense& license) override {
        const auto* record = license.data ? dynamic_cast<const LicenseData*>(license.data.get()) : nullptr;
        if (record == nullptr) return std::shared_ptr<const dorv::LiveFacts>();
        // The panel's entitlements row shows what the service lists; a failure leaves it out.
        (void)record->entitlements(Instant{});
        DORV_TRY(seats, fetch_seat_facts(context_.account, *record, client_));
        return std::shared_ptr<const dorv::LiveFacts>(std::make_shared<SeatLiveFacts>(std::move(seats)));
    }

    void require_entitlements(const std::vector<std::string>& codes) override {
        for (const auto& code : codes) {
            if (std::ranges::find(context_.required_entitlements, code) == context_.required_entitlements.end()) {
                context_.required_entitlements.push_back(code);
            }
        }
    }

    std::unique_ptr<SeatKeeper> keep_alive(const ResolvedLicense& license, const LicenseJudge& judge) override {
        return flow::keep_alive(context_, license, judge);
    }

    // Only a licence known to the service counts: a signed key is complete in itself.
    Result<UsageCount> record_usage(const ResolvedLicense& license, std::int64_t amount,
                                    const std::optional<std::string>& feature) override {
        const auto* record = license.data ? dynamic_cast<const LicenseData*>(license.data.get()) : nullptr;
        if (record == nullptr) return fail(usage_not_counted());
        if (feature) {
            return fail(CoreError::refused(fmt::format("{}: give no feature", only_license_uses)));
        }
        if (license.out_of_scope) return fail(CoreError::refused(*license.out_of_scope));
        KeygenApi api(client_, context_.account);
        return api.increment_usage(license_auth(*record), record->license_id(), amount);
    }

    Result<std::string> activation_request(std::string_view license_key) override {
        return flow::activation_request(context_, license_key);
    }

    Result<std::string> deactivation_request(std::string_view id_or_key) override {
        return flow::deactivation_request(context_, id_or_key, product_label());
    }

private:
    // What this provider returns names the configured machine (on_machine).
    template <typename Returned>
    Returned mine(Returned returned) const {
        return on_machine(std::move(returned), context_.machine_id);
    }

    Result<std::vector<ResolvedLicense>> list() {
        DORV_TRY(stored, flow::list_stored(context_));
        std::vector<ResolvedLicense> licenses;
        licenses.reserve(stored.size());
        for (auto& entry : stored) {
            if (entry.refusal) {
                licenses.push_back(ResolvedLicense{entry.license.source, nullptr, std::move(entry.refusal)});
            } else {
                licenses.push_back(std::move(entry.license));
            }
        }
        return licenses;
    }

    ResolvedLicense refreshed(const ResolvedLicense& license) {
        if (!license.data) return license;
        if (license.data->provider() != ProviderKind::Keygen) {
            return ResolvedLicense{license.source, nullptr, foreign_license(ProviderKind::Keygen)};
        }
        const auto* file = dynamic_cast<const LicenseData*>(license.data.get());
        // A signed key and a machine file are complete in themselves; another
        // product's licence is not shown to the service.
        if (file == nullptr || flow::from_machine_file(license) || flow::scope_problem(context_, *file)) {
            return within_scope(license, scope());
        }
        if (flow::from_predecessor(context_, *file)) return within_scope(flow::migrate(context_, license), scope());
        auto given = std::static_pointer_cast<const LicenseData>(license.data);
        auto resolution = flow::resolve_online(context_, file->key(), given);
        return within_scope(ResolvedLicense{license.source, with_lookup(std::move(resolution.data)),
                                            std::move(resolution.failure), resolution.answered},
                            scope());
    }

    Result<ResolvedLicense> installed_with_key(std::string_view text, std::string_view license_key) {
        const std::string fingerprint = context_.fingerprint().value_or(std::string());
        const Decryption decryption = flow::decryption_for(context_, license_key, fingerprint);
        DORV_TRY(input, recognize_input(text, &decryption));
        if (auto* file = std::get_if<LicenseFileInput>(&input); file != nullptr && file->encrypted) {
            return install_encrypted_file(*file, text, license_key);
        }
        if (auto* file = std::get_if<MachineFileInput>(&input); file != nullptr && file->encrypted) {
            return flow::install_machine_file(context_, file->file, text, license_key);
        }
        return install_input(std::move(input), text);
    }

    ResolvedLicense resolve_input(const LicenseSource& source, Result<KeygenInput> input) {
        if (!input) return ResolvedLicense{source, nullptr, std::move(input.error())};
        if (auto* signed_input = std::get_if<SignedKeyInput>(&*input)) {
            return within_scope(
                ResolvedLicense{source, std::make_shared<const signed_key::Data>(std::move(signed_input->key.data))},
                scope());
        }
        if (auto* machine_file = std::get_if<MachineFileInput>(&*input))
            return resolve_machine_file(source, *machine_file);
        flow::Resolution resolution;
        if (auto* file = std::get_if<LicenseFileInput>(&*input)) {
            note_issued(file->file, client_.clock());
            auto given = flow::share(std::move(file->file.license));
            // Another product's licence file is not shown to the service.
            if (flow::scope_problem(context_, *given)) return within_scope(ResolvedLicense{source, given}, scope());
            std::string key = given->key();
            resolution = flow::resolve_online(context_, key, std::move(given));
        } else {
            resolution = flow::resolve_online(context_, std::get<OnlineKeyInput>(*input).key, nullptr);
        }
        return within_scope(ResolvedLicense{source, with_lookup(std::move(resolution.data)),
                                            std::move(resolution.failure), resolution.answered},
                            scope());
    }

    // A machine file read from a variable: its licence for the machine it names,
    // counted by its window, without network.
    ResolvedLicense resolve_machine_file(const LicenseSource& source, MachineFileInput& input) {
        if (auto here = flow::require_this_machine(context_, input.file); !here) {
            return ResolvedLicense{source, nullptr, std::move(here.error())};
        }
        note_issued(input.file, client_.clock());
        return within_scope(ResolvedLicense{source, flow::share(leased_license(input.file))}, scope());
    }

    // `text` is what was recognised: a plain machine file is stored as given.
    Result<ResolvedLicense> install_input(Result<KeygenInput> recognized, std::string_view text) {
        DORV_TRY(input, std::move(recognized));
        if (auto* signed_input = std::get_if<SignedKeyInput>(&input)) return install_signed_key(signed_input->key);
        if (auto* machine_file = std::get_if<MachineFileInput>(&input)) {
            return flow::install_machine_file(context_, machine_file->file, text, std::nullopt);
        }
        if (auto* file = std::get_if<LicenseFileInput>(&input)) {
            DORV_CHECK(require_in_scope(file->file.license, scope()));
            note_issued(file->file, client_.clock());
            return flow::install_online(context_, file->file.license.key());
        }
        return flow::install_online(context_, std::get<OnlineKeyInput>(input).key);
    }

    // An encrypted licence file is what a connected device checked out for a
    // machine that may have no network: it is stored as given, without asking
    // the service, with its licence key beside it.
    Result<ResolvedLicense> install_encrypted_file(LicenseFileInput& input, std::string_view text,
                                                   std::string_view license_key) {
        const LicenseData& license_record = input.file.license;
        DORV_CHECK(require_in_scope(license_record, scope()));
        note_issued(input.file, client_.clock());
        DORV_TRY(key_path, store_write(keygen_license_file_keys, license_record.product_id(),
                                       license_record.license_id(), license_key));
        auto path = store_write(keygen_license_files, license_record.product_id(), license_record.license_id(),
                                trim_unicode_whitespace(text));
        if (!path) {
            (void)store_remove(key_path);
            return fail(std::move(path.error()));
        }
        return ResolvedLicense{LicenseSource::installed(path->string()), flow::share(std::move(input.file.license))};
    }

    Result<ResolvedLicense> install_signed_key(SignedKey& key) {
        // Copied before the call below, whose argument list moves key.data away.
        std::string product = key.data.product().id;
        std::string contents = key.key;
        return install_once(keygen_keys, read_stored_signed_key,
                            std::make_shared<const signed_key::Data>(std::move(key.data)), product, contents, scope());
    }

    // The rule captures context_ by reference, so it is for use while this provider exists.
    ScopeRule scope() const { return flow::scope_rule(context_); }

    // A record of the service's answers learns its entitlements from the
    // service when they are first read; a file's record carries its own.
    std::shared_ptr<const dorv::LicenseData> with_lookup(std::shared_ptr<const dorv::LicenseData> data) const {
        const auto* record = dynamic_cast<const LicenseData*>(data.get());
        if (record == nullptr || record->read_from_file() || record->entitlements_asked_online()) return data;
        LicenseData copy = *record;
        copy.set_entitlement_lookup(entitlement_lookup(context_.account, copy, client_.cache().settings(),
                                                       client_.cancel_check(), client_.clock()));
        return flow::share(std::move(copy));
    }

    // Must stay declared before context_: members are initialized in declaration order, and the
    // context is built from this client.
    ApiClient client_;
    flow::Context context_;
};

}  // namespace

// Both sides are normalized before comparing, and the first match wins. Text that matches no
// product name comes back unchanged, so a product ID can be passed in directly, but a misspelt
// name also comes back as if it were an ID.
std::string resolve_product_id(const KeygenAccount& account, std::string_view product) {
    const std::string wanted = normalize_product_name(product);
    for (const auto& entry : account.products) {
        if (normalize_product_name(entry.name) == wanted) return std::string(entry.id);
    }
    return std::string(product);
}

std::string vendor_text(const KeygenAccount& account) {
    if (account.contact_email) return fmt::format("{} ({})", account.name, *account.contact_email);
    return std::string(account.name);
}

CoreError unknown_on_new_server(const KeygenAccount& account) {
    return CoreError::service(fmt::format(
        "The license was installed from the previous license server of \"{}\" and doesn't exist on the new one.",
        vendor_text(account)));
}

std::unique_ptr<LicenseProvider> make_keygen_provider(const KeygenAccount& account, std::string product_id,
                                                      ApiClient client, bool require_machine,
                                                      std::optional<std::string> machine_id) {
    return std::make_unique<KeygenProvider>(account, std::move(product_id), std::move(client), require_machine,
                                            std::move(machine_id));
}

}  // namespace dorv::keygen

// The LicenseSpring provider: bare keys and refresh files, checked (and activated
// when needed) at the service; refresh files stored as
// "licensespring/<product short code>/<licence id>.lic". Offline: activation
// requests made here, and the responses to them installed once, stored as
// "licensespring/<product short code>/<licence id>.activation".
#include "dorv/base/fs.hpp"
#include "dorv/base/unicode.hpp"
#include "dorv/machine/fingerprint.hpp"
#include "dorv/machine/machine_payload.hpp"
#include "dorv/providers/licensespring/client.hpp"
#include "dorv/providers/licensespring/floating_seat.hpp"
#include "dorv/providers/licensespring/input.hpp"
#include "dorv/providers/licensespring/license.hpp"
#include "dorv/providers/licensespring/offline.hpp"
#include "dorv/providers/licensespring/request_signing.hpp"
#include "dorv/providers/store_listing.hpp"
#include "dorv/store/trusted_time.hpp"

namespace dorv::licensespring {
namespace {

const LicenseSpringDocument& as_document(const LicenseData& data) {
    return static_cast<const LicenseSpringDocument&>(data);
}

std::shared_ptr<const LicenseData> document_data(LicenseDocument document) {
    return std::make_shared<LicenseSpringDocument>(std::move(document));
}

class LicenseSpringProvider final : public LicenseProvider {
public:
    LicenseSpringProvider(const LicenseSpringAccount& account, std::string product_code, LicenseSpringClient client,
                          std::optional<std::string> machine_id)
        : account_(account),
          product_code_(std::move(product_code)),
          client_(std::move(client)),
          machine_id_(std::move(machine_id)) {}

    std::string product_label() const override { return product_code_; }

    Result<std::vector<ResolvedLicense>> installed() override {
        DORV_TRY(listed, list_installed(licensespring_refresh_files, read_stored, in_scope(scope())));
        DORV_TRY(responses,
                 list_installed(licensespring_activation_responses, read_stored_response, in_scope(scope())));
        for (auto& response : responses) listed.push_back(std::move(response));
        return mine(Result<std::vector<ResolvedLicense>>(std::move(listed)));
    }

    ResolvedLicense refresh(const ResolvedLicense& license) override { return mine(refreshed(license)); }

    ResolvedLicense resolve(std::string_view var, std::string_view text) override { return mine(resolved(var, text)); }

    Result<ResolvedLicense> install(std::string_view text) override { return mine(installed_text(text)); }

    // Accepts the licence key or the numeric licence ID. Releasing the seat is
    // best effort: the file goes whatever the service says, but not when no
    // exchange can be made at all (a trust store that is not there).
    Status uninstall(std::string_view id_or_key, bool release_seat) override {
        DORV_TRY(found, find_stored(id_or_key));
        if (release_seat) {
            DORV_CHECK(client_.ready());
            const auto& stored = as_document(*found.data).document();
            (void)client_.deactivate_license(stored.license_key, stored.product_details.short_code);
        }
        return store_remove(text_path(found.source.value));
    }

    std::unique_ptr<SeatKeeper> keep_alive(const ResolvedLicense& license, const LicenseJudge& judge) override {
        return keep_floating_seat(client_, license, judge);
    }

    // Any licence of the configured product that names its key, whether the
    // service confirmed it before or not: the service judges the count.
    Result<UsageCount> record_usage(const ResolvedLicense& license, std::int64_t amount,
                                    const std::optional<std::string>& feature) override {
        if (!license.data || license.data->provider() != ProviderKind::LicenseSpring) {
            return fail(usage_not_counted());
        }
        if (license.out_of_scope) return fail(CoreError::refused(*license.out_of_scope));
        if (const auto* stored = dynamic_cast<const LicenseSpringDocument*>(license.data.get())) {
            const LicenseDocument& document = stored->document();
            return client_.add_consumption(document.license_key, document.product_details.short_code, amount, feature);
        }
        if (const auto* key = dynamic_cast<const LicenseSpringKey*>(license.data.get())) {
            return client_.add_consumption(key->key(), key->product_code(), amount, feature);
        }
        return fail(usage_not_counted());
    }

    Status network_ready() override { return client_.ready(); }

    // The request is remembered before its text is given, so the response to it
    // can be installed.
    Result<std::string> activation_request(std::string_view license_key) override {
        const std::string_view key = trim_unicode_whitespace(license_key);
        if (!has_bare_key_shape(key)) {
            return fail(CoreError::format("Expected a LicenseSpring license key (XXXX-XXXX-XXXX-XXXX)"));
        }
        const Instant now = client_.clock()();
        DORV_TRY(request, offline_request("activation", key, now));
        DORV_TRY(text, offline_request_file(account_, request));
        DORV_CHECK(remember_request({request.request_id, request.hardware_id, now}, now));
        return text;
    }

    // The text is made first and given only once the stored file is gone.
    Result<std::string> deactivation_request(std::string_view id_or_key) override {
        DORV_TRY(found, find_stored(id_or_key));
        const auto& stored = as_document(*found.data).document();
        DORV_TRY(request, offline_request("deactivation", stored.license_key, client_.clock()()));
        request.product = stored.product_details.short_code;
        DORV_TRY(text, offline_request_file(account_, request));
        DORV_CHECK(store_remove(text_path(found.source.value)));
        return text;
    }

private:
    // What this provider returns names the configured machine (on_machine).
    template <typename Returned>
    Returned mine(Returned returned) const {
        return on_machine(std::move(returned), machine_id_);
    }

    ResolvedLicense refreshed(const ResolvedLicense& license) {
        // A stored file refused for its signature is not shown to the service.
        if (!license.data) return license;
        if (license.data->provider() != ProviderKind::LicenseSpring) return {license.source, nullptr};
        if (const auto* stored = dynamic_cast<const LicenseSpringDocument*>(license.data.get())) {
            return resolve_document(license.source, stored->document());
        }
        if (const auto* key = dynamic_cast<const LicenseSpringKey*>(license.data.get())) {
            return resolve_key(license.source, key->key());
        }
        return {license.source, nullptr};
    }

    ResolvedLicense resolved(std::string_view var, std::string_view text) {
        LicenseSource source = LicenseSource::env(std::string(var));
        auto input = LicenseSpringInput::parse(text);
        if (!input) return ResolvedLicense{std::move(source), nullptr, std::move(input.error())};
        if (const auto* key = input->key()) return resolve_key(std::move(source), key->key);
        if (input->activation_response() != nullptr) {
            return ResolvedLicense{std::move(source), nullptr, response_not_refresh_file()};
        }
        return resolve_document(std::move(source), input->refresh_file()->document);
    }

    // Only refresh files can be installed: a bare key has no document to store.
    // The licence is checked (never activated) before anything is written.
    Result<ResolvedLicense> installed_text(std::string_view text) {
        DORV_TRY(input, LicenseSpringInput::parse(text));
        if (const ActivationResponse* response = input.activation_response()) return installed_response(*response);
        const RefreshFile* file = input.refresh_file();
        if (file == nullptr) {
            return fail(
                CoreError::refused("a bare LicenseSpring key can't be installed; install the license's refresh file"));
        }
        const LicenseDocument& document = file->document;
        if (auto reason = scope_problem(document)) return fail(CoreError::format(std::move(*reason)));
        DORV_TRY(checked, client_.check_license(document.license_key, document.product_details.short_code));

        const std::string license_id = std::to_string(document.id);
        DORV_TRY(existing, find_installed(licensespring_refresh_files, read_stored, [&](const LicenseData& data) {
                     const auto& stored = as_document(data).document();
                     return !scope_problem(stored) && stored.id == document.id;
                 }));
        if (existing) return std::move(*existing);
        DORV_TRY(path, store_write(licensespring_refresh_files, document.product_details.short_code, license_id,
                                   file->base64_text));
        return ResolvedLicense{LicenseSource::installed(path_text(path)), document_data(std::move(checked))};
    }

    static Result<StoredRecord> read_stored(const std::filesystem::path& path) {
        return LicenseSpringDocument::read_file(path);
    }

    static Result<StoredRecord> read_stored_response(const std::filesystem::path& path) {
        return LicenseSpringDocument::read_response_file(path);
    }

    static CoreError response_not_refresh_file() {
        return CoreError::refused("an offline activation response is not a refresh file; install it");
    }

    // The stored licence (refresh file or installed response) of this product
    // whose key or numeric ID is id_or_key, verified or not: removal must find
    // it after a vendor rotated its key out.
    Result<ResolvedLicense> find_stored(std::string_view id_or_key) {
        const auto match = [&](const LicenseData& data) {
            const auto& stored = as_document(data).document();
            return !scope_problem(stored) &&
                   (stored.license_key == id_or_key || std::to_string(stored.id) == id_or_key);
        };
        DORV_TRY(found, find_installed(licensespring_refresh_files, read_stored, match, StoredTrust::Any));
        if (found) return std::move(*found);
        DORV_TRY(response,
                 find_installed(licensespring_activation_responses, read_stored_response, match, StoredTrust::Any));
        if (response) return std::move(*response);
        return fail(not_installed(id_or_key, product_label()));
    }

    // What a request file says about this machine, dated `now`, with a new id.
    Result<OfflineRequest> offline_request(std::string_view kind, std::string_view license_key, Instant now) const {
        DORV_TRY(hardware_id, machine_fingerprint(machine_id_));
        return OfflineRequest{std::string(kind),      std::string(account_.product_code),
                              std::move(hardware_id), std::string(license_key),
                              platform_name(),        host_name(),
                              http_date_text(now),    random_request_id()};
    }

    // A response counts only for a request remembered here, for this machine,
    // and not dated before the request was made; the request is claimed before
    // the licence is written and given back when the write fails, so one
    // response installs once. Any refusal writes nothing.
    Result<ResolvedLicense> installed_response(const ActivationResponse& response) {
        const LicenseDocument& document = response.document;
        if (auto reason = scope_problem(document)) return fail(CoreError::format(std::move(*reason)));
        DORV_TRY(hardware_id, machine_fingerprint(machine_id_));
        const Instant now = client_.clock()();
        drop_old_requests(now);
        if (document.hardware_id != hardware_id || !document.date) return fail(unanswered_response());
        auto claim = claim_request(response.request_id, now);
        if (!claim) return fail(unanswered_response());
        const RememberedRequest& asked = claim->request();
        if (asked.hardware_id != hardware_id || *document.date + answer_tolerance < asked.created) {
            claim->restore();
            return fail(unanswered_response());
        }
        auto path = store_write(licensespring_activation_responses, document.product_details.short_code,
                                std::to_string(document.id), response.base64_text);
        if (!path) {
            claim->restore();
            return fail(std::move(path.error()));
        }
        claim->release();
        note_signed_time(document.date, client_.clock());
        return ResolvedLicense{LicenseSource::installed(path->string()), document_data(document)};
    }

    // A document is for this application when its product code selects the
    // same account row (the configured code or one of the row's aliases).
    std::optional<std::string> scope_problem(const LicenseDocument& document) const {
        const std::string& theirs = document.product_details.short_code;
        auto account = lookup_licensespring_account(theirs);
        if (account && *account == &account_) return std::nullopt;
        return issued_for_another("product", theirs, product_code_);
    }

    // Bare keys are this provider's own placeholders, always of the configured product.
    ScopeRule scope() const {
        return [this](const LicenseData& data) -> std::optional<std::string> {
            const auto* stored = dynamic_cast<const LicenseSpringDocument*>(&data);
            return stored != nullptr ? scope_problem(stored->document()) : std::nullopt;
        };
    }

    // The service's answer decides; without one (no connection, a server failure,
    // a page that is not the service's) the licence is known from what was given,
    // with the failure kept as the reason it was not checked.
    static ResolvedLicense answered_or(LicenseSource source, Result<AnsweredDocument> answer,
                                       std::shared_ptr<const LicenseData> without_answer) {
        if (answer) {
            ResolvedLicense answered{std::move(source), document_data(std::move(answer->document))};
            answered.fresh_answer = answer->fresh;
            return answered;
        }
        if (is_service_verdict(answer.error())) return ResolvedLicense{std::move(source), nullptr, answer.error()};
        return ResolvedLicense{std::move(source), std::move(without_answer), answer.error()};
    }

    ResolvedLicense resolve_key(LicenseSource source, const std::string& key) {
        return within_scope(answered_or(std::move(source), client_.check_or_activate(key, product_code_),
                                        std::make_shared<LicenseSpringKey>(key, product_code_)),
                            scope());
    }

    // The document's signature has been checked by its reader: its date is a
    // verified time. Another product's licence is not shown to the service:
    // checking it could activate this machine on it.
    ResolvedLicense resolve_document(LicenseSource source, const LicenseDocument& document) {
        note_signed_time(document.date, client_.clock());
        if (auto reason = scope_problem(document)) {
            ResolvedLicense foreign{std::move(source), document_data(document)};
            foreign.out_of_scope = std::move(reason);
            return foreign;
        }
        return within_scope(
            answered_or(std::move(source),
                        client_.check_or_activate(document.license_key, document.product_details.short_code),
                        document_data(document)),
            scope());
    }

    const LicenseSpringAccount& account_;
    std::string product_code_;
    LicenseSpringClient client_;
    std::optional<std::string> machine_id_;
};

}  // namespace

std::unique_ptr<LicenseProvider> make_licensespring_provider(const LicenseSpringAccount& account,
                                                             std::string product_code, ApiClient api,
                                                             std::string api_base,
                                                             std::optional<std::string> machine_id) {
    LicenseSpringClient client(std::move(api), account, std::move(api_base), machine_id);
    return std::make_unique<LicenseSpringProvider>(account, std::move(product_code), std::move(client),
                                                   std::move(machine_id));
}

}  // namespace dorv::licensespring

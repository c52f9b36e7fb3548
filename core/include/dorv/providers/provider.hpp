// The interface every licence provider implements. A provider is made from a
// configuration by make_provider (dorv/sources/make_provider.hpp).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dorv/base/cancel.hpp"
#include "dorv/base/clock.hpp"
#include "dorv/base/config.hpp"
#include "dorv/base/error.hpp"
#include "dorv/net/cache_settings.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/providers/panel_rows.hpp"
#include "dorv/providers/seat.hpp"

namespace dorv {

// The largest number of uses one record_usage call counts (2^31 - 1).
inline constexpr std::int64_t max_usage_amount = 2147483647;

// Refused "the usage of this license is not counted by a service".
[[nodiscard]] CoreError usage_not_counted();

class LicenseProvider {
protected:
    LicenseProvider() = default;
    // A provider whose licences the vendor makes for a machine (Quellfern,
    // Devolens): its default requests name `kind` and this machine, as
    // `machine_id` (LicenseConfig::machine_id) or the platform's fingerprint.
    LicenseProvider(ProviderKind kind, std::optional<std::string> machine_id)
        : request_kind_(kind), request_machine_id_(std::move(machine_id)) {}

private:
    std::optional<ProviderKind> request_kind_;
    std::optional<std::string> request_machine_id_;

public:
    virtual ~LicenseProvider() = default;
    // Names the configured product in messages.
    [[nodiscard]] virtual std::string product_label() const = 0;
    // The stored licences of the configured product; files only, no network.
    [[nodiscard]] virtual Result<std::vector<ResolvedLicense>> installed() = 0;
    // A licence that installed() returned, as of now. Data of another provider
    // comes back without licence data.
    [[nodiscard]] virtual ResolvedLicense refresh(const ResolvedLicense& license) = 0;
    // A key or licence-file text found in an environment variable. Never fails:
    // unreadable text yields a licence without data.
    [[nodiscard]] virtual ResolvedLicense resolve(std::string_view var, std::string_view text) = 0;
    // Parses, stores and returns a licence; an already installed one is returned as stored.
    [[nodiscard]] virtual Result<ResolvedLicense> install(std::string_view text) = 0;
    // resolve() and install() for a text read with a licence key given beside it
    // (an encrypted Keygen licence file: the key decrypts it, and install keeps
    // it beside the stored file). Formats that need no key ignore it.
    [[nodiscard]] virtual ResolvedLicense resolve_with_key(std::string_view var, std::string_view text,
                                                           std::string_view /*license_key*/) {
        return resolve(var, text);
    }
    [[nodiscard]] virtual Result<ResolvedLicense> install_with_key(std::string_view text,
                                                                   std::string_view /*license_key*/) {
        return install(text);
    }
    // Removes the stored licence whose identifier or key is id_or_key.
    [[nodiscard]] virtual Status uninstall(std::string_view id_or_key, bool release_seat) = 0;
    // How a licence this provider resolved is kept alive while the application
    // runs (dorv/providers/seat.hpp); every licence a renewal brings is put to
    // `judge`. The keeper uses this provider: it must outlive the keeper.
    // Providers without seats renew nothing and only watch the licence's deadlines.
    [[nodiscard]] virtual std::unique_ptr<SeatKeeper> keep_alive(const ResolvedLicense& license,
                                                                 const LicenseJudge& /*judge*/) {
        return watch_deadlines(license);
    }
    // The entitlement codes the application requires of every licence from here
    // on. A provider whose service judges them sends them along (Keygen's
    // validation scope); the others leave the judgement to the verdict.
    virtual void require_entitlements(const std::vector<std::string>& /*codes*/) {}
    // The text a machine without network hands to a connected device or to the
    // vendor's portal to get its licence for this machine.
    [[nodiscard]] virtual Result<std::string> activation_request(std::string_view license_key);
    // Removes the stored licence whose identifier or key is id_or_key, then gives
    // the text that frees its seat from a connected device. Nothing is given when
    // the removal fails.
    [[nodiscard]] virtual Result<std::string> deactivation_request(std::string_view id_or_key);
    // Asks the service, now, for what the panel of `license` shows beyond its
    // data (a Keygen licence record's seats), for RowContext::live_facts,
    // through this provider's client, clock and cancel check. None for licences
    // whose panel needs nothing more, and for a licence without data.
    [[nodiscard]] virtual Result<std::shared_ptr<const LiveFacts>> fetch_live_facts(const ResolvedLicense& license);
    // When this machine's lease on `license` ends, read from the store now: a
    // renewed lease gives a later instant. None for licences without leases
    // (every provider's but Keygen's, dorv/providers/keygen/lease.hpp) and when
    // no usable lease is stored. Never fails.
    [[nodiscard]] virtual std::optional<Instant> lease_expiry(const ResolvedLicense& /*license*/) {
        return std::nullopt;
    }
    // Whether the provider's service can be asked at all (ApiClient::ready): the
    // error when the set-up allows no exchange, such as a trust-store variable
    // naming a path that does not exist. Offline providers ask no service.
    [[nodiscard]] virtual Status network_ready() { return {}; }
    // Counts `amount` uses (1 to max_usage_amount) of the licence, or of its
    // feature `feature`, at the licence's service, and gives the count the
    // service answered with. The request is not idempotent: it never comes from
    // the response cache (ApiClient::send_counted). Providers whose licences no
    // service counts refuse (usage_not_counted).
    [[nodiscard]] virtual Result<UsageCount> record_usage(const ResolvedLicense& /*license*/, std::int64_t /*amount*/,
                                                          const std::optional<std::string>& /*feature*/) {
        return fail(usage_not_counted());
    }
};

// The Other error a provider gives for data of another provider, e.g. "not a quellfern license".
[[nodiscard]] CoreError foreign_license(ProviderKind receiving);

// A licence as a provider made for a configured machine identity returns it:
// naming that identity (LicenseConfig::machine_id) for the "this machine" checks
// of the verdict, the panels and the seat. Every provider passes what it returns
// through these; without an identity the licence is returned as it is.
[[nodiscard]] ResolvedLicense on_machine(ResolvedLicense license, const std::optional<std::string>& machine_id);
[[nodiscard]] Result<ResolvedLicense> on_machine(Result<ResolvedLicense> license,
                                                 const std::optional<std::string>& machine_id);
[[nodiscard]] Result<std::vector<ResolvedLicense>> on_machine(Result<std::vector<ResolvedLicense>> licenses,
                                                              const std::optional<std::string>& machine_id);

}  // namespace dorv

// Where an application's licences come from: environment variables it names and
// the installed store, walked lazily in the order it chose.
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dorv/providers/provider.hpp"
#include "dorv/providers/seat.hpp"
#include "dorv/sources/make_provider.hpp"

namespace dorv {

struct KeySource {
    enum class Kind { EnvVar, InstalledStore };
    Kind kind = Kind::InstalledStore;
    std::string var;  // EnvVar only
    // EnvVar only: the variable holding the licence key that decrypts an
    // encrypted licence file in `var`; empty for none.
    std::string key_var;

    [[nodiscard]] static KeySource env_var(std::string name, std::string key_name = {}) {
        return {Kind::EnvVar, std::move(name), std::move(key_name)};
    }
    [[nodiscard]] static KeySource installed_store() { return {Kind::InstalledStore, {}, {}}; }
};

// The pending licences of one walk. Environment keys are resolved and installed
// licences refreshed only as the sequence advances.
class Candidates {
public:
    [[nodiscard]] std::optional<ResolvedLicense> next();
    // How many licences are still to come.
    [[nodiscard]] std::size_t pending() const { return queue_.size(); }
    // The time the walk's provider goes by, for judging what it yields.
    [[nodiscard]] const Clock& clock() const { return clock_; }

private:
    friend Result<Candidates> make_candidates(const LicenseConfig&, CacheSettings, const std::vector<KeySource>&,
                                              CancelCheck, const Clock&, const std::vector<std::string>&);

    struct EnvEntry {
        std::string var;
        std::string value;
        // The licence key read from the step's key variable, if any.
        std::optional<std::string> license_key;
    };
    struct Pending {
        std::optional<ResolvedLicense> installed;
        EnvEntry env;
    };

    std::unique_ptr<LicenseProvider> provider_;
    std::deque<Pending> queue_;
    Clock clock_ = now_utc;
    std::vector<std::string> required_;
};

// Reads the environment values and the store listing now, in step order. The
// provider's requests ask `cancel` while they wait, here and as the sequence
// advances. Every licence it yields carries `required` as its
// required_entitlements, and the provider is told of them
// (LicenseProvider::require_entitlements).
[[nodiscard]] Result<Candidates> make_candidates(const LicenseConfig& config, CacheSettings cache,
                                                 const std::vector<KeySource>& steps, CancelCheck cancel = nullptr,
                                                 const Clock& clock = now_utc,
                                                 const std::vector<std::string>& required = {});

// The installed licences, each resolved again now.
[[nodiscard]] Result<std::vector<ResolvedLicense>> status(const LicenseConfig& config, CacheSettings cache,
                                                          CancelCheck cancel = nullptr);
// The installed licences as read from disk; caching off, no network.
[[nodiscard]] Result<std::vector<ResolvedLicense>> installed(const LicenseConfig& config);
// Keeps `license`, resolved under `config`, alive on a thread of its own
// (dorv/providers/seat.hpp) through a provider made for the seat alone; fails
// only when that provider cannot be made. Every licence a renewal brings is put
// to `judge` (renewed_license_problem in dorv/present/verdict.hpp: the finder's verdict).
[[nodiscard]] Result<std::unique_ptr<Seat>> keep_alive(const LicenseConfig& config, CacheSettings cache,
                                                       const ResolvedLicense& license, SeatRelease release,
                                                       const LicenseJudge& judge, Seat::LostHandler on_lost,
                                                       const Clock& clock = now_utc);
// Counts `amount` uses of `license`, resolved under `config`, or of its feature
// `feature`, at its service (LicenseProvider::record_usage) through a provider
// made for the call. An amount outside 1..max_usage_amount is a Format error and
// a licence without data is refused, before anything is sent.
[[nodiscard]] Result<UsageCount> record_usage(const LicenseConfig& config, CacheSettings cache,
                                              const ResolvedLicense& license, std::int64_t amount,
                                              const std::optional<std::string>& feature, CancelCheck cancel = nullptr,
                                              const Clock& clock = now_utc);
// What the panel of `license`, resolved under `config`, shows beyond its data,
// asked of its service now (LicenseProvider::fetch_live_facts) through a
// provider made for the call; none for a licence without data.
[[nodiscard]] Result<std::shared_ptr<const LiveFacts>> fetch_live_facts(const LicenseConfig& config,
                                                                        CacheSettings cache,
                                                                        const ResolvedLicense& license,
                                                                        CancelCheck cancel = nullptr,
                                                                        const Clock& clock = now_utc);
// When this machine's lease on `license`, resolved under `config`, ends, read
// now (LicenseProvider::lease_expiry) through a provider made for the call;
// none when that provider cannot be made. Never fails.
[[nodiscard]] std::optional<Instant> lease_expiry(const LicenseConfig& config, const ResolvedLicense& license,
                                                  const Clock& clock = now_utc);
// Trims the text (trim_user_text: a leading byte-order mark and Unicode white
// space go) and hands the rest to the provider's install; with a licence key
// (trimmed likewise), to install_with_key.
[[nodiscard]] Result<ResolvedLicense> install_text(LicenseProvider& provider, std::string_view text,
                                                   std::optional<std::string_view> license_key = std::nullopt);

// The activation request of the configured provider for a licence key (trimmed
// as install_text trims it), made without network.
[[nodiscard]] Result<std::string> activation_request(const LicenseConfig& config, std::string_view license_key);
// Removes the installed licence whose identifier or key is id_or_key (seat left
// held: a connected device frees it) and gives the provider's deactivation request.
[[nodiscard]] Result<std::string> deactivation_request(const LicenseConfig& config, std::string_view id_or_key);

}  // namespace dorv

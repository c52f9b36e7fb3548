#include "dorv/sources/sources.hpp"

#include <cstdlib>

#include "dorv/base/unicode.hpp"
#include "dorv/providers/store_listing.hpp"

namespace dorv {

namespace {

// The trimmed value of an environment variable (trim_user_text); none when it is unset, empty,
// not UTF-8, or the name names no variable (NUL or '=' would make getenv read a
// prefix of it).
std::optional<std::string> env_value(const std::string& name) {
    if (name.empty() || name.find_first_of(std::string_view("\0=", 2)) != std::string::npos) return std::nullopt;
    const char* raw = std::getenv(name.c_str());
    if (raw == nullptr || !is_valid_utf8(raw)) return std::nullopt;
    std::string_view value = trim_user_text(raw);
    if (value.empty()) return std::nullopt;
    return std::string(value);
}

}  // namespace

Result<Candidates> make_candidates(const LicenseConfig& config, CacheSettings cache,
                                   const std::vector<KeySource>& steps, CancelCheck cancel, const Clock& clock,
                                   const std::vector<std::string>& required) {
    DORV_TRY(provider, make_provider(config, cache, cancel, clock));
    if (!required.empty()) provider->require_entitlements(required);
    Candidates candidates;
    candidates.provider_ = std::move(provider);
    candidates.clock_ = clock;
    candidates.required_ = required;
    for (const KeySource& step : steps) {
        if (step.kind == KeySource::Kind::InstalledStore) {
            DORV_TRY(listed, candidates.provider_->installed());
            for (auto& license : listed) candidates.queue_.push_back({std::move(license), {}});
            continue;
        }
        auto value = env_value(step.var);
        if (!value) continue;
        candidates.queue_.push_back({std::nullopt, {step.var, std::move(*value), env_value(step.key_var)}});
    }
    return candidates;
}

std::optional<ResolvedLicense> Candidates::next() {
    if (queue_.empty()) return std::nullopt;
    Pending entry = std::move(queue_.front());
    queue_.pop_front();
    ResolvedLicense license = [&] {
        if (entry.installed) return provider_->refresh(*entry.installed);
        if (entry.env.license_key) {
            return provider_->resolve_with_key(entry.env.var, entry.env.value, *entry.env.license_key);
        }
        return provider_->resolve(entry.env.var, entry.env.value);
    }();
    license.required_entitlements = required_;
    return license;
}

Result<std::vector<ResolvedLicense>> status(const LicenseConfig& config, CacheSettings cache, CancelCheck cancel) {
    DORV_TRY(provider, make_provider(config, cache, cancel));
    auto listed = provider->installed();
    if (!listed) return listed;
    // Asked afresh, the licences need their service: a set-up that allows no
    // exchange fails the call rather than leaving every licence as it was stored.
    if (!listed->empty()) DORV_CHECK(provider->network_ready());
    std::vector<ResolvedLicense> refreshed;
    refreshed.reserve(listed->size());
    for (const auto& license : *listed) refreshed.push_back(provider->refresh(license));
    return refreshed;
}

Result<std::vector<ResolvedLicense>> installed(const LicenseConfig& config) {
    DORV_TRY(provider, make_provider(config, CacheSettings{}));
    auto listed = provider->installed();
    if (!listed) return listed;
    // Files whose signature does not verify are no licences to list.
    return trusted_only(std::move(*listed));
}

Result<ResolvedLicense> install_text(LicenseProvider& provider, std::string_view text,
                                     std::optional<std::string_view> license_key) {
    if (license_key) return provider.install_with_key(trim_user_text(text), trim_user_text(*license_key));
    return provider.install(trim_user_text(text));
}

Result<std::string> activation_request(const LicenseConfig& config, std::string_view license_key) {
    DORV_TRY(provider, make_provider(config, CacheSettings{}));
    return provider->activation_request(trim_user_text(license_key));
}

Result<std::string> deactivation_request(const LicenseConfig& config, std::string_view id_or_key) {
    DORV_TRY(provider, make_provider(config, CacheSettings{}));
    return provider->deactivation_request(id_or_key);
}

}  // namespace dorv

// Resolving a licence key online: the lease first, then the service, activating
// this machine or renewing its lease as the answer asks.
#include "dorv/machine/fingerprint.hpp"
#include "dorv/store/trusted_time.hpp"
#include "providers/keygen/flow/flow.hpp"

namespace dorv::keygen::flow {
namespace {

// The licence key's resolution once the fingerprint and the stored lease are known.
class OnlineResolution {
public:
    OnlineResolution(const Context& context, std::string_view key, std::shared_ptr<const LicenseData> given,
                     std::string fingerprint)
        : context_(context),
          api_(context.api()),
          key_(key),
          given_(std::move(given)),
          fingerprint_(std::move(fingerprint)),
          lease_(read_lease(context.lease_owner(key_, fingerprint_), context.client.clock())),
          window_(lease_.window()) {}

    Resolution run() {
        const Instant now = context_.now();
        if (window_ && window_->before_midpoint(now)) return Resolution::full(lease_license());

        // A set-up that allows no exchange is no outage: neither a lease past its
        // midpoint nor the licence file stands in, and the error says what to fix.
        if (auto ready = context_.client.ready(); !ready) return Resolution::partial(nullptr, std::move(ready.error()));
        const auto scope = validation_scope(context_, given_.get());
        auto answer = api_.validate(key_, context_.product_id, fingerprint_, scope, cache_use());
        if (!answer) return unanswered(std::move(answer.error()));
        return settle(std::move(*answer));
    }

private:
    // Past the cache once a lease file existed: the lease's freshness is the
    // question, and a cached answer could only repeat an older one.
    CacheUse cache_use() const { return lease_.existed ? CacheUse::Bypass : CacheUse::Allowed; }

    // Dereferences lease_.usable, so callers first make sure of an open window or a usable lease.
    std::shared_ptr<const LicenseData> lease_license() const { return share(lease_.usable->license); }

    // Past its midpoint a lease stands in only while the clock can be believed.
    bool lease_open_now() const {
        const Instant now = context_.now();
        if (!window_) return false;
        // A clock behind the trusted mark may have been turned back, so the lease then counts only
        // before its midpoint instead of up to its end.
        if (clock_behind_mark(read_trusted_time(), now)) return window_->before_midpoint(now);
        return window_->open_at(now);
    }

    // No answer from the service: an open lease still stands in for it.
    Resolution unanswered(CoreError failure) const {
        if (lease_open_now()) return Resolution::full(lease_license());
        if (given_) return Resolution::unanswered(given_, std::move(failure));
        // A lease that no longer answers gives its licence held to the lease's
        // window: offline it counts no longer than the lease.
        return Resolution::unanswered(lease_.usable ? share(leased_license(*lease_.usable)) : nullptr,
                                      std::move(failure));
    }

    Resolution settle(ValidateResponse answer) {
        const auto& meta = answer.meta;
        if (meta.valid) {
            if (!answer.data)
                return Resolution::partial(given_, CoreError::service("License data missing from response"));
            return settle_valid(share(std::move(*answer.data)));
        }
        if (!answer.data) return Resolution::partial(given_, refused(meta));
        auto record = share(std::move(*answer.data));
        if (meta.code == "NO_MACHINE" || meta.code == "NO_MACHINES" || meta.code == "FINGERPRINT_SCOPE_MISMATCH" ||
            meta.code == "HEARTBEAT_DEAD") {
            (void)delete_lease(key_);
            return activated(record);
        }
        if (meta.code == "HEARTBEAT_NOT_STARTED") {
            if (auto renewed = api_.renew_lease(license_auth(*record), fingerprint_); !renewed) {
                return Resolution::partial(record, std::move(renewed.error()));
            }
            return Resolution::full(record);
        }
        return Resolution::partial(record, refused(meta));
    }

    Resolution settle_valid(const std::shared_ptr<const LicenseData>& record) {
        // A lease file on disk leads to a renewal even if the licence requires no heartbeat, and
        // even if that file was unusable.
        if (!lease_.existed && !record->attributes().require_heartbeat) return Resolution::full(record);
        auto renewed = api_.renew_lease(license_auth(*record), fingerprint_);
        if (renewed) return Resolution::full(record);
        // The licence is valid but the machine's registration is gone or dead, so it is activated
        // again rather than reported as a failure.
        if (has_code(renewed.error(), {"NOT_FOUND", "MACHINE_HEARTBEAT_DEAD"})) return activated(record);
        // The service has just called the licence valid, so an open lease outweighs the failed
        // renewal. The fresh record is returned, not the lease's older copy.
        if (lease_open_now()) return Resolution::full(record);
        return Resolution::partial(record, std::move(renewed.error()));
    }

    Resolution activated(const std::shared_ptr<const LicenseData>& record) {
        auto answer = activate(context_, *record, fingerprint_);
        if (!answer) return Resolution::partial(record, std::move(answer.error()));
        if (answer->meta.valid && answer->data) return Resolution::full(share(std::move(*answer->data)));
        auto failure = refused(answer->meta);
        // A refused activation may still carry newer licence data, which is preferred. Otherwise
        // the record from validation is kept.
        return Resolution::partial(answer->data ? share(std::move(*answer->data)) : record, std::move(failure));
    }

    const Context& context_;
    KeygenApi api_;
    std::string key_;
    std::shared_ptr<const LicenseData> given_;
    std::string fingerprint_;
    StoredLease lease_;
    std::optional<LeaseWindow> window_;
};

}  // namespace

// Without a fingerprint neither the lease nor the service can be consulted, so the given licence
// comes back as unanswered, with the fingerprint error.
Resolution resolve_online(const Context& context, std::string_view key, std::shared_ptr<const LicenseData> given) {
    auto fingerprint = context.fingerprint();
    if (!fingerprint) return Resolution::unanswered(std::move(given), std::move(fingerprint.error()));
    return OnlineResolution(context, key, std::move(given), std::move(*fingerprint)).run();
}

}  // namespace dorv::keygen::flow

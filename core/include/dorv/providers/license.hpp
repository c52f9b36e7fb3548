// One licence as resolved from a source, and the provider-neutral view of
// licence data that the rest of the core and the Python binding work with.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "dorv/base/config.hpp"
#include "dorv/base/dict_value.hpp"
#include "dorv/base/error.hpp"
#include "dorv/base/time.hpp"

namespace dorv {

// A provider's licence record. Each provider format implements it.
class LicenseData {
public:
    virtual ~LicenseData() = default;
    [[nodiscard]] virtual ProviderKind provider() const = 0;
    // The provider's identifier of the licence (what uninstall accepts).
    [[nodiscard]] virtual std::optional<std::string> id() const = 0;
    [[nodiscard]] virtual std::optional<Instant> expiry() const = 0;
    [[nodiscard]] virtual std::optional<std::string> licensee_name() const { return std::nullopt; }
    [[nodiscard]] virtual std::optional<std::string> licensee_email() const { return std::nullopt; }
    // Whether the identifier is the licence key itself (a LicenseSpring licence
    // goes by its key), which a one-line summary must not give away.
    [[nodiscard]] virtual bool id_is_key() const { return false; }
    // The identifier as a one-line summary shows it: a key's first four
    // characters and "…", any other identifier whole.
    [[nodiscard]] std::optional<std::string> shown_id() const;
    // Why a use of one of the licence's features cannot be counted, when its
    // service counts only uses of the licence as a whole ("Keygen counts the
    // uses of a license, not of a feature"); none otherwise.
    [[nodiscard]] virtual std::optional<std::string> feature_uses_refusal() const { return std::nullopt; }

    // What the licence verdict asks of the data. The defaults suit formats that
    // say nothing of the matter.
    //
    // Why the vendor has the licence switched off (blocked, not enabled, not
    // active), or none.
    [[nodiscard]] virtual std::optional<std::string> disabled_reason() const { return std::nullopt; }
    // Whether the data itself says it has expired, whatever its expiry date.
    [[nodiscard]] virtual bool marked_expired() const { return false; }
    // The fingerprints of the machines the licence is issued for; empty when it
    // is not bound to machines.
    [[nodiscard]] virtual std::vector<std::string> bound_machines() const { return {}; }
    // The end of the window in which this copy of the licence, checked out for
    // use offline, stands for it (a Keygen licence file's "meta" "expiry"); none
    // when the copy has no such limit.
    [[nodiscard]] virtual std::optional<Instant> checkout_expiry() const { return std::nullopt; }
    // For a licence whose seats float between machines: until when this copy
    // holds the seat it was given (a LicenseSpring floating slot). None for
    // licences that do not float, and for a copy that does not say when.
    [[nodiscard]] virtual std::optional<Instant> seat_held_until() const { return std::nullopt; }
    // Whether this copy holds only on the machines its data names, so that one
    // naming none says nothing of this machine (a LicenseSpring licence is
    // activated, or takes its slot, per device).
    [[nodiscard]] virtual bool needs_named_machine() const { return false; }
    // When the licence was created or signed, for noticing a clock turned back.
    [[nodiscard]] virtual std::optional<Instant> issued_at() const { return std::nullopt; }
    // The time a vendor's signature vouches for as the moment this copy was made
    // (a check-out's "issued", a signed document's date): what moves the
    // trusted-time mark. None for data that carries no such time.
    [[nodiscard]] virtual std::optional<Instant> signed_time() const { return std::nullopt; }
    // False for a placeholder that only names a licence the service has not
    // confirmed (a LicenseSpring key without an answer).
    [[nodiscard]] virtual bool is_confirmed() const { return true; }
    // The codes this licence grants, read from its verified data only, as of
    // `now` (a feature whose expiry has passed by then is left out); none when
    // the data cannot tell.
    [[nodiscard]] virtual std::optional<std::set<std::string>> entitlements(Instant /*now*/) const {
        return std::nullopt;
    }
};

// Where a licence was found: a store file or an environment variable.
struct LicenseSource {
    enum class Kind { Installed = 0, Env = 1 };
    Kind kind = Kind::Installed;
    // The store file's full path (Installed) or the variable's name (Env).
    std::string value;

    [[nodiscard]] static LicenseSource installed(std::string path) { return {Kind::Installed, std::move(path)}; }
    [[nodiscard]] static LicenseSource env(std::string var) { return {Kind::Env, std::move(var)}; }
};

struct ResolvedLicense {
    LicenseSource source;
    // Absent when nothing could be read from the key, file or answer.
    std::shared_ptr<const LicenseData> data;
    // Why the licence could not be resolved in full, when the provider says so
    // (e.g. a migrated licence its new server does not know). Informational:
    // resolution never fails as a whole.
    std::optional<CoreError> problem{};
    // The licence service answered for this licence now: its verdict (`problem`
    // when it did not call the licence valid) decides expiry and machines.
    bool service_verdict = false;
    // Set when the data names another account or product than the
    // configuration: why this is not the application's licence ("issued for
    // another product ..., not for ..."). Such a licence is never used.
    std::optional<std::string> out_of_scope{};
    // The identity the configuration gave this machine, for the "this machine"
    // checks of the verdict and the panels; none: the platform's fingerprint.
    std::optional<std::string> machine_id{};
    // The entitlement codes the application requires of this licence
    // (LicenseFinder.require), in the order required; a licence that does not
    // grant every one is not used.
    std::vector<std::string> required_entitlements{};
    // The data is the service's answer, come over the network during this
    // resolution: not read from the response cache, fresh or standing in for a
    // failed call, and not a file's.
    bool fresh_answer = false;

    [[nodiscard]] std::optional<std::string> id() const { return data ? data->id() : std::nullopt; }
    [[nodiscard]] std::optional<Instant> expiry() const { return data ? data->expiry() : std::nullopt; }
    [[nodiscard]] std::optional<std::string> licensee_name() const {
        return data ? data->licensee_name() : std::nullopt;
    }
    [[nodiscard]] std::optional<std::string> licensee_email() const {
        return data ? data->licensee_email() : std::nullopt;
    }
};

// A licence's use as its service counts it, after a use was recorded: the count
// and the limit (none: the licence may be used without limit).
struct UsageCount {
    std::int64_t uses = 0;
    std::optional<std::int64_t> max_uses;
};

// Converts a JSON value for a dictionary: objects get keys in ascending order
// of their UTF-8 bytes, recursively (one call per level: the readers never let
// a document nest deeper than max_json_depth). Integers beyond the 64-bit range
// keep their exact digits (exact_integer_text in dorv/base/json_reader.hpp).
[[nodiscard]] DictValue metadata_dict(const nlohmann::json& metadata);

}  // namespace dorv

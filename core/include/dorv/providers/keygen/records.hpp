// Keygen's JSON:API records as this library reads them: licences and machines.
// The same readers serve licence files, machine files and the service's answers.
// Unknown members are ignored; a missing required member fails with the Json
// error "missing field `name`".
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "dorv/base/json_reader.hpp"
#include "dorv/providers/keygen/machine.hpp"
#include "dorv/providers/license.hpp"
#include "dorv/providers/panel_rows.hpp"

namespace dorv::keygen {

// Why Keygen records no use of a feature: its service counts the licence's uses.
inline constexpr std::string_view only_license_uses = "Keygen counts the uses of a license, not of a feature";

struct LicenseAttributes {
    std::string key;
    Instant created;
    // Absent (missing or null) for a licence without end.
    std::optional<Instant> expiry;
    std::optional<std::int64_t> max_machines;
    // Free-form JSON object; always an object, possibly empty.
    Json metadata = Json::object();
    bool require_heartbeat = false;
    // "status" as the service wrote it ("ACTIVE", "SUSPENDED", "BANNED", ...), and
    // "suspended"; both absent from older documents.
    std::optional<std::string> status;
    bool suspended = false;
    // Whether the licence's policy lets its machines come and go ("floating").
    bool floating = false;
    // The uses the service has counted ("uses") and their limit ("maxUses"; none: no limit).
    std::int64_t uses = 0;
    std::optional<std::int64_t> max_uses;
};

struct Relationships {
    RelationshipData account;
    RelationshipData product;
};

// The "meta" of a check-out (licence file or machine file): when it was issued
// and until when it may be used. A file checked out without a time limit has a
// null expiry.
struct CheckoutMeta {
    Instant issued;
    std::optional<Instant> expiry;
};

// Asks the service for the codes of a licence it answered for, once a caller
// wants them: the first success is kept, a failure is asked again next time.
// Safe to share between threads.
class EntitlementLookup {
public:
    virtual ~EntitlementLookup() = default;
    [[nodiscard]] virtual std::optional<std::set<std::string>> codes() const = 0;
    // What an earlier codes() fetched, without asking.
    [[nodiscard]] virtual std::optional<std::set<std::string>> cached() const = 0;
};

// A licence as Keygen represents it. It is the licence data of a resolved
// Keygen licence and turns into the dictionary
//   {"id", "attributes": {"created", "expiry", "key", "maxMachines", "metadata",
//    "requireHeartbeat"}, "relationships": {"account": {"data": {"id"}},
//    "product": {"data": {"id"}}}}.
class LicenseData final : public dorv::LicenseData {
public:
    LicenseData(std::string id, LicenseAttributes attributes, Relationships relationships)
        : id_(std::move(id)), attributes_(std::move(attributes)), relationships_(std::move(relationships)) {}

    [[nodiscard]] const std::string& license_id() const { return id_; }
    [[nodiscard]] const LicenseAttributes& attributes() const { return attributes_; }
    [[nodiscard]] const Relationships& relationships() const { return relationships_; }
    [[nodiscard]] const std::string& key() const { return attributes_.key; }
    [[nodiscard]] const std::string& account_id() const { return relationships_.account.data.id; }
    [[nodiscard]] const std::string& product_id() const { return relationships_.product.data.id; }

    [[nodiscard]] ProviderKind provider() const override { return ProviderKind::Keygen; }
    [[nodiscard]] std::optional<std::string> id() const override { return id_; }
    [[nodiscard]] std::optional<Instant> expiry() const override { return attributes_.expiry; }
    // metadata "userName" / "userEmail" when they are JSON strings.
    [[nodiscard]] std::optional<std::string> licensee_name() const override;
    [[nodiscard]] std::optional<std::string> licensee_email() const override;
    [[nodiscard]] std::optional<std::string> feature_uses_refusal() const override {
        return std::string(only_license_uses);
    }
    [[nodiscard]] std::optional<Instant> issued_at() const override { return attributes_.created; }
    // "suspended by the vendor" or "banned by the vendor", by "suspended" and "status".
    [[nodiscard]] std::optional<std::string> disabled_reason() const override;

    // The check-out meta of the licence file this record was read from; none for
    // records from the service's answers and from files without one.
    [[nodiscard]] const std::optional<CheckoutMeta>& checkout() const { return checkout_; }
    void set_checkout(CheckoutMeta meta) { checkout_ = meta; }
    [[nodiscard]] std::optional<Instant> checkout_expiry() const override {
        return checkout_ ? checkout_->expiry : std::nullopt;
    }
    [[nodiscard]] std::optional<Instant> signed_time() const override {
        return checkout_ ? std::optional(checkout_->issued) : std::nullopt;
    }

    // The codes a licence or machine file carries when it was checked out with
    // its entitlements included; else what the lookup fetches, if the record
    // has one (an answer of the service); else none.
    [[nodiscard]] std::optional<std::set<std::string>> entitlements(Instant now) const override;
    // entitlements() without asking the service: what the file carries or an
    // earlier lookup found.
    [[nodiscard]] std::optional<std::set<std::string>> known_entitlements() const {
        if (entitlements_ || from_file_ || !lookup_) return entitlements_;
        return lookup_->cached();
    }
    // Whether the record was read from a licence or machine file.
    [[nodiscard]] bool read_from_file() const { return from_file_; }
    // Whether the service is asked for the codes (a record of its answers).
    [[nodiscard]] bool entitlements_asked_online() const { return lookup_ != nullptr; }
    void set_file_entitlements(std::optional<std::set<std::string>> codes) {
        from_file_ = true;
        entitlements_ = std::move(codes);
    }
    void set_entitlement_lookup(std::shared_ptr<const EntitlementLookup> lookup) { lookup_ = std::move(lookup); }

private:
    std::string id_;
    LicenseAttributes attributes_;
    Relationships relationships_;
    std::optional<CheckoutMeta> checkout_;
    bool from_file_ = false;
    std::optional<std::set<std::string>> entitlements_;
    std::shared_ptr<const EntitlementLookup> lookup_;
};

// Its rows on the licence's panel (dorv/providers/license_rows.hpp), with the
// seats that fetch_live_facts asked of the service.
[[nodiscard]] Result<std::vector<PanelRow>> panel_rows(const LicenseData& license, const RowContext& context);
// Its dictionary (dorv/providers/license_dict.hpp), as the class comment shows it.
[[nodiscard]] DictValue to_dict(const LicenseData& license);

// The "meta" of a machine file.
using MachineFileMeta = CheckoutMeta;

// Readers for one record each (JSON object, or array of the members in table order).
[[nodiscard]] Result<LicenseData> read_license_data(const Json& value);
[[nodiscard]] Result<Machine> read_machine(const Json& value);
[[nodiscard]] Result<CheckoutMeta> read_checkout_meta(const Json& value);
// The codes of a check-out's "included" records of type "entitlements" (each
// its "attributes"."code"), for the licence `license` (its JSON object). A
// document without such records lists none only when the licence's
// "relationships"."entitlements"."data" says so (an empty array); without that
// member the file was checked out without them: none.
[[nodiscard]] Result<std::optional<std::set<std::string>>> read_included_entitlements(const Json* included,
                                                                                      const Json& license);

}  // namespace dorv::keygen

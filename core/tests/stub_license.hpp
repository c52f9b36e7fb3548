// Licence data that names only its provider and id: what a provider is handed
// when the data comes from another provider, or a licence a scripted provider
// lists, for tests that never look inside it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "dorv/providers/license.hpp"

namespace dorv::testing {

class StubLicense final : public LicenseData {
public:
    StubLicense(ProviderKind provider, std::string id) : provider_(provider), id_(std::move(id)) {}
    ProviderKind provider() const override { return provider_; }
    std::optional<std::string> id() const override { return id_; }
    std::optional<Instant> expiry() const override { return expiry_value; }
    std::optional<Instant> checkout_expiry() const override { return checkout_end; }

    // What the deadline tests set; none by default.
    std::optional<Instant> expiry_value;
    std::optional<Instant> checkout_end;

private:
    ProviderKind provider_;
    std::string id_;
};

}  // namespace dorv::testing

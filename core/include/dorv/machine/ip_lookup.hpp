// This machine's public IP address and its country, as IP-geolocation services see it.
#pragma once

#include <chrono>
#include <string>

#include "dorv/base/cancel.hpp"
#include "dorv/base/error.hpp"

namespace dorv {

// Time limit of one lookup request, redirects included.
inline constexpr std::chrono::milliseconds ip_lookup_timeout{5'000};

struct IpCountry {
    std::string ip;
    std::string country;

    bool operator==(const IpCountry&) const = default;
};

// The two IP-geolocation services, tried in order: the first answers
// {"ip","country"}, the second {"ip","location":{"country"}}.
struct IpLookupServices {
    std::string primary;
    std::string secondary;
    // Asked while a lookup waits (dorv/base/cancel.hpp); a cancelled lookup counts as failed.
    CancelCheck cancel = nullptr;
};
// The services compiled into this build.
[[nodiscard]] IpLookupServices registry_ip_lookup_services(CancelCheck cancel = nullptr);

// Each service with a fresh agent (5 s, no cache); an answer counts only with a 2xx
// status and exactly one JSON document of the service's form. Both failing gives
// Other "Unable to retrieve IP/country".
[[nodiscard]] Result<IpCountry> lookup_ip_country();
[[nodiscard]] Result<IpCountry> lookup_ip_country(const IpLookupServices& services);

}  // namespace dorv

// The machine facts an activation sends, gathered like the machine payload.
#include "dorv/providers/keygen/api.hpp"

namespace dorv::keygen {

MachineFacts gather_machine_facts(std::string fingerprint) {
    return gather_machine_facts(std::move(fingerprint), registry_ip_lookup_services());
}

// The IP address and the country come from one lookup and are set together. A failed lookup is no
// error here: both stay empty, and activate_machine then sends null for each of them.
MachineFacts gather_machine_facts(std::string fingerprint, const IpLookupServices& services) {
    MachineFacts facts;
    facts.fingerprint = std::move(fingerprint);
    facts.hostname = host_name();
    facts.cores = core_count();
    facts.platform = platform_name();
    if (auto located = lookup_ip_country(services)) {
        facts.ip = std::move(located->ip);
        facts.country = std::move(located->country);
    }
    return facts;
}

}  // namespace dorv::keygen

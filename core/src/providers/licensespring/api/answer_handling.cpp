// What a LicenseSpring answer means, by its status.
#include <fmt/format.h>

#include "dorv/providers/licensespring/client.hpp"

namespace dorv::licensespring {

Result<CResponse> accept_answer(CResponse response) {
    const std::uint16_t status = response.status;
    if (status >= 200 && status <= 299) return response;
    if (status >= 400 && status <= 499) {
        if (auto error = read_error_document(response.body)) {
            return fail(CoreError::licensespring(std::move(error->code), std::move(error->message), error->status));
        }
        // Captive portals, proxies and firewalls answer 4xx with pages of their own.
        return fail(CoreError::network(fmt::format(
            "The answer didn't come from the license server (HTTP {}, not signed). Is a network login page, a "
            "proxy or a firewall in the way?",
            status)));
    }
    if (is_server_failure(status)) return fail(server_unavailable(status));
    return fail(CoreError::service("Unexpected HTTP status", std::nullopt, status));
}

bool is_service_verdict(const CoreError& error) {
    return error.kind() == ErrorKind::Service && error.code().has_value();
}

}  // namespace dorv::licensespring

// This machine's public address, as two IP-geolocation services see it.
#include <functional>

#include "dorv/machine/ip_lookup.hpp"

#include "dorv/base/json_reader.hpp"
#include "dorv/base/registry.hpp"
#include "dorv/net/http.hpp"

namespace dorv {
namespace {

using AnswerReader = std::function<std::optional<IpCountry>(const Json&)>;

std::optional<std::string> string_member(const Json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return std::nullopt;
    return found->get<std::string>();
}

std::optional<IpCountry> read_primary(const Json& answer) {
    auto ip = string_member(answer, "ip");
    auto country = string_member(answer, "country");
    if (!ip || !country) return std::nullopt;
    return IpCountry{std::move(*ip), std::move(*country)};
}

std::optional<IpCountry> read_secondary(const Json& answer) {
    auto ip = string_member(answer, "ip");
    auto location = answer.find("location");
    if (!ip || location == answer.end() || !location->is_object()) return std::nullopt;
    auto country = string_member(*location, "country");
    if (!country) return std::nullopt;
    return IpCountry{std::move(*ip), std::move(*country)};
}

std::optional<IpCountry> ask(const std::string& url, const AnswerReader& read, CancelCheck cancel) {
    auto agent = HttpAgent::create(ip_lookup_timeout, cancel);
    if (!agent) return std::nullopt;
    HttpRequest request;
    request.url = url;
    auto answer = agent->send(request);
    if (!answer || answer->status < 200 || answer->status > 299) return std::nullopt;
    auto document = parse_json_document(answer->body);
    if (!document || !document->is_object()) return std::nullopt;
    return read(*document);
}

}  // namespace

IpLookupServices registry_ip_lookup_services(CancelCheck cancel) {
    const ServiceEndpoints& endpoints = service_endpoints();
    return IpLookupServices{std::string(endpoints.ip_lookup_primary), std::string(endpoints.ip_lookup_secondary),
                            cancel};
}

Result<IpCountry> lookup_ip_country(const IpLookupServices& services) {
    if (auto found = ask(services.primary, read_primary, services.cancel)) return *found;
    if (cancel_requested(services.cancel)) return fail(cancelled());
    if (auto found = ask(services.secondary, read_secondary, services.cancel)) return *found;
    return fail(CoreError::network("Unable to retrieve IP/country"));
}

Result<IpCountry> lookup_ip_country() { return lookup_ip_country(registry_ip_lookup_services()); }

}  // namespace dorv

// The JSON bodies of activation, deactivation and consumption requests. nlohmann::json keeps
// object members sorted by name, which is the order the bodies are sent in.
#include "dorv/base/json_reader.hpp"
#include "dorv/base/version.hpp"
#include "dorv/providers/licensespring/client.hpp"

namespace dorv::licensespring {

std::string_view sdk_version_text() { return library_name_and_version; }

std::string activation_body(std::string_view license_key, std::string_view product, const ActivationFacts& facts) {
    Json body = Json::object();
    body["hardware_id"] = facts.hardware_id;
    // An unknown host name is sent as an explicit null, so the member is there in each activation
    // body.
    body["hostname"] = facts.hostname ? Json(*facts.hostname) : Json(nullptr);
    body["license_key"] = license_key;
    body["os_ver"] = facts.os_ver;
    body["product"] = product;
    body["sdk_ver"] = sdk_version_text();
    return compact(body);
}

// Serves both consumption endpoints. The amount is written as given, with no range check here.
std::string consumption_body(std::string_view license_key, std::string_view product, std::string_view hardware_id,
                             std::int64_t amount, const std::optional<std::string>& feature) {
    Json body = Json::object();
    body["consumptions"] = amount;
    // Left out altogether without a feature, unlike the null host name of an activation.
    if (feature) body["feature"] = *feature;
    body["hardware_id"] = hardware_id;
    body["license_key"] = license_key;
    body["product"] = product;
    return compact(body);
}

// Shared by deactivate_license and release_floating, so a member added here changes both requests.
// It names the device by hardware id alone, without the host and version facts an activation
// carries.
std::string deactivation_body(std::string_view license_key, std::string_view product, std::string_view hardware_id) {
    Json body = Json::object();
    body["hardware_id"] = hardware_id;
    body["license_key"] = license_key;
    body["product"] = product;
    return compact(body);
}

}  // namespace dorv::licensespring

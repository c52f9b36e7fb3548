#include "net/network_object.hpp"

#include <string>
#include <string_view>

namespace dorv::detail {
namespace {

dorv_bytes bytes(std::string_view text) { return {.data = text.data(), .size = text.size()}; }
std::string text(dorv_bytes bytes) { return {bytes.data, bytes.size}; }

std::vector<dorv_http_pair> pair_views(const std::vector<std::pair<std::string, std::string>>& pairs) {
    std::vector<dorv_http_pair> views;
    views.reserve(pairs.size());
    for (const auto& [name, value] : pairs) views.push_back({.name = bytes(name), .value = bytes(value)});
    return views;
}

int method_code(HttpMethod method) {
    switch (method) {
        case HttpMethod::Get:
            return DORV_HTTP_GET;
        case HttpMethod::Post:
            return DORV_HTTP_POST;
        case HttpMethod::Delete:
            return DORV_HTTP_DELETE;
    }
    return DORV_HTTP_GET;
}

HttpMethod method_of(int code) {
    switch (code) {
        case DORV_HTTP_POST:
            return HttpMethod::Post;
        case DORV_HTTP_DELETE:
            return HttpMethod::Delete;
        default:
            return HttpMethod::Get;
    }
}

}  // namespace

RequestView::RequestView(const HttpRequest& request)
    : headers_(pair_views(request.headers)), query_(pair_views(request.query)) {
    view_ = {.method = method_code(request.method),
             .url = bytes(request.url),
             .headers = headers_.data(),
             .header_count = headers_.size(),
             .query = query_.data(),
             .query_count = query_.size(),
             .body = bytes(request.body),
             .fresh_connection = request.fresh_connection ? 1 : 0};
}

ResponseView::ResponseView(const CResponse& response) : headers_(pair_views(response.headers.entries())) {
    view_ = {.url = bytes(response.url),
             .final_method = bytes(response.final_method),
             .final_url = bytes(response.final_url),
             .status = response.status,
             .headers = headers_.data(),
             .header_count = headers_.size(),
             .body = bytes(response.body),
             .timestamp = response.timestamp};
}

HttpRequest request_from(const dorv_http_request& request) {
    HttpRequest copy{.method = method_of(request.method),
                     .url = text(request.url),
                     .headers = {},
                     .query = {},
                     .body = text(request.body),
                     .fresh_connection = request.fresh_connection != 0};
    for (size_t i = 0; i < request.header_count; ++i) {
        copy.headers.emplace_back(text(request.headers[i].name), text(request.headers[i].value));
    }
    for (size_t i = 0; i < request.query_count; ++i) {
        copy.query.emplace_back(text(request.query[i].name), text(request.query[i].value));
    }
    return copy;
}

CResponse response_from(const dorv_http_response& response) {
    CResponse copy{.url = text(response.url),
                   .final_method = text(response.final_method),
                   .final_url = text(response.final_url),
                   .status = response.status,
                   .headers = {},
                   .body = text(response.body),
                   .timestamp = response.timestamp,
                   .cache_key = std::nullopt};
    for (size_t i = 0; i < response.header_count; ++i) {
        copy.headers.add(std::string_view(response.headers[i].name.data, response.headers[i].name.size),
                         text(response.headers[i].value));
    }
    return copy;
}

}  // namespace dorv::detail

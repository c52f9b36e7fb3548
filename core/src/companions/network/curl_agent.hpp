// The HTTP agent inside the network object: libcurl behind the network
// object's entry points (companions/network/network_entry.cpp). The core's
// HttpAgent (dorv/net/http.hpp) reaches it only through the C interface.
#pragma once

#include <chrono>
#include <memory>

#include "dorv/base/cancel.hpp"
#include "dorv/base/error.hpp"
#include "dorv/net/http_message.hpp"

namespace dorv::companions {

class CurlAgent {
public:
    // Reads the environment (proxy, trust store, stand-in addresses) now.
    [[nodiscard]] static Result<CurlAgent> create(std::chrono::milliseconds total_timeout, CancelCheck cancel);

    CurlAgent(CurlAgent&&) noexcept;
    CurlAgent& operator=(CurlAgent&&) noexcept;
    CurlAgent(const CurlAgent&) = delete;
    CurlAgent& operator=(const CurlAgent&) = delete;
    ~CurlAgent();

    // One exchange with the network. Any status is a successful result.
    [[nodiscard]] Result<CResponse> send(const HttpRequest& request);
    // A Network error naming the variable when a trust-store variable names a
    // path that does not exist.
    [[nodiscard]] Status ready();

    struct State;

private:
    explicit CurlAgent(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace dorv::companions

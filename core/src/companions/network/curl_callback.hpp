// libcurl calls the agent's write and header callbacks from its own C frames,
// which no C++ exception may unwind through. The callbacks are made here from
// functions that may throw: what one throws is kept for the exchange, and the
// callback returns 0, which makes libcurl abort the transfer.
#pragma once

#include <cstddef>
#include <exception>
#include <new>
#include <string_view>

#include <fmt/format.h>

#include "dorv/base/error.hpp"

namespace dorv::detail {

// A libcurl write or header callback running `Take` on the bytes: `Take` gives
// the count it took (anything but all of them aborts the transfer). `State`
// is the callback's data and has a std::exception_ptr `callback_failure`.
template <typename State, std::size_t (*Take)(State&, std::string_view)>
std::size_t curl_callback(char* data, std::size_t size, std::size_t count, void* user) noexcept {
    auto& state = *static_cast<State*>(user);
    try {
        return Take(state, std::string_view(data, size * count));
    } catch (...) {
        state.callback_failure = std::current_exception();
        return 0;
    }
}

// The exchange's error for what a callback threw.
inline CoreError callback_error(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const std::bad_alloc&) {
        return CoreError::internal("out of memory while receiving the answer");
    } catch (const std::exception& error) {
        return CoreError::network(fmt::format("the answer could not be received: {}", error.what()));
    } catch (...) {
        return CoreError::network("the answer could not be received");
    }
}

}  // namespace dorv::detail

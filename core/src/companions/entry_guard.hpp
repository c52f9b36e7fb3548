// The rule of every companion entry point: no exception leaves it. Whatever
// the body throws becomes an Internal error reported through the call's reply
// ("out of memory" for std::bad_alloc, the exception's own text for any other,
// made without allocating), and the entry point returns its failure value.
#pragma once

#include <exception>
#include <new>
#include <string_view>

#include "companions/companion_abi.h"
#include "dorv/base/error.hpp"

namespace dorv::companions {

inline dorv_bytes text_bytes(std::string_view text) noexcept { return {.data = text.data(), .size = text.size()}; }

// Reports an error of `kind` with `text` through `reply` (a struct of the C
// interface with `context` and `failed`).
template <typename Reply>
void report(const Reply* reply, ErrorKind kind, std::string_view text) noexcept {
    const dorv_error view{.kind = static_cast<int>(kind), .message = text_bytes(text)};
    reply->failed(reply->context, &view);
}

template <typename Reply>
void report(const Reply* reply, const CoreError& error) noexcept {
    report(reply, error.kind(), error.display());
}

// Runs `body`; when it throws, reports what it threw through `reply` and
// returns `on_failure` instead.
template <typename Reply, typename Body, typename Value>
Value guarded(const Reply* reply, Body&& body, Value on_failure) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        report(reply, ErrorKind::Internal, "out of memory");
    } catch (const std::exception& error) {
        report(reply, ErrorKind::Internal, error.what());
    } catch (...) {
        report(reply, ErrorKind::Internal, "an unknown failure");
    }
    return on_failure;
}

}  // namespace dorv::companions

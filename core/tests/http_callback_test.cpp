// The agent's libcurl callbacks: a failure inside one aborts the transfer and
// becomes the exchange's error, and no exception leaves the callback.
#include <exception>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "companions/network/curl_callback.hpp"

namespace dorv::detail {
namespace {

struct Exchange {
    std::string taken;
    std::exception_ptr callback_failure;
};

std::size_t take_all(Exchange& exchange, std::string_view bytes) {
    exchange.taken.append(bytes);
    return bytes.size();
}
std::size_t run_out_of_memory(Exchange&, std::string_view) { throw std::bad_alloc(); }
std::size_t fail_with_text(Exchange&, std::string_view) { throw std::length_error("header line too long"); }
std::size_t fail_without_exception_class(Exchange&, std::string_view) { throw 42; }

using Callback = std::size_t (*)(char*, std::size_t, std::size_t, void*);

TEST(CurlCallback, passes_the_bytes_on_and_keeps_no_failure) {
    Exchange exchange;
    Callback callback = &curl_callback<Exchange, &take_all>;
    std::string bytes = "HTTP/1.1 200 OK\r\n";
    static_assert(noexcept(curl_callback<Exchange, &take_all>(nullptr, 0, 0, nullptr)));
    EXPECT_EQ(callback(bytes.data(), 1, bytes.size(), &exchange), bytes.size());
    EXPECT_EQ(exchange.taken, bytes);
    EXPECT_FALSE(exchange.callback_failure);
}

TEST(CurlCallback, a_throw_aborts_the_transfer_and_becomes_the_exchanges_error) {
    struct Case {
        Callback callback;
        ErrorKind kind;
        const char* message;
    };
    const Case cases[] = {
        {&curl_callback<Exchange, &run_out_of_memory>, ErrorKind::Internal, "out of memory while receiving the answer"},
        {&curl_callback<Exchange, &fail_with_text>, ErrorKind::Network,
         "the answer could not be received: header line too long"},
        {&curl_callback<Exchange, &fail_without_exception_class>, ErrorKind::Network,
         "the answer could not be received"},
    };
    for (const Case& c : cases) {
        Exchange exchange;
        std::string bytes = "abc";
        EXPECT_EQ(c.callback(bytes.data(), 1, bytes.size(), &exchange), 0U) << c.message;
        ASSERT_TRUE(exchange.callback_failure) << c.message;
        const CoreError error = callback_error(exchange.callback_failure);
        EXPECT_EQ(error.kind(), c.kind);
        EXPECT_EQ(error.message(), c.message);
    }
}

}  // namespace
}  // namespace dorv::detail

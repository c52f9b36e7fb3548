// The companions' entry points let no exception out: whatever their body
// throws reaches the caller through the call's reply, and the call returns its
// failure value.
#include <new>
#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "companions/calls.hpp"
#include "companions/companion_abi.h"
#include "companions/entry_guard.hpp"

namespace dorv::companions {
namespace {

struct Reported {
    int calls = 0;
    std::optional<CoreError> error;
};

dorv_crypto_reply reply_into(Reported& reported) {
    return {.context = &reported, .failed = [](void* context, const dorv_error* error) {
                auto& into = *static_cast<Reported*>(context);
                ++into.calls;
                into.error = error_from(*error);
            }};
}

TEST(CompanionEntry, what_the_body_throws_is_reported_through_the_reply) {
    struct Case {
        const char* name;
        void (*body)();
        std::string text;
    };
    const Case cases[] = {
        {"out of memory", [] { throw std::bad_alloc(); }, "out of memory"},
        {"a standard exception", [] { throw std::length_error("key too long"); }, "key too long"},
        {"anything else", [] { throw 42; }, "an unknown failure"},
    };
    for (const Case& each : cases) {
        Reported reported;
        const dorv_crypto_reply reply = reply_into(reported);
        const int result = guarded(
            &reply,
            [&] {
                each.body();
                return 1;
            },
            -1);
        EXPECT_EQ(result, -1) << each.name;
        ASSERT_EQ(reported.calls, 1) << each.name;
        EXPECT_EQ(reported.error->kind(), ErrorKind::Internal) << each.name;
        EXPECT_EQ(reported.error->display(), each.text) << each.name;
    }
}

TEST(CompanionEntry, a_body_that_returns_reports_nothing) {
    Reported reported;
    const dorv_crypto_reply reply = reply_into(reported);
    EXPECT_EQ(guarded(
                  &reply, [] { return 7; }, -1),
              7);
    EXPECT_EQ(reported.calls, 0);
}

// Tests link the companions in: the table is the crypto object's own, and an
// unknown scheme is a refusal, not a failure.
TEST(CompanionEntry, the_linked_crypto_table_answers_an_unknown_scheme_with_no) {
    auto calls = crypto_calls();
    ASSERT_TRUE(calls.has_value());
    EXPECT_EQ(*calls, dorv_crypto_v1_calls());
    Reported reported;
    const dorv_crypto_reply reply = reply_into(reported);
    const dorv_bytes none{.data = "", .size = 0};
    EXPECT_EQ((*calls)->rsa_verify(99, none, nullptr, none, none, &reply), 0);
    EXPECT_EQ(reported.calls, 0);
}

}  // namespace
}  // namespace dorv::companions

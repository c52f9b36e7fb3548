// Getting the stand-in services ready for one test: the shared process for a set
// of services, reset to a clean state and trusted, with the machine's own proxy
// settings set aside until the test ends.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "standin_process.hpp"

namespace dorv::testing {

// The shared stand-ins for `services`, ready for a test; the proxy variables are
// unset through `environment`, which restores them when it goes. Null, with the
// reason reported as a test failure, when the stand-ins did not start.
inline StandinProcess* ready_standins(const std::vector<std::string>& services, ScopedEnvironment& environment) {
    StandinProcess& standins = shared_standins(services);
    if (!standins.ok()) {
        ADD_FAILURE() << standins.error();
        return nullptr;
    }
    standins.reset();
    standins.trust();
    environment.unset_proxy_variables();
    return &standins;
}

// Base of the fixtures whose every test talks to one set of stand-ins.
class StandinTest : public ::testing::Test {
protected:
    explicit StandinTest(std::vector<std::string> services) : services_(std::move(services)) {}

    void SetUp() override {
        standins_ = ready_standins(services_, environment_);
        ASSERT_NE(standins_, nullptr);
    }

    StandinProcess* standins_ = nullptr;
    ScopedEnvironment environment_;

private:
    std::vector<std::string> services_;
};

}  // namespace dorv::testing

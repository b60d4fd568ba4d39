// testcustomer: a customer of a test device proxy for the tests of the proxy-reached drivers. Not for
// production code.
//
//   testcustomer::Customer c;                       // proxy on 127.0.0.1, user 4711, a manual clock
//   c.proxy.AddDevice({.customer = 4711, .id = "D-1"});
//   auto dev = onlinedecoder::New("D-1", c.user, c.Options());
//   c.Seen();   // {"Timing/GetDetectionStream customer: 4711 device_id: \"D-1\" file_no: -1 live: true"}
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "devices/zvsp/rpcli/proxytest/proxytest.h"
#include "devices/zvsp/rpcli/rpcli.h"
#include "timing/pkg/devices/types/clock.h"
#include "timing/pkg/devices/types/onlinedecoder/proxy.h"
#include "timing/pkg/devices/users/users.h"

namespace timing::devices::types::onlinedecoder::testcustomer {

inline constexpr std::int64_t kCustomer = 4711;

struct Customer {
    ::devices::zvsp::rpcli::proxytest::TestProxy proxy;
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    std::shared_ptr<users::User> user =
        users::NewUser({kCustomer, "4711_9f86d081"}, proxy.Address(),
                       users::Options{.clock = clock,
                                      .rpcClients = ::devices::zvsp::rpcli::Factory({.plaintext = true}),
                                      .sweepInterval = std::chrono::nanoseconds(0)});

    // Returns the drivers' options: the manual clock and a short reconnection pause.
    onlinedecoder::Options Options(std::chrono::nanoseconds pause = std::chrono::milliseconds(20)) const {
        return {.clock = clock, .reconnectPause = pause};
    }

    // Returns the requests and stream commands since the last call as "Service/Method request", the
    // logins left out unless asked for.
    std::vector<std::string> Seen(bool logins = false) {
        std::vector<std::string> out;
        for (const auto& c : proxy.TakeCalls()) {
            std::string m = c.method.substr(c.method.rfind('.') + 1);
            if (!logins && m == "ZVSProxy/Token") continue;
            out.push_back(c.request.empty() ? m : m + " " + c.request);
        }
        return out;
    }
};

}  // namespace timing::devices::types::onlinedecoder::testcustomer

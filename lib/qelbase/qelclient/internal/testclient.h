// testclient: the typed client connected to a fake event server on 127.0.0.1, as the tests of the
// sub-APIs use it: what was sent since the last look, the last request of a path, and the settings
// change counter moved and seen by the client. Tests only.
//
//   TestClient c;                                   // or TestClient c(manualClock);
//   c.server.Answer("ranks/get", {.Code = 0, .Body = "[]"});
//   c.client->Rankings().GetAll();
//   EXPECT_EQ(c.Sent(), Paths{"ranks/get"});
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/testsupport.h"

namespace lib::qelbase::qelclient::internal {

using Paths = std::vector<std::string>;

struct TestClient {
    explicit TestClient(std::shared_ptr<const cache::Clock> clock = cache::SystemClock())
        : client(NewQELClient(std::move(clock))) {
        EXPECT_FALSE(client->Connect("127.0.0.1", server.Port(), 0));
    }
    // Returns the paths sent since the last call.
    Paths Sent() {
        auto all = server.Paths();
        Paths fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
        seen = all.size();
        return fresh;
    }
    // Returns the last request whose path and query begin with the text.
    clienttest::Recorded Last(std::string_view path) const {
        const auto all = server.Requests();
        for (auto it = all.rbegin(); it != all.rend(); ++it) {
            if (it->Text().starts_with(path)) return *it;
        }
        ADD_FAILURE() << "no request " << path;
        return {};
    }
    // Moves both change counters to mid and waits until the client has seen them.
    void Counters(std::int64_t mid) {
        server.SetModJobIDs(mid, mid);
        ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return client->ModJobIDSettings() == mid; }, "the new counter"));
    }

    clienttest::FakeEventServer server;
    std::shared_ptr<QELClient> client;
    std::size_t seen = 0;
};

}  // namespace lib::qelbase::qelclient::internal

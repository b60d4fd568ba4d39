#include "timing/pkg/devices/users/users.h"

#include <gtest/gtest.h>

#include "lib/testsupport/logcapture.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"

namespace timing::devices::users {
namespace {

namespace errors = ::lib::log::errors;
using std::chrono::seconds;
using types::fakedevice::Device;

TEST(FromCustMD5, Table) {
    struct Case {
        std::string_view key;
        std::optional<std::int64_t> user;
    };
    const Case cases[] = {
        {"4711_9f86d081884c7d65", 4711},
        {"+5_abc", 5},  // a leading plus reads as the number
        {"12_", 12},
        {"0_abc", std::nullopt},
        {"-5_abc", std::nullopt},
        {"x1_abc", std::nullopt},
        {" 5_abc", std::nullopt},
        {"5 _abc", std::nullopt},
        {"++5_abc", std::nullopt},
        {"_abc", std::nullopt},
        {"1_a_b", std::nullopt},
        {"4711", std::nullopt},
        {"", std::nullopt},
        {"99999999999999999999_abc", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto d = FromCustMD5(c.key);
        ASSERT_EQ(d.has_value(), c.user.has_value()) << c.key;
        if (d) {
            EXPECT_EQ(*d, (Data{*c.user, std::string(c.key)})) << c.key;
        }
    }
    const std::vector<std::string> keys{"2_b", "bad", "1_a", "0_z"};
    EXPECT_EQ(FromCustMD5s(keys), (std::vector<Data>{{2, "2_b"}, {1, "1_a"}}));
}

// ---- the proxy client ----

// The proxy clients a factory made, and what the next ones do.
struct Proxy {
    explicit Proxy(std::shared_ptr<types::ManualClock> c) : clock(std::move(c)) {}

    struct Client final : RPCClient {
        Proxy* proxy;
        std::string address;
        ConnState state = ConnState::kIdle;
        eventmodel::zone::Reading expiry{};
        int dials = 0, logins = 0, closes = 0;
        std::vector<std::string> keys;
        std::chrono::nanoseconds lastLimit{};

        Error Dial(std::chrono::nanoseconds limit) override {
            ++dials;
            lastLimit = limit;
            if (proxy->dialErr) return proxy->dialErr;
            state = ConnState::kReady;
            return {};
        }
        Error Login(std::chrono::nanoseconds limit, std::string_view key) override {
            ++logins;
            lastLimit = limit;
            keys.emplace_back(key);
            if (proxy->loginErr) return proxy->loginErr;
            expiry = proxy->clock->Now().Add(proxy->tokenLife);
            return {};
        }
        bool LoginValid() const override {
            return logins > 0 && proxy->clock->Now().Add(seconds(60)).Until(expiry) > std::chrono::nanoseconds::zero();
        }
        ConnState GetState() const override { return state; }
        Error Close() override {
            ++closes;
            state = ConnState::kShutdown;
            return proxy->closeErr;
        }
    };

    RPCClientFactory Factory() {
        return [this](const std::string& addr) {
            auto c = std::make_shared<Client>();
            c->proxy = this;
            c->address = addr;
            made.push_back(c);
            return c;
        };
    }

    std::shared_ptr<types::ManualClock> clock;
    Error dialErr, loginErr, closeErr;
    std::chrono::nanoseconds tokenLife = std::chrono::hours(1);
    std::vector<std::shared_ptr<Client>> made;
};

class RPCConn : public testing::Test {
protected:
    std::shared_ptr<types::ManualClock> clock = std::make_shared<types::ManualClock>();
    Proxy proxy{clock};
    std::shared_ptr<User> user = NewUser(
        {4711, "4711_abc"}, "proxy.test:8111",
        {.clock = clock, .rpcClients = proxy.Factory(), .sweepInterval = {}, .deviceLists = {.sweepInterval = {}}});
};

TEST_F(RPCConn, MadeOnceThenReusedWhileReadyAndValid) {
    auto first = user->GetRPCConn();
    ASSERT_TRUE(first) << first.error().Text();
    ASSERT_EQ(proxy.made.size(), 1u);
    const auto& c = *proxy.made[0];
    EXPECT_EQ(c.address, "proxy.test:8111");
    EXPECT_EQ(c.keys, std::vector<std::string>{"4711_abc"});
    EXPECT_LE(c.lastLimit, kRPCConnLimit);
    auto again = user->GetRPCConn();
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *first);
    EXPECT_EQ(c.dials + c.logins, 2) << "nothing asked of the proxy the second time";
}

TEST_F(RPCConn, ATokenEndingIn30SecondsIsRenewedOnTheSameChannel) {
    ASSERT_TRUE(user->GetRPCConn());
    clock->Advance(std::chrono::hours(1) - seconds(30));
    auto conn = user->GetRPCConn();
    ASSERT_TRUE(conn);
    ASSERT_EQ(proxy.made.size(), 1u);
    EXPECT_EQ(proxy.made[0]->logins, 2);
    EXPECT_EQ(proxy.made[0]->dials, 1);
    EXPECT_EQ(proxy.made[0]->closes, 0);
}

TEST_F(RPCConn, AChannelNotReadyOrARenewalThatFailsIsReplaced) {
    ASSERT_TRUE(user->GetRPCConn());
    proxy.made[0]->state = ConnState::kTransientFailure;
    ASSERT_TRUE(user->GetRPCConn());
    ASSERT_EQ(proxy.made.size(), 2u);
    EXPECT_EQ(proxy.made[0]->closes, 1);

    clock->Advance(std::chrono::hours(2));
    proxy.loginErr = errors::New("token service down");
    auto failed = user->GetRPCConn();
    ASSERT_FALSE(failed);
    EXPECT_EQ(proxy.made[1]->logins, 2) << "the renewal was tried first";
    EXPECT_EQ(proxy.made[1]->closes, 1);
    ASSERT_EQ(proxy.made.size(), 3u);
    EXPECT_EQ(proxy.made[2]->closes, 1) << "the new channel whose login failed is closed";
    EXPECT_EQ(failed.error().Text(), "rpc authentification failed: token service down");

    proxy.loginErr = {};
    ASSERT_TRUE(user->GetRPCConn()) << "no half-made client kept: the next call starts afresh";
    EXPECT_EQ(proxy.made.size(), 4u);
}

TEST_F(RPCConn, DialFailureAndDestroyedUser) {
    ::lib::testsupport::CapturedLog log;
    proxy.dialErr = errors::New("connection refused");
    auto failed = user->GetRPCConn();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "error opening rpc connection: connection refused");
    EXPECT_EQ(proxy.made[0]->logins, 0);

    proxy.dialErr = {};
    ASSERT_TRUE(user->GetRPCConn());
    proxy.closeErr = errors::New("already closed");
    user->Close();
    EXPECT_EQ(proxy.made[1]->closes, 1);
    EXPECT_TRUE(log.sink->Has("error closing gRPC connection")) << log.sink->Text();
    auto destroyed = user->GetRPCConn();
    ASSERT_FALSE(destroyed);
    EXPECT_EQ(destroyed.error().Text(), "user was destroyed, do not re-use");
    EXPECT_EQ(proxy.made.size(), 2u);
}

TEST(RPCConnWithoutProxyClient, FailsAsADial) {
    auto user = NewUser({7, "7_a"}, "proxy.test:8111", {.sweepInterval = {}, .deviceLists = {.sweepInterval = {}}});
    auto r = user->GetRPCConn();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Text().starts_with("error opening rpc connection: ")) << r.error().Text();
}

// ---- the users list ----

class Users : public testing::Test {
protected:
    std::shared_ptr<types::ManualClock> clock = std::make_shared<types::ManualClock>();
    List users{"proxy.test:8111", {.clock = clock, .sweepInterval = {}, .deviceLists = {.sweepInterval = {}}}};
};

TEST_F(Users, AddUsersAddsOnceAndKeepsTheFirstKey) {
    const std::vector<Data> first{{0, ""}, {4711, "4711_a"}};
    EXPECT_TRUE(users.AddUsers(first));
    EXPECT_FALSE(users.AddUsers(first));
    const std::vector<Data> otherKey{{4711, "4711_b"}};
    EXPECT_FALSE(users.AddUsers(otherKey));
    EXPECT_EQ(users.GetUser(4711)->CustMD5(), "4711_a");
    EXPECT_EQ(users.Count(), 2u);
    EXPECT_EQ(users.GetUser(5), nullptr);
    users.GetUser(0)->DeviceList().AddItem(std::make_shared<Device>("a"));
    users.GetUser(4711)->DeviceList().AddItem(std::make_shared<Device>("a"));
    EXPECT_EQ(users.DeviceCount(), 2u);
}

TEST_F(Users, ExpireAfterFiveMinutesUnlessTheirDevicesStream) {
    const std::vector<Data> all{{0, ""}, {1, "1_a"}, {2, "2_b"}};
    users.AddUsers(all);
    auto idle = std::make_shared<Device>("idle");
    auto streaming = std::make_shared<Device>("streaming");
    users.GetUser(0)->DeviceList().AddItem(idle);
    users.GetUser(1)->DeviceList().AddItem(streaming);
    auto stream = streaming->GetPassingsStream();
    ASSERT_FALSE(stream->Start());

    clock->Advance(kUserExpiry - seconds(1));
    const std::vector<Data> asked{{2, "2_b"}};
    users.AddUsers(asked);
    users.RemoveExpired();
    EXPECT_EQ(users.Count(), 3u) << "not yet";

    clock->Advance(seconds(1));
    users.RemoveExpired();
    EXPECT_EQ(users.GetUser(0), nullptr) << "the local user expires like any other";
    EXPECT_EQ(idle->CloseCount(), 1) << "its devices are closed with it";
    ASSERT_NE(users.GetUser(1), nullptr) << "its device streams";
    EXPECT_EQ(streaming->CloseCount(), 0);
    EXPECT_NE(users.GetUser(2), nullptr) << "asked for 1 s ago";

    // The streaming user counts as asked for at the sweep: 300 s from then without its stream.
    ASSERT_FALSE(stream->Close());
    clock->Advance(kUserExpiry - seconds(1));
    users.RemoveExpired();
    EXPECT_NE(users.GetUser(1), nullptr);
    clock->Advance(seconds(1));
    users.RemoveExpired();
    EXPECT_EQ(users.GetUser(1), nullptr);
    EXPECT_EQ(streaming->CloseCount(), 1);
    EXPECT_EQ(users.Count(), 0u);
}

TEST(UsersSweep, RunsPeriodically) {
    auto clock = std::make_shared<types::ManualClock>();
    List users{"p:1",
               {.clock = clock, .sweepInterval = std::chrono::milliseconds(1), .deviceLists = {.sweepInterval = {}}}};
    const std::vector<Data> one{{3, "3_c"}};
    users.AddUsers(one);
    clock->Advance(kUserExpiry);
    ASSERT_TRUE(::lib::testsupport::WaitUntil([&] { return users.Count() == 0; }, "the sweep removing the user"));
}

}  // namespace
}  // namespace timing::devices::users

#include "timing/pkg/devices/devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

#include "devices/zvsp/rpcli/proxytest/proxytest.h"
#include "lib/testsupport/logcapture.h"
#include "lib/zvbase/settings.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"

namespace timing::devices {
namespace {

namespace errors = ::lib::log::errors;
namespace zone = eventmodel::zone;
using types::fakedevice::Device;

// Discovery that only counts what it is asked.
struct Discovery final : Watcher {
    std::atomic<int> passes{0};
    Error passErr;
    std::vector<std::string> asked;
    Error ForceFind() override {
        ++passes;
        return passErr;
    }
    Error ForceFindOnlineDevice(std::int64_t userID, std::string_view custMD5, std::string_view deviceID) override {
        asked.push_back(std::to_string(userID) + " " + std::string(custMD5) + " " + std::string(deviceID));
        return {};
    }
    Error RegisterIP(std::string_view ip) override {
        asked.push_back("ip " + std::string(ip));
        if (onRegister) onRegister();
        return {};
    }
    std::function<void()> onRegister;
};

class Registry : public testing::Test {
protected:
    Registry() {
        users::Options u{.clock = clock, .sweepInterval = {}, .deviceLists = {.sweepInterval = {}}};
        devices = NewDevices(true, "proxy.test:8111", {.users = u, .watchers = [this](std::shared_ptr<users::List> l) {
                                                           ++made;
                                                           seen = l;
                                                           return discovery;
                                                       }});
    }

    // Adds a device to a user's list, making the user known first.
    std::shared_ptr<Device> add(const users::Data& owner, std::string name) {
        const users::Data one[] = {owner};
        devices->Users().AddUsers(one);
        auto d = std::make_shared<Device>(std::move(name));
        d->SetCustomer(owner.UserID, owner.CustMD5);
        devices->Users().GetUser(owner.UserID)->DeviceList().AddItem(d);
        return d;
    }

    std::shared_ptr<types::ManualClock> clock = std::make_shared<types::ManualClock>();
    std::shared_ptr<Discovery> discovery = std::make_shared<Discovery>();
    std::atomic<int> made{0};
    std::shared_ptr<users::List> seen;
    std::shared_ptr<Devices> devices;
};

const users::Data kLocal{0, ""};
const users::Data kAnna{11, "11_a"};
const users::Data kBen{12, "12_b"};

TEST_F(Registry, ListTakesTheLaterUsersDeviceOfANameAndTheLocalUserLast) {
    add(kAnna, "shared");
    add(kAnna, "anna-only");
    add(kBen, "shared");
    add(kLocal, "local");
    add(kLocal, "both")->SetExpired(false);
    add(kBen, "both");

    const users::Data annaThenBen[] = {kAnna, kBen};
    const types::DeviceMap list = devices->List(annaThenBen, std::nullopt, zone::Location::UTC());
    std::vector<std::string> shown;
    for (const auto& [name, e] : list) shown.push_back(name + ":" + std::to_string(e.Customer));
    EXPECT_EQ(shown, (std::vector<std::string>{"anna-only:11", "both:0", "local:0", "shared:12"}));

    const users::Data benThenAnna[] = {kBen, kAnna};
    EXPECT_EQ(devices->List(benThenAnna, std::nullopt, std::nullopt).at("shared").Customer, 11);

    const types::DeviceMap localOnly = devices->List({}, std::nullopt, std::nullopt);
    EXPECT_EQ(localOnly.size(), 2u) << "no users: the local devices";
}

TEST_F(Registry, ListPassesStartDayAndZoneAndLeavesExpiredDevicesOutWhichGetStillFinds) {
    auto dev = add(kAnna, "d1");
    auto gone = add(kAnna, "d2");
    gone->SetExpired(true);
    const users::Data anna[] = {kAnna};
    const zone::Location berlin = *zone::Location::Load("Europe/Berlin");
    const zone::Time day = zone::Time::FromCivil({2024, 6, 1, 0, 0, 0, 0}, berlin);

    const types::DeviceMap list = devices->List(anna, day, berlin);
    EXPECT_EQ(list.count("d2"), 0u);
    ASSERT_EQ(list.count("d1"), 1u);
    ASSERT_TRUE(dev->LastStartDay());
    EXPECT_EQ(*dev->LastStartDay(), day);
    EXPECT_EQ(dev->LastLocation(), berlin);

    auto found = devices->Get("d2", anna);
    ASSERT_TRUE(found) << found.error().Text();
    EXPECT_EQ(*found, gone) << "an expired device not swept yet";
    EXPECT_FALSE(devices->Get("d2", {})) << "not the local user's";
}

TEST_F(Registry, AnUnknownNameIsAnErrorNamingIt) {
    add(kLocal, "d1");
    auto r = devices->Get("192.168.1.99", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "device unknown");
    EXPECT_EQ(errors::No(r.error()), 400);
    const auto fields = errors::GetFields(r.error());
    ASSERT_EQ(fields.count("device"), 1u);
    EXPECT_EQ(fields.at("device"), errors::Value("192.168.1.99"));
}

TEST_F(Registry, ALookupThatAddsAUserRunsOneDiscoveryPass) {
    ::lib::testsupport::CapturedLog log;
    const users::Data anna[] = {kAnna};
    devices->List(anna, std::nullopt, std::nullopt);
    EXPECT_EQ(discovery->passes, 1) << "Anna and the local user were added";
    EXPECT_EQ(seen.get(), &devices->Users());
    devices->List(anna, std::nullopt, std::nullopt);
    (void)devices->Get("x", anna);
    EXPECT_EQ(discovery->passes, 1);

    discovery->passErr = errors::New("serial ports unreadable");
    const users::Data ben[] = {kBen};
    add(kLocal, "d1");
    EXPECT_EQ(devices->List(ben, std::nullopt, std::nullopt).size(), 1u) << "the lookup goes on";
    EXPECT_EQ(discovery->passes, 2);
    EXPECT_TRUE(log.sink->Has("error finding devices after AddUsers")) << log.sink->Text();
    EXPECT_EQ(devices->UsersCount(), 3u);
    EXPECT_EQ(devices->Count(), 1u);
}

TEST_F(Registry, DiscoveryIsMadeOnceAndTakesTheForcedCalls) {
    {
        std::vector<std::jthread> first;
        for (int i = 0; i < 8; ++i) first.emplace_back([&] { (void)devices->Watcher(); });
    }
    EXPECT_EQ(made, 1);
    EXPECT_FALSE(devices->Register("192.168.1.30"));
    EXPECT_FALSE(devices->ForceFindDevice(11, "11_a", "D-0042"));
    EXPECT_FALSE(devices->ForceFind());
    EXPECT_EQ(discovery->asked, (std::vector<std::string>{"ip 192.168.1.30", "11 11_a D-0042"}));
    EXPECT_EQ(discovery->passes, 1);
}

// A registration straight after the start, before any device list was read, has the local user to
// put the device in.
TEST_F(Registry, RegisterFromAFreshStartHasTheLocalUser) {
    bool local = false;
    discovery->onRegister = [&] { local = seen && seen->GetUser(0) != nullptr; };
    EXPECT_FALSE(devices->Register("192.168.1.30"));
    EXPECT_TRUE(local);
    EXPECT_EQ(discovery->passes, 0) << "the address is checked, no discovery pass";
}

TEST(Devices, WithoutDiscoveryNothingIsFoundAndOfflineDevicesCanBeOff) {
    users::Options u{.sweepInterval = {}, .deviceLists = {.sweepInterval = {}}};
    auto devices = NewDevices(false, "proxy.test:8111", {.users = u});
    EXPECT_EQ(devices->ProxyAddress(), "proxy.test:8111");
    EXPECT_TRUE(devices->List({}, std::nullopt, std::nullopt).empty());
    EXPECT_EQ(devices->UsersCount(), 0u) << "no local user without offline devices";
    EXPECT_FALSE(devices->ForceFind());
    EXPECT_TRUE(devices->Register("10.0.0.1"));
}

TEST(Devices, UsersReachTheProxyThroughItsClient) {
    ::devices::zvsp::rpcli::proxytest::TestProxy proxy;
    auto settings = lib::zvbase::Current();
    settings.DeviceProxyPlaintext = true;  // the test proxy speaks plain HTTP/2
    lib::zvbase::Set(settings);
    auto registry = NewDevices(false, proxy.Address(), {.users = {.sweepInterval = {}}});
    const users::Data user[] = {{4711, "4711_ab"}};
    registry->Users().AddUsers(user);
    auto conn = registry->Users().GetUser(4711)->GetRPCConn();
    settings.DeviceProxyPlaintext = false;
    lib::zvbase::Set(settings);
    ASSERT_TRUE(conn) << conn.error().Text();
    EXPECT_TRUE((*conn)->LoginValid());
    ASSERT_EQ(proxy.Calls().size(), 1u);
    EXPECT_EQ(proxy.Calls()[0].request, "custmd5: \"4711_ab\"");
}

}  // namespace
}  // namespace timing::devices

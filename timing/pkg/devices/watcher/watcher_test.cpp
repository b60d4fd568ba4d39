#include "timing/pkg/devices/watcher/watcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "lib/log/errors/errors.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "serialio/serialio.h"
#include "serialio/serialiotest/serialiotest.h"
#include "timing/pkg/devices/types/calbrixonline/calbrixonline.h"
#include "timing/pkg/devices/types/decoder/decodersim/decodersim.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"
#include "timing/pkg/devices/types/ferolin/ferolin.h"
#include "timing/pkg/devices/types/onlinedecoder/onlinedecoder.h"
#include "timing/pkg/devices/types/onlinedecoder/testcustomer/testcustomer.h"

namespace timing::devices::watcher {
namespace {

namespace errors = ::lib::log::errors;
namespace pb = ::devices::zvsp::pb;
namespace decodersim = types::decoder::decodersim;
using ::lib::testsupport::CapturedLog;
using ::lib::testsupport::WaitFor;
using ::lib::testsupport::WaitUntil;
using namespace std::chrono_literals;

// A UDP socket bound to host at a port the system chose (port 0), or to the port given.
struct Udp {
    explicit Udp(const std::string& host, int port = 0) {
        fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, host.c_str(), &a.sin_addr);
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            ::close(fd);
            throw std::runtime_error("bind " + host);
        }
        socklen_t len = sizeof a;
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
        this->port = ntohs(a.sin_port);
    }
    ~Udp() { ::close(fd); }
    void SendTo(int toPort, std::string_view payload) const {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(toPort));
        ::inet_pton(AF_INET, "127.0.0.1", &a.sin_addr);
        ::sendto(fd, payload.data(), payload.size(), 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    int fd;
    int port;
};

// A UDP port free on every address at this moment.
int freeUdpPort() { return Udp("0.0.0.0").port; }

class WatcherTest : public ::testing::Test {
public:
    void SetUp() override { addLocalUser(); }

    void addLocalUser() {
        const users::Data local{0, ""};
        users->AddUsers(std::span<const users::Data>(&local, 1));
    }
    // Drops the local user as its expiry does.
    void dropLocalUser() {
        c.clock->Advance(users::kUserExpiry + 1s);
        users->RemoveExpired();
        ASSERT_EQ(users->GetUser(0), nullptr);
    }
    list::List& local() { return users->GetUser(0)->DeviceList(); }
    std::shared_ptr<Watcher> make(std::function<void(Options&)> more = {}) {
        Options o;
        o.tasks = {};
        o.clock = c.clock;
        o.decoderPort = freeUdpPort();
        o.proxyDevices = c.Options();
        o.sleep = [this](std::chrono::nanoseconds d) {
            std::lock_guard lock(mu);
            sleeps.push_back(d);
        };
        if (more) more(o);
        opt = o;
        return NewWatcher(users, std::move(o));
    }

    types::onlinedecoder::testcustomer::Customer c;
    std::shared_ptr<users::List> users = std::make_shared<users::List>(
        c.proxy.Address(), users::Options{.clock = c.clock,
                                          .rpcClients = ::devices::zvsp::rpcli::Factory({.plaintext = true}),
                                          .sweepInterval = 0ns,
                                          .deviceLists = {.sweepInterval = 0ns}});
    Options opt;
    std::mutex mu;
    std::vector<std::chrono::nanoseconds> sleeps;
};

// ---- broadcasts ----

TEST_F(WatcherTest, AnAliveDatagramAddsADecoderOnce) {
    decodersim::Simulator sim("127.0.0.5");
    std::atomic<int> detections{0};
    auto w = make([&](Options& o) {
        o.decoders.port = sim.Port();
        o.detectors.decoder = [&, d = o.decoders](const std::string& ip, std::string_view payload) -> DevicePtr {
            ++detections;
            return types::decoder::Detect(ip, payload, d);
        };
    });
    std::jthread pass([&](std::stop_token st) { EXPECT_FALSE(w->DecoderBroadcastPass(st)); });
    const std::string alive = decodersim::Simulator::AliveText("D-5");
    Udp from5("127.0.0.5"), from6("127.0.0.6");
    ASSERT_TRUE(WaitUntil(
        [&] {
            from5.SendTo(opt.decoderPort, alive);
            return local().GetByName("127.0.0.5") != nullptr;
        },
        "the decoder added"));
    const int afterFirst = detections.load();
    from5.SendTo(opt.decoderPort, alive);
    from6.SendTo(opt.decoderPort, "#ZV;ALIVE;ZVSYS");  // one byte short of the alive text
    ASSERT_TRUE(WaitUntil([&] { return detections.load() == afterFirst + 1; }, "the other datagram seen"));
    EXPECT_EQ(local().GetByName("127.0.0.6"), nullptr);
    EXPECT_EQ(local().Count(), 1u);
    EXPECT_FALSE(local().GetByName("127.0.0.5")->DeviceEntryData(std::nullopt, std::nullopt).Manual);
    pass.request_stop();
}

TEST_F(WatcherTest, DatagramsAreCutAtTheBufferSizes) {
    std::vector<std::size_t> decoderSizes, calbrixSizes;
    auto w = make([&](Options& o) {
        o.calbrixPort = freeUdpPort();
        o.detectors.decoder = [&](const std::string&, std::string_view payload) -> DevicePtr {
            std::lock_guard lock(mu);
            decoderSizes.push_back(payload.size());
            return nullptr;
        };
        o.detectors.calbrix = [&](const std::string&, std::string_view payload) -> DevicePtr {
            std::lock_guard lock(mu);
            calbrixSizes.push_back(payload.size());
            return nullptr;
        };
    });
    std::jthread decoders([&](std::stop_token st) { EXPECT_FALSE(w->DecoderBroadcastPass(st)); });
    std::jthread calbrixes([&](std::stop_token st) { EXPECT_FALSE(w->CalbrixBroadcastPass(st)); });
    Udp from("127.0.0.11");
    const auto sizes = [&](std::vector<std::size_t>& v) {
        std::lock_guard lock(mu);
        return v;
    };
    ASSERT_TRUE(WaitUntil(
        [&] {
            from.SendTo(opt.decoderPort, std::string(3000, 'x'));
            return !sizes(decoderSizes).empty();
        },
        "a decoder datagram"));
    ASSERT_TRUE(WaitUntil(
        [&] {
            from.SendTo(opt.calbrixPort, std::string(5000, 'x'));
            return !sizes(calbrixSizes).empty();
        },
        "a timing-system datagram"));
    from.SendTo(opt.calbrixPort, std::string(3000, 'x'));
    ASSERT_TRUE(WaitUntil([&] { return sizes(calbrixSizes).back() == 3000; }, "the shorter datagram"));
    EXPECT_EQ(sizes(decoderSizes).front(), kDecoderBuffer);
    EXPECT_EQ(sizes(calbrixSizes).front(), kCalbrixBuffer);
}

TEST_F(WatcherTest, WithoutTheLocalUserTheListeningEnds) {
    auto w = make();
    auto pass = std::async(std::launch::async, [&] { return w->DecoderBroadcastPass({}); });
    Udp from("127.0.0.9");
    ASSERT_TRUE(WaitUntil(
        [&] {
            try {
                Udp probe("0.0.0.0", opt.decoderPort);
                return false;
            } catch (const std::runtime_error&) {
                return true;  // the pass holds the port
            }
        },
        "the pass listening"));
    dropLocalUser();
    // The next datagram closes the socket: the pass ends without error and the port is free again.
    ASSERT_TRUE(WaitUntil(
        [&] {
            from.SendTo(opt.decoderPort, "x");
            return pass.wait_for(10ms) == std::future_status::ready;
        },
        "the pass to end"));
    EXPECT_FALSE(pass.get());
    EXPECT_NO_THROW(Udp("0.0.0.0", opt.decoderPort));
    // Without the local user a pass does not even listen.
    EXPECT_FALSE(w->DecoderBroadcastPass({}));
    EXPECT_FALSE(w->CalbrixBroadcastPass({}));
}

TEST(WatcherFailureLog, FourWarningsThenErrorsResetBySuccess) {
    CapturedLog log;
    FailureLog f;
    const Error err = errors::New("port taken");
    for (int i = 0; i < 6; ++i) f.Log(err, "error listening for decoder broadcast");
    f.Log({}, "error listening for decoder broadcast");
    f.Log(err, "error listening for decoder broadcast");
    const std::string text = log.sink->Text();
    EXPECT_EQ(log.sink->Count("\"log_level\":\"warn\""), 5u) << text;
    EXPECT_EQ(log.sink->Count("\"log_level\":\"error\""), 2u) << text;
    // The fifth failure is the first error; the one after the success is a warning again.
    const std::size_t firstError = text.find("\"log_level\":\"error\"");
    const std::size_t lastWarning = text.rfind("\"log_level\":\"warn\"");
    EXPECT_LT(firstError, lastWarning);
    EXPECT_EQ(f.Failures(), 1);
}

TEST_F(WatcherTest, ATakenPortIsRetriedAndLogged) {
    CapturedLog log;
    const int port = freeUdpPort();
    Udp taken("0.0.0.0", port);
    auto w = make([&](Options& o) {
        o.decoderPort = port;
        o.broadcastInterval = 5ms;
        o.tasks = {Task::kDecoderBroadcasts};
    });
    ASSERT_TRUE(
        WaitUntil([&] { return log.sink->Count("error listening for decoder broadcast") >= 6; }, "six failures"));
    w.reset();
    const std::string text = log.sink->Text();
    EXPECT_EQ(log.sink->Count("\"log_level\":\"warn\""), 4u) << text;
    EXPECT_LT(text.rfind("\"log_level\":\"warn\""), text.find("\"log_level\":\"error\"")) << text;
}

// ---- registration by address ----

TEST_F(WatcherTest, RegisterIP) {
    decodersim::Simulator sim("127.0.0.7");
    std::atomic<int> calbrixProbes{0};
    auto w = make([&](Options& o) {
        o.decoders.port = sim.Port();
        o.calbrixes.port = freeUdpPort();  // nothing listens there on TCP either
        o.detectors.calbrix = [&, cb = o.calbrixes](const std::string& ip, std::string_view payload) -> DevicePtr {
            ++calbrixProbes;
            return types::calbrix::Detect(ip, payload, cb);
        };
    });
    ASSERT_FALSE(w->RegisterIP("127.0.0.7"));
    auto dev = local().GetByName("127.0.0.7");
    ASSERT_NE(dev, nullptr);
    EXPECT_EQ(dev->DeviceType(), ::devices::DeviceType("Decoder"));
    EXPECT_TRUE(dev->DeviceEntryData(std::nullopt, std::nullopt).Manual);
    EXPECT_EQ(calbrixProbes.load(), 0);        // the name was taken by then
    ASSERT_FALSE(w->RegisterIP("127.0.0.7"));  // known already

    // Nothing answers at this address.
    auto err = w->RegisterIP("127.0.0.8");
    EXPECT_EQ(err.Text(), "no device found");
    EXPECT_EQ(errors::No(err), 404);
    EXPECT_EQ(calbrixProbes.load(), 1);
    EXPECT_EQ(local().GetByName("127.0.0.8"), nullptr);

    dropLocalUser();
    EXPECT_EQ(w->RegisterIP("127.0.0.7").Text(), "offline devices not supported");
}

TEST_F(WatcherTest, ADetectionThatLostTheRaceIsClosed) {
    auto loser = std::make_shared<types::fakedevice::Device>("127.0.0.4");
    auto w = make([&](Options& o) {
        o.detectors.decoder = [&](const std::string& ip, std::string_view) -> DevicePtr {
            local().AddItem(std::make_shared<types::fakedevice::Device>(ip));  // a broadcast got there first
            return loser;
        };
    });
    ASSERT_FALSE(w->RegisterIP("127.0.0.4"));
    EXPECT_EQ(loser->CloseCount(), 1);
    EXPECT_NE(local().GetByName("127.0.0.4"), loser);
}

// ---- serial ports and the tag reader ----

TEST_F(WatcherTest, SerialPass) {
    std::vector<std::string> ports{"/dev/ttyUSB0", "/dev/ttyUSB1"};
    std::vector<std::string> probed;
    std::vector<std::string> disconnected;
    serialio::serialiotest::PtyPair pty;
    auto w = make([&](Options& o) {
        o.detectors.listPorts = [&]() -> Result<std::vector<std::string>> { return ports; };
        o.detectors.serial = [&](const std::string& port) -> DevicePtr {
            std::lock_guard lock(mu);
            probed.push_back(port);
            if (port != "/dev/ttyUSB0") return nullptr;
            return std::make_shared<types::fakedevice::Device>("ttyUSB0");
        };
        o.detectors.setDisconnected = [&](types::Device& d) { disconnected.push_back(d.Name()); };
    });
    const auto take = [&] {
        std::lock_guard lock(mu);
        std::sort(probed.begin(), probed.end());
        return std::exchange(probed, {});
    };

    ASSERT_FALSE(w->SerialPass());
    EXPECT_EQ(take(), (std::vector<std::string>{"/dev/ttyUSB0", "/dev/ttyUSB1"}));
    EXPECT_EQ(sleeps, (std::vector<std::chrono::nanoseconds>{2s, 2s}));  // each probe waits first
    EXPECT_NE(local().GetByName("ttyUSB0"), nullptr);

    c.clock->Advance(29s);
    ASSERT_FALSE(w->SerialPass());
    EXPECT_EQ(take(), std::vector<std::string>{});
    c.clock->Advance(1s);
    ASSERT_FALSE(w->SerialPass());
    EXPECT_EQ(take(), std::vector<std::string>{"/dev/ttyUSB1"});  // the box keeps its port

    // A port another part of the program holds open is left alone.
    auto held = serialio::Open(pty.PortPath(), {});
    ASSERT_TRUE(held) << held.error().Text();
    ports.push_back(pty.PortPath());
    ASSERT_FALSE(w->SerialPass());
    EXPECT_EQ(take(), std::vector<std::string>{});
    held->reset();
    ASSERT_FALSE(w->SerialPass());
    EXPECT_EQ(take(), std::vector<std::string>{pty.PortPath()});

    ports = {"/dev/ttyUSB1"};
    ASSERT_FALSE(w->SerialPass());
    EXPECT_EQ(disconnected, std::vector<std::string>{"ttyUSB0"});

    w = make([&](Options& o) {
        o.detectors.listPorts = []() -> Result<std::vector<std::string>> {
            return std::unexpected(errors::New("no /dev"));
        };
    });
    EXPECT_EQ(w->SerialPass().Text(), "could not list serial ports: no /dev");
}

TEST_F(WatcherTest, TagReaderPass) {
    int probes = 0;
    auto w = make([&](Options& o) {
        o.detectors.tagReader = [&]() -> DevicePtr {
            ++probes;
            return std::make_shared<types::fakedevice::Device>("Marlune");
        };
        o.detectors.listPorts = []() -> Result<std::vector<std::string>> { return std::vector<std::string>{}; };
    });
    ASSERT_FALSE(w->TagReaderPass());
    ASSERT_FALSE(w->ForceFind());
    EXPECT_EQ(probes, 1);
    EXPECT_NE(local().GetByName("Marlune"), nullptr);
}

// A forced pass (the first device list asks for one) answers once the proxy has: a serial probe, which
// waits before it asks the port and then for the box's answers, keeps nobody waiting, and the box it
// finds is listed afterwards. A second forced pass meanwhile starts no second probe.
TEST_F(WatcherTest, ForcedPassLeavesTheSerialProbesRunning) {
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    std::atomic<int> probes{0};
    auto w = make([&](Options& o) {
        o.detectors.listPorts = []() -> Result<std::vector<std::string>> {
            return std::vector<std::string>{"/dev/ttyUSB0"};
        };
        o.detectors.serial = [&, released](const std::string&) -> DevicePtr {
            ++probes;
            released.wait();
            return std::make_shared<types::fakedevice::Device>("ttyUSB0");
        };
        o.detectors.tagReader = []() -> DevicePtr { return nullptr; };
    });
    auto forced = std::async(std::launch::async, [&] { return w->ForceFind(); });
    const bool prompt = forced.wait_for(10s) == std::future_status::ready;
    if (prompt) {
        EXPECT_FALSE(forced.get());
        EXPECT_FALSE(w->ForceFind());
        EXPECT_EQ(local().GetByName("ttyUSB0"), nullptr);
    }
    go.set_value();
    ASSERT_TRUE(prompt) << "the forced pass waited for the serial probe";
    ASSERT_TRUE(WaitUntil([&] { return local().GetByName("ttyUSB0") != nullptr; }, "the box listed"));
    EXPECT_EQ(probes.load(), 1);
}

// ---- the proxy ----

class WatcherProxy : public WatcherTest {
public:
    void SetUp() override {
        WatcherTest::SetUp();
        const users::Data customer{4711, "4711_9f86d081"};
        users->AddUsers(std::span<const users::Data>(&customer, 1));
        w = make();
    }
    list::List& devices() { return users->GetUser(4711)->DeviceList(); }
    void device(std::int64_t customer, std::string id, pb::DeviceType type, std::string json) {
        for (std::size_t at; (at = json.find("%C")) != std::string::npos;)
            json.replace(at, 2, std::to_string(customer));
        c.proxy.AddDevice({.customer = static_cast<std::int32_t>(customer),
                           .id = std::move(id),
                           .type = type,
                           .statusJSON = std::move(json)});
    }
    std::shared_ptr<Watcher> w;
};

TEST_F(WatcherProxy, StatusEntries) {
    // Each case has a customer of its own; "%C" in the JSON stands for its number.
    using Arrange = std::function<void(WatcherProxy&, std::int64_t customer)>;
    using Check = std::function<void(list::List & devices)>;
    const struct {
        std::string name;
        Arrange arrange;
        std::string warning;  // empty: none
        Check check;
    } cases[] = {
        {"new decoder",
         [](WatcherProxy& t, std::int64_t cust) {
             t.device(cust, "D-1", pb::OnlineDecoder, R"({"ID":"D-1","Customer":%C,"FileNumber":3})");
         },
         "",
         [](list::List& devices) {
             auto* d = dynamic_cast<types::onlinedecoder::OnlineDecoder*>(devices.GetByName("D-1").get());
             ASSERT_NE(d, nullptr);
             EXPECT_EQ(d->FileNumber(), 3);
         }},
        {"new timing system",
         [](WatcherProxy& t, std::int64_t cust) {
             t.device(cust, "C-1", pb::Calbrix,
                      R"({"Customer":%C,"System":{"DeviceID":"C-1"},"Data":{"FileNumber":2}})");
         },
         "",
         [](list::List& devices) {
             auto* d = dynamic_cast<types::calbrixonline::CalbrixOnline*>(devices.GetByName("C-1").get());
             ASSERT_NE(d, nullptr);
             EXPECT_EQ(d->FileNumber(), 2);
         }},
        {"changed customer",
         [](WatcherProxy& t, std::int64_t cust) {
             t.device(cust, "T-1", pb::Ferolin, R"({"ID":"T-1","CustomerID":999})");
         },
         "CustomerID of T-1 changed from 5002 to 999",
         [](list::List& devices) { EXPECT_EQ(devices.GetByName("T-1"), nullptr); }},
        {"wrong kind",
         [](WatcherProxy& t, std::int64_t cust) {
             t.users->GetUser(cust)->DeviceList().AddItem(std::make_shared<types::fakedevice::Device>("T-2"));
             t.device(cust, "T-2", pb::Ferolin, R"({"ID":"T-2","CustomerID":%C})");
         },
         "Device T-2 not registered as Ferolin",
         [](list::List& devices) {
             EXPECT_NE(dynamic_cast<types::fakedevice::Device*>(devices.GetByName("T-2").get()), nullptr);
         }},
        {"bad JSON", [](WatcherProxy& t, std::int64_t cust) { t.device(cust, "D-9", pb::OnlineDecoder, R"({"ID":)"); },
         "error unmarshalling decoder status", [](list::List& devices) { EXPECT_EQ(devices.Count(), 0u); }},
        {"bad track-box JSON", [](WatcherProxy& t, std::int64_t cust) { t.device(cust, "T-9", pb::Ferolin, "[]"); },
         "error unmarshalling ferolin status", [](list::List& devices) { EXPECT_EQ(devices.Count(), 0u); }},
    };
    std::int64_t cust = 5000;
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.name);
        const users::Data data{cust, std::to_string(cust) + "_ab"};
        users->AddUsers(std::span<const users::Data>(&data, 1));
        CapturedLog log;
        tc.arrange(*this, cust);
        ASSERT_FALSE(w->UserPass(*users->GetUser(cust), true, {}));
        if (tc.warning.empty()) {
            EXPECT_FALSE(log.sink->Has("\"log_level\":\"warn\"")) << log.sink->Text();
        } else {
            EXPECT_TRUE(log.sink->Has(tc.warning)) << log.sink->Text();
        }
        tc.check(users->GetUser(cust)->DeviceList());
        ++cust;
    }
}

TEST_F(WatcherProxy, EntriesOfOtherTypesAreSkipped) {
    w->ProcessEntry(users->GetUser(4711), "Marlune", "{}");
    EXPECT_EQ(devices().Count(), 0u);
}

TEST_F(WatcherProxy, AFailedListClosesTheLink) {
    device(4711, "D-1", pb::OnlineDecoder, R"({"ID":"D-1","Customer":4711})");
    ASSERT_FALSE(w->ProxyPass());
    (void)c.Seen(true);
    CapturedLog log;
    c.proxy.FailNext("GetStatusListJson", grpc::Status(grpc::StatusCode::INTERNAL, "database down"));
    ASSERT_FALSE(w->ProxyPass());  // the pass itself goes on
    EXPECT_TRUE(log.sink->Has("GetStatusList failed, closing grpc connection")) << log.sink->Text();
    ASSERT_FALSE(w->ProxyPass());
    auto seen = c.Seen(true);
    EXPECT_EQ(
        std::count_if(seen.begin(), seen.end(), [](const std::string& s) { return s.starts_with("ZVSProxy/Token"); }),
        1);
    EXPECT_EQ(seen.back(), "ZVSProxy/GetStatusListJson customer: 4711 online_only: true");
}

TEST_F(WatcherProxy, OneDeviceOnlineOrNot) {
    c.proxy.AddDevice({.customer = 777,
                       .id = "D-1",
                       .type = pb::OnlineDecoder,
                       .online = false,
                       .statusJSON = R"({"ID":"D-1","Customer":777})"});
    ASSERT_FALSE(w->ForceFindOnlineDevice(777, "777_ab", "D-1"));
    ASSERT_NE(users->GetUser(777), nullptr);
    EXPECT_NE(users->GetUser(777)->DeviceList().GetByName("D-1"), nullptr);
    auto seen = c.Seen();
    EXPECT_EQ(seen.back(), "ZVSProxy/GetStatusListJson customer: 777 device_ids: \"D-1\"");
}

}  // namespace
}  // namespace timing::devices::watcher

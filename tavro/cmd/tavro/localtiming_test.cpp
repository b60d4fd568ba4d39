#include "tavro/cmd/tavro/localtiming.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <openssl/ssl.h>
#include <stdlib.h>
#include <unistd.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <fstream>

#include "lib/helpers/hash.h"
#include "lib/helpers/procinfo.h"
#include "lib/helpers/resources/resources.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "tavro/pkg/gui/statusbar.h"
#include "timing/pkg/dbtiming/dbtiming.h"
#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/decodersim/decodersim.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"
#include "timing/pkg/events/event/exporters/exporter/types/types.h"
#include "timing/pkg/events/events.h"
#include "timing/pkg/lib/encryption/encryptiontest.h"

namespace tavro::cmd::tavro {
namespace {

namespace errors = lib::log::errors;
namespace jobserver = lib::qelbase::qelconn::jobserver;
using lib::testsupport::TempDir;
using lib::testsupport::WaitUntil;
using namespace std::chrono_literals;

// Options on free ports, with no hosts entry and the certificate the test gives (none by default).
LocalTimingOptions testOptions() {
    LocalTimingOptions o;
    o.version = "1.2.3";
    o.plainPort = jobserver::FreePort();
    o.tlsPort = jobserver::FreePort();
    o.watchInterval = std::chrono::milliseconds(20);
    o.addHostsEntry = [](std::string_view, std::string_view) -> Result<void> { return {}; };
    o.getCert = [](const std::string&) -> Result<timing::lib::zvcert::Certificate> {
        return std::unexpected(errors::New("no network"));
    };
    return o;
}

std::shared_ptr<sessions::Session> session(std::vector<std::string>* opened = nullptr) {
    return std::make_shared<sessions::Session>(
        sessions::Row{.SessID = "0"},
        std::make_shared<sessions::ConnectionPool>(
            [opened](const std::string& path, bool) -> Result<sessions::OpenedFile> {
                if (opened) opened->push_back(path);
                return sessions::OpenedFile{std::filesystem::path(path).stem().string(), nullptr, 0};
            }));
}

TEST(LocalTiming, PlainListenerOnlyWithoutCertificate) {
    std::vector<std::string> hostCalls;
    auto o = testOptions();
    o.timingHost = "timing.example.org";
    o.addHostsEntry = [&](std::string_view ip, std::string_view host) -> Result<void> {
        hostCalls.push_back(std::string(ip) + " " + std::string(host));
        return std::unexpected(errors::New("no rights"));
    };
    lib::testsupport::CapturedLog log;
    auto t = startLocalTiming(session(), o);
    EXPECT_EQ(hostCalls, std::vector<std::string>{"127.0.0.1 timing.example.org"});
    EXPECT_TRUE(log.sink->Has("error settings hosts entry for timing.example.org")) << log.sink->Text();
    ASSERT_EQ(t->PlainPort(), o.plainPort);
    lib::zvweb::testcurl::Client c;
    auto r = c.Do({.url = "http://127.0.0.1:" + std::to_string(o.plainPort) + "/version"});
    EXPECT_EQ(r.code, CURLE_OK);
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "1.2.3");
    ASSERT_TRUE(WaitUntil([&] { return t->TLSSettled(); }, "the TLS set-up giving up"));
    EXPECT_EQ(t->TLSPort(), 0);
    EXPECT_TRUE(log.sink->Has("timing api without TLS")) << "a missing certificate is warned about";
    t->Stop();
    EXPECT_EQ(c.Do({.url = "http://127.0.0.1:" + std::to_string(o.plainPort) + "/version"}).code, CURLE_COULDNT_CONNECT)
        << "the listener is closed at Stop";
}

TEST(LocalTiming, ASecondServiceOnTheSameFolderDoesNotStartAndNamesTheFirst) {
    TempDir dir{"localtiming"};
    auto o = testOptions();
    o.stateDir = (dir.Path() / "timing").string();
    auto first = startLocalTiming(session(), o);
    ASSERT_EQ(first->PlainPort(), o.plainPort);
    lib::testsupport::CapturedLog log;
    auto o2 = o;
    o2.plainPort = jobserver::FreePort();
    auto second = startLocalTiming(session(), o2);
    EXPECT_EQ(second->PlainPort(), 0) << "no listener: its links and journals are the first one's";
    EXPECT_TRUE(log.sink->Has("timing service not started")) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has(" in use by process " + std::to_string(::getpid()))) << log.sink->Text();
    EXPECT_EQ(second->Events()->Count(), 0u);
    second->Stop();
    first->Stop();
    first.reset();
    auto third = startLocalTiming(session(), o2);
    EXPECT_EQ(third->PlainPort(), o2.plainPort) << "free again once the first has gone";
}

TEST(LocalTiming, ASavedLinkThatNoGenerationHoldsIsLoggedAndShown) {
    TempDir dir{"localtiming"};
    auto o = testOptions();
    o.stateDir = (dir.Path() / "timing").string();
    // Saved once only (no previous generation), then cut behind the second link's device name.
    const timing::dbtiming::Saved saved{.Connections =
                                            std::vector<timing::dbtiming::Connection>{{.Host = "remote.example",
                                                                                       .Port = 10023,
                                                                                       .EventID = "E1",
                                                                                       .ConnID = 2,
                                                                                       .DeviceID = "D-1",
                                                                                       .TimingPoint = "Finish"},
                                                                                      {.Host = "remote.example",
                                                                                       .Port = 10023,
                                                                                       .EventID = "E1",
                                                                                       .ConnID = 3,
                                                                                       .DeviceID = "D-2",
                                                                                       .TimingPoint = "Finish"}}};
    const std::string path = o.stateDir + "/links.json";
    ASSERT_TRUE(timing::dbtiming::SaveFile(path, saved));
    const std::string whole = eventmodel::record::ToJSON(saved);
    const auto cut = whole.find("\"DeviceID\":\"D-2\"") + 20;
    ASSERT_TRUE(dir.Write("timing/links.json", whole.substr(0, cut)));

    lib::testsupport::CapturedLog log;
    auto t = startLocalTiming(session(), o);
    EXPECT_TRUE(log.sink->Has("saved device link not restored: connection 3 to D-2 in event E1 could not be read"))
        << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("restoring the 1 links and 0 exporters that read")) << log.sink->Text();
    EXPECT_EQ(t->Unrestored(), std::vector<std::string>{"saved link to D-2 not restored"});
    t->Stop();
    t.reset();
    auto back = timing::dbtiming::LoadFile(path);
    ASSERT_TRUE(back) << back.error().Text();
    ASSERT_EQ(back->Connections.value_or(std::vector<timing::dbtiming::Connection>{}).size(), 1u)
        << "written back whole";
    EXPECT_EQ(back->Connections->front().DeviceID, "D-1");
    ASSERT_EQ(back->Unrestored.value_or(std::vector<timing::dbtiming::Connection>{}).size(), 1u)
        << "kept as unrestored";
    EXPECT_EQ(back->Unrestored->front().DeviceID, "D-2");

    // Two more starts: the link is still named, in the log too.
    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE(start);
        lib::testsupport::CapturedLog again;
        t = startLocalTiming(session(), o);
        EXPECT_EQ(t->Unrestored(), std::vector<std::string>{"saved link to D-2 not restored"});
        EXPECT_TRUE(again.sink->Has("saved device link still not restored: connection 3 to D-2 in event E1"))
            << again.sink->Text();
        t->Stop();
        t.reset();
    }
}

// Neither generation reads: both are kept as they were, the log and the status bar say so, and the next
// start finds a whole file.
TEST(LocalTiming, BothGenerationsOfTheSavedLinksDamagedAreKeptAndNamed) {
    TempDir dir{"localtiming"};
    auto o = testOptions();
    o.stateDir = (dir.Path() / "timing").string();
    std::filesystem::create_directories(o.stateDir);
    ASSERT_TRUE(dir.Write("timing/links.json", std::string(64, '\0')));
    ASSERT_TRUE(dir.Write("timing/links.json.previous", "{\"Registrations\":[\"127.0"));
    {
        lib::testsupport::CapturedLog log;
        auto t = startLocalTiming(session(), o);
        EXPECT_TRUE(log.sink->Has("saved device links damaged, their previous generation too: kept as " + o.stateDir +
                                  "/links.json.damaged-"))
            << log.sink->Text();
        ASSERT_EQ(t->Unrestored().size(), 1u);
        EXPECT_TRUE(t->Unrestored()[0].starts_with("saved device links damaged, their previous generation too"))
            << t->Unrestored()[0];
        t->Stop();
    }
    std::vector<std::string> kept;
    for (const auto& e : std::filesystem::directory_iterator(o.stateDir)) {
        if (e.path().filename().string().find(".damaged-") != std::string::npos)
            kept.push_back(e.path().filename().string());
    }
    std::sort(kept.begin(), kept.end());
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_TRUE(kept[0].starts_with("links.json.damaged-")) << kept[0];
    EXPECT_TRUE(kept[1].starts_with("links.json.previous.damaged-")) << kept[1];
    EXPECT_EQ(dir.Read("timing/" + kept[0]), std::string(64, '\0'));
    EXPECT_EQ(dir.Read("timing/" + kept[1]), "{\"Registrations\":[\"127.0");
    // The file reads whole from now on, and what was lost is still named at each start, in the log too,
    // until a device is connected by hand.
    for (int start = 2; start <= 3; ++start) {
        SCOPED_TRACE(start);
        lib::testsupport::CapturedLog log;
        auto t = startLocalTiming(session(), o);
        ASSERT_EQ(t->Unrestored().size(), 1u);
        EXPECT_TRUE(t->Unrestored()[0].starts_with("saved device links damaged, their previous generation too"));
        EXPECT_TRUE(log.sink->Has("saved device links damaged, their previous generation too: kept as " + o.stateDir +
                                  "/links.json.damaged-"))
            << log.sink->Text();
        t->Stop();
    }
    lib::qelbase::qelclient::clienttest::FakeEventServer server;
    server.AnswerJob(1, 15, {.Code = 0, .Body = ""});
    server.AnswerJob(1, 1, {.Code = 0, .Body = ""});
    server.Answer("settings/getsettings", {.Code = 0, .Body = R"({"EventDate":"2024-06-01"})"});
    {
        auto t = startLocalTiming(session(), o);
        auto user = t->Events()->Get("127.0.0.1", server.Port(), "ev")->GetUser(0, "");
        ASSERT_TRUE(user);
        auto dev = std::make_shared<timing::devices::types::fakedevice::Device>("D-9");
        ASSERT_TRUE((*user)->ConnectDevice(dev, "Start", {}, {}, {}));
        EXPECT_TRUE(WaitUntil([&] { return t->Unrestored().empty(); }, "the damage named no more"));
        t->Stop();
    }
    auto t = startLocalTiming(session(), o);
    EXPECT_TRUE(t->Unrestored().empty()) << "a device connected by hand: a person has looked";
}

TEST(LocalTiming, ExporterKinds) {
    auto t = startLocalTiming(session(), testOptions());
    namespace types = timing::events::event::exporters::exporter::types;
    EXPECT_EQ(types::AllowedKinds(), std::vector<std::string>(std::begin(kExporterKinds), std::end(kExporterKinds)));
    EXPECT_EQ(types::AllowedKinds().size(), 13u);
    EXPECT_TRUE(types::CheckSenderKind("MySQL"));
    auto ftp = types::CheckSenderKind("FTP");
    ASSERT_FALSE(ftp);
    EXPECT_EQ(ftp.error().Text(), "unknown trigger destination type: ftp");
}

TEST(LocalTiming, TakenPortWarnsAndTheOtherServes) {
    auto o = testOptions();
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor taken(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    o.plainPort = taken.local_endpoint().port();
    lib::testsupport::CapturedLog log;
    auto t = startLocalTiming(session(), o);
    EXPECT_EQ(t->PlainPort(), 0);
    EXPECT_TRUE(log.sink->Has("timing api not listening on port " + std::to_string(o.plainPort))) << log.sink->Text();
}

// Serves the test chain over plain HTTP on 127.0.0.1, as the chain's address would.
struct ChainStub {
    explicit ChainStub(std::string chain)
        : srv({.address = "127.0.0.1", .port = 0},
              [chain = std::move(chain)](lib::zvweb::httpserver::ResponseWriter& w, lib::zvweb::httpserver::Request&) {
                  (void)w.Write(chain);
              }) {
        if (!srv.Listen()) throw std::runtime_error("stub cannot listen");
        run = std::jthread([this] { (void)srv.Run(); });
    }
    ~ChainStub() { srv.Close(); }
    lib::zvweb::httpserver::Server srv;
    std::jthread run;
};

// Returns the protocol the server chose when offered h2 and http/1.1 ("" when none).
std::string negotiatedProtocol(int port, const std::string& caFile) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    SSL_CTX_load_verify_locations(ctx, caFile.c_str(), nullptr);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    static const unsigned char offer[] = "\x02h2\x08http/1.1";
    SSL_CTX_set_alpn_protos(ctx, offer, sizeof offer - 1);
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock(io);
    sock.connect({boost::asio::ip::make_address("127.0.0.1"), std::uint16_t(port)});
    SSL* ssl = SSL_new(ctx);
    SSL_set_fd(ssl, sock.native_handle());
    std::string chosen;
    if (SSL_connect(ssl) == 1) {
        const unsigned char* p = nullptr;
        unsigned n = 0;
        SSL_get0_alpn_selected(ssl, &p, &n);
        chosen.assign(reinterpret_cast<const char*>(p), n);
        SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    SSL_CTX_free(ctx);
    return chosen;
}

// A TLS client of the listener that completes its handshake, sends half a request and stalls.
struct StalledTLS {
    StalledTLS(SSL_CTX* ctx, int port) : sock(io) {
        sock.connect({boost::asio::ip::make_address("127.0.0.1"), std::uint16_t(port)});
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, sock.native_handle());
        constexpr std::string_view kHalf = "GET /version HTTP/1.1\r\nHost: 127.0.0.1\r\n";
        std::size_t sent = 0;
        ok = SSL_connect(ssl) == 1 && SSL_write_ex(ssl, kHalf.data(), kHalf.size(), &sent) == 1;
    }
    ~StalledTLS() { SSL_free(ssl); }
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket sock;
    SSL* ssl = nullptr;
    bool ok = false;
};

TEST(LocalTiming, TLSListenerWithTheDownloadedCertificate) {
    TempDir home("localtiming");
    ::setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
    ASSERT_TRUE(lib::helpers::resources::Init(home.Path().string(), "TAVRO"));
    const auto ca = jobserver::MakeTestCA({"IP:127.0.0.1"});
    ASSERT_TRUE(home.Write("ca.pem", ca.CAPEM));
    auto settings = lib::zvbase::Current();
    settings.TimingCertAESKey = "0123456789abcdef";
    settings.TimingCertKey = lib::helpers::EncodeBase64(timing::lib::encryption::encryptiontest::Encrypt(
        settings.TimingCertAESKey, "fedcba9876543210", ca.Server.KeyPEM));
    lib::zvbase::Set(settings);
    ChainStub stub(ca.Server.CertPEM);

    auto o = testOptions();
    o.getCert = nullptr;  // the real download from the stub
    o.certChainAddress = "http://127.0.0.1:" + std::to_string(stub.srv.Port()) + "/fullchain.pem";
    // The port was free when it was picked; a test running beside this one may take it first.
    decltype(startLocalTiming(session(), o)) t;
    for (int attempt = 0; attempt < 5; ++attempt) {
        if (attempt) o.tlsPort = jobserver::FreePort();
        t.reset();  // the earlier try's listeners close first
        t = startLocalTiming(session(), o);
        ASSERT_TRUE(WaitUntil([&] { return t->TLSSettled(); }, "the TLS listener set up"));
        if (t->TLSPort() == o.tlsPort) break;
    }
    ASSERT_EQ(t->TLSPort(), o.tlsPort);

    const auto askVersion = [&] {
        CURL* curl = curl_easy_init();
        std::string body;
        const std::string url = "https://127.0.0.1:" + std::to_string(o.tlsPort) + "/version";
        curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl, CURLOPT_CAINFO, home.File("ca.pem").c_str());
        curl_easy_setopt(curl, CURLOPT_TIMEOUT, 30L);
        curl_easy_setopt(
            curl, CURLOPT_WRITEFUNCTION, +[](char* d, std::size_t s, std::size_t n, void* out) {
                static_cast<std::string*>(out)->append(d, s * n);
                return s * n;
            });
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
        EXPECT_EQ(curl_easy_perform(curl), CURLE_OK);
        long status = 0, version = 0;
        curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(curl, CURLINFO_HTTP_VERSION, &version);
        curl_easy_cleanup(curl);
        EXPECT_EQ(status, 200);
        EXPECT_EQ(version, long(CURL_HTTP_VERSION_1_1));
        EXPECT_EQ(body, "1.2.3");
    };
    askVersion();
    EXPECT_EQ(negotiatedProtocol(o.tlsPort, home.File("ca.pem")), "http/1.1");

    // The listener is open to the network: clients that stall before or after their handshake hold
    // no thread, and the others are still served.
    const int before = lib::helpers::RunningTasks();
    boost::asio::io_context io;
    std::vector<std::unique_ptr<boost::asio::ip::tcp::socket>> silent;
    std::vector<std::unique_ptr<StalledTLS>> stalled;
    SSL_CTX* client = SSL_CTX_new(TLS_client_method());
    for (int i = 0; i < 100; ++i) {
        silent.push_back(std::make_unique<boost::asio::ip::tcp::socket>(io));
        silent.back()->connect({boost::asio::ip::make_address("127.0.0.1"), std::uint16_t(o.tlsPort)});
        stalled.push_back(std::make_unique<StalledTLS>(client, o.tlsPort));
        ASSERT_TRUE(stalled.back()->ok) << i;
    }
    EXPECT_LE(lib::helpers::RunningTasks(), before + 4) << "stalled TLS clients hold no thread";
    askVersion();
    stalled.clear();
    SSL_CTX_free(client);

    t->Stop();
    lib::zvweb::testcurl::Client after;
    EXPECT_EQ(after.Do({.url = "http://127.0.0.1:" + std::to_string(o.tlsPort) + "/"}).code, CURLE_COULDNT_CONNECT)
        << "the TLS listener is closed at Stop";
}

TEST(LocalTiming, WatchClosesEventsNoLongerOpenLocally) {
    lib::qelbase::qelconn::jobserver::JobServer server(lib::qelbase::qelconn::jobserver::EchoScript());
    std::atomic<bool> serverBack{false};
    auto connect = [&]() -> Result<sessions::QELClientPtr> {
        auto client = lib::qelbase::qelclient::NewQELClient();
        if (auto err = client->Connect("127.0.0.1", server.Port(), 0)) return std::unexpected(err);
        return client;
    };
    auto local = std::make_shared<sessions::Session>(
        sessions::Row{.SessID = "0"},
        std::make_shared<sessions::ConnectionPool>(sessions::PoolOptions{
            .opener = [&](const std::string& path, bool) -> Result<sessions::OpenedFile> {
                auto client = connect();
                if (!client) return std::unexpected(client.error());
                return sessions::OpenedFile{std::filesystem::path(path).stem().string(), *client, 0};
            },
            .reopener = [&](const std::string&) -> Result<sessions::QELClientPtr> {
                if (!serverBack) return std::unexpected(errors::New("refused", errors::ErrNo{503}));
                return connect();
            }}));
    auto conn = local->GetEventConnFileName("/data/open.ses", false);
    ASSERT_TRUE(conn) << conn.error().Text();
    auto registry = timing::events::NewEvents();
    timing::events::Events& events = *registry;
    events.Get("localhost", 1023, "open");
    events.Get("LocalHost", 1023, "gone");
    events.Get("127.0.0.1", 1023, "gone");
    events.Get("remote.example", 1023, "gone");
    auto keys = [&] {
        std::vector<std::string> k;
        for (const auto& e : events.GetAll()) k.push_back(e->Host() + "/" + e->ID());
        std::sort(k.begin(), k.end());
        return k;
    };

    watchLocalEvents(*local, events);
    EXPECT_EQ(keys(), (std::vector<std::string>{"127.0.0.1/gone", "localhost/open", "remote.example/gone"}));

    // The file lost its event server: its timing event stays, and the file opens again once the event
    // server answers.
    (void)(*conn)->Close();
    lib::testsupport::CapturedLog log;
    watchLocalEvents(*local, events);
    EXPECT_EQ(keys(), (std::vector<std::string>{"127.0.0.1/gone", "localhost/open", "remote.example/gone"}));
    EXPECT_TRUE(log.sink->Has("event server not reachable")) << log.sink->Text();
    serverBack = true;
    watchLocalEvents(*local, events);
    EXPECT_TRUE((*conn)->Connected());
    EXPECT_EQ(keys(), (std::vector<std::string>{"127.0.0.1/gone", "localhost/open", "remote.example/gone"}));

    // The window closes the file: its timing event goes.
    ASSERT_FALSE(local->CloseFilename("/data/open.ses"));
    watchLocalEvents(*local, events);
    EXPECT_EQ(keys(), (std::vector<std::string>{"127.0.0.1/gone", "remote.example/gone"}));
}

TEST(LocalTiming, WatchTaskRunsAndStops) {
    auto t = startLocalTiming(session(), testOptions());
    t->Events()->Get("localhost", 1023, "closed-in-window");
    EXPECT_TRUE(WaitUntil([&] { return t->Events()->Count() == 0; }, "the watch task closing the timing event"));
    t->Stop();
    t->Stop();
}

// A decoder whose link drops three times within two minutes is named in the status bar beside the
// refused links while the state holds, and leaves it once the drops age out (the link's clock moved on).
TEST(LocalTiming, AnUnstableDecoderLinkIsNamedInTheStatusBarWhileItHolds) {
    lib::testsupport::CapturedLog log;  // the drops are logged
    lib::qelbase::qelclient::clienttest::FakeEventServer server;
    server.AnswerJob(1, 15, {.Code = 0, .Body = ""});
    server.Respond([](const lib::qelbase::qelclient::clienttest::Recorded& r)
                       -> std::optional<lib::qelbase::qelclient::clienttest::Reply> {
        if (r.Category == 1 && r.SubCategory == 1) return {{.Code = 0, .Body = ""}};  // the event is open
        return std::nullopt;
    });
    server.Answer("settings/getsettings", {.Code = 0, .Body = R"({"EventDate":"2024-06-01"})"});
    timing::devices::types::decoder::decodersim::Simulator sim;
    std::mutex clockMu;
    auto now = std::chrono::steady_clock::now();
    timing::devices::types::decoder::Options o;
    o.port = sim.Port();
    o.commandTimeout = 2s;
    o.pollInterval = 100ms;
    o.linkClock = [&] {
        std::lock_guard l(clockMu);
        return now;
    };
    auto dec = timing::devices::types::decoder::New("127.0.0.1", true, o);
    auto events = timing::events::NewEvents();
    auto user = events->Get("127.0.0.1", server.Port(), "ev")->GetUser(0, "");
    ASSERT_TRUE(user);
    ASSERT_TRUE((*user)->ConnectDevice(dec, "Start", {}, {}, {}));

    lib::desktop::UIThread ui;  // this thread: the labels change at once
    ::tavro::gui::statusBar bar(
        {.text = {}, .version = "1", .port = 4880, .now = {}, .memory = {}, .tasks = {}, .ui = &ui, .refused = [&] {
             return linkRefusals(*events);
         }});
    auto row = bar.createWidget();
    const auto shown = [&] {
        bar.update();
        return bar.RefusedShown();
    };
    for (int drops = 0; drops < timing::devices::types::LinkMonitor::kUnstableDrops; ++drops) {
        ASSERT_TRUE(WaitUntil([&] { return dec->Link().State == "connected" && sim.OpenConnections() > 0; },
                              "the link up", 10s));
        EXPECT_EQ(shown(), "") << "after " << drops << " drops";
        sim.DropConnections();
        ASSERT_TRUE(WaitUntil([&] { return dec->Link().Drops == drops + 1; }, "the drop seen", 10s));
        std::lock_guard l(clockMu);
        now += 30s;
    }
    EXPECT_EQ(shown(), "link to 127.0.0.1 unstable");
    ASSERT_TRUE(WaitUntil([&] { return dec->Link().Reconnects == 3; }, "the link made again", 10s));
    EXPECT_EQ(shown(), "link to 127.0.0.1 unstable") << "reconnected, the drops still count";
    {
        std::lock_guard l(clockMu);
        now += timing::devices::types::LinkMonitor::kUnstableWindow - 30s;  // the first two drops age out
    }
    EXPECT_EQ(shown(), "");
    EXPECT_EQ(dec->Link().State, "connected");
    events->ShutDown();
    dec->Close();
}

}  // namespace
}  // namespace tavro::cmd::tavro

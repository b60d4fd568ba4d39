// The timing API served on 127.0.0.1 at a free port for the tests of this package: a fake event server
// that admits every user, a device registry whose local user the test fills with fake devices, a data
// folder of its own, and a client that keeps its connection.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "lib/helpers/resources/resources.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/testsupport/testhttp.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/accesskey/accesskey.h"
#include "timing/pkg/devices/types/fakedevice/fakedevice.h"
#include "timing/pkg/webserver/webserver.h"

namespace timing::webserver {

namespace testhttp = ::lib::testsupport::testhttp;
using devices::types::fakedevice::Device;
using ::lib::qelbase::qelclient::clienttest::FakeEventServer;

inline constexpr const char* kOneDay =
    R"({"UTCOffset":0,"EventDate":"2024-06-01","EventDate2":"","custmd5":"","TMAddCustMD5":""})";

// A device that is no loop-box receiver and whose commands crash.
class PlainDevice final : public devices::types::Device {
public:
    explicit PlainDevice(std::string name) : name_(std::move(name)) {}
    void Close() override {}
    devices::types::Result<std::optional<devices::types::CommandResponse>> Command(std::string_view c,
                                                                                   std::string_view) override {
        throw std::logic_error("command " + std::string(c) + " crashed");
    }
    std::string CustMD5() const override { return {}; }
    std::int64_t CustNo() const override { return 0; }
    devices::types::DeviceEntryData DeviceEntryData(std::optional<eventmodel::zone::Time>,
                                                    std::optional<eventmodel::zone::Location>) override {
        return {.Name = name_};
    }
    std::string DeviceID() const override { return "P-" + name_; }
    ::devices::DeviceType DeviceType() const override { return ::devices::DeviceType("Plain"); }
    devices::types::Result<std::string> File(std::int64_t) override { return std::string(); }
    devices::types::Result<std::vector<::devices::File>> Files() override { return std::vector<::devices::File>{}; }
    std::shared_ptr<devices::types::PassingStream> GetPassingsStream() override { return nullptr; }
    bool IsExpired() override { return false; }
    std::string Name() const override { return name_; }
    std::int64_t StreamCount() override { return 0; }
    eventmodel::zone::Time Time(eventmodel::zone::Location) override { return {}; }

private:
    std::string name_;
};

struct ServedConfig {
    bool local = true;
    std::function<void(api::API&)> tweak{};
    std::shared_ptr<::lib::zvweb::accesskey::AccessKey> organiserKey{};
};

struct Served {
    explicit Served(ServedConfig c = {}) {
        ::setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
        if (!::lib::helpers::resources::Init(home.Path().string(), "TAVRO")) throw std::runtime_error("no data folder");
        admit(events);
        devices::users::Options u{.sweepInterval = {}, .deviceLists = {.sweepInterval = {}}};
        registry = devices::NewDevices(true, "proxy.test:8111", {.users = u});
        api::API a{
            .events = timing::events::NewEvents(),
            .devices = registry,
            .defaultEventHost = "127.0.0.1",
            .defaultEventPort = events.Port(),
            .allowOtherHosts = true,
            .version = "1.2.3",
            .access = {.timingHost = "serial.timing.test", .origins = {"https://portal.example"}},
        };
        if (c.tweak) c.tweak(a);
        ws = std::make_unique<WebServer>(
            std::move(a),
            Options{.certDomain = "timing.test", .certDir = home.Path().string(), .organiserKey = c.organiserKey});
        chain = ws->GetHandler(c.local);
        srv = std::make_unique<httpserver::Server>(httpserver::Options{.address = "127.0.0.1", .port = 0}, chain);
        if (!srv->Listen()) throw std::runtime_error("cannot listen");
        run = std::jthread([this] { (void)srv->Run(); });
        client = std::make_unique<testhttp::Client>(srv->Port());
    }
    ~Served() {
        srv->Close();
        if (run.joinable()) run.join();
        ws->API().events->ShutDown();
    }

    static void admit(FakeEventServer& s) {
        s.AnswerJob(1, 15, {.Code = 0, .Body = ""});
        s.AnswerJob(1, 1, {.Code = 0, .Body = ""});
        s.Answer("settings/getsettings", {.Code = 0, .Body = kOneDay});
        s.Answer("timingpoints/get", {.Code = 0, .Body = R"([{"Name":"Start"},{"Name":"Finish"}])"});
    }

    int Port() const { return srv->Port(); }
    testhttp::Reply Get(const std::string& target, std::vector<testhttp::Field> headers = {}) {
        return client->Get(target, std::move(headers));
    }
    testhttp::Reply Do(testhttp::http::verb method, const std::string& target,
                       std::vector<testhttp::Field> headers = {}, std::string body = {}) {
        return client->Do(method, target, std::move(headers), std::move(body));
    }
    // Adds a device to the local user's list (a fake one by default).
    template <class D = Device>
    std::shared_ptr<D> AddDevice(const std::string& name) {
        const devices::users::Data local[] = {{}};
        registry->Users().AddUsers(local);
        auto d = std::make_shared<D>(name);
        registry->Users().GetUser(0)->DeviceList().AddItem(d);
        return d;
    }

    ::lib::testsupport::TempDir home{"timingapi"};
    FakeEventServer events;
    std::shared_ptr<devices::Devices> registry;
    std::unique_ptr<WebServer> ws;
    httpserver::Handler chain;
    std::unique_ptr<httpserver::Server> srv;
    std::jthread run;
    std::unique_ptr<testhttp::Client> client;
};

}  // namespace timing::webserver

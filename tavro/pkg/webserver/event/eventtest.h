// eventtest: events open in the local session for tests of the route wrappers (tests only): "ev1" on
// a fake event server with its change counters, "ev2" without client, and fake features whose forms,
// kiosks and presenters a test puts in; and a route handle served on 127.0.0.1 for libcurl. Link
// lib_qelbase_qelclient_clienttest and CURL::libcurl.
//
//   eventtest::Events ev;
//   ev.registrations->forms["open"] = {.Name = "open", .Key = "K3y"};
//   auto conn = ev.Conn("ev1");        // the connection the local session holds
//   eventtest::Served s(handle);
//   auto answer = s.Get("/api/registrations/request?eventid=ev1&rname=open&key=K3y");
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "lib/zvweb/request/request.h"
#include "tavro/pkg/event/kiosks/kiosks.h"
#include "tavro/pkg/event/presenters/presenters.h"
#include "tavro/pkg/event/registrations/registrations.h"
#include "tavro/pkg/sessions/sessions.h"

namespace tavro::webserver::eventtest {

namespace errors = lib::log::errors;

// What the fakes were asked, in order (shared, so that a test sees the order across features).
struct Calls {
    std::mutex mu;
    std::vector<std::string> list;
    void Add(std::string s) {
        std::lock_guard l(mu);
        list.push_back(std::move(s));
    }
};

class Registrations final : public tavro::event::registrations::Command {
public:
    explicit Registrations(std::shared_ptr<Calls> c) : calls(std::move(c)) {}
    errors::Result<std::shared_ptr<const tavro::event::registrations::Registration>> GetForReg(
        std::string_view name) override {
        calls->Add("registration " + std::string(name));
        const auto it = forms.find(std::string(name));
        if (it == forms.end()) return std::unexpected(errors::New("registration " + std::string(name) + " not found"));
        if (brokenForms.contains(it->first)) {
            return std::unexpected(errors::New("component " + it->first + " not found", errors::ErrNo{404}));
        }
        return std::make_shared<const tavro::event::registrations::Registration>(it->second);
    }
    errors::Result<std::string> FormKey(std::string_view name) const override {
        const auto it = forms.find(std::string(name));
        if (it == forms.end()) return std::unexpected(errors::New("registration " + std::string(name) + " not found"));
        return it->second.Key;
    }
    std::map<std::string, tavro::event::registrations::Registration> forms;
    std::set<std::string> brokenForms;  // stored, but a component they name is missing
    std::shared_ptr<Calls> calls;
};

class Kiosks final : public tavro::event::kiosks::Command {
public:
    explicit Kiosks(std::shared_ptr<Calls> c) : calls(std::move(c)) {}
    errors::Result<tavro::event::kiosks::Kiosk> Get(std::string_view name) const override {
        calls->Add("kiosk " + std::string(name));
        const auto it = kiosks.find(std::string(name));
        if (it == kiosks.end()) return std::unexpected(errors::New("kiosk " + std::string(name) + " not found"));
        return it->second;
    }
    std::map<std::string, tavro::event::kiosks::Kiosk> kiosks;
    std::shared_ptr<Calls> calls;
};

// A live presenter that knows its name.
class Presenter final : public tavro::event::presenters::Handler {
public:
    explicit Presenter(std::string n) : name(std::move(n)) {}
    std::string name;
};

// Presenters by name with their keys; the key check is the feature's own.
class Presenters final : public tavro::event::presenters::Command {
public:
    explicit Presenters(std::shared_ptr<Calls> c) : calls(std::move(c)) {}
    errors::Result<std::shared_ptr<tavro::event::presenters::Handler>> GetHandler(std::string_view name,
                                                                                  std::string_view key) override {
        calls->Add("presenter " + std::string(name) + " " + std::string(key));
        const auto it = keys.find(std::string(name));
        if (it == keys.end()) return std::unexpected(errors::New("presenter " + std::string(name) + " not found"));
        if (it->second != key) return std::unexpected(errors::New("key invalid", errors::ErrNo{403}));
        return std::make_shared<Presenter>(std::string(name));
    }
    std::map<std::string, std::string> keys;
    std::shared_ptr<Calls> calls;
};

class Events {
public:
    Events() {
        server.SetModJobIDs(41, 7);
        client = lib::qelbase::qelclient::NewQELClient();
        if (auto err = client->Connect("127.0.0.1", server.Port(), 0)) throw std::runtime_error(err.Text());
        sessions = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string& path, bool) {
            return sessions::OpenedFile{path == "/ev1.ses" ? "ev1" : "ev2", path == "/ev1.ses" ? client : nullptr, 0};
        });
        for (const char* path : {"/ev1.ses", "/ev2.ses"}) {
            auto c = sessions->GetLocalSession()->GetEventConnFileName(path, false);
            if (!c) throw std::runtime_error("open");
            (*c)->Registrations = registrations;
            (*c)->Kiosks = kiosks;
            (*c)->Presenters = presenters;
            conns[(*c)->EventID()] = *c;
        }
    }
    ~Events() { (void)client->Close(); }
    std::shared_ptr<tavro::event::EventConn> Conn(const std::string& id) { return conns.at(id); }

    lib::qelbase::qelclient::clienttest::FakeEventServer server;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client;
    std::shared_ptr<Calls> calls = std::make_shared<Calls>();
    std::shared_ptr<Registrations> registrations = std::make_shared<Registrations>(calls);
    std::shared_ptr<Kiosks> kiosks = std::make_shared<Kiosks>(calls);
    std::shared_ptr<Presenters> presenters = std::make_shared<Presenters>(calls);
    std::unique_ptr<sessions::Sessions> sessions;
    std::map<std::string, std::shared_ptr<tavro::event::EventConn>> conns;
};

// A route handle served on 127.0.0.1 at a free port, asked with libcurl.
class Served {
public:
    explicit Served(lib::zvweb::request::Handle h)
        : server_({}, [h = std::move(h)](lib::zvweb::httpserver::ResponseWriter& w,
                                         lib::zvweb::httpserver::Request& r) { h(w, r, {}); }) {
        if (auto r = server_.Listen(); !r) throw std::runtime_error(r.error().Text());
        run_ = std::jthread([this] { (void)server_.Run(); });
    }
    ~Served() { server_.Close(); }
    int Port() const { return server_.Port(); }
    lib::zvweb::testcurl::Reply Get(const std::string& target, std::vector<std::string> headers = {}) {
        return client_.Do(
            {.url = "http://127.0.0.1:" + std::to_string(server_.Port()) + target, .headers = std::move(headers)});
    }
    lib::zvweb::testcurl::Reply Post(const std::string& target, std::string body,
                                     std::vector<std::string> headers = {}) {
        return client_.Do({.url = "http://127.0.0.1:" + std::to_string(server_.Port()) + target,
                           .method = "POST",
                           .body = std::move(body),
                           .headers = std::move(headers)});
    }

private:
    lib::zvweb::httpserver::Server server_;
    std::jthread run_;
    lib::zvweb::testcurl::Client client_;
};

}  // namespace tavro::webserver::eventtest

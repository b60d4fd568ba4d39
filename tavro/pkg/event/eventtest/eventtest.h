// eventtest: one event for tests of the event features: the real typed client connected to a fake
// event server on 127.0.0.1 that keeps the event's settings (names matched without regard to case,
// as the event server does), its contests, scripted answers of the data paths and a log of every
// request. Saving or deleting a setting moves the settings change counter, so the client's cache
// drops what it kept. Tests and benchmarks only.
//
//   eventtest::Event ev;
//   ev.SetSetting("EventName", variant::RString("City Run"));
//   ev.SetContests({{.ID = 1, .Name = "10 km"}});
//   ev.AnswerData("data/list", "Lastname", {.Code = 1, .Body = R"([["Muster"]])"});
//   feature.Run(ev.Client());
//   ev.Count("data/list");                     // how often it was asked
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/variant/variant.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "tavro/pkg/translator/translator.h"

namespace tavro::event::eventtest {

using lib::qelbase::qelclient::clienttest::Reply;

// One request as the fake received it: the path before "?", the query decoded (keys as sent) and the body.
struct Request {
    std::string Path;
    std::map<std::string, std::string> Query;
    std::string Body;
};

class Event {
public:
    // Starts the fake event server and connects a typed client to it.
    Event();
    ~Event();
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    // Returns the connected typed client.
    const std::shared_ptr<lib::qelbase::qelclient::QELClient>& Client() const { return client_; }
    lib::qelbase::qelclient::clienttest::FakeEventServer& Server() { return server_; }

    // Sets (replaces, whatever the letter case of the name) an event setting.
    void SetSetting(std::string_view name, const eventmodel::variant::Variant& value);
    // Returns the setting of that name in any letter case; none when the event lacks it.
    std::optional<eventmodel::variant::Variant> Setting(std::string_view name) const;
    // Returns the names of the settings, as stored.
    std::vector<std::string> SettingNames() const;
    // Replaces the contests that "contests/get" answers.
    void SetContests(std::vector<eventmodel::Contest> contests);

    // Answers the requests of the path ("data/list", "data/eval", "data/count", "data/transformation";
    // any other path too, before the kept settings and contests, to make it fail) whose decoded query or
    // body contains match ("" matches all); the latest fitting script wins. Data paths without a script
    // answer "command unknown".
    void AnswerData(std::string_view path, std::string match, Reply reply);

    // Returns every request received (the change-counter subscription left out), in order.
    std::vector<Request> Log() const;
    // Returns the number of requests of the path (compared without regard to case).
    int Count(std::string_view path) const;
    // Moves the change counters on and waits until the client has seen them: its cache starts afresh.
    void Changed();

private:
    std::optional<Reply> respond(const lib::qelbase::qelclient::clienttest::Recorded& r);
    std::optional<Reply> settings(const Request& q);
    void bump();

    struct Script {
        std::string path, match;
        Reply reply;
    };
    mutable std::mutex mu_;
    std::vector<std::pair<std::string, eventmodel::variant::Variant>> settings_;  // stored name, value
    std::vector<eventmodel::Contest> contests_;
    std::vector<Script> scripts_;
    std::vector<Request> log_;
    std::int64_t counter_ = 1;
    lib::qelbase::qelclient::clienttest::FakeEventServer server_;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client_;
};

// Returns a translation of the language holding the items (keys as given; they are looked up in upper
// case), loaded from files in a temporary folder that is gone when the translation is.
std::shared_ptr<const tavro::translator::Translation> NewTranslation(std::string_view lang,
                                                                     const std::map<std::string, std::string>& items);

}  // namespace tavro::event::eventtest

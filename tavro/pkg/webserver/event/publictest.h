// publictest: the event "ev1" open in the local session with all its real features, on the fake
// event server of tavro/pkg/event/eventtest (settings kept, data paths scripted), its data folder a
// fresh temporary one: the ground of the public kiosk, presenter and form routes in tests. Link
// tavro_event_eventtest, lib_qelbase_qelclient_clienttest and CURL::libcurl.
//
//   publictest::Event pub;
//   pub.ev.SetSetting("PortalID", variant::RInt(9));
//   pub.conn->Registrations = forms;                  // a stand-in feature where the test needs one
//   eventtest::Served s(api.HandleWithRegConn(api.HandlerOf("Request")));
#pragma once

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/sessions/sessions.h"

namespace tavro::webserver::publictest {

class Event {
public:
    Event() {
        dataPath = std::filesystem::temp_directory_path() / ("publictest-" + std::to_string(::getpid()) + "-" +
                                                             std::to_string(reinterpret_cast<std::uintptr_t>(this)));
        std::filesystem::create_directories(dataPath);
        sessions = sessions::NewSessions("", 0, dataPath.string(), nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", ev.Client(), 0};
        });
        auto c = sessions->GetLocalSession()->GetEventConnFileName("/ev1.ses", false);
        if (!c) throw std::runtime_error("open: " + c.error().Text());
        conn = *c;
    }
    ~Event() {
        sessions.reset();
        std::error_code ec;
        std::filesystem::remove_all(dataPath, ec);
    }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    tavro::event::eventtest::Event ev;
    std::filesystem::path dataPath;
    std::unique_ptr<sessions::Sessions> sessions;
    std::shared_ptr<tavro::event::EventConn> conn;
};

}  // namespace tavro::webserver::publictest

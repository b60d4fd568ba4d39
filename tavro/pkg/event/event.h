// event: the web server's connection to one event: the event's ID, the file it was opened from, the
// typed client of the event server (absent until connected), the event's features, and the use counter
// that keeps the connection from expiring while a caller works with it.
//
//   auto conn = std::make_shared<event::EventConn>("ab12", "/data/race.ses", client);
//   if (conn->Connected()) conn->QELClient()->Settings();
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <string>

#include "lib/qelbase/qelclient/qelclient.h"

namespace tavro::event {

// The features of an event, each a Command of its own package.
namespace registrations {
class Command;
}
namespace kiosks {
class Command;
}
namespace presenters {
class Command;
}
namespace emailtemplates {
class Command;
}
namespace certificates {
class Command;
}
namespace pictures {
class Command;
}
namespace invoices {
class Command;
}

class EventConn {
public:
    EventConn(std::string eventID, std::string fileName, std::shared_ptr<lib::qelbase::qelclient::QELClient> client);

    // Returns the event's ID.
    const std::string& EventID() const { return eventID_; }
    // Returns the path of the event file the connection was opened from ("" when opened by ID).
    const std::string& FileName() const { return fileName_; }
    // Returns whether the typed client is present and connected.
    bool Connected() const;
    // Returns the typed client; null when absent.
    const std::shared_ptr<lib::qelbase::qelclient::QELClient>& QELClient() const { return client_; }

    // Raises and lowers the use counter; a connection in use never expires.
    void Acquire();
    void Release();
    // Returns the callers working with the connection now.
    int InUse() const { return inUse_.load(); }
    // Returns when the connection was last used.
    std::chrono::steady_clock::time_point LastUse() const;

    // The features, set when the connection is wired, before it is shared; absent ones are null.
    std::shared_ptr<registrations::Command> Registrations;
    std::shared_ptr<kiosks::Command> Kiosks;
    std::shared_ptr<presenters::Command> Presenters;
    std::shared_ptr<emailtemplates::Command> EmailTemplates;
    std::shared_ptr<certificates::Command> Certificates;
    std::shared_ptr<pictures::Command> Pictures;
    std::shared_ptr<invoices::Command> Invoices;

private:
    std::string eventID_;
    std::string fileName_;
    std::shared_ptr<lib::qelbase::qelclient::QELClient> client_;
    std::atomic<int> inUse_{0};
    std::atomic<std::chrono::steady_clock::rep> lastUse_;
};

}  // namespace tavro::event

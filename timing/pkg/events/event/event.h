// event: one timing event of the local timing service (one event of one event server) and its users.
// A user is whoever calls the timing HTTP API for the event, by the user number of its login token (0
// without one). Each user has its own event-server client (dialled, logged in when the server is
// public, bound to the event) and its passing writer; the event caches the settings the timing
// service needs and closes what nobody uses any more.
//
//   auto ev = event::NewEvent("localhost", 1023, "ab12", nullptr);
//   auto user = ev->GetUser(0, "");                    // dials and opens the event, or the error
//   auto id = (*user)->ConnectDevice(device, "Finish", {}, {}, {});
//   ev->CloseExpired();                                // the registry's sweep
//   ev->Close();
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "timing/pkg/dbtiming/dbtiming.h"
#include "timing/pkg/devices/types/types.h"
#include "timing/pkg/events/event/connections/connections.h"
#include "timing/pkg/events/event/exporters/exporter/types/types.h"
#include "timing/pkg/events/event/exporters/exporters.h"
#include "timing/pkg/events/event/settings/settings.h"
#include "timing/pkg/events/event/writer.h"

namespace lib::zvbase::genapi {
class API;
}

namespace timing::events::event {

using eventmodel::decimal::Decimal;
using ::lib::qelbase::qelclient::QELClient;

class Event;

// What a timing event keeps outside its memory; the defaults keep nothing.
struct Options {
    std::string journalDir{};              // the folder of its writers' journals; empty: no journal
    std::size_t journalLimit = 1'000'000;  // passings one journal holds before it refuses more
    // Runs after a batch was stored and after a connection started or ended (the links to save moved).
    std::function<void()> changed{};
    // The folder of its exporters' sent records; empty: none.
    std::string exporterDir{};
    // Runs after an exporter started and returns once the links are saved, so that the start outlives
    // a kill; empty: changed.
    std::function<void()> savedNow{};
};

class EventUser final : public connections::connection::EventUser,
                        public exporters::exporter::types::EventUser,
                        public std::enable_shared_from_this<EventUser> {
public:
    // After a failed dial, callers get its error until this much later.
    static constexpr auto kRedialWait = std::chrono::seconds(2);

    EventUser(std::shared_ptr<Event> event, std::int64_t userID, std::string auth);
    ~EventUser() override;

    // Returns the user's connected event-server client, making a new one when there is none or it
    // lost its connection; "event user closed" once the user was closed.
    Result<std::shared_ptr<QELClient>> GetQEL() override;
    // Returns the Authorization value of the user's latest request (always empty for user 0).
    std::string GetAuth() const override;
    // Returns the event's settings, read through this user's client while the event's settings
    // counter stands still.
    Result<settings::EventSettings> GetSettings() override;
    // Returns the settings counter of the user's client, -1 without a client whose counter is followed.
    std::int64_t SettingsCounter() const override;
    // Marks the user used and queues the passing with the user's writer; returns the queue length.
    Result<std::size_t> AddPassing(eventmodel::PassingToProcess&& passing, WriteRefs refs) override;

    std::int64_t UserID() const { return userID_; }
    const std::shared_ptr<connections::Connections>& Connections() const;
    event::Writer& Writer() { return writer_; }

    // Connects the device to the event; returns the new connection ID. A connection of the same
    // device name is stopped once the new stream runs, logged as replaced; replaced (when given) gets
    // the IDs of those stopped.
    Result<std::int64_t> ConnectDevice(std::shared_ptr<devices::types::Device> device, std::string timingPoint,
                                       Decimal offset, Decimal ignoreBefore, Decimal ignoreAfter,
                                       std::vector<std::int64_t>* replaced = nullptr);
    // Restores a saved connection under its stored ID, paused as stored, continuing after the stored
    // passing with the stored statistics.
    Error RestoreConnection(const dbtiming::Connection& saved, std::shared_ptr<devices::types::Device> device);
    // The connection commands; an unknown ID fails with 400 "id not found".
    Error CloseConnection(std::int64_t id);
    Error PauseConnection(std::int64_t id);
    Error ResumeConnection(std::int64_t id);
    Error ReplayConnection(std::int64_t id);
    Error UpdateConnection(std::int64_t id, std::string timingPoint, Decimal offset, Decimal ignoreBefore,
                           Decimal ignoreAfter);

    // Returns how many connections the user started that still run.
    int ConnectionCount() const;

    // Returns the event's running exporters.
    const std::shared_ptr<exporters::Exporters>& Exporters() const;
    // Reads the exporter definition from the event server and starts it; a running exporter of the
    // same ID is stopped and replaced. "invalid id" (400) for an ID of 0 or less.
    Error StartExporter(std::int64_t id, std::string webAddr,
                        std::shared_ptr<timing::lib::zv12token::Token> tokenForSMS);
    // Starts the exporter of a saved state, continuing after its last raw data.
    Error RestoreExporter(const dbtiming::Exporter& saved);
    // The exporter commands; an unknown ID fails with 400 "id not found".
    Error StopExporter(std::int64_t id);
    Error PauseExporter(std::int64_t id);
    Error ResumeExporter(std::int64_t id);
    Error ReplayExporter(std::int64_t id);
    // Returns how many exporters the user started that still run.
    int ExporterCount() const;

private:
    friend class Event;
    friend class event::Writer;
    void setAuth(std::string auth);
    // Whether the user was unused for more than limit with nothing running.
    bool isExpired(Clock::TimePoint now, std::chrono::nanoseconds limit) const;
    // Stops the writer after its last try and closes the client; GetQEL fails afterwards.
    void close();
    void runConnection(std::int64_t id, std::shared_ptr<connections::Connection> c);
    Error startExporter(std::int64_t id, const std::function<Error(exporters::exporter::Exporter&)>& connect);
    std::string eventID() const;

    std::weak_ptr<Event> event_;
    const std::int64_t userID_;
    mutable std::shared_mutex dataMux_;
    struct eventUserData {
        std::string auth;
        Clock::TimePoint lastUse{};
        int connectionCount = 0;
        int exporterCount = 0;
    } data_;
    mutable std::shared_mutex qelMux_;
    std::shared_ptr<QELClient> qel_;
    bool closed_ = false;                                                // under qelMux_
    std::optional<std::chrono::steady_clock::time_point> dialFailedAt_;  // under qelMux_
    Error dialError_;                                                    // under qelMux_
    event::Writer writer_;
};

class Event : public std::enable_shared_from_this<Event> {
public:
    static constexpr auto kExpiry = std::chrono::minutes(30);
    static constexpr auto kUserExpiry = std::chrono::minutes(10);

    Event(std::string host, int port, std::string id, std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken,
          std::shared_ptr<const Clock> clock, Options options = {});

    // Returns the user of the number, admitting it (its client dialled, logged in and the event
    // opened) when new; a failed admission removes the user again and returns the error.
    Result<std::shared_ptr<EventUser>> GetUser(std::int64_t userID, std::string auth);
    // Closes what has expired; returns true when no user is left.
    bool CloseExpired();
    // Stops every connection, closes every user and forgets them.
    void Close();
    // Returns the number of users.
    std::size_t UserCount() const;
    // Makes every user's writer send what waits now (the event server answers again).
    void RetryWrites();
    // Returns the settings read last, or none.
    std::optional<settings::EventSettings> CachedSettings() const;

    const std::shared_ptr<connections::Connections>& Connections() const { return connections_; }
    const std::shared_ptr<exporters::Exporters>& Exporters() const { return exporters_; }
    const std::string& ID() const { return id_; }
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }

private:
    friend class EventUser;
    Result<settings::EventSettings> getSettings(EventUser& user);
    bool isExpired();
    bool closeExpiredEventUsers(std::chrono::nanoseconds limit);
    // Returns how the user's writer opens its journal; empty without journal folder.
    JournalOpener openJournal(std::int64_t userID) const;
    void changed() const;

    const std::string host_;
    const int port_;
    const std::string id_;
    const std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken_;
    const std::shared_ptr<const Clock> clock_;
    const Options options_;
    mutable std::shared_mutex usersMux_;
    std::map<std::int64_t, std::shared_ptr<EventUser>> users_;
    mutable std::shared_mutex lastBrowserRequestMux_;
    std::optional<Clock::TimePoint> lastBrowserRequest_;
    mutable std::shared_mutex settingsCacheMux_;
    std::optional<settings::EventSettings> settingsCache_;
    std::shared_ptr<connections::Connections> connections_;
    std::shared_ptr<exporters::Exporters> exporters_;
};

// Returns a timing event without users; the administrative token source may be null.
std::shared_ptr<Event> NewEvent(std::string host, int port, std::string id,
                                std::shared_ptr<::lib::zvbase::genapi::API> zvAdminToken,
                                std::shared_ptr<const Clock> clock = ::lib::qelbase::qelclient::cache::SystemClock(),
                                Options options = {});

}  // namespace timing::events::event

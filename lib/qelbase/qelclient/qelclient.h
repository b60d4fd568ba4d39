// qelclient: the web server's typed client of one event: a job connection to the event server (every
// operation of QELConn is the client's, under the same name), a cache of configuration answers kept
// while the event's settings change counter stands still, the trigger subscriptions, and one sub-API
// per area of the event. The client serves one connection and, once a file is open on it, one event.
//
//   auto client = NewQELClient();
//   if (auto err = client->Connect("127.0.0.1", port, 0)) return err;
//   if (auto err = client->FileOpenByEventID(eventID)) return err;
//   auto times = client->Times().Get("bib", 12, 0);
//   client->Close();                            // ends the cache's sweep, the subscriptions, the connection
//
// Many tasks use one client at once; Close may come while they do: what is used afterwards fails
// cleanly ("not connected", "client closed", "trigger subscriptions closed"). Sub-APIs borrow the
// client's connection and must not outlive the client.
#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/agegroups.h"
#include "lib/qelbase/qelclient/cache/cache.h"
#include "lib/qelbase/qelclient/data.h"
#include "lib/qelbase/qelclient/entities.h"
#include "lib/qelbase/qelclient/fields.h"
#include "lib/qelbase/qelclient/file.h"
#include "lib/qelbase/qelclient/forwarding.h"
#include "lib/qelbase/qelclient/invoices.h"
#include "lib/qelbase/qelclient/participants.h"
#include "lib/qelbase/qelclient/registration.h"
#include "lib/qelbase/qelclient/settings.h"
#include "lib/qelbase/qelclient/statistic.h"
#include "lib/qelbase/qelclient/subapis.h"
#include "lib/qelbase/qelclient/times.h"
#include "lib/qelbase/qelclient/triggers/triggers.h"
#include "lib/qelbase/qelconn/qelconn.h"

namespace lib::qelbase::qelclient {

class QELClient final : public lib::qelbase::qelconn::QELConn {
public:
    ~QELClient();

    // Return the sub-APIs made once with the client: the same object at every call.
    qelclient::Backup& Backup() { return backup_; }
    qelclient::BibRanges& BibRanges() { return bibRanges_; }
    qelclient::ChipFile& ChipFile() { return chipFile_; }
    qelclient::Contests& Contests() { return contests_; }
    qelclient::CustomFields& CustomFields() { return customFields_; }
    qelclient::File& File() { return file_; }
    qelclient::Forwarding& Forwarding() { return forwarding_; }
    qelclient::GroupTimes& GroupTimes() { return groupTimes_; }
    qelclient::Participants& Participants() { return participants_; }
    qelclient::Settings& Settings() { return settings_; }
    qelclient::Splits& Splits() { return splits_; }
    qelclient::Synchronization& Synchronization() { return synchronization_; }
    const std::shared_ptr<triggers::Triggers>& Triggers() { return triggers_; }

    // Return a new sub-API at every call.
    qelclient::AgeGroups AgeGroups() { return qelclient::AgeGroups(*this); }
    qelclient::Archives Archives() { return qelclient::Archives(*this); }
    qelclient::Chat Chat() { return qelclient::Chat(*this); }
    qelclient::Data Data() { return qelclient::Data(*this); }
    qelclient::Dependencies Dependencies() { return qelclient::Dependencies(*this); }
    qelclient::EntryFees EntryFees() { return qelclient::EntryFees(*this, cache_); }
    qelclient::Exporters Exporters() { return qelclient::Exporters(*this); }
    qelclient::History History() { return qelclient::History(*this); }
    qelclient::Information Information() { return qelclient::Information(*this); }
    qelclient::Invoices Invoices() { return qelclient::Invoices(*this); }
    qelclient::Logging Logging() { return qelclient::Logging(*this); }
    qelclient::OverwriteValues OverwriteValues() { return qelclient::OverwriteValues(*this); }
    qelclient::Rankings Rankings() { return qelclient::Rankings(*this); }
    qelclient::RawData RawData() { return qelclient::RawData(*this); }
    qelclient::RawDataRules RawDataRules() { return qelclient::RawDataRules(*this); }
    qelclient::Registration Registration() { return qelclient::Registration(*this); }
    qelclient::Results Results() { return qelclient::Results(*this); }
    qelclient::Statistic Statistic() { return qelclient::Statistic(*this); }
    qelclient::Table Table() { return qelclient::Table(*this); }
    qelclient::TeamScores TeamScores() { return qelclient::TeamScores(*this); }
    qelclient::Times Times() { return qelclient::Times(*this); }
    qelclient::TimingPoints TimingPoints() { return qelclient::TimingPoints(*this); }
    qelclient::TimingPointRules TimingPointRules() { return qelclient::TimingPointRules(*this); }
    qelclient::UserDefinedFields UserDefinedFields() { return qelclient::UserDefinedFields(*this); }
    qelclient::Vouchers Vouchers() { return qelclient::Vouchers(*this); }

    // Returns the client's cache, fed with its change counters.
    const std::shared_ptr<cache::Cache>& Cache() { return cache_; }

    // Returns the event server's ID (job 1/22): the whole answer body, untrimmed.
    errors::Result<std::string> ServerID();
    // Ends the cache's sweep and the trigger subscriptions and closes the connection; returns the
    // connection's closing error. Afterwards the client connects no more.
    errors::Error Close();

    // The connection's operations that connect, refused ("client closed") after Close.
    errors::Error Connect(const std::string& host, int port, int fallback);
    errors::Error ConnectTLS(const std::string& host, int port);
    errors::Result<Started> StartConnectOpen(const std::string& path);
    errors::Result<Started> StartConnectNew(const std::string& path, bool replace);

private:
    friend std::shared_ptr<QELClient> NewQELClient(std::shared_ptr<const cache::Clock> clock);
    explicit QELClient(std::shared_ptr<const cache::Clock> clock);
    errors::Error closedAfter(errors::Error connectErr);

    // The client's own counters as the cache's source.
    struct Counters final : cache::ModJobIDs {
        explicit Counters(QELConn& c) : conn(c) {}
        std::int64_t ModJobID() override { return conn.ModJobID(); }
        std::int64_t ModJobIDSettings() override { return conn.ModJobIDSettings(); }
        QELConn& conn;
    };

    std::atomic<bool> closed_{false};
    Counters counters_{*this};
    std::shared_ptr<cache::Cache> cache_;
    qelclient::Backup backup_;
    qelclient::BibRanges bibRanges_;
    qelclient::ChipFile chipFile_;
    qelclient::Contests contests_;
    qelclient::CustomFields customFields_;
    qelclient::File file_;
    qelclient::Forwarding forwarding_;
    qelclient::Participants participants_;
    qelclient::Settings settings_;
    qelclient::Splits splits_;
    qelclient::Synchronization synchronization_;
    std::shared_ptr<triggers::Triggers> triggers_;
    qelclient::GroupTimes groupTimes_;
};

// Returns an unconnected client whose background tasks run on the clock.
std::shared_ptr<QELClient> NewQELClient(std::shared_ptr<const cache::Clock> clock = cache::SystemClock());

}  // namespace lib::qelbase::qelclient

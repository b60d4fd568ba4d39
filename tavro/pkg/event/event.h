// event: the web server's connection to one event: the event's ID, the file it was opened from (local
// files), the typed client of the event server (absent while not connected), the use counter that keeps
// the connection from expiring while a request works with it, the time of last use, and the event's
// features, wired on the client each time one is attached. A connection of a user is made unconnected
// (NewEventConn) and connected by Open: to the online event server, logged in with the user's token,
// the event opened by ID. A connection of a local file is made connected (NewEventConnFromFile) on the
// event server of this computer; once that server went away it stays unconnected (Open: 400 "file not
// open") until the file is opened again.
//
//   auto conn = event::NewEventConn("1234", dataPath, "TAVRO");
//   if (auto err = conn->Open("vqel.example", 1023, "1234", "Bearer eyJ…")) return err;
//   auto names = conn->Lists->Names();             // a feature, present while connected
//   auto v = conn->Settings().GetValue("EventName"); // the client's operations are the connection's
//   if (conn->IsExpired(30s)) conn->Close();       // the pool's sweep
//
// Many requests use one connection at once. The client reference is published atomically as the last
// step of wiring, so Connected() implies every feature; a request still working when the connection
// is closed under it gets errors from its remaining operations. The connection keeps every client and
// feature it wired until it is destroyed, so references taken from it stay valid while it lives.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/log/errors/errors.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace tavro::event {

using lib::log::errors::Error;
using lib::log::errors::Result;
using QELClientPtr = std::shared_ptr<lib::qelbase::qelclient::QELClient>;

// The wall clock of connections and sessions; tests pass one they move by hand.
using Clock = std::function<std::chrono::system_clock::time_point()>;
// Returns the system's wall clock, read coarsely (a few milliseconds behind at most).
const Clock& SystemClock();

// The connection name of the web server's own requests and of local files.
inline constexpr std::string_view kConnName = "TAVRO";

// Returns the error of an event that is not open on this computer: "file not open", code 400.
const Error& ErrFileNotOpen();

// Makes a typed client connected to server:port and logged in with the Authorization value and the
// login argument; the disconnect operation is called when the event server goes away.
using Dialer = std::function<Result<QELClientPtr>(const std::string& server, int port, const std::string& authorization,
                                                  const std::string& lang, std::function<void()> onDisconnect)>;

// Returns a client connected (no fallback port) and logged in (job 1/14, the authorization sent with
// that job only); a failed login closes it and is returned with "login failed" in front; an empty
// server is "online event server not configured (-vqel)" (503) without a look-up. The default Dialer.
Result<QELClientPtr> NewQELClientWithLogin(const std::string& server, int port, const std::string& authorization,
                                           const std::string& lang, std::function<void()> onDisconnect);

// What opening an event file gives: the event's ID, its connected client and the PID of an
// event-server program started for it (0 when one was answering already).
struct OpenedFile {
    std::string eventID;
    QELClientPtr client;
    int pid = 0;
    std::shared_ptr<lib::qelbase::qelconn::Child> process{};  // the started program; null when none
};
// Opens (newFile: creates, replacing a file of that name) an event file through an event server on
// this computer.
using FileOpener = std::function<Result<OpenedFile>(const std::string& path, bool newFile)>;
// Returns the opener that uses the event server on this computer (or the one a path "\\host\..."
// names), starting one on this computer when none answers.
FileOpener LocalEventServerOpener();
// Opens an event file again after its event server went away: the connected client, or the error;
// code 503 when no event server answers.
using FileReopener = std::function<Result<QELClientPtr>(const std::string& path)>;
// Returns the reopener that uses the event server of LocalEventServerOpener and never starts one.
FileReopener LocalEventServerReopener();
// The error of a request for a local file whose event server does not answer (503).
const Error& ErrEventServerNotReachable();

// Returns whether the event's documents keep the layouts of old versions: its ID is a whole decimal
// number (optional sign, digits, within 64 bits) below 226650.
bool CompatibilityMode(std::string_view eventID);

// The features of an event, each a Command of its own package. Those whose package has no
// implementation yet stay null.
namespace pictures {
class Command;
}
namespace certificates {
class Command;
}
namespace certificatesets {
class Command;
}
namespace lists {
class Command;
}
namespace registrations {
class Command;
}
namespace websites {
class Command;
}
namespace statistics {
class Command;
}
namespace labels {
class Command;
}
namespace invoices {
class Command;
}
namespace emailtemplates {
class Command;
}
namespace kiosks {
class Command;
}
namespace presenters {
class Command;
}
namespace newfile {
class Command;
}
namespace settingspdf {
class Command;
}
namespace simpleapi {
class Command;
}

// One feature of a connection: replaced whole when a new client is wired while requests read it.
// Reads hold the object for the whole expression: conn.Lists->Names().
template <class T>
class Feature {
public:
    Feature() = default;
    Feature(const Feature&) = delete;
    Feature& operator=(const Feature&) = delete;
    template <class U>
    Feature& operator=(std::shared_ptr<U> p) {
        p_.store(std::shared_ptr<T>(std::move(p)), std::memory_order_release);
        return *this;
    }
    Feature& operator=(std::nullptr_t) {
        p_.store(nullptr, std::memory_order_release);
        return *this;
    }
    // Returns the feature; null when absent.
    std::shared_ptr<T> Load() const { return p_.load(std::memory_order_acquire); }
    operator std::shared_ptr<T>() const { return Load(); }
    std::shared_ptr<T> operator->() const { return Load(); }
    // Returns the object; it stays valid while the connection lives.
    T* get() const { return Load().get(); }
    explicit operator bool() const { return Load() != nullptr; }

private:
    std::atomic<std::shared_ptr<T>> p_;
};

// Aligned to cache lines: the counter that every request changes sits apart from what they only read.
class alignas(64) EventConn : public std::enable_shared_from_this<EventConn> {
public:
    // Use NewEventConn or NewEventConnFromFile.
    EventConn(std::string eventID, std::string dataPath, std::string connName, std::string fileName, Clock clock,
              Dialer dialer);
    ~EventConn();
    EventConn(const EventConn&) = delete;
    EventConn& operator=(const EventConn&) = delete;

    // Returns the event's ID.
    const std::string& EventID() const { return eventID_; }
    // Returns the path of the event file the connection was opened from ("" for connections by ID).
    const std::string& FileName() const { return fileName_; }
    // Returns the web server's data folder.
    const std::string& DataPath() const { return dataPath_; }
    // Returns the connection name the client was made with.
    const std::string& ConnName() const { return connName_; }
    // Returns when the connection was made.
    std::chrono::system_clock::time_point OpenSince() const { return openSince_; }
    // Returns the PID of an event-server program this connection started; 0 when none.
    int QELProcessID() const { return qelProcessID_; }
    // Returns the event-server program this connection started (signalled only while it runs); null
    // when none.
    const std::shared_ptr<lib::qelbase::qelconn::Child>& QELProcess() const { return qelProcess_; }
    // Returns whether the documents keep old layouts (CompatibilityMode of the event ID).
    bool CompatibilityMode() const { return compatibilityMode_; }

    // Returns whether a client is present, its features wired; no lock.
    bool Connected() const { return hasClient_.load(std::memory_order_acquire); }
    bool HasClient() const { return Connected(); }
    // Returns the typed client; null while there is none.
    QELClientPtr QELClient() const { return client_.load(std::memory_order_acquire); }
    // Returns the present client, else the last one the connection had (closed: its operations fail
    // cleanly). A connection that never had one throws std::logic_error: callers open it first.
    lib::qelbase::qelclient::QELClient& Client() const;

    // Notes the use; when there is no client, connects to server:port, logs in with the Authorization
    // value (token type, blank, token) under the user name, opens the event by ID and wires the
    // client. A local file's connection never dials: without client it opens its file again (once per
    // call), and answers ErrEventServerNotReachable while no event server answers, ErrFileNotOpen once
    // the file is gone. A failure leaves the connection unconnected (the next Open tries again) and is
    // returned.
    Error Open(const std::string& server, int port, const std::string& userName, const std::string& authorization);
    // Returns whether Open can open the connection's local file again: it has a reopener and its file
    // is still on disk (a file of another computer counts as there).
    bool Reopenable() const;
    // Returns 2 when the event server answers the check job (16/4) with result 1, else 1 (also
    // without client, nothing sent). Waits up to 60 s without holding the open lock.
    int CheckEvent();
    // Closes the typed client and forgets it; nothing without one. Returns its closing error. The
    // disconnect callback does not run.
    Error Close();
    // Returns whether the connection may be closed: nobody uses it, it was idle at least maxIdle, it
    // keeps no trigger subscriptions (when maxIdle is above 0) and no job of its client is running
    // (warned about).
    bool IsExpired(std::chrono::nanoseconds maxIdle) const;

    // Adds delta to the use counter; a connection in use never expires.
    void UseCounter(int delta) { inUse_.fetch_add(delta, std::memory_order_acq_rel); }
    // Returns the callers working with the connection now.
    int InUse() const { return inUse_.load(std::memory_order_acquire); }
    // Returns when the connection was last used.
    std::chrono::system_clock::time_point LastUse() const;

    // Set the user name (for the event's change history) and the connection name sent with every job;
    // nothing when not connected.
    void SetUserName(const std::string& name);
    void SetConnName(const std::string& name);
    // Returns the event setting "EventName" as text; empty when it has none or cannot be read.
    std::string EventName() const;

    // The client's operations, through the present client (Client()). Sub-clients kept by the client:
#define ZV_EVENTCONN_FORWARD(Name)                   \
    template <class... A>                            \
    decltype(auto) Name(A&&... a) const {            \
        return Client().Name(std::forward<A>(a)...); \
    }
    ZV_EVENTCONN_FORWARD(Backup)
    ZV_EVENTCONN_FORWARD(BibRanges)
    ZV_EVENTCONN_FORWARD(ChipFile)
    ZV_EVENTCONN_FORWARD(Contests)
    ZV_EVENTCONN_FORWARD(CustomFields)
    ZV_EVENTCONN_FORWARD(File)
    ZV_EVENTCONN_FORWARD(Forwarding)
    ZV_EVENTCONN_FORWARD(GroupTimes)
    ZV_EVENTCONN_FORWARD(Participants)
    ZV_EVENTCONN_FORWARD(Settings)
    ZV_EVENTCONN_FORWARD(Splits)
    ZV_EVENTCONN_FORWARD(Synchronization)
    ZV_EVENTCONN_FORWARD(Triggers)
    // made per call:
    ZV_EVENTCONN_FORWARD(AgeGroups)
    ZV_EVENTCONN_FORWARD(Archives)
    ZV_EVENTCONN_FORWARD(Chat)
    ZV_EVENTCONN_FORWARD(Data)
    ZV_EVENTCONN_FORWARD(Dependencies)
    ZV_EVENTCONN_FORWARD(EntryFees)
    ZV_EVENTCONN_FORWARD(Exporters)
    ZV_EVENTCONN_FORWARD(History)
    ZV_EVENTCONN_FORWARD(Information)
    ZV_EVENTCONN_FORWARD(Logging)
    ZV_EVENTCONN_FORWARD(OverwriteValues)
    ZV_EVENTCONN_FORWARD(Rankings)
    ZV_EVENTCONN_FORWARD(RawData)
    ZV_EVENTCONN_FORWARD(RawDataRules)
    ZV_EVENTCONN_FORWARD(Registration)
    ZV_EVENTCONN_FORWARD(Results)
    ZV_EVENTCONN_FORWARD(Statistic)
    ZV_EVENTCONN_FORWARD(Table)
    ZV_EVENTCONN_FORWARD(TeamScores)
    ZV_EVENTCONN_FORWARD(Times)
    ZV_EVENTCONN_FORWARD(TimingPointRules)
    ZV_EVENTCONN_FORWARD(TimingPoints)
    ZV_EVENTCONN_FORWARD(UserDefinedFields)
    ZV_EVENTCONN_FORWARD(Vouchers)
    // the connection's own (its disconnect operation belongs to the event connection and stays out):
    ZV_EVENTCONN_FORWARD(BytesReceived)
    ZV_EVENTCONN_FORWARD(BytesSent)
    ZV_EVENTCONN_FORWARD(Connect)
    ZV_EVENTCONN_FORWARD(ConnectTLS)
    ZV_EVENTCONN_FORWARD(Exec)
    ZV_EVENTCONN_FORWARD(ExecCommand)
    ZV_EVENTCONN_FORWARD(ExecCommand2)
    ZV_EVENTCONN_FORWARD(ExecCommandWithTimeout)
    ZV_EVENTCONN_FORWARD(ExecHTTP)
    ZV_EVENTCONN_FORWARD(FileInfo)
    ZV_EVENTCONN_FORWARD(FileNew)
    ZV_EVENTCONN_FORWARD(FileOpenByEventID)
    ZV_EVENTCONN_FORWARD(FileOpenByFileName)
    ZV_EVENTCONN_FORWARD(ForwardJob)
    ZV_EVENTCONN_FORWARD(GetConnName)
    ZV_EVENTCONN_FORWARD(IsPublicServer)
    ZV_EVENTCONN_FORWARD(JobsRunning)
    ZV_EVENTCONN_FORWARD(Login)
    ZV_EVENTCONN_FORWARD(LoginAuthToken)
    ZV_EVENTCONN_FORWARD(LoginAuthTokenExt)
    ZV_EVENTCONN_FORWARD(ModJobID)
    ZV_EVENTCONN_FORWARD(ModJobIDSettings)
    ZV_EVENTCONN_FORWARD(NewRequest)
    ZV_EVENTCONN_FORWARD(ServerID)
    ZV_EVENTCONN_FORWARD(SetAuthToken)
    ZV_EVENTCONN_FORWARD(SetOnJobResultChan)
    ZV_EVENTCONN_FORWARD(SetOnTriggerChan)
    ZV_EVENTCONN_FORWARD(SettingsGetSettings)
    ZV_EVENTCONN_FORWARD(StartConnectNew)
    ZV_EVENTCONN_FORWARD(StartConnectOpen)
#undef ZV_EVENTCONN_FORWARD

    // The features, wired in this order each time a client is attached; absent ones are null.
    Feature<pictures::Command> Pictures;
    Feature<certificates::Command> Certificates;
    Feature<certificatesets::Command> CertificateSets;
    Feature<lists::Command> Lists;
    Feature<registrations::Command> Registrations;
    Feature<websites::Command> Websites;
    Feature<statistics::Command> Statistics;
    Feature<labels::Command> Labels;
    Feature<invoices::Command> Invoices;
    Feature<emailtemplates::Command> EmailTemplates;
    Feature<kiosks::Command> Kiosks;
    Feature<presenters::Command> Presenters;
    Feature<newfile::Command> NewFile;
    Feature<settingspdf::Command> SettingsPDF;
    Feature<simpleapi::Command> SimpleAPI;

private:
    friend Result<std::shared_ptr<EventConn>> NewEventConnFromFile(const std::string&, const std::string&, bool,
                                                                   const FileOpener&, Clock, FileReopener);
    struct Link;
    void touch();
    // Wires the features on the client and publishes it (under openM_).
    void init(QELClientPtr client);
    // The client of the link went away: logged once, forgotten and closed on a task of its own.
    static void lost(std::weak_ptr<EventConn> self, const std::shared_ptr<Link>& link, const std::string& eventID);
    // Keeps what the connection had wired, so that references taken from it stay valid (under openM_).
    void retire();
    // Opens the local file again through the reopener (under openM_).
    Error reopen();

    // What every request reads, together.
    std::atomic<bool> hasClient_{false};
    std::atomic<std::int64_t> lastUse_;  // nanoseconds of the clock's epoch
    std::atomic<std::shared_ptr<lib::qelbase::qelclient::QELClient>> client_;
    const Clock clock_;
    const std::string eventID_;
    const std::string dataPath_;
    const std::string connName_;
    const std::string fileName_;
    const Dialer dialer_;
    const bool compatibilityMode_;
    const std::chrono::system_clock::time_point openSince_;
    int qelProcessID_ = 0;
    std::shared_ptr<lib::qelbase::qelconn::Child> qelProcess_;
    FileReopener reopener_;  // of a local file; none: a lost client is not replaced
    std::atomic<lib::qelbase::qelclient::QELClient*> last_{nullptr};  // the last client wired (kept in retired_)
    std::mutex openM_;            // one Open, Close or wiring at a time; the members below
    std::shared_ptr<Link> link_;  // of the present client
    std::vector<std::shared_ptr<const void>> retired_;
    alignas(64) std::atomic<std::int32_t> inUse_{0};
};

// Returns an unconnected connection of the event; logs "Creating new eventConn for <event ID>".
std::shared_ptr<EventConn> NewEventConn(std::string eventID, std::string dataPath,
                                        std::string connName = std::string(kConnName), Clock clock = SystemClock(),
                                        Dialer dialer = NewQELClientWithLogin);

// Returns the connection of the file, opened (createNew: created, replacing a file there) by the
// opener, named "TAVRO", its features wired; the event's ID is the one the event server reports.
// The opener's error otherwise (its client closed). When the event server goes away, the next Open
// opens the file again through the reopener, and fails with 503 "event server not reachable" while it
// cannot.
Result<std::shared_ptr<EventConn>> NewEventConnFromFile(const std::string& fileName, const std::string& dataPath,
                                                        bool createNew,
                                                        const FileOpener& opener = LocalEventServerOpener(),
                                                        Clock clock = SystemClock(),
                                                        FileReopener reopener = LocalEventServerReopener());

}  // namespace tavro::event

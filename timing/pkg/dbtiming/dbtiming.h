// dbtiming: the saved state of one instance of the local timing service — its device connections and
// running exporters — in a MariaDB (or MySQL) database that several instances may share. Each instance
// writes its whole current set at once and reads its own rows back; rows of other instances are never
// touched. The tables come from dbtiming.sql (the program never creates them); columns are named as the
// record fields, plus Instance and LastUpdate. Statement texts are fixed, values always travel as
// arguments. An exporter's TokenForSMS (a login token) is stored sealed with lib/helpers StringEncrypt.
//
//   auto handle = lib::mariadb::New("127.0.0.1:3306", "timing", password, "timing", false);
//   dbtiming::DB db(*handle, instance, {.tokenKey = settings.TokenKey});
//   auto saved = db.ExportersSet(exporters);          // upsert these, then drop the instance's others
//   auto back = db.ExportersGet();                    // Result<std::vector<dbtiming::Exporter>>
//   (void)db.Close();
//
//   auto saved = dbtiming::LoadFile(path);                // without a database: one file
//   (void)dbtiming::SaveFile(path, {.Connections = list});
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/mariadb/mariadb.h"

namespace timing::dbtiming {

// The saved state of one device connection.
struct Connection {
    std::string Host{};  // event server of the timing event
    std::int64_t Port = 0;
    std::string EventID{};
    std::int64_t ConnID = 0;  // the connection's ID within the timing event
    std::int64_t UserID = 0;  // customer number of the device's owner; 0 for local devices
    std::string CustMD5{};
    std::string DeviceType{};
    std::string DeviceID{};  // the device's name
    std::string TimingPoint{};
    eventmodel::decimal::Decimal Offset{};
    eventmodel::decimal::Decimal IgnoreBefore{};
    eventmodel::decimal::Decimal IgnoreAfter{};
    std::int64_t LastFileNo = 0;  // position up to which passings were written
    std::int64_t LastPassingNo = 0;
    bool Paused = false;
    std::string Info{};  // the JSON of the connection's counters
};
const eventmodel::record::Table& JSONTable(const Connection*);

// The saved state of one running exporter.
struct Exporter {
    std::string Host{};  // event server of the timing event
    std::int64_t Port = 0;
    std::string EventID{};
    std::int64_t ExporterID = 0;  // the exporter definition's ID in the event
    std::int64_t UserID = 0;      // the user who started it
    std::string WebAddr{};        // the web server's own address given at the start
    std::string TokenForSMS{};    // the JSON form of the exporter's login token; empty without one
    bool Paused = false;
    bool Disconnected = false;
    std::string LastData{};
    std::string LastError{};
    std::int64_t CountReceived = 0;
    std::int64_t CountWritten = 0;
    std::int64_t LastRawDataID = 0;  // a restored exporter continues after it
};
const eventmodel::record::Table& JSONTable(const Exporter*);

// Returns whether the two records are of the same link or exporter: the same event server, event and ID.
bool SameRecord(const Connection& a, const Connection& b);
bool SameRecord(const Exporter& a, const Exporter& b);

// The saved state of the local timing service without a database, in one file of the data folder:
// the addresses of the devices registered by hand, the device connections with their positions, the
// running exporters with theirs, and the links that could not be restored (what could be read of each:
// kept, and named, until their device is connected to their event again or the user removes them).
struct Saved {
    eventmodel::record::List<std::string> Registrations{};
    eventmodel::record::List<Connection> Connections{};
    eventmodel::record::List<Exporter> Exporters{};
    eventmodel::record::List<Connection> Unrestored{};
    // What a person has to look at because neither generation read whole: named at every start until a
    // device is connected by hand.
    eventmodel::record::List<std::string> Damaged{};
};
const eventmodel::record::Table& JSONTable(const Saved*);

// Writes the state to the file, 0600: beside it first, flushed, then renamed over it and the folder
// flushed, so that a reader, a kill or a crash finds the old state or the new one whole. The state it
// replaces stays as the previous generation (PreviousFile), whole as it was written.
lib::log::errors::Result<void> SaveFile(const std::string& path, const Saved& saved);
// Returns the name of the previous generation of the saved state in the file.
std::string PreviousFile(const std::string& path);

// What LoadFile restored from where, when the file did not read whole.
struct LoadReport {
    std::string damagedAs{};                  // the damaged file's new name; empty when the file read whole
    std::string previousDamagedAs{};          // the previous generation's new name when it did not read whole either
    std::string previous{};                   // the previous generation, when records were taken from it
    std::size_t fromPrevious = 0;             // records (links, exporters, addresses) taken from it
    std::vector<Connection> previousLinks{};  // the links among them
    std::vector<Connection> lost{};           // links of the damaged file that neither generation holds whole:
                                              // what could be read of each (a cut one: its first fields)
    lib::log::errors::Error resaved{};        // why the restored state could not be written back
};

// Returns the state of the file; an absent file is an empty state. A file that does not read whole (an
// empty one too: a save never leaves one) is
// moved aside (its name gets ".damaged-" and the time) and the state rebuilt: every record of each list
// that reads whole, and where a list is damaged the records of the previous generation it no longer
// holds (so a link cut anywhere continues from its previous position). A previous generation that does
// not read whole either gives the records of it that do, and is moved aside too (the next save would
// put the rebuilt file in its place). The links that neither generation holds whole join Unrestored.
// When neither generation reads whole, Damaged names both kept files. The rebuilt state is written back
// at once. An error only when the file cannot be read or moved aside.
lib::log::errors::Result<Saved> LoadFile(const std::string& path, LoadReport* report = nullptr);

// The lock of a state folder, held by one process while it lives.
class FolderLock {
public:
    explicit FolderLock(int fd) : fd_(fd) {}
    ~FolderLock();
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;

private:
    int fd_;
};
// Locks the folder (its file "lock", which names the holder's process ID); "in use by process N"
// while another process holds it.
lib::log::errors::Result<std::unique_ptr<FolderLock>> LockFolder(const std::string& dir);

// How a DB seals tokens and tells the time.
struct Options {
    // The installation's key for TokenForSMS, hexadecimal (64 digits for AES-256). Without a valid key,
    // exporters that carry a token cannot be saved or read back.
    std::string tokenKey{};
    // The clock of LastUpdate; the system clock when not set.
    std::function<std::chrono::system_clock::time_point()> now{};
};

// The rows of one service instance in the tables "connections" and "exporters". Safe for several tasks:
// the handle is a pool. A set is two statements without a common transaction, so a reader can see the
// new rows before the old ones are gone.
class DB {
public:
    DB(lib::mariadb::DB db, std::int64_t instance, Options options = {});

    // Makes the instance's connection rows equal to the list: one upsert of all records stamped with the
    // call's time T, then a delete of the instance's rows older than T − 1 s (skipped when the upsert fails).
    lib::log::errors::Result<void> ConnectionsSet(const std::vector<Connection>& list) const;
    // Returns all connection rows of the instance, in the database's order.
    lib::log::errors::Result<std::vector<Connection>> ConnectionsGet() const;
    // ConnectionsSet for exporters; each TokenForSMS is sealed before anything is written.
    lib::log::errors::Result<void> ExportersSet(const std::vector<Exporter>& list) const;
    // Returns all exporter rows of the instance with their tokens opened; a token that does not open
    // fails the call.
    lib::log::errors::Result<std::vector<Exporter>> ExportersGet() const;
    // Closes the database handle.
    lib::log::errors::Result<void> Close() const;

    // Returns the handle (tests and maintenance).
    const lib::mariadb::DB& Handle() const { return db_; }

private:
    std::chrono::system_clock::time_point Now() const;

    lib::mariadb::DB db_;
    std::int64_t instance_ = 0;
    Options options_;
};

}  // namespace timing::dbtiming

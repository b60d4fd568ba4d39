// The event-file store against a bare sqlite3 program doing the same work, side by side in one run:
// passings written in transactions of 1,000, participants written in one transaction, and every
// participant loaded in full. Both sides write byte-identical rows into the store's own schema (the file
// is made by SQLite::Create) with the same connection settings; the goals are ratios of the two
// (store/bare in rows per second): ingest at least 0.9, participant insert at least 0.8, load at least 0.9.
//
// The bare side is the plain C API: one prepared statement, values bound straight from the record, the
// point-in-time texts written by a small formatter of its own, and rows read back into one heap record
// each. Before the timed work a check writes a few rows both ways and compares them value by value, and
// compares the connection settings.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "bench/support/baresqlite.h"
#include "bench/support/process.h"
#include "eventmodel/participant.h"
#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace {

using eventmodel::Participant;
using eventmodel::RawData;
using qelserver::database::sqlite::Result;
using qelserver::database::sqlite::SQLite;
namespace zone = eventmodel::zone;

constexpr int kRows = bench::support::Brief(100'000, 10'000);
constexpr int kBatch = 1'000;

std::string benchPath(const char* name) {
    return (std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()) + ".qel"))
        .string();
}

[[noreturn]] void die(const char* what) {
    std::fprintf(stderr, "store_vs_bare_bench: %s\n", what);
    std::abort();
}

// A new event file with the store's schema, not open.
void newFile(const std::string& path) {
    std::filesystem::remove(path);
    if (!SQLite(path).Create()) die("cannot create the event file");
}

// ---- the rows, the same for both sides ----

const char* const kTimingPoints[] = {"Start", "Split1", "Split2", "Split3", "Finish"};

// Passing i of a race: five timing points, 20,000 transponders, times rising through the day, received
// at +02:00 with milliseconds.
void passing(int i, RawData& rd) {
    rd.TimingPoint = kTimingPoints[i % 5];
    rd.PID = i / 5 % 20'000 + 1;
    rd.Time = eventmodel::decimal::Decimal::FromRaw(360'000'000 + std::int64_t(i) * 1234);
    rd.Result = i % 5 + 1;
    auto& p = rd.Passing;
    p.Transponder = "TR" + std::to_string(rd.PID);
    p.DeviceID = "D-" + std::to_string(i % 5);
    p.DeviceName = "Box";
    p.Hits = 8 + i % 7;
    p.RSSI = -60 - i % 20;
    p.LoopID = std::uint8_t(i % 3);
    p.Channel = std::uint8_t(i % 2);
    p.Battery = eventmodel::decimal::Decimal::FromRaw(31000);
    p.Temperature = 21;
    p.WakeupCounter = i;
    p.OrderID = i;
    p.FileNo = 1;
    p.PassingNo = i;
    p.UTCTime = eventmodel::record::Timestamp{1767225600 + i / 10, (i % 10) * 100'000'000 + 250'000, 0};
    p.Received = eventmodel::record::Timestamp{p.UTCTime.seconds + 1, (i % 1000) * 1'000'000, 7200};
}

// Participant i with every kind of column set: texts, a date of birth, three date-times, a decimal.
void participant(int i, Participant& p) {
    p.ID = 0;
    p.Bib = i;
    p.ForeignKey = "FK" + std::to_string(i);
    p.Transponder1 = "TR" + std::to_string(i);
    p.Lastname = "Lastname" + std::to_string(i);
    p.Firstname = "Firstname";
    p.Sex = i % 2 == 0 ? "f" : "m";
    p.DateOfBirth = eventmodel::date::New(1950 + i % 50, 1 + i % 12, 1 + i % 28);
    p.Street = "Hauptstraße 1";
    p.ZIP = "50667";
    p.City = "Köln";
    p.Country = "Deutschland";
    p.Nation = "GER";
    p.AgeGroup1 = 1 + i % 10;
    p.Club = "Sportverein";
    p.Contest = 1 + i % 7;
    p.PaidEntryFee = eventmodel::decimal::Decimal::FromRaw(std::int64_t(i % 50) * 10'000);
    p.Email = "someone@example.org";
    p.Comment = "";
    p.Created = eventmodel::datetime::DateTime(zone::Time::FromUnix(1767225600 + i, (i % 1000) * 1'000'000), true);
    p.Modified = eventmodel::datetime::DateTime(zone::Time::FromUnix(1767229200 + i, 0), true);
    p.Uploaded = eventmodel::datetime::DateTime(zone::Time::FromUnix(1767232800 + i, 500'000'000), true);
    p.CreatedBy = "import";
    p.Language = "de";
}

// ---- the bare program ----

using Bare = bench::support::BareSQLite;

// Days since 1970-01-01 of a civil date, and back (H. Hinnant's algorithms).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = unsigned(y - era * 400);
    const unsigned doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + std::int64_t(doe) - 719468;
}
void civilFromDays(std::int64_t z, std::int64_t& y, unsigned& m, unsigned& d) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = unsigned(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    y = std::int64_t(yoe) + era * 400 + (m <= 2);
}

char* digits(char* out, unsigned v, int n) {
    for (int i = n - 1; i >= 0; --i, v /= 10) out[i] = char('0' + v % 10);
    return out + n;
}

constexpr std::string_view kZeroText = "0001-01-01 00:00:00+00:00";

// "YYYY-MM-DD HH:MM:SS[.fraction]±HH:MM" of an instant at its offset; returns the length.
int timeText(char* buf, std::int64_t unixSeconds, int nanos, int offset) {
    const std::int64_t local = unixSeconds + offset;
    const std::int64_t day = local >= 0 ? local / 86400 : (local - 86399) / 86400;
    const unsigned secs = unsigned(local - day * 86400);
    std::int64_t y = 0;
    unsigned m = 0, d = 0;
    civilFromDays(day, y, m, d);
    char* p = digits(buf, unsigned(y), 4);
    *p++ = '-', p = digits(p, m, 2), *p++ = '-', p = digits(p, d, 2), *p++ = ' ';
    p = digits(p, secs / 3600, 2), *p++ = ':', p = digits(p, secs / 60 % 60, 2), *p++ = ':',
    p = digits(p, secs % 60, 2);
    if (nanos != 0) {
        int width = 9;
        unsigned f = unsigned(nanos);
        while (f % 10 == 0) f /= 10, --width;
        *p++ = '.', p = digits(p, f, width);
    }
    const unsigned abs = unsigned(offset < 0 ? -offset : offset);
    *p++ = offset < 0 ? '-' : '+', p = digits(p, abs / 3600, 2), *p++ = ':', p = digits(p, abs / 60 % 60, 2);
    return int(p - buf);
}

// The stored text of a timestamp, written into buf unless it is the zero time.
std::string_view timestampText(const eventmodel::record::Timestamp& t, char* buf) {
    if (t.IsZero()) return kZeroText;
    return {buf, std::size_t(timeText(buf, t.seconds, t.nanos, t.offsetSeconds))};
}

void bindDateTime(sqlite3_stmt* st, int i, const eventmodel::datetime::DateTime& t, char* buf) {
    if (t.IsZero()) {
        sqlite3_bind_text(st, i, kZeroText.data(), int(kZeroText.size()), SQLITE_STATIC);
        return;
    }
    sqlite3_bind_text(st, i, buf, timeText(buf, t.Unix(), t.Nanosecond(), t.Offset()), SQLITE_STATIC);
}

void bindDate(sqlite3_stmt* st, int i, const eventmodel::date::Date& dt, char* buf) {
    if (dt.IsZero()) {
        sqlite3_bind_text(st, i, kZeroText.data(), int(kZeroText.size()), SQLITE_STATIC);
        return;
    }
    sqlite3_bind_text(st, i, buf, timeText(buf, std::int64_t(dt.DaysSinceEpoch()) * 86400, 0, 0), SQLITE_STATIC);
}

using bench::support::BindText;
using bench::support::kBareRawDataInsert;

// Passings first..first+count-1, a transaction for every kBatch of them.
void bareIngest(Bare& bare, int first, int count) {
    sqlite3_stmt* st = bare.Prepare(kBareRawDataInsert);
    RawData rd;
    char received[40], utc[40];
    for (int at = first; at < first + count; at += kBatch) {
        bare.Exec("BEGIN IMMEDIATE");
        for (int i = at; i < at + kBatch && i < first + count; ++i) {
            passing(i, rd);
            const auto& p = rd.Passing;
            bench::support::BindRawDataRow(st, rd.TimingPoint, rd.PID, rd.Time.Raw(), p, rd.Result, rd.Invalid,
                                           timestampText(p.Received, received), timestampText(p.UTCTime, utc));
            bare.Step(st);
        }
        bare.Exec("COMMIT");
    }
    sqlite3_finalize(st);
}

// The participant columns in the store's order; the insert writes every one after ID.
constexpr const char* kParticipantSelect =
    "SELECT ID, Bib, ForeignKey, Transponder1, Transponder2, RegNo, Title, Lastname, Firstname, Sex, DateOfBirth, "
    "Street, ZIP, City, State, Country, Nation, AgeGroup1, AgeGroup2, AgeGroup3, Club, Contest, Status, Booleans, "
    "PaidEntryFee, Phone, CellPhone, SendSMS, Email, AccountNo, BranchNo, Bankname, AccountOwner, Comment, Created, "
    "Modified, Uploaded, ForeignID, OPJSON, IBAN, BIC, License, GroupRegPos, CreatedBy, SEPAMandate, Password, "
    "Voucher, GroupID, Language FROM participants";
constexpr const char* kParticipantInsert =
    "INSERT INTO participants (Bib, ForeignKey, Transponder1, Transponder2, RegNo, Title, Lastname, Firstname, Sex, "
    "DateOfBirth, Street, ZIP, City, State, Country, Nation, AgeGroup1, AgeGroup2, AgeGroup3, Club, Contest, Status, "
    "Booleans, PaidEntryFee, Phone, CellPhone, SendSMS, Email, AccountNo, BranchNo, Bankname, AccountOwner, Comment, "
    "Created, Modified, Uploaded, ForeignID, OPJSON, IBAN, BIC, License, GroupRegPos, CreatedBy, SEPAMandate, "
    "Password, Voucher, GroupID, Language) "
    "VALUES (?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?,?)";

// Participants 1..count in one transaction.
void bareParticipants(Bare& bare, int count) {
    sqlite3_stmt* st = bare.Prepare(kParticipantInsert);
    Participant p;
    char dob[40], created[40], modified[40], uploaded[40];
    bare.Exec("BEGIN IMMEDIATE");
    for (int i = 1; i <= count; ++i) {
        participant(i, p);
        int c = 1;
        sqlite3_bind_int64(st, c++, p.Bib);
        for (const std::string* s :
             {&p.ForeignKey, &p.Transponder1, &p.Transponder2, &p.RegNo, &p.Title, &p.Lastname, &p.Firstname, &p.Sex})
            BindText(st, c++, *s);
        bindDate(st, c++, p.DateOfBirth, dob);
        for (const std::string* s : {&p.Street, &p.ZIP, &p.City, &p.State2, &p.Country, &p.Nation})
            BindText(st, c++, *s);
        for (std::int64_t v : {p.AgeGroup1, p.AgeGroup2, p.AgeGroup3}) sqlite3_bind_int64(st, c++, v);
        BindText(st, c++, p.Club);
        for (std::int64_t v : {p.Contest, p.Status, p.Booleans, p.PaidEntryFee.Raw()}) sqlite3_bind_int64(st, c++, v);
        BindText(st, c++, p.Phone);
        BindText(st, c++, p.CellPhone);
        sqlite3_bind_int64(st, c++, p.SendSMS);
        for (const std::string* s : {&p.Email, &p.AccountNo, &p.BranchNo, &p.Bankname, &p.AccountOwner, &p.Comment})
            BindText(st, c++, *s);
        bindDateTime(st, c++, p.Created, created);
        bindDateTime(st, c++, p.Modified, modified);
        bindDateTime(st, c++, p.Uploaded, uploaded);
        sqlite3_bind_int64(st, c++, p.ForeignID);
        for (const std::string* s : {&p.OPJSON, &p.IBAN, &p.BIC, &p.License}) BindText(st, c++, *s);
        sqlite3_bind_int64(st, c++, p.GroupRegPos);
        for (const std::string* s : {&p.CreatedBy, &p.SEPAMandate, &p.Password, &p.Voucher}) BindText(st, c++, *s);
        sqlite3_bind_int64(st, c++, p.GroupID);
        BindText(st, c++, p.Language);
        bare.Step(st);
    }
    bare.Exec("COMMIT");
    sqlite3_finalize(st);
}

// Reads the stored form the bare program wrote: "YYYY-MM-DD HH:MM:SS[.fraction]±HH:MM".
bool parseTimeText(std::string_view s, std::int64_t& unixSeconds, int& nanos, int& offset) {
    auto num = [&](std::size_t at, int n) {
        unsigned v = 0;
        for (int i = 0; i < n; ++i) v = v * 10 + unsigned(s[at + std::size_t(i)] - '0');
        return v;
    };
    if (s.size() < 25) return false;
    const std::int64_t day = daysFromCivil(num(0, 4), num(5, 2), num(8, 2));
    std::int64_t secs = day * 86400 + num(11, 2) * 3600 + num(14, 2) * 60 + num(17, 2);
    std::size_t at = 19;
    nanos = 0;
    if (s[at] == '.') {
        int n = 0;
        for (++at; at < s.size() && s[at] >= '0' && s[at] <= '9'; ++at, ++n) nanos = nanos * 10 + (s[at] - '0');
        for (; n < 9; ++n) nanos *= 10;
    }
    if (s.size() != at + 6) return false;
    offset = int(num(at + 1, 2) * 3600 + num(at + 4, 2) * 60) * (s[at] == '-' ? -1 : 1);
    unixSeconds = secs - offset;
    return true;
}

std::string_view columnText(sqlite3_stmt* st, int i) {
    const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, i));
    return {p != nullptr ? p : "", std::size_t(sqlite3_column_bytes(st, i))};
}

void readDateTime(sqlite3_stmt* st, int i, eventmodel::datetime::DateTime& out) {
    std::int64_t secs = 0;
    int nanos = 0, offset = 0;
    if (!parseTimeText(columnText(st, i), secs, nanos, offset)) {
        out = eventmodel::datetime::DateTime(zone::Time(), true);
        return;
    }
    out = eventmodel::datetime::DateTime(zone::Time::FromUnix(secs, nanos, zone::Location::Fixed(offset)), true);
}

// Every participant, one heap record per row.
std::vector<std::shared_ptr<Participant>> bareLoad(Bare& bare) {
    std::vector<std::shared_ptr<Participant>> out;
    sqlite3_stmt* st = bare.Prepare(kParticipantSelect);
    int rc = 0;
    while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
        auto p = std::make_shared<Participant>();
        int c = 0;
        auto text = [&](std::string& s) { s.assign(columnText(st, c++)); };
        auto integer = [&](std::int64_t& v) { v = sqlite3_column_int64(st, c++); };
        integer(p->ID);
        integer(p->Bib);
        for (std::string* s : {&p->ForeignKey, &p->Transponder1, &p->Transponder2, &p->RegNo, &p->Title, &p->Lastname,
                               &p->Firstname, &p->Sex})
            text(*s);
        {
            const std::string_view d = columnText(st, c++);
            if (d.size() >= 10 && d.substr(0, 10) != "0001-01-01" && d[4] == '-' && d[7] == '-') {
                auto num = [&](std::size_t at, int n) {
                    unsigned v = 0;
                    for (int i = 0; i < n; ++i) v = v * 10 + unsigned(d[at + std::size_t(i)] - '0');
                    return v;
                };
                p->DateOfBirth = eventmodel::date::Date(
                    eventmodel::date::PeriodOfDays(daysFromCivil(num(0, 4), num(5, 2), num(8, 2))));
            } else {
                p->DateOfBirth = eventmodel::date::ZeroDate;
            }
        }
        for (std::string* s : {&p->Street, &p->ZIP, &p->City, &p->State2, &p->Country, &p->Nation}) text(*s);
        for (std::int64_t* v : {&p->AgeGroup1, &p->AgeGroup2, &p->AgeGroup3}) integer(*v);
        text(p->Club);
        for (std::int64_t* v : {&p->Contest, &p->Status, &p->Booleans}) integer(*v);
        p->PaidEntryFee = eventmodel::decimal::Decimal::FromRaw(sqlite3_column_int64(st, c++));
        text(p->Phone);
        text(p->CellPhone);
        integer(p->SendSMS);
        for (std::string* s : {&p->Email, &p->AccountNo, &p->BranchNo, &p->Bankname, &p->AccountOwner, &p->Comment})
            text(*s);
        readDateTime(st, c++, p->Created);
        readDateTime(st, c++, p->Modified);
        readDateTime(st, c++, p->Uploaded);
        integer(p->ForeignID);
        for (std::string* s : {&p->OPJSON, &p->IBAN, &p->BIC, &p->License}) text(*s);
        integer(p->GroupRegPos);
        for (std::string* s : {&p->CreatedBy, &p->SEPAMandate, &p->Password, &p->Voucher}) text(*s);
        integer(p->GroupID);
        text(p->Language);
        out.push_back(std::move(p));
    }
    if (rc != SQLITE_DONE) die(sqlite3_errmsg(bare.DB()));
    sqlite3_finalize(st);
    return out;
}

// ---- the store ----

void storeIngest(SQLite& store, int first, int count) {
    RawData rd;
    for (int at = first; at < first + count; at += kBatch) {
        auto r = store.InLevel([&]() -> Result<void> {
            for (int i = at; i < at + kBatch && i < first + count; ++i) {
                passing(i, rd);
                if (auto id = store.RawDataCreate(rd); !id || *id == 0) return std::unexpected(id.error());
            }
            return {};
        });
        if (!r) die("store: ingest failed");
    }
}

void storeParticipants(SQLite& store, int count) {
    auto r = store.InLevel([&]() -> Result<void> {
        Participant p;
        for (int i = 1; i <= count; ++i) {
            participant(i, p);
            if (auto id = store.ParticipantCreateOrUpdate(p); !id) return std::unexpected(id.error());
        }
        return {};
    });
    if (!r) die("store: participant insert failed");
}

// ---- the check that both sides do the same ----

// Every value of every row of a table, with its storage class, in ID order.
std::vector<std::string> dump(const std::string& path, const char* table) {
    Bare bare(path);
    std::vector<std::string> rows;
    sqlite3_stmt* st = bare.Prepare((std::string("SELECT * FROM ") + table + " ORDER BY ID").c_str());
    while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
            row += std::to_string(sqlite3_column_type(st, i)) + ":";
            row.append(columnText(st, i));
            row += '|';
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(st);
    return rows;
}

std::string pragmas(sqlite3* db) {
    std::string out;
    for (const char* q : {"PRAGMA journal_mode", "PRAGMA synchronous", "PRAGMA foreign_keys", "PRAGMA temp_store",
                          "PRAGMA busy_timeout", "PRAGMA locking_mode"}) {
        sqlite3_stmt* st = nullptr;
        if (sqlite3_prepare_v2(db, q, -1, &st, nullptr) != SQLITE_OK || sqlite3_step(st) != SQLITE_ROW) die(q);
        out += std::string(q) + "=" + std::string(columnText(st, 0)) + " ";
        sqlite3_finalize(st);
    }
    return out;
}

std::string storePragmas(SQLite& store) {
    std::string out;
    for (const char* q : {"PRAGMA journal_mode", "PRAGMA synchronous", "PRAGMA foreign_keys", "PRAGMA temp_store",
                          "PRAGMA busy_timeout", "PRAGMA locking_mode"}) {
        auto row = store.QueryRow(q);
        if (!row || row->empty()) die(q);
        std::string v;
        if (auto* i = std::get_if<std::int64_t>(&row->front())) v = std::to_string(*i);
        if (auto* s = std::get_if<std::string>(&row->front())) v = *s;
        out += std::string(q) + "=" + v + " ";
    }
    return out;
}

// Writes a few hundred rows of each table both ways and compares them, the loads of both sides, and the
// connection settings; aborts on any difference. Runs once.
void checkSameWork() {
    static const bool checked = [] {
        constexpr int n = 2 * kBatch + 17;
        const std::string a = benchPath("store-vs-bare-check-store"), b = benchPath("store-vs-bare-check-bare");
        newFile(a);
        newFile(b);
        std::string storeSettings, bareSettings;
        std::size_t loaded = 0;
        {
            SQLite store(a);
            if (!store.Open()) die("store: cannot open");
            storeIngest(store, 0, n);
            storeParticipants(store, n);
            storeSettings = storePragmas(store);
            auto all = store.ParticipantsLoad();
            if (!all) die("store: load failed");
            loaded = all->size();
            Bare bare(b);
            bareIngest(bare, 0, n);
            bareParticipants(bare, n);
            bareSettings = pragmas(bare.DB());
            auto mine = bareLoad(bare);
            if (mine.size() != loaded) die("the loads differ in their number of rows");
            for (std::size_t i = 0; i < loaded; ++i) {
                const Participant &x = *(*all)[i], &y = *mine[i];
                if (!(x.ID == y.ID && x.Lastname == y.Lastname && x.DateOfBirth == y.DateOfBirth &&
                      x.Created == y.Created && x.Modified == y.Modified && x.Uploaded == y.Uploaded &&
                      x.PaidEntryFee == y.PaidEntryFee && x.City == y.City && x.Language == y.Language))
                    die("the loads differ");
            }
            (void)store.Close();
        }
        if (storeSettings != bareSettings) {
            std::fprintf(stderr, "store: %s\nbare:  %s\n", storeSettings.c_str(), bareSettings.c_str());
            die("the connection settings differ");
        }
        for (const char* table : {"rawdata", "participants"}) {
            const auto x = dump(a, table), y = dump(b, table);
            if (x.size() != std::size_t(n) || x != y) {
                for (std::size_t i = 0; i < std::min(x.size(), y.size()); ++i)
                    if (x[i] != y[i]) {
                        std::fprintf(stderr, "store: %s\nbare:  %s\n", x[i].c_str(), y[i].c_str());
                        break;
                    }
                die("the rows differ");
            }
        }
        std::filesystem::remove(a);
        std::filesystem::remove(b);
        return true;
    }();
    (void)checked;
}

// ---- the benchmarks ----

// Times `work(connection)` on a new file in every round; making the file, opening and closing the
// connection are not timed. Connection is SQLite or Bare.
template <class Connection, class F>
void onNewFile(benchmark::State& state, const char* name, F&& work) {
    checkSameWork();
    const std::string path = benchPath(name);
    for (auto _ : state) {
        state.PauseTiming();
        newFile(path);
        std::optional<Connection> conn;
        conn.emplace(path);
        if constexpr (std::is_same_v<Connection, SQLite>) {
            if (!conn->Open()) die("store: cannot open");
        }
        state.ResumeTiming();
        work(*conn);
        state.PauseTiming();
        conn.reset();
        state.ResumeTiming();
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    std::filesystem::remove(path);
}

void BM_StoreRawDataIngest(benchmark::State& state) {
    onNewFile<SQLite>(state, "store-ingest", [](SQLite& store) { storeIngest(store, 0, kRows); });
}
BENCHMARK(BM_StoreRawDataIngest)->Unit(benchmark::kMillisecond);

void BM_BareRawDataIngest(benchmark::State& state) {
    onNewFile<Bare>(state, "bare-ingest", [](Bare& bare) { bareIngest(bare, 0, kRows); });
}
BENCHMARK(BM_BareRawDataIngest)->Unit(benchmark::kMillisecond);

void BM_StoreParticipantInsert(benchmark::State& state) {
    onNewFile<SQLite>(state, "store-participants", [](SQLite& store) { storeParticipants(store, kRows); });
}
BENCHMARK(BM_StoreParticipantInsert)->Unit(benchmark::kMillisecond);

void BM_BareParticipantInsert(benchmark::State& state) {
    onNewFile<Bare>(state, "bare-participants", [](Bare& bare) { bareParticipants(bare, kRows); });
}
BENCHMARK(BM_BareParticipantInsert)->Unit(benchmark::kMillisecond);

// One file of 100,000 participants for both loads, written once. Each load allocates 100,000 records of
// about 1.2 kB, and the allocator's state after the last round makes single rounds vary widely: the loads
// run for two seconds at least, several rounds each.
const std::string& participantsFile() {
    static const std::string path = [] {
        checkSameWork();
        const std::string p = benchPath("store-vs-bare-load");
        newFile(p);
        SQLite store(p);
        if (!store.Open()) die("store: cannot open");
        storeParticipants(store, kRows);
        (void)store.Close();
        std::atexit([] { std::filesystem::remove(benchPath("store-vs-bare-load")); });
        return p;
    }();
    return path;
}

void BM_StoreParticipantLoad(benchmark::State& state) {
    SQLite store(participantsFile());
    if (!store.Open()) die("store: cannot open");
    for (auto _ : state) {
        auto all = store.ParticipantsLoad();
        if (!all || all->size() != std::size_t(kRows)) die("store: load failed");
        benchmark::DoNotOptimize(all->back()->Lastname.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
    (void)store.Close();
}
BENCHMARK(BM_StoreParticipantLoad)->Unit(benchmark::kMillisecond)->MinTime(bench::support::MinTime(2.0));

void BM_BareParticipantLoad(benchmark::State& state) {
    Bare bare(participantsFile());
    for (auto _ : state) {
        auto all = bareLoad(bare);
        if (all.size() != std::size_t(kRows)) die("bare: load failed");
        benchmark::DoNotOptimize(all.back()->Lastname.data());
    }
    state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_BareParticipantLoad)->Unit(benchmark::kMillisecond)->MinTime(bench::support::MinTime(2.0));

}  // namespace

#include "timing/pkg/dbtiming/dbtiming.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>

#include "lib/helpers/crypt.h"
#include "lib/testsupport/livedb/livedb.h"
#include "lib/testsupport/testdb.h"
#include "lib/testsupport/testsupport.h"

namespace timing::dbtiming {
namespace {

namespace record = eventmodel::record;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

eventmodel::decimal::Decimal Dec(const char* text) { return *eventmodel::decimal::FromString(text); }

Connection Conn(std::int64_t id, std::string timingPoint = "Finish") {
    return Connection{.Host = "events.example",
                      .Port = 10023,
                      .EventID = "E17",
                      .ConnID = id,
                      .UserID = 42,
                      .CustMD5 = "c0ffee",
                      .DeviceType = "decoder",
                      .DeviceID = "D-0815",
                      .TimingPoint = std::move(timingPoint),
                      .Offset = Dec("-1.5"),
                      .IgnoreBefore = Dec("0.0001"),
                      .IgnoreAfter = Dec("922337203685477.5807"),
                      .LastFileNo = 3,
                      .LastPassingNo = 1200,
                      .Paused = true,
                      .Info = R"({"Passings":12,"Name":"Zieleinlauf ü"})"};
}

Exporter Exp(std::int64_t id, std::string token = "") {
    return Exporter{.Host = "events.example",
                    .Port = 10023,
                    .EventID = "E17",
                    .ExporterID = id,
                    .UserID = 7,
                    .WebAddr = "http://127.0.0.1:35401",
                    .TokenForSMS = std::move(token),
                    .Paused = false,
                    .Disconnected = true,
                    .LastData = "1;12:00:01.2\r\n",
                    .LastError = "dial tcp: refused",
                    .CountReceived = 10,
                    .CountWritten = 9,
                    .LastRawDataID = 123456789};
}

// The records read, or none after a failure reported to the test.
template <class T>
std::vector<T> Rows(const lib::log::errors::Result<std::vector<T>>& r) {
    EXPECT_TRUE(r) << r.error().Text();
    return r.value_or(std::vector<T>{});
}

template <class T>
std::vector<std::string> JSON(const std::vector<T>& list) {
    std::vector<std::string> out;
    for (const T& r : list) out.push_back(record::ToJSON(r));
    std::sort(out.begin(), out.end());
    return out;
}

// The tables of dbtiming.sql, made afresh on the throw-away server for every test; a settable clock.
class Live : public testing::Test {
protected:
    void SetUp() override {
        ZV_REQUIRE_TEST_DB(lib::testsupport::TestDB::MariaDB);
        const lib::testsupport::TestDBServer server = *lib::testsupport::FindTestDB(lib::testsupport::TestDB::MariaDB);
        ASSERT_TRUE(lib::testsupport::livedb::FreshTables(server, "dbtiming.sql", "connections, exporters"));
        auto handle = lib::mariadb::New(server.Address(), server.user, server.password, server.db, false);
        ASSERT_TRUE(handle) << handle.error().Text();
        handle_ = *handle;
    }
    void TearDown() override {
        if (handle_) handle_->Close();
    }
    DB Open(std::int64_t instance, std::string key = kKey) {
        return DB(*handle_, instance, {.tokenKey = std::move(key), .now = [this] { return now_; }});
    }
    std::int64_t Count(const char* sql) {
        auto r = handle_->QueryRow(sql);
        return r ? std::get<std::int64_t>(r->front()) : -1;
    }

    std::optional<lib::mariadb::DB> handle_;
    // A whole second plus microseconds: DATETIME(6) keeps exactly these.
    Clock::time_point now_ = std::chrono::sys_days(std::chrono::year{2026} / 5 / 9) + 10h + 250000us;
};

TEST_F(Live, ConnectionsRoundTripAndEmptyInstance) {
    DB db = Open(1);
    const std::vector<Connection> list = {Conn(1), Conn(2, "Start")};
    auto set = db.ConnectionsSet(list);
    ASSERT_TRUE(set) << set.error().Text();
    auto got = db.ConnectionsGet();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(JSON(*got), JSON(list)) << "Decimals, texts and flags unchanged";

    auto none = Open(2).ConnectionsGet();
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_TRUE(none->empty());
}

TEST_F(Live, UpsertKeepsOneRowPerKeyWithTheNewTime) {
    DB db = Open(1);
    ASSERT_TRUE(db.ConnectionsSet({Conn(1, "Start")}));
    now_ += 500ms;
    Connection changed = Conn(1, "Finish");
    changed.LastPassingNo = 1300;
    changed.Paused = false;
    ASSERT_TRUE(db.ConnectionsSet({changed}));
    auto got = db.ConnectionsGet();
    ASSERT_TRUE(got);
    EXPECT_EQ(JSON(*got), JSON(std::vector{changed}));
    EXPECT_EQ(Count("SELECT count(*) FROM connections"), 1);
    auto stamp = handle_->QueryRow("SELECT LastUpdate FROM connections");
    ASSERT_TRUE(stamp);
    EXPECT_EQ(std::get<eventmodel::sqlvalue::TimePoint>(stamp->front()).instant, now_);
}

// A later set drops the instance's rows it does not name once they are more than 1 s older than it.
TEST_F(Live, SetDeletesOnlyOwnRowsOlderThanOneSecond) {
    struct Case {
        std::chrono::microseconds later;
        bool oldKept;
    };
    for (const Case c : {Case{500ms, true}, Case{1s, true}, Case{1s + 1us, false}, Case{1h, false}}) {
        SCOPED_TRACE(c.later.count());
        ASSERT_TRUE(handle_->Exec("DELETE FROM connections"));
        const auto start = now_;
        DB mine = Open(1), other = Open(2);
        ASSERT_TRUE(mine.ConnectionsSet({Conn(1)}));
        ASSERT_TRUE(other.ConnectionsSet({Conn(1)}));
        now_ = start + c.later;
        ASSERT_TRUE(mine.ConnectionsSet({Conn(2)}));
        auto got = mine.ConnectionsGet();
        ASSERT_TRUE(got);
        EXPECT_EQ(got->size(), c.oldKept ? 2u : 1u);
        auto others = other.ConnectionsGet();
        ASSERT_TRUE(others);
        EXPECT_EQ(JSON(*others), JSON(std::vector{Conn(1)})) << "another instance's rows are never touched";
        now_ = start;
    }

    // An empty list writes nothing and clears what is old enough.
    now_ += 2h;  // after the last case's rows
    ASSERT_TRUE(Open(1).ConnectionsSet({}));
    EXPECT_TRUE(Rows(Open(1).ConnectionsGet()).empty());
    EXPECT_EQ(Rows(Open(2).ConnectionsGet()).size(), 1u);
}

TEST_F(Live, FailedUpsertKeepsOldRows) {
    DB db = Open(1);
    ASSERT_TRUE(db.ConnectionsSet({Conn(1), Conn(2)}));
    now_ += 1h;
    Connection bad = Conn(3);
    bad.DeviceType = std::string(300, 'x');  // longer than its column
    auto set = db.ConnectionsSet({Conn(1), bad});
    ASSERT_FALSE(set);
    EXPECT_NE(set.error().Text().find("DeviceType"), std::string::npos) << set.error().Text();
    auto got = db.ConnectionsGet();
    ASSERT_TRUE(got);
    EXPECT_EQ(JSON(*got), JSON(std::vector{Conn(1), Conn(2)}));
}

// More rows than one statement may carry placeholders for.
TEST_F(Live, LargeSetsAreWrittenWhole) {
    std::vector<Connection> many;
    for (int i = 0; i < 4000; ++i) many.push_back(Conn(i));
    DB db = Open(1);
    auto set = db.ConnectionsSet(many);
    ASSERT_TRUE(set) << set.error().Text();
    EXPECT_EQ(Count("SELECT count(*) FROM connections WHERE Instance=1"), 4000);
    now_ += 2s;
    many.resize(10);
    ASSERT_TRUE(db.ConnectionsSet(many));
    EXPECT_EQ(Rows(db.ConnectionsGet()).size(), 10u);
}

TEST_F(Live, ExporterTokensAreStoredSealed) {
    const std::string token =
        R"({"access_token":"at0","token_type":"Bearer","refresh_token":"rt0","expiry":"2999-01-01T00:00:00Z"})";
    DB db = Open(1);
    const std::vector<Exporter> list = {Exp(1, token), Exp(2)};
    auto set = db.ExportersSet(list);
    ASSERT_TRUE(set) << set.error().Text();
    auto got = db.ExportersGet();
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(JSON(*got), JSON(list));

    auto stored = handle_->QueryRow("SELECT TokenForSMS FROM exporters WHERE ExporterID=1");
    ASSERT_TRUE(stored);
    const std::string sealed = std::get<std::string>(stored->front());
    EXPECT_EQ(sealed.find("rt0"), std::string::npos) << sealed;
    EXPECT_EQ(lib::helpers::StringDecrypt(sealed, kKey).value_or(""), token);
    EXPECT_EQ(Count("SELECT count(*) FROM exporters WHERE ExporterID=2 AND TokenForSMS=''"), 1) << "empty stays empty";

    // A token that does not open with the key fails the read; without a key nothing is written.
    const std::string otherKey(64, 'a');
    auto wrong = Open(1, otherKey).ExportersGet();
    ASSERT_FALSE(wrong);
    EXPECT_NE(wrong.error().Text().find("exporter 1"), std::string::npos) << wrong.error().Text();
    now_ += 1h;
    ASSERT_FALSE(Open(1, "").ExportersSet({Exp(3, token)}));
    EXPECT_EQ(Count("SELECT count(*) FROM exporters"), 2);
    ASSERT_TRUE(Open(1, "").ExportersSet({Exp(3)})) << "no token needs no key";
    EXPECT_EQ(JSON(Rows(Open(1, "").ExportersGet())), JSON(std::vector{Exp(3)}));
}

TEST(SavedFile, KeepsRegistrationsAndLinksWholeAndPrivate) {
    lib::testsupport::TempDir dir{"saved"};
    const std::string path = dir.File("timing/links.json");
    auto empty = LoadFile(path);
    ASSERT_TRUE(empty) << empty.error().Text();
    EXPECT_FALSE(empty->Connections.has_value()) << "no file: nothing saved";

    Saved s{.Registrations = std::vector<std::string>{"127.0.0.9"},
            .Connections = std::vector<Connection>{Conn(3), Conn(11, "Start")}};
    (*s.Connections)[0].Paused = true;
    ASSERT_TRUE(SaveFile(path, s));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));
    auto back = LoadFile(path);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(record::ToJSON(*back), record::ToJSON(s));
    ASSERT_EQ(back->Connections->size(), 2u);
    EXPECT_EQ(back->Connections->at(1).TimingPoint, "Start");
    EXPECT_EQ(back->Connections->at(0).IgnoreAfter, Dec("922337203685477.5807"));
}

std::string FileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Connection At(Connection c, std::int64_t passing) {
    c.LastPassingNo = passing;
    return c;
}

TEST(SavedFile, EachSaveKeepsThePreviousGenerationApart) {
    lib::testsupport::TempDir dir{"saved"};
    const std::string path = dir.File("timing/links.json");
    const Saved first{.Connections = std::vector<Connection>{At(Conn(3), 10)}};
    const Saved second{.Connections = std::vector<Connection>{At(Conn(3), 20)}};
    ASSERT_TRUE(SaveFile(path, first));
    EXPECT_FALSE(std::filesystem::exists(PreviousFile(path))) << "nothing before the first save";
    ASSERT_TRUE(SaveFile(path, second));
    EXPECT_EQ(FileText(PreviousFile(path)), record::ToJSON(first));
    // Damage done to the file in place (not by renaming over it) leaves the previous generation as it was.
    {
        std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(5);
        f.write("###", 3);
    }
    EXPECT_EQ(FileText(PreviousFile(path)), record::ToJSON(first));
    struct stat st {};
    ASSERT_EQ(::stat(PreviousFile(path).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(SavedFile, ADamagedFileIsRebuiltFromWhatReadsAndThePreviousGeneration) {
    lib::testsupport::TempDir dir{"saved"};
    const std::string path = dir.File("timing/links.json");
    std::filesystem::create_directories(dir.File("timing"));
    // The previous generation has links 3 and 11 at older positions and exporter 4; the damaged one
    // moved them on and added link 12.
    const Saved previous{.Registrations = std::vector<std::string>{"127.0.0.9"},
                         .Connections = std::vector<Connection>{At(Conn(3), 10), At(Conn(11, "Start"), 10)},
                         .Exporters = std::vector<Exporter>{Exp(4)}};
    const Saved current{
        .Registrations = std::vector<std::string>{"127.0.0.9", "127.0.0.10"},
        .Connections = std::vector<Connection>{At(Conn(3), 20), At(Conn(11, "Start"), 20), At(Conn(12), 20)},
        .Exporters = std::vector<Exporter>{Exp(4), Exp(5)}};
    const std::string whole = record::ToJSON(current);
    const auto recordAt = [&](const Connection& c) { return whole.find(record::ToJSON(c)); };
    const std::string second = record::ToJSON(At(Conn(11, "Start"), 20));
    const std::string third = record::ToJSON(At(Conn(12), 20));
    std::string garbledPort = whole;
    garbledPort[garbledPort.find("10023", recordAt(At(Conn(12), 20))) + 1] = 'x';
    struct Case {
        std::string name;
        std::string text;
        std::vector<std::int64_t> links;  // each link's position tells which generation it came from
        std::size_t registrations, exporters, fromPrevious;
        std::int64_t lost;  // the ConnID of the link that neither generation holds, 0 none
    };
    const Case cases[] = {
        {"cut in the second link",
         whole.substr(0, recordAt(At(Conn(11, "Start"), 20)) + second.size() / 2),
         {20, 10},
         2,
         1,
         2,
         0},
        {"cut in the third link",
         whole.substr(0, recordAt(At(Conn(12), 20)) + third.size() / 2),
         {20, 20},
         2,
         1,
         1,
         12},
        {"the second link's opener garbled",
         whole.substr(0, recordAt(At(Conn(11, "Start"), 20))) + "#" +
             whole.substr(recordAt(At(Conn(11, "Start"), 20)) + 1),
         {20, 20, 10},
         2,
         2,
         1,
         0},
        {"a value in the third link garbled", garbledPort, {20, 20}, 2, 2, 0, 12},
        {"cut in the exporters: the links are whole",
         whole.substr(0, whole.find("\"Exporters\"") + 20),
         {20, 20, 20},
         2,
         1,
         1,
         0},
        {"cut in the list of addresses", whole.substr(0, whole.find("127.0.0.10") + 4), {10, 10}, 1, 1, 3, 0},
        {"emptied", "", {10, 10}, 1, 1, 4, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(PreviousFile(path));
        ASSERT_TRUE(SaveFile(path, previous));
        ASSERT_TRUE(SaveFile(path, current));
        ASSERT_TRUE(dir.Write("timing/links.json", c.text));
        LoadReport report;
        auto back = LoadFile(path, &report);
        ASSERT_TRUE(back) << back.error().Text();
        std::vector<std::int64_t> positions;
        for (const auto& l : back->Connections.value_or(std::vector<Connection>{}))
            positions.push_back(l.LastPassingNo);
        EXPECT_EQ(positions, c.links);
        EXPECT_EQ(back->Registrations.value_or(std::vector<std::string>{}).size(), c.registrations);
        EXPECT_EQ(back->Exporters.value_or(std::vector<Exporter>{}).size(), c.exporters);
        EXPECT_EQ(report.fromPrevious, c.fromPrevious);
        EXPECT_EQ(report.previous, c.fromPrevious > 0 ? PreviousFile(path) : "");
        for (const auto& l : report.previousLinks) EXPECT_EQ(l.LastPassingNo, 10) << "the previous generation's";
        if (c.lost != 0) {
            ASSERT_EQ(report.lost.size(), 1u);
            EXPECT_EQ(report.lost[0].ConnID, c.lost);
            EXPECT_EQ(report.lost[0].EventID, "E17");
            EXPECT_EQ(report.lost[0].DeviceID, "D-0815");
        } else {
            EXPECT_TRUE(report.lost.empty()) << report.lost.size();
        }
        EXPECT_EQ(FileText(report.damagedAs), c.text) << "kept as it was for a person to look at";
        EXPECT_FALSE(report.resaved) << report.resaved.Text();
        EXPECT_EQ(FileText(path), record::ToJSON(*back)) << "written back whole at once";
        std::filesystem::remove(report.damagedAs);
    }
}

TEST(SavedFile, ADamagedFileWithoutPreviousGenerationKeepsWhatReads) {
    lib::testsupport::TempDir dir{"saved"};
    const std::string path = dir.File("timing/links.json");
    const Saved s{.Connections = std::vector<Connection>{Conn(3), Conn(11, "Start")}};
    ASSERT_TRUE(SaveFile(path, s));
    const std::string whole = record::ToJSON(s);
    const std::string last = record::ToJSON(Conn(11, "Start"));
    ASSERT_TRUE(dir.Write("timing/links.json", whole.substr(0, whole.find(last) + last.size() - 30)));
    LoadReport report;
    auto back = LoadFile(path, &report);
    ASSERT_TRUE(back) << back.error().Text();
    ASSERT_EQ(back->Connections->size(), 1u);
    EXPECT_EQ(record::ToJSON(back->Connections->front()), record::ToJSON(Conn(3)));
    EXPECT_EQ(report.fromPrevious, 0u);
    ASSERT_EQ(report.lost.size(), 1u);
    EXPECT_EQ(report.lost[0].ConnID, 11);
}

// Both generations damaged: each is kept aside as it was (the saves after the start never rotate over
// the damaged previous one), what reads of either is restored, and a link neither holds whole stays
// named in the rebuilt file, so that the next start names it too.
TEST(SavedFile, BothGenerationsDamagedAreKeptAsideAndTheirLostLinksStayNamed) {
    lib::testsupport::TempDir dir{"saved"};
    const std::string path = dir.File("timing/links.json");
    const Saved previous{.Registrations = std::vector<std::string>{"127.0.0.9"},
                         .Connections = std::vector<Connection>{At(Conn(3), 10), At(Conn(11, "Start"), 10)}};
    const Saved current{.Registrations = std::vector<std::string>{"127.0.0.9"},
                        .Connections = std::vector<Connection>{At(Conn(3), 20), At(Conn(11, "Start"), 20)}};
    const auto cutInLink11 = [](const Saved& s) {
        const std::string whole = record::ToJSON(s);
        return whole.substr(0, whole.find("\"ConnID\":11") + 20);
    };
    struct Case {
        std::string name, currentText, previousText;
        std::vector<std::int64_t> links;  // positions: which generation each came from
        std::size_t registrations;
        std::vector<std::int64_t> unrestored;  // ConnIDs named
    };
    const Case cases[] = {
        {"both cut in link 11", cutInLink11(current), cutInLink11(previous), {20}, 1, {11}},
        {"the previous generation emptied", cutInLink11(current), "", {20}, 1, {11}},
        {"both garbage", std::string(300, '\0'), "{\"Registr#", {}, 0, {}},
        {"the file garbage, the previous one cut in link 11", "\x01\x02", cutInLink11(previous), {10}, 1, {11}},
    };
    std::filesystem::create_directories(dir.File("timing"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (const auto& e : std::filesystem::directory_iterator(dir.File("timing"))) std::filesystem::remove(e.path());
        ASSERT_TRUE(dir.Write("timing/links.json.previous", c.previousText));
        ASSERT_TRUE(dir.Write("timing/links.json", c.currentText));
        LoadReport report;
        auto back = LoadFile(path, &report);
        ASSERT_TRUE(back) << back.error().Text();
        std::vector<std::int64_t> positions;
        for (const auto& l : back->Connections.value_or(std::vector<Connection>{}))
            positions.push_back(l.LastPassingNo);
        EXPECT_EQ(positions, c.links);
        EXPECT_EQ(back->Registrations.value_or(std::vector<std::string>{}).size(), c.registrations);
        std::vector<std::int64_t> named;
        for (const auto& u : back->Unrestored.value_or(std::vector<Connection>{})) {
            named.push_back(u.ConnID);
            EXPECT_EQ(u.EventID, "E17");
        }
        EXPECT_EQ(named, c.unrestored);
        EXPECT_FALSE(std::filesystem::exists(PreviousFile(path))) << "moved aside";
        EXPECT_EQ(FileText(report.damagedAs), c.currentText);
        EXPECT_EQ(report.previousDamagedAs, PreviousFile(path) + report.damagedAs.substr(path.size()));
        EXPECT_EQ(FileText(report.previousDamagedAs), c.previousText);

        // The next saves rotate the rebuilt file, never over what was kept aside; the next start reads
        // the lost links back as they were written.
        ASSERT_TRUE(SaveFile(path, *back));
        ASSERT_TRUE(SaveFile(path, *back));
        EXPECT_EQ(FileText(report.damagedAs), c.currentText);
        EXPECT_EQ(FileText(report.previousDamagedAs), c.previousText);
        LoadReport again;
        auto next = LoadFile(path, &again);
        ASSERT_TRUE(next) << next.error().Text();
        EXPECT_TRUE(again.damagedAs.empty());
        EXPECT_EQ(record::ToJSON(*next), record::ToJSON(*back));
    }
}

TEST(SavedFile, TheFolderLockNamesItsHolder) {
    lib::testsupport::TempDir dir{"saved"};
    auto first = LockFolder(dir.File("timing"));
    ASSERT_TRUE(first) << first.error().Text();
    auto second = LockFolder(dir.File("timing"));  // another open of the file: refused as another process would be
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().Text(), dir.File("timing") + " in use by process " + std::to_string(::getpid()));
    first->reset();
    EXPECT_TRUE(LockFolder(dir.File("timing")));
}

}  // namespace
}  // namespace timing::dbtiming

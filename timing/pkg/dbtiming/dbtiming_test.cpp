#include "timing/pkg/dbtiming/dbtiming.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>

#include "lib/helpers/crypt.h"
#include "lib/testsupport/testsupport.h"

namespace timing::dbtiming {
namespace {

namespace record = eventmodel::record;
using namespace std::chrono_literals;
using Clock = std::chrono::system_clock;

constexpr const char* kKey = "000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f";

std::string Env(const char* k) {
    const char* v = std::getenv(k);
    return v ? v : "";
}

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
        if (Env("ZV_TEST_MARIADB_HOST").empty()) {
            if (Env("CI") == "true") FAIL() << "CI=true but no MariaDB test server (ZV_TEST_MARIADB_* not set)";
            GTEST_SKIP() << "no MariaDB test server: run scripts/mariadb-test-server start and export its lines";
        }
        const std::string host = Env("ZV_TEST_MARIADB_HOST") + ":" + Env("ZV_TEST_MARIADB_PORT");
        auto admin = lib::mariadb::New(host, Env("ZV_TEST_MARIADB_USER"), Env("ZV_TEST_MARIADB_PASSWORD"),
                                       Env("ZV_TEST_MARIADB_DB"), true);
        ASSERT_TRUE(admin) << admin.error().Text();
        std::ifstream in("dbtiming.sql");
        std::stringstream schema;
        schema << in.rdbuf();
        ASSERT_FALSE(schema.str().empty());
        ASSERT_TRUE(admin->Exec("DROP TABLE IF EXISTS connections, exporters"));
        auto made = admin->Exec(schema.str());
        ASSERT_TRUE(made) << made.error().Text();
        admin->Close();
        auto handle = lib::mariadb::New(host, Env("ZV_TEST_MARIADB_USER"), Env("ZV_TEST_MARIADB_PASSWORD"),
                                        Env("ZV_TEST_MARIADB_DB"), false);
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

    Saved s{.Registrations = std::vector<std::string>{"127.0.0.9"}, .Connections = std::vector<Connection>{Conn(3), Conn(11, "Start")}};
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

TEST(SavedFile, ADamagedFileIsMovedAsideAndWhatReadsIsKept) {
    lib::testsupport::TempDir dir{"saved"};
    const std::string path = dir.File("timing/links.json");
    std::filesystem::create_directories(dir.File("timing"));
    Saved s{.Registrations = std::vector<std::string>{"127.0.0.9", "127.0.0.10"},
            .Connections = std::vector<Connection>{Conn(3), Conn(11, "Start"), Conn(12)},
            .Exporters = std::vector<Exporter>{Exp(4)}};
    const std::string whole = record::ToJSON(s);
    const std::string third = record::ToJSON(Conn(12));
    const std::size_t cut = whole.find(third) + third.size() / 2;  // in the middle of the third link
    struct Case {
        std::string name;
        std::string text;
        std::size_t registrations, links;
    };
    const Case cases[] = {
        {"cut in a link", whole.substr(0, cut), 2, 2},
        {"garbled third link", whole.substr(0, whole.find(third)) + "#" + whole.substr(whole.find(third) + 1), 2, 2},
        {"cut in the list of addresses", whole.substr(0, whole.find("127.0.0.10") + 4), 1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(dir.Write("timing/links.json", c.text));
        std::string aside;
        auto back = LoadFile(path, &aside);
        ASSERT_TRUE(back) << back.error().Text();
        EXPECT_EQ(back->Registrations.value_or(std::vector<std::string>{}).size(), c.registrations);
        ASSERT_EQ(back->Connections.value_or(std::vector<Connection>{}).size(), c.links);
        if (c.links > 0) {
            EXPECT_EQ(record::ToJSON(back->Connections->at(1)), record::ToJSON(Conn(11, "Start")));
        }
        EXPECT_FALSE(std::filesystem::exists(path)) << "moved aside, not read as empty again";
        std::ifstream kept(aside, std::ios::binary);
        EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), std::istreambuf_iterator<char>()), c.text) << aside;
        std::filesystem::remove(aside);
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

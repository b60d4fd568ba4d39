#include "lib/mariadb/mariadb.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include <mysql.h>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/fields.h"
#include "eventmodel/zone/zone.h"
#include "lib/mariadb/internal/pool.h"
#include "lib/mariadb/internal/statements.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testdb.h"

namespace lib::mariadb {
namespace {

namespace record = eventmodel::record;
using eventmodel::decimal::Decimal;
using eventmodel::sqlvalue::Null;

struct Address {
    std::string Street;
    std::string City;
    std::int64_t ID = 0;  // an inner field named ID is an ordinary column
};
const record::Table& JSONTable(const Address*) {
    static constexpr record::Field kFields[] = {
        record::F<&Address::Street>("Street"),
        record::F<&Address::City>("City", {.db = "town"}),
        record::F<&Address::ID>("ID", {.db = "-"}),
    };
    static constexpr record::Table kTable{"Address", kFields};
    return kTable;
}

struct Person {
    std::int64_t ID = 0;
    std::string Name;
    std::string Note;
    Address Addr;
    Address Home;
    Decimal Score;
    std::optional<std::string> Nick;
    record::Timestamp Born;
};
const record::Table& JSONTable(const Person*) {
    static constexpr record::Field kFields[] = {
        record::F<&Person::ID>("ID"),
        record::F<&Person::Name>("Name"),
        record::F<&Person::Note>("Note", {.db = "-"}),
        record::F<&Person::Addr>("Addr", {.db = "addr_,nested"}),
        record::F<&Person::Home>("Home", {.db = ",nested"}),
        record::F<&Person::Score>("Score", {.db = "score"}),
        record::F<&Person::Nick>("Nick"),
        record::F<&Person::Born>("Born"),
    };
    static constexpr record::Table kTable{"Person", kFields};
    return kTable;
}

// The record of the documented example: ID, Name, Note "-" and Addr "addr_,nested".
struct Place {
    std::string Street, City;
};
const record::Table& JSONTable(const Place*) {
    static constexpr record::Field kFields[] = {record::F<&Place::Street>("Street"), record::F<&Place::City>("City")};
    static constexpr record::Table kTable{"Place", kFields};
    return kTable;
}
struct Simple {
    std::int64_t ID = 0;
    std::string Name;
    std::string Note;
    Place Addr;
};
const record::Table& JSONTable(const Simple*) {
    static constexpr record::Field kFields[] = {
        record::F<&Simple::ID>("ID"),
        record::F<&Simple::Name>("Name"),
        record::F<&Simple::Note>("Note", {.db = "-"}),
        record::F<&Simple::Addr>("Addr", {.db = "addr_,nested"}),
    };
    static constexpr record::Table kTable{"Simple", kFields};
    return kTable;
}

// A tag with a comma and another word is taken whole.
struct CommaTag {
    std::int64_t N = 0;
};
const record::Table& JSONTable(const CommaTag*) {
    static constexpr record::Field kFields[] = {record::F<&CommaTag::N>("N", {.db = "n,omitempty"})};
    static constexpr record::Table kTable{"CommaTag", kFields};
    return kTable;
}

struct NoKey {
    std::string Name;
    std::int64_t Count = 0;
};
const record::Table& JSONTable(const NoKey*) {
    static constexpr record::Field kFields[] = {record::F<&NoKey::Name>("Name"), record::F<&NoKey::Count>("Count")};
    static constexpr record::Table kTable{"NoKey", kFields};
    return kTable;
}

struct TaggedKey {
    std::int64_t ID = 0;
    std::string Name;
};
const record::Table& JSONTable(const TaggedKey*) {
    static constexpr record::Field kFields[] = {record::F<&TaggedKey::ID>("ID", {.db = "pid"}),
                                                record::F<&TaggedKey::Name>("Name")};
    static constexpr record::Table kTable{"TaggedKey", kFields};
    return kTable;
}

// The key tagged "-": never a column, still the key of an update.
struct HiddenKey {
    std::int64_t ID = 0;
    std::string Name;
};
const record::Table& JSONTable(const HiddenKey*) {
    static constexpr record::Field kFields[] = {record::F<&HiddenKey::ID>("ID", {.db = "-"}),
                                                record::F<&HiddenKey::Name>("Name")};
    static constexpr record::Table kTable{"HiddenKey", kFields};
    return kTable;
}

struct WithList {
    std::int64_t ID = 0;
    std::vector<std::int64_t> Items;
};
const record::Table& JSONTable(const WithList*) {
    static constexpr record::Field kFields[] = {record::F<&WithList::ID>("ID"), record::F<&WithList::Items>("Items")};
    static constexpr record::Table kTable{"WithList", kFields};
    return kTable;
}

// Name is a text column in the table: reading it into a number fails.
struct WrongType {
    std::int64_t ID = 0;
    std::int64_t Name = 0;
};
const record::Table& JSONTable(const WrongType*) {
    static constexpr record::Field kFields[] = {record::F<&WrongType::ID>("ID"), record::F<&WrongType::Name>("Name")};
    static constexpr record::Table kTable{"WrongType", kFields};
    return kTable;
}

template <class T>
std::string Select(const T& r, std::string_view filter, std::string_view order, std::int64_t limit,
                   std::int64_t maxRows) {
    auto cols = internal::Columns(JSONTable(&r), &r);
    if (!cols) return "error: " + cols.error().Text();
    auto s = internal::SelectText(*cols, "people", filter, order, limit, maxRows);
    return s ? *s : "error: " + s.error().Text() + " code " + std::to_string(lib::log::errors::No(s.error()));
}

TEST(Statements, SelectTexts) {
    const Simple simple;
    const Person person;
    struct Case {
        std::string got, want;
    } cases[] = {
        {Select(simple, "ID>?", "Name", 10, 0),
         "SELECT ID,Name,addr_Street,addr_City FROM people WHERE ID>? ORDER BY Name LIMIT 10"},
        {Select(simple, "", "", 0, 20), "SELECT ID,Name,addr_Street,addr_City FROM people LIMIT 0,20"},
        {Select(simple, "", "", 0, 0), "SELECT ID,Name,addr_Street,addr_City FROM people"},
        {Select(simple, "", "", 5, 0), "SELECT ID,Name,addr_Street,addr_City FROM people LIMIT 5"},
        {Select(simple, "", "ID DESC", 40, 20),
         "SELECT ID,Name,addr_Street,addr_City FROM people ORDER BY ID DESC LIMIT 40,20"},
        {Select(simple, "", "", -1, -1), "error: limit must not be negative code 400"},
        {Select(simple, "", "", 0, -1), "error: maxRows must not be negative code 400"},
        {Select(simple, "", "", 3, -1), "error: maxRows must not be negative code 400"},
        {Select(CommaTag{}, "", "", 0, 0), "SELECT n,omitempty FROM people"},
        // Key tagged, skipped fields, an inner tag, a nested field without prefix.
        {Select(person, "", "", 0, 0), "SELECT ID,Name,addr_Street,addr_town,Street,town,score,Nick,Born FROM people"},
        {Select(WithList{}, "", "", 0, 0), "error: WithList.Items: the field's type has no column form"},
    };
    for (const Case& c : cases) EXPECT_EQ(c.got, c.want);
}

TEST(Statements, WriteTextsAndArguments) {
    Simple s;
    s.ID = 7;
    s.Name = "Ann";
    s.Note = "never sent";
    s.Addr = {"Main St", "Graz"};
    auto ins = internal::sqlInsert(JSONTable(&s), &s, "people");
    ASSERT_TRUE(ins);
    EXPECT_EQ(ins->text, "INSERT INTO people (Name,addr_Street,addr_City) VALUES (?,?,?)");
    EXPECT_EQ(ins->args, (Args{std::string("Ann"), std::string("Main St"), std::string("Graz")}));

    auto upd = internal::sqlUpdate(JSONTable(&s), &s, "people");
    ASSERT_TRUE(upd);
    EXPECT_EQ(upd->text, "UPDATE people SET Name=?,addr_Street=?,addr_City=? WHERE ID=? LIMIT 1");
    EXPECT_EQ(upd->args.back(), Value(std::int64_t{7}));

    auto set = internal::sqlSet(JSONTable(&s), &s, "people");
    ASSERT_TRUE(set);
    EXPECT_EQ(
        set->text,
        "INSERT INTO people (ID,Name,addr_Street,addr_City) VALUES (?,?,?,?) ON DUPLICATE KEY UPDATE ID=VALUES(ID), "
        "Name=VALUES(Name), addr_Street=VALUES(addr_Street), addr_City=VALUES(addr_City)");
    EXPECT_EQ(set->args.size(), 4u);

    EXPECT_EQ(internal::DeleteText("people"), "DELETE FROM  people WHERE ID=? LIMIT 1");
    EXPECT_EQ(internal::CountText("people", ""), "SELECT count(*) FROM people");
    EXPECT_EQ(internal::CountText("people", "Name=?"), "SELECT count(*) FROM people WHERE Name=?");

    Person p;
    p.ID = 3;
    auto pu = internal::sqlUpdate(JSONTable(&p), &p, "people");
    ASSERT_TRUE(pu);
    EXPECT_EQ(
        pu->text,
        "UPDATE people SET Name=?,addr_Street=?,addr_town=?,Street=?,town=?,score=?,Nick=?,Born=? WHERE ID=? LIMIT 1");
    EXPECT_EQ(pu->args[6], Value(Null{})) << "an empty optional is NULL";
    auto pi = internal::sqlInsert(JSONTable(&p), &p, "people");
    ASSERT_TRUE(pi);
    EXPECT_EQ(pi->text,
              "INSERT INTO people (Name,addr_Street,addr_town,Street,town,score,Nick,Born) VALUES (?,?,?,?,?,?,?,?)");
    auto ps = internal::sqlSet(JSONTable(&p), &p, "people");
    ASSERT_TRUE(ps);
    EXPECT_TRUE(ps->text.starts_with("INSERT INTO people (ID,Name,")) << ps->text;

    // A tagged key: its tag names the column in SELECT and the upsert, "ID" names it in conditions.
    TaggedKey k{4, "y"};
    EXPECT_EQ(Select(k, "", "", 0, 0), "SELECT pid,Name FROM people");
    EXPECT_EQ(internal::sqlSet(JSONTable(&k), &k, "t")->text,
              "INSERT INTO t (pid,Name) VALUES (?,?) ON DUPLICATE KEY UPDATE pid=VALUES(pid), Name=VALUES(Name)");
    EXPECT_EQ(internal::sqlUpdate(JSONTable(&k), &k, "t")->text, "UPDATE t SET Name=? WHERE ID=? LIMIT 1");
    EXPECT_EQ(internal::sqlInsert(JSONTable(&k), &k, "t")->text, "INSERT INTO t (Name) VALUES (?)");

    // The key tagged "-": left out of INSERT and the upsert, still the key of UPDATE.
    HiddenKey h{9, "x"};
    EXPECT_EQ(internal::sqlSet(JSONTable(&h), &h, "t")->text,
              "INSERT INTO t (Name) VALUES (?) ON DUPLICATE KEY UPDATE Name=VALUES(Name)");
    auto hu = internal::sqlUpdate(JSONTable(&h), &h, "t");
    ASSERT_TRUE(hu);
    EXPECT_EQ(hu->text, "UPDATE t SET Name=? WHERE ID=? LIMIT 1");
    EXPECT_EQ(hu->args, (Args{std::string("x"), std::int64_t{9}}));

    NoKey n;
    auto nu = internal::sqlUpdate(JSONTable(&n), &n, "t");
    ASSERT_FALSE(nu);
    EXPECT_EQ(nu.error().Text(), "no ID found");
    EXPECT_EQ(lib::log::errors::No(nu.error()), 0);
}

TEST(Statements, PartialUpdateByFieldNames) {
    Person p;
    p.ID = 5;
    p.Name = "Bo";
    p.Addr.City = "Linz";
    // Field names, not columns; the record's order, not the list's; unknown names ignored.
    auto s = internal::sqlPartialUpdate(JSONTable(&p), &p, "people", {"City", "Name", "addr_town", "Nope"});
    ASSERT_TRUE(s);
    ASSERT_TRUE(*s);
    EXPECT_EQ((*s)->text, "UPDATE people SET Name=?,addr_town=?,town=? WHERE ID=? LIMIT 1");
    EXPECT_EQ((*s)->args, (Args{std::string("Bo"), std::string("Linz"), std::string(""), std::int64_t{5}}));

    auto none = internal::sqlPartialUpdate(JSONTable(&p), &p, "people", {"pid", "Nope", "addr_Street"});
    ASSERT_TRUE(none);
    EXPECT_FALSE(*none) << "nothing named: nothing to send";
    NoKey n;
    auto noKeyNone = internal::sqlPartialUpdate(JSONTable(&n), &n, "t", {"Other"});
    ASSERT_TRUE(noKeyNone) << "checked before the key";
    EXPECT_FALSE(*noKeyNone);
    auto noKey = internal::sqlPartialUpdate(JSONTable(&n), &n, "t", {"Count"});
    ASSERT_FALSE(noKey);
    EXPECT_EQ(noKey.error().Text(), "no ID found");
}

TEST(Connection, HostAndPort) {
    using HP = std::pair<std::string, unsigned>;
    EXPECT_EQ(internal::SplitHostPort("db.example"), (HP{"db.example", 0}));
    EXPECT_EQ(internal::SplitHostPort("127.0.0.1:3307"), (HP{"127.0.0.1", 3307}));
    EXPECT_EQ(internal::SplitHostPort("[::1]:3307"), (HP{"::1", 3307}));
    EXPECT_EQ(internal::SplitHostPort("::1"), (HP{"::1", 0}));
    EXPECT_EQ(internal::SplitHostPort("host:abc"), (HP{"host:abc", 0}));
}

// The retry decides by the error's number: a duplicate key quoting 1213 runs once.
TEST(Retry, ByServerErrorNumber) {
    struct Case {
        const char* name;
        std::vector<Error> errors;  // one per attempt; past the end: success
        int attempts;
        std::vector<int> waits;
        bool ok;
    } cases[] = {
        {"success", {}, 1, {}, true},
        {"deadlock twice",
         {internal::DriverErr(1213, "Deadlock found"), internal::DriverErr(1213, "Deadlock found")},
         3,
         {300, 600},
         true},
        {"lock wait then deadlock",
         {internal::DriverErr(1205, "Lock wait timeout exceeded"), internal::DriverErr(1213, "Deadlock")},
         3,
         {300, 600},
         true},
        {"five deadlocks",
         std::vector<Error>(6, internal::DriverErr(1213, "Deadlock found")),
         5,
         {300, 600, 900, 1200},
         false},
        {"duplicate quoting 1213", {internal::DriverErr(1062, "Duplicate entry '1213' for key 'Name'")}, 1, {}, false},
        {"text without number", {lib::log::errors::New("Error 1205: looks like it")}, 1, {}, false},
    };
    for (const Case& c : cases) {
        int attempts = 0;
        std::vector<int> waits;
        auto r = internal::RetryDeadlocks(
            [&]() -> Result<ExecResult> {
                const std::size_t i = std::size_t(attempts++);
                if (i < c.errors.size()) return std::unexpected(c.errors[i]);
                return ExecResult{1, 0};
            },
            [&](std::chrono::milliseconds d) { waits.push_back(int(d.count())); });
        EXPECT_EQ(attempts, c.attempts) << c.name;
        EXPECT_EQ(waits, c.waits) << c.name;
        EXPECT_EQ(bool(r), c.ok) << c.name;
        if (!r) {
            EXPECT_EQ(r.error(), c.errors[std::size_t(attempts - 1)]) << c.name << ": the last attempt's error";
        }
    }
}

TEST(Retry, ZoneFallbackByErrorNumber) {
    lib::testsupport::CapturedLog log;
    std::vector<bool> opened;
    auto fallback = internal::OpenWithZoneFallback([&](bool local) -> Result<DB> {
        opened.push_back(local);
        if (!local) return std::unexpected(internal::DriverErr(1298, "Unknown or incorrect time zone: 'UTC'"));
        return std::unexpected(internal::DriverErr(1045, "second attempt"));
    });
    EXPECT_EQ(opened, (std::vector<bool>{false, true}));
    ASSERT_FALSE(fallback);
    EXPECT_EQ(fallback.error().Text(), "Error 1045: second attempt");
    EXPECT_TRUE(log.sink->Has("database does not support UTC timezone")) << log.sink->Text();

    opened.clear();
    auto other = internal::OpenWithZoneFallback([&](bool local) -> Result<DB> {
        opened.push_back(local);
        return std::unexpected(internal::DriverErr(1064, "syntax near 'incorrect time zone'"));
    });
    EXPECT_EQ(opened, (std::vector<bool>{false})) << "any other error is returned unchanged";
    EXPECT_EQ(ErrorNumber(other.error()), 1064u);
}

// ---- against the throw-away server ----------------------------------------------------------------------

struct Server {
    std::string host, user, password, database;
};

std::optional<Server> TestServer() {
    auto s = lib::testsupport::FindTestDB(lib::testsupport::TestDB::MariaDB);
    if (!s) return std::nullopt;
    return Server{s->Address(), s->user, s->password, s->db};
}

class Live : public testing::Test {
protected:
    void SetUp() override {
        server_ = TestServer();
        ZV_REQUIRE_OR_SKIP(server_, lib::testsupport::MissingTestDB(lib::testsupport::TestDB::MariaDB));
        auto db = New(server_->host, server_->user, server_->password, server_->database, false);
        ASSERT_TRUE(db) << db.error().Text();
        db_ = std::move(*db);
        ASSERT_TRUE(db_->Exec("DROP TABLE IF EXISTS people"));
        ASSERT_TRUE(
            db_->Exec("CREATE TABLE people (ID BIGINT AUTO_INCREMENT PRIMARY KEY, Name VARCHAR(20) NOT NULL UNIQUE, "
                      "addr_Street TEXT, addr_town VARCHAR(40), Street VARCHAR(40), town VARCHAR(40), "
                      "score DECIMAL(12,4), Nick VARCHAR(20) NULL, Born DATETIME(6) NULL) ENGINE=InnoDB"));
        ASSERT_TRUE(db_->Exec("DROP TABLE IF EXISTS simple"));
        ASSERT_TRUE(
            db_->Exec("CREATE TABLE simple (ID BIGINT AUTO_INCREMENT PRIMARY KEY, Name VARCHAR(20), "
                      "addr_Street TEXT, addr_City TEXT) ENGINE=InnoDB"));
    }

    Person Make(std::string name) {
        Person p;
        p.Name = std::move(name);
        p.Addr = {std::string(200, 's'), "Graz", 0};  // longer than the first fetch buffer
        p.Home = {"Home St", "Wels", 0};
        p.Score = *eventmodel::decimal::FromString("12.5");
        p.Born = record::Timestamp::FromSysTime(
            std::chrono::sys_days(std::chrono::year(2024) / 5 / 17) + std::chrono::hours(8), 7200);
        return p;
    }

    std::optional<Server> server_;
    std::optional<DB> db_;
};

TEST_F(Live, EveryBuilderRoundTrip) {
    DB& db = *db_;
    Person ann = Make("Ann");
    auto id = db.AutoInsert(ann, "people");
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_GT(*id, 0);
    Person bo = Make("Bo");
    bo.Nick = "B";
    auto id2 = db.AutoInsert(bo, "people");
    ASSERT_TRUE(id2) << id2.error().Text();

    // The date-time is written in the pool's zone (UTC unless the server lacks it).
    auto wall = db.QueryRow("SELECT CAST(Born AS CHAR) FROM people WHERE ID=?", {*id});
    ASSERT_TRUE(wall) << wall.error().Text();
    const auto zone = db.LocalZone() ? eventmodel::zone::Location::Local() : eventmodel::zone::Location();
    const auto c = eventmodel::zone::Time::FromUnix(ann.Born.seconds, 0, zone).Civil();
    EXPECT_EQ(std::get<std::string>(wall->front()), lib::gofmt::Sprintf("%04d-%02d-%02d %02d:%02d:%02d.000000", c.year,
                                                                        c.month, c.day, c.hour, c.minute, c.second));

    std::vector<Person> got;
    Person r;
    auto q = db.AutoQuery(r, "people", "ID>=?", {*id}, "Name DESC", 0, [&] {
        // The DB is usable while the rows are open.
        auto n = db.AutoCount("people", "", {});
        ASSERT_TRUE(n) << n.error().Text();
        EXPECT_EQ(*n, 2);
        got.push_back(r);
    });
    ASSERT_TRUE(q) << q.error().Text();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0].Name, "Bo");
    EXPECT_EQ(got[0].Nick, "B");
    EXPECT_EQ(got[1].ID, *id);
    EXPECT_EQ(got[1].Addr.Street, ann.Addr.Street);
    EXPECT_EQ(got[1].Addr.City, "Graz");
    EXPECT_EQ(got[1].Home.Street, "Home St");
    EXPECT_EQ(got[1].Score, ann.Score);
    EXPECT_FALSE(got[1].Nick) << "NULL empties an optional";
    EXPECT_EQ(got[1].Born.ToSysTime(), ann.Born.ToSysTime());

    got.clear();
    ASSERT_TRUE(db.AutoQueryWithMaxRows(r, "people", "", {}, "ID", 1, 5, [&] { got.push_back(r); }));
    ASSERT_EQ(got.size(), 1u) << "LIMIT 1,5 skips one row";
    EXPECT_EQ(got[0].Name, "Bo");
    auto neg = db.AutoQueryWithMaxRows(r, "people", "", {}, "", -1, 0, [] {});
    ASSERT_FALSE(neg);
    EXPECT_EQ(lib::log::errors::No(neg.error()), 400);

    ann.ID = *id;
    ann.Name = "Anna";
    ann.Addr.City = "Wien";
    ASSERT_TRUE(db.AutoUpdate(ann, "people"));
    ann.Name = "changed only here";
    ann.Addr.City = "Salzburg";
    ASSERT_TRUE(db.AutoPartialUpdate(ann, "people", {"City"}));
    ASSERT_TRUE(db.AutoPartialUpdate(ann, "people", {"nothing"}));
    auto row = db.QueryRow("SELECT Name, addr_town FROM people WHERE ID=?", {*id});
    ASSERT_TRUE(row) << row.error().Text();
    EXPECT_EQ(*row, (std::vector<Value>{std::string("Anna"), std::string("Salzburg")}));

    // Upsert: a new row, then the row its unique name finds.
    Person cy = Make("Cy");
    ASSERT_TRUE(db.AutoSet(cy, "people"));
    cy.Addr.City = "Bregenz";
    ASSERT_TRUE(db.AutoSet(cy, "people"));
    auto cyRow = db.QueryRow("SELECT addr_town FROM people WHERE Name=?", {std::string("Cy")});
    ASSERT_TRUE(cyRow);
    EXPECT_EQ(cyRow->front(), Value(std::string("Bregenz")));
    ASSERT_EQ(db.AutoCount("people", "", {}).value_or(-1), 3);

    ASSERT_TRUE(db.AutoDelete(*id, "people"));
    EXPECT_EQ(db.AutoCount("people", "Name LIKE ?", {std::string("A%")}).value_or(-1), 0);
    EXPECT_EQ(db.QueryRow("SELECT ID FROM people WHERE ID=?", {*id}).error(), ErrNoRows());
}

TEST_F(Live, TransactionsCommitAndRollBackWhole) {
    DB& db = *db_;
    {
        auto tx = db.Begin();
        ASSERT_TRUE(tx) << tx.error().Text();
        Simple s;
        s.Name = "one";
        auto id = tx->AutoInsert(s, "simple");
        ASSERT_TRUE(id) << id.error().Text();
        s.ID = *id;
        s.Addr.City = "Graz";
        ASSERT_TRUE(tx->AutoUpdate(s, "simple"));
        Simple t;
        t.ID = 100;
        t.Name = "set";
        ASSERT_TRUE(tx->AutoSet(t, "simple"));
        ASSERT_TRUE(tx->AutoDelete(100, "simple"));
        ASSERT_TRUE(tx->Commit());
        EXPECT_FALSE(tx->Commit()) << "a transaction ends once";
    }
    EXPECT_EQ(db.AutoCount("simple", "addr_City=?", {std::string("Graz")}).value_or(-1), 1);

    {
        auto tx = db.Begin();
        ASSERT_TRUE(tx);
        Simple s;
        s.Name = "two";
        ASSERT_TRUE(tx->AutoInsert(s, "simple"));
        s.ID = 1;  // taken: the upsert path is not used, so this insert's key clashes
        auto clash = tx->Exec("INSERT INTO simple (ID, Name) VALUES (?, ?)", {std::int64_t{1}, std::string("x")});
        ASSERT_FALSE(clash);
        EXPECT_EQ(ErrorNumber(clash.error()), 1062u);
        ASSERT_TRUE(tx->Rollback());
    }
    {
        auto tx = db.Begin();
        ASSERT_TRUE(tx);
        Simple s;
        s.Name = "dropped";
        ASSERT_TRUE(tx->AutoInsert(s, "simple"));
    }  // dropped without commit
    EXPECT_EQ(db.AutoCount("simple", "", {}).value_or(-1), 1) << "both failed transactions rolled back whole";

    std::stop_source stop;
    TxOptions ro{TxOptions::Isolation::kSerializable, true};
    auto tx = db.BeginTx(stop.get_token(), &ro);
    ASSERT_TRUE(tx) << tx.error().Text();
    auto write = tx->Exec("INSERT INTO simple (Name) VALUES (?)", {std::string("ro")});
    ASSERT_FALSE(write) << "a read-only transaction refuses writes";
    EXPECT_EQ(ErrorNumber(write.error()), 1792u) << write.error().Text();
    stop.request_stop();
    auto after = tx->QueryRow("SELECT 1");
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().Text(), "context canceled");
}

// A statement of a transaction runs once: the lock wait timeout is not tried again.
TEST_F(Live, TransactionNeverRetries) {
    DB& db = *db_;
    ASSERT_TRUE(db.Exec("INSERT INTO simple (ID, Name) VALUES (1, 'locked')"));
    auto holder = db.Begin();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->Exec("SELECT * FROM simple WHERE ID=1 FOR UPDATE"));
    auto tx = db.Begin();
    ASSERT_TRUE(tx);
    ASSERT_TRUE(tx->Exec("SET SESSION innodb_lock_wait_timeout=1"));
    auto before = tx->QueryRow("SHOW SESSION STATUS LIKE 'Com_stmt_execute'");
    ASSERT_TRUE(before) << before.error().Text();
    auto blocked = tx->Exec("UPDATE simple SET Name=? WHERE ID=1", {std::string("waits")});
    ASSERT_FALSE(blocked);
    EXPECT_EQ(ErrorNumber(blocked.error()), 1205u) << blocked.error().Text();
    auto after = tx->QueryRow("SHOW SESSION STATUS LIKE 'Com_stmt_execute'");
    ASSERT_TRUE(after);
    const auto count = [](const std::vector<Value>& row) { return std::stoll(std::get<std::string>(row.at(1))); };
    // The update and the second status query itself: one execution each.
    EXPECT_EQ(count(*after) - count(*before), 2);
}

TEST_F(Live, PreparedStatementsOnThePoolAndBoundToATransaction) {
    DB& db = *db_;
    auto bad = db.Prepare("INSERT INTO nosuch (Name) VALUES (?)");
    ASSERT_FALSE(bad);
    EXPECT_EQ(ErrorNumber(bad.error()), 1146u) << "the server checks the statement at once: " << bad.error().Text();
    auto insert = db.Prepare("INSERT INTO simple (Name) VALUES (?)");
    ASSERT_TRUE(insert) << insert.error().Text();
    auto count = db.Prepare("SELECT count(*) FROM simple WHERE Name LIKE ?");
    ASSERT_TRUE(count) << count.error().Text();
    // Many tasks run the one statement at once, each on a connection of its own.
    {
        std::vector<std::jthread> tasks;
        for (int t = 0; t < 4; ++t) {
            tasks.emplace_back([&, t] {
                for (int i = 0; i < 5; ++i)
                    EXPECT_TRUE(insert->Exec({"p" + std::to_string(t) + "-" + std::to_string(i)}));
            });
        }
    }
    auto n = count->QueryRow({std::string("p%")});
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(std::get<std::int64_t>(n->at(0)), 20);

    // Bound to a transaction, the pool's statement runs inside it: rolled back with it.
    {
        auto tx = db.Begin();
        ASSERT_TRUE(tx);
        const Stmt inTx = tx->BindStmt(*insert);
        ASSERT_TRUE(inTx.Exec({std::string("tx-bound")}));
        auto own = tx->Prepare("SELECT count(*) FROM simple WHERE Name=?");
        ASSERT_TRUE(own) << own.error().Text();
        EXPECT_EQ(std::get<std::int64_t>(own->QueryRow({std::string("tx-bound")})->at(0)), 1) << "seen inside";
        EXPECT_EQ(std::get<std::int64_t>(count->QueryRow({std::string("tx-bound")})->at(0)), 0) << "not outside yet";
        ASSERT_TRUE(tx->Rollback());
        // Once the transaction is over its statements fail, and nothing reaches another connection.
        auto late = inTx.Exec({std::string("late")});
        ASSERT_FALSE(late);
        EXPECT_EQ(late.error().Text(), "sql: transaction has already been committed or rolled back");
        EXPECT_FALSE(own->QueryRow({std::string("tx-bound")}));
    }
    EXPECT_EQ(std::get<std::int64_t>(count->QueryRow({std::string("tx-bound")})->at(0)), 0);
    EXPECT_EQ(std::get<std::int64_t>(count->QueryRow({std::string("late")})->at(0)), 0);
}

TEST_F(Live, DedicatedConnectionKeepsItsSessionAndHandsOutTheDriverHandle) {
    DB& db = *db_;
    EXPECT_TRUE(db.Driver().starts_with("libmariadb ")) << db.Driver();
    auto conn = db.GetConn();
    ASSERT_TRUE(conn) << conn.error().Text();
    ASSERT_TRUE(conn->Exec("SET @mark = 41"));
    ASSERT_TRUE(conn->Ping());
    // Other work on the pool meanwhile takes other connections.
    ASSERT_TRUE(db.Exec("SET @mark = 7"));
    auto mark = conn->QueryRow("SELECT @mark + ?", {std::int64_t{1}});
    ASSERT_TRUE(mark) << mark.error().Text();
    EXPECT_EQ(std::get<std::int64_t>(mark->at(0)), 42);
    auto stmt = conn->Prepare("SELECT @mark");
    ASSERT_TRUE(stmt);
    EXPECT_EQ(std::get<std::int64_t>(stmt->QueryRow()->at(0)), 41);

    auto id = conn->QueryRow("SELECT CONNECTION_ID()");
    ASSERT_TRUE(id);
    unsigned long driverThread = 0;
    ASSERT_TRUE(conn->Raw([&](void* handle) -> Result<void> {
        driverThread = mysql_thread_id(static_cast<MYSQL*>(handle));
        return {};
    }));
    EXPECT_EQ(std::int64_t(driverThread), std::get<std::int64_t>(id->at(0)));

    conn->Close();
    auto closed = conn->Exec("SELECT 1");
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error().Text(), "sql: connection is already closed");
    EXPECT_FALSE(stmt->QueryRow());
}

// A statement that waits for a row lock is stopped on the server once its stop is requested: the
// caller gets "context canceled" at once, the connection goes on serving.
TEST_F(Live, StopTokenStopsARunningStatement) {
    DB& db = *db_;
    ASSERT_TRUE(db.Exec("INSERT INTO simple (ID, Name) VALUES (1, 'locked')"));
    auto holder = db.Begin();
    ASSERT_TRUE(holder);
    ASSERT_TRUE(holder->Exec("SELECT * FROM simple WHERE ID=1 FOR UPDATE"));
    auto update = db.Prepare("UPDATE simple SET Name=? WHERE ID=1");
    ASSERT_TRUE(update);

    // Requests the stop once the server shows the update waiting.
    const auto stopWhenWaiting = [&](std::stop_source& stop) {
        return std::jthread([&db, &stop] {
            for (int i = 0; i < 400 && !stop.stop_requested(); ++i) {
                auto n = db.QueryRow(
                    "SELECT count(*) FROM information_schema.PROCESSLIST WHERE INFO LIKE 'UPDATE simple SET Name=%'");
                if (n && std::get<std::int64_t>(n->at(0)) > 0) break;
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
            }
            stop.request_stop();
        });
    };
    struct Case {
        const char* name;
        std::function<Result<ExecResult>(std::stop_token)> run;
    };
    std::optional<Tx> tx;
    const std::vector<Case> cases = {
        {"pool",
         [&](std::stop_token t) {
             return db.ExecContext(t, "UPDATE simple SET Name=? WHERE ID=1", {std::string("a")});
         }},
        {"prepared", [&](std::stop_token t) { return update->ExecContext(t, {std::string("b")}); }},
        {"transaction",
         [&](std::stop_token t) -> Result<ExecResult> {
             auto begun = db.BeginTx(t);
             if (!begun) return std::unexpected(begun.error());
             tx.emplace(std::move(*begun));
             return tx->Exec("UPDATE simple SET Name=? WHERE ID=1", {std::string("c")});
         }},
    };
    for (const Case& c : cases) {
        std::stop_source stop;
        auto watcher = stopWhenWaiting(stop);
        const auto r = c.run(stop.get_token());
        watcher.join();
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error().Text(), "context canceled") << c.name;
    }
    EXPECT_FALSE(tx->Exec("SELECT 1")) << "a stopped transaction is over";
    tx.reset();
    ASSERT_TRUE(holder->Rollback());
    // No statement got through, and the pool's connections serve on.
    auto name = db.QueryRow("SELECT Name FROM simple WHERE ID=1");
    ASSERT_TRUE(name) << name.error().Text();
    EXPECT_EQ(std::get<std::string>(name->at(0)), "locked");
    EXPECT_TRUE(update->Exec({std::string("free")}));
}

TEST_F(Live, ServerErrorsKeepTheirNumbers) {
    DB& db = *db_;
    Person p = Make(std::string(30, 'x'));  // longer than VARCHAR(20)
    auto tooLong = db.AutoInsert(p, "people");
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(ErrorNumber(tooLong.error()), 1406u) << tooLong.error().Text();
    EXPECT_EQ(db.AutoCount("people", "", {}).value_or(-1), 0) << "nothing half-written";

    Person dup = Make("1213");
    ASSERT_TRUE(db.AutoInsert(dup, "people"));
    auto again = db.AutoInsert(dup, "people");
    ASSERT_FALSE(again);
    EXPECT_EQ(ErrorNumber(again.error()), 1062u);
    EXPECT_NE(again.error().Text().find("'1213'"), std::string::npos) << again.error().Text();

    // A value the member cannot hold: the scan error names the column, the row is not handed on.
    ASSERT_TRUE(db.Exec("INSERT INTO simple (Name) VALUES ('n')"));
    WrongType w;
    int calls = 0;
    auto scan = db.AutoQuery(w, "simple", "", {}, "", 0, [&] { ++calls; });
    ASSERT_FALSE(scan);
    EXPECT_EQ(scan.error().Text(),
              "sql: Scan error on column index 1, name \"Name\": converting text \"n\" to integer: invalid syntax");
    EXPECT_EQ(calls, 0);

    auto refused = New(server_->host, server_->user, server_->password + "wrong", server_->database, false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(ErrorNumber(refused.error()), 1045u) << refused.error().Text();
    EXPECT_EQ(refused.error().Text().find(server_->password), std::string::npos) << "the password is not quoted";
}

TEST_F(Live, MultipleStatementsOnlyWhenAsked) {
    const char* two = "INSERT INTO simple (Name) VALUES ('a'); INSERT INTO simple (Name) VALUES ('b')";
    auto single = db_->Exec(two);
    ASSERT_FALSE(single);
    EXPECT_EQ(ErrorNumber(single.error()), 1064u);
    auto multi = New(server_->host, server_->user, server_->password, server_->database, true);
    ASSERT_TRUE(multi) << multi.error().Text();
    ASSERT_TRUE(multi->Exec(two));
    EXPECT_EQ(db_->AutoCount("simple", "", {}).value_or(-1), 2);
    auto session = db_->QueryRow("SELECT @@character_set_connection, @@collation_connection, @@time_zone");
    ASSERT_TRUE(session);
    EXPECT_EQ((*session)[0], Value(std::string("utf8mb4")));
    EXPECT_EQ((*session)[1], Value(std::string("utf8mb4_unicode_ci")));
    if (!db_->LocalZone()) {
        EXPECT_EQ((*session)[2], Value(std::string("UTC")));
    }
}

// Tasks beyond the open limit wait for a connection instead of failing.
TEST_F(Live, ManyTasksShareALimitedPool) {
    DB& db = *db_;
    db.SetMaxOpenConns(2);
    std::atomic<int> failures{0};
    {
        std::vector<std::jthread> tasks;
        for (int t = 0; t < 6; ++t) {
            tasks.emplace_back([&, t] {
                for (int i = 0; i < 10; ++i) {
                    Simple s;
                    s.Name = "t" + std::to_string(t) + "-" + std::to_string(i);
                    auto id = db.AutoInsert(s, "simple");
                    if (!id || !db.QueryRow("SELECT Name FROM simple WHERE ID=?", {*id})) ++failures;
                }
            });
        }
    }
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(db.AutoCount("simple", "", {}).value_or(-1), 60);
    const Stats s = db.GetStats();
    EXPECT_LE(s.openConnections, 2);
    EXPECT_EQ(s.inUse, 0);
}

TEST_F(Live, PoolKeepsSeveralIdleConnections) {
    DB& db = *db_;
    db.SetMaxIdleConns(3);
    {
        auto a = db.Query("SELECT 1");
        auto b = db.Query("SELECT 2");
        auto c = db.Query("SELECT 3");
        ASSERT_TRUE(a && b && c);
        EXPECT_EQ(db.GetStats().inUse, 3);
    }
    Stats s = db.GetStats();
    EXPECT_EQ(s.idle, 3);
    EXPECT_EQ(s.inUse, 0);
    db.SetMaxIdleConns(1);
    EXPECT_EQ(db.GetStats().openConnections, 1);
    db.Close();
    EXPECT_FALSE(db.Ping());
}

}  // namespace
}  // namespace lib::mariadb

// The participants table: every column written and read back, the update filter, ID reservation and
// reset, and the delete across the dependent tables.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <numeric>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/participant.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

namespace date = eventmodel::date;
namespace datetime = eventmodel::datetime;
namespace zone = eventmodel::zone;
using dbmodel::Decimal;
using eventmodel::Participant;

bool hasText(const Error& e, std::string_view part) { return e.Text().find(part) != std::string::npos; }

// An open store on a new event file in a folder of its own.
class EventFileTest : public internal::TestStore {
protected:
    void exec(const std::string& sql) {
        auto r = db().Exec(sql);
        ASSERT_TRUE(r) << sql << ": " << r.error().Text();
    }
    // The single value of a query, as stored.
    Value value(const std::string& sql) {
        auto r = db().QueryRow(sql);
        EXPECT_TRUE(r) << sql << ": " << (r ? "" : r.error().Text());
        return r && !r->empty() ? r->front() : Value{};
    }
    std::int64_t count(const std::string& table) {
        return std::get<std::int64_t>(value("SELECT count(*) FROM " + table));
    }
    // The stored text of a column, without the conversion of its declared type.
    std::string text(const std::string& column, std::int64_t id) {
        return std::get<std::string>(
            value("SELECT CAST(" + column + " AS TEXT) FROM participants WHERE ID = " + std::to_string(id)));
    }
    std::int64_t newParticipant(std::int64_t bib, std::int64_t id = 0) {
        Participant p;
        p.ID = id, p.Bib = bib, p.Lastname = "Name" + std::to_string(bib);
        auto r = db().ParticipantCreateOrUpdate(p);
        EXPECT_TRUE(r) << r.error().Text();
        return r ? *r : 0;
    }
};

using ParticipantTableTest = EventFileTest;

datetime::DateTime participantTime(int y, int mo, int d, int h, int mi, int s, int ns, int offset) {
    const auto loc = zone::Location::Fixed(offset);
    const auto t = zone::Time::FromCivil({y, mo, d, h, mi, s, ns}, loc);
    return datetime::DateTime(t, true);
}

// Every field set to a value of its own.
Participant fullParticipant() {
    Participant p;
    p.Bib = 101, p.ForeignKey = "FK", p.Transponder1 = "T1", p.Transponder2 = "T2", p.RegNo = "R9";
    p.Title = "Dr.", p.Lastname = "Müller", p.Firstname = "Anna", p.Sex = "f";
    p.DateOfBirth = date::New(1980, 5, 17);
    p.Street = "Hauptstr. 1", p.ZIP = "12345", p.City = "Köln", p.State2 = "NRW", p.Country = "DE", p.Nation = "GER";
    p.AgeGroup1 = 11, p.AgeGroup2 = 12, p.AgeGroup3 = 13, p.Club = "TV", p.Contest = 2, p.Status = 3;
    p.Booleans = std::int64_t{1} << 40 | 5, p.PaidEntryFee = Decimal::FromRaw(125000);
    p.Phone = "0221", p.CellPhone = "0170", p.SendSMS = 1, p.Email = "a@example.org", p.AccountNo = "1";
    p.BranchNo = "2", p.Bankname = "Bank", p.AccountOwner = "Owner", p.Comment = "line1\nline2 ' \"";
    p.Created = participantTime(2026, 3, 7, 14, 5, 9, 250'000'000, 3600);
    p.Modified = participantTime(2026, 3, 8, 1, 2, 3, 0, -5 * 3600);
    p.Uploaded = participantTime(2025, 12, 31, 23, 59, 59, 123'456'789, 0);
    p.ForeignID = 77, p.OPJSON = R"({"a":[1,2]})", p.IBAN = "DE00", p.BIC = "BICX", p.License = "L1";
    p.GroupRegPos = 4, p.CreatedBy = "web", p.SEPAMandate = "M1", p.Password = "stored-form", p.GroupID = 9;
    p.Voucher = "V1", p.Language = "de";
    return p;
}

void expectSameTime(const datetime::DateTime& got, const datetime::DateTime& want, const char* name) {
    EXPECT_EQ(got.Unix(), want.Unix()) << name;
    EXPECT_EQ(got.Nanosecond(), want.Nanosecond()) << name;
    EXPECT_EQ(got.Offset(), want.Offset()) << name;
    EXPECT_TRUE(got.HasZone()) << name;
}

TEST_F(ParticipantTableTest, EveryColumnRoundTrips) {
    const Participant p = fullParticipant();
    auto id = db().ParticipantCreateOrUpdate(p);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_GT(*id, 0);
    EXPECT_EQ(p.ID, 0);  // the caller's record is left alone

    // Stored forms of the converted columns.
    EXPECT_EQ(text("DateOfBirth", *id), "1980-05-17 00:00:00+00:00");
    EXPECT_EQ(text("Created", *id), "2026-03-07 14:05:09.25+01:00");
    EXPECT_EQ(text("PaidEntryFee", *id), "125000");
    EXPECT_EQ(text("State", *id), "NRW");

    auto all = db().ParticipantsLoad();
    ASSERT_TRUE(all) << all.error().Text();
    ASSERT_EQ(all->size(), 1u);
    const Participant& got = *all->front();
    Participant want = p;
    want.ID = *id;
    // Every plain column.
#define ZV_SAME(Name) EXPECT_EQ(got.Name, want.Name) << #Name
    ZV_SAME(ID);
    ZV_SAME(Bib);
    ZV_SAME(ForeignKey);
    ZV_SAME(Transponder1);
    ZV_SAME(Transponder2);
    ZV_SAME(RegNo);
    ZV_SAME(Title);
    ZV_SAME(Lastname);
    ZV_SAME(Firstname);
    ZV_SAME(Sex);
    ZV_SAME(Street);
    ZV_SAME(ZIP);
    ZV_SAME(City);
    ZV_SAME(State2);
    ZV_SAME(Country);
    ZV_SAME(Nation);
    ZV_SAME(AgeGroup1);
    ZV_SAME(AgeGroup2);
    ZV_SAME(AgeGroup3);
    ZV_SAME(Club);
    ZV_SAME(Contest);
    ZV_SAME(Status);
    ZV_SAME(Booleans);
    ZV_SAME(Phone);
    ZV_SAME(CellPhone);
    ZV_SAME(SendSMS);
    ZV_SAME(Email);
    ZV_SAME(AccountNo);
    ZV_SAME(BranchNo);
    ZV_SAME(Bankname);
    ZV_SAME(AccountOwner);
    ZV_SAME(Comment);
    ZV_SAME(ForeignID);
    ZV_SAME(OPJSON);
    ZV_SAME(IBAN);
    ZV_SAME(BIC);
    ZV_SAME(License);
    ZV_SAME(GroupRegPos);
    ZV_SAME(CreatedBy);
    ZV_SAME(SEPAMandate);
    ZV_SAME(Password);
    ZV_SAME(GroupID);
    ZV_SAME(Voucher);
    ZV_SAME(Language);
    ZV_SAME(DateOfBirth);
#undef ZV_SAME
    EXPECT_EQ(got.PaidEntryFee.Raw(), 125000);
    EXPECT_TRUE(got.DateOfBirth.Equal(p.DateOfBirth));
    expectSameTime(got.Created, p.Created, "Created");
    expectSameTime(got.Modified, p.Modified, "Modified");
    expectSameTime(got.Uploaded, p.Uploaded, "Uploaded");

    auto basics = db().ParticipantsLoadBasics();
    ASSERT_TRUE(basics);
    ASSERT_EQ(basics->size(), 1u);
    EXPECT_EQ(basics->front()->ID, *id);
    EXPECT_EQ(basics->front()->Bib, 101);
    EXPECT_EQ(basics->front()->Contest, 2);
    EXPECT_TRUE(basics->front()->ContestRead);
}

TEST_F(ParticipantTableTest, EmptyDatesAndForeignRowsReadAsEmpty) {
    Participant p;
    p.Bib = 5;
    p.DateOfBirth = date::Date();  // undefined
    p.Created = datetime::DateTime();
    auto id = db().ParticipantCreateOrUpdate(p);
    ASSERT_TRUE(id);
    EXPECT_EQ(text("DateOfBirth", *id), "0001-01-01 00:00:00+00:00");
    EXPECT_EQ(text("Created", *id), "0001-01-01 00:00:00+00:00");
    // A row of another writer, with the column defaults.
    exec("INSERT INTO participants (ID, Bib, DateOfBirth, Created) VALUES (50, 6, '0000-00-00', 'garbage')");

    auto all = db().ParticipantsLoad();
    ASSERT_TRUE(all) << all.error().Text();
    ASSERT_EQ(all->size(), 2u);
    for (const auto& got : *all) {
        EXPECT_TRUE(got->DateOfBirth.IsDefined()) << got->ID;
        EXPECT_TRUE(got->DateOfBirth.IsZero()) << got->ID;
        EXPECT_TRUE(got->Created.IsZero()) << got->ID;
        EXPECT_TRUE(got->Created.HasZone()) << got->ID;
    }
}

// A table large enough to be read in several parts side by side: the rows come in ID order and
// whole, with gaps and a far-off ID; inside a transaction the load sees its uncommitted row; a row that
// cannot be read fails the whole load with its own error.
TEST_F(ParticipantTableTest, LargeTableLoadsWholeInIDOrderInAndOutsideATransaction) {
    exec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 60000) "
        "INSERT INTO participants (ID, Bib, Lastname) SELECT i, i, 'Name' || i FROM n WHERE i % 7 != 3");
    exec("INSERT INTO participants (ID, Bib, Lastname) VALUES (100000, 100000, 'Name100000')");
    const auto expectWhole = [&](const Refs<Participant>& all, std::size_t rows) {
        ASSERT_EQ(all.size(), rows);
        for (std::size_t i = 0; i < all.size(); ++i) {
            const Participant& p = *all[i];
            ASSERT_EQ(p.Lastname, "Name" + std::to_string(p.ID)) << i;
            ASSERT_EQ(p.Bib, p.ID);
            if (i > 0) {
                ASSERT_LT(all[i - 1]->ID, p.ID) << i;
            }
        }
    };
    const std::size_t rows = std::size_t(count("participants"));
    auto all = db().ParticipantsLoad();
    ASSERT_TRUE(all) << all.error().Text();
    expectWhole(*all, rows);
    EXPECT_EQ(all->back()->ID, 100000);

    auto inside = db().InLevel([&]() -> Result<void> {
        newParticipant(60003, 60003);
        auto seen = db().ParticipantsLoad();
        if (!seen) return std::unexpected(seen.error());
        expectWhole(*seen, rows + 1);
        EXPECT_EQ((*seen)[seen->size() - 2]->ID, 60003);
        return {};
    });
    ASSERT_TRUE(inside) << inside.error().Text();

    exec("UPDATE participants SET Bib = 'x' WHERE ID = 50000");
    auto bad = db().ParticipantsLoad();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(hasText(bad.error(), "cannot read text as integer")) << bad.error().Text();
    EXPECT_FALSE(hasText(bad.error(), "query failed")) << bad.error().Text();
}

TEST_F(ParticipantTableTest, EmptyTableLoadsEmpty) {
    auto all = db().ParticipantsLoad();
    ASSERT_TRUE(all);
    EXPECT_TRUE(all->empty());
    auto basics = db().ParticipantsLoadBasics();
    ASSERT_TRUE(basics);
    EXPECT_TRUE(basics->empty());
}

TEST_F(ParticipantTableTest, CreateOrUpdateKeepsOrInsertsGivenIDs) {
    const auto id = newParticipant(1);
    Participant p = fullParticipant();
    p.ID = id, p.Bib = 2;
    ASSERT_EQ(db().ParticipantCreateOrUpdate(p).value_or(-1), id);
    EXPECT_EQ(text("Bib", id), "2");
    p.ID = 30, p.Bib = 3;
    ASSERT_EQ(db().ParticipantCreateOrUpdate(p).value_or(-1), 30);
    EXPECT_EQ(count("participants"), 2);
    p.ID = 0;  // bib 3 is taken
    EXPECT_FALSE(db().ParticipantCreateOrUpdate(p));
}

struct UpdateCase {
    const char* name;
    dbmodel::ParticipantUpdateOption option;
    const char* column;
    const char* stored;
};

TEST_F(ParticipantTableTest, UpdateWritesOnlyTheFlaggedColumnsInTheirStoredForm) {
    const std::vector<UpdateCase> cases = {
        {"bib", dbmodel::ParticipantUpdateBib(77), "Bib", "77"},
        {"state goes to column State", dbmodel::ParticipantUpdateState2("Bayern"), "State", "Bayern"},
        {"date of birth", dbmodel::ParticipantUpdateDateOfBirth(date::New(1999, 12, 31)), "DateOfBirth",
         "1999-12-31 00:00:00+00:00"},
        {"empty date of birth", dbmodel::ParticipantUpdateDateOfBirth(date::ZeroDate), "DateOfBirth",
         "0001-01-01 00:00:00+00:00"},
        {"entry fee as raw integer", dbmodel::ParticipantUpdatePaidEntryFee(Decimal::FromRaw(125000)), "PaidEntryFee",
         "125000"},
        {"created with offset",
         dbmodel::ParticipantUpdateCreated(participantTime(2026, 3, 7, 14, 5, 9, 250'000'000, 3600)), "Created",
         "2026-03-07 14:05:09.25+01:00"},
        {"zero modified", dbmodel::ParticipantUpdateModified(datetime::DateTime()), "Modified",
         "0001-01-01 00:00:00+00:00"},
        {"age group 3", dbmodel::ParticipantUpdateAgeGroup3(8), "AgeGroup3", "8"},
        {"group ID", dbmodel::ParticipantUpdateGroupID(12), "GroupID", "12"},
        {"text with quotes", dbmodel::ParticipantUpdateComment("it's \"x\"; DROP TABLE participants"), "Comment",
         "it's \"x\"; DROP TABLE participants"},
        {"language", dbmodel::ParticipantUpdateLanguage("fr"), "Language", "fr"},
    };
    for (const auto& c : cases) {
        exec("DELETE FROM participants");
        const auto id = newParticipant(1);
        const auto other = newParticipant(2);
        const std::string otherBefore = text(c.column, other);
        auto r = db().ParticipantUpdate(id, {c.option});
        ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
        EXPECT_EQ(text(c.column, id), c.stored) << c.name;
        EXPECT_EQ(text("Lastname", id), "Name1") << c.name << ": unflagged column changed";
        EXPECT_EQ(text(c.column, other), otherBefore) << c.name << ": other row changed";
    }
}

TEST_F(ParticipantTableTest, UpdateRules) {
    const auto id = newParticipant(1);
    newParticipant(2);
    // The later option for a field wins; several fields go in one statement.
    ASSERT_TRUE(
        db().ParticipantUpdate(id, {dbmodel::ParticipantUpdateLastname("A"), dbmodel::ParticipantUpdateCity("X"),
                                    dbmodel::ParticipantUpdateLastname("B")}));
    EXPECT_EQ(text("Lastname", id), "B");
    EXPECT_EQ(text("City", id), "X");
    // A bib another row has breaks the unique constraint.
    auto dup = db().ParticipantUpdate(id, {dbmodel::ParticipantUpdateBib(2)});
    ASSERT_FALSE(dup);
    EXPECT_TRUE(hasText(dup.error(), "update failed: <nil>")) << dup.error().Text();
    EXPECT_TRUE(hasText(dup.error(), "UNIQUE")) << dup.error().Text();
    // No row with that ID: nothing changes, no error.
    EXPECT_TRUE(db().ParticipantUpdate(999, {dbmodel::ParticipantUpdateLastname("C")}));
    // Without options no statement runs: it succeeds even on a closed store.
    ASSERT_TRUE(db().Close());
    EXPECT_TRUE(db().ParticipantUpdate(id, {}));
    EXPECT_FALSE(db().ParticipantUpdate(id, {dbmodel::ParticipantUpdateLastname("D")}));
}

TEST_F(ParticipantTableTest, ReservedIDsAreSkippedByNewParticipants) {
    newParticipant(1, 41);
    ASSERT_TRUE(db().ParticipantDelete({41}));
    auto first = db().ParticipantReserveID();
    auto second = db().ParticipantReserveID();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(*first, 42);
    EXPECT_EQ(*second, 43);
    EXPECT_EQ(count("participants"), 0);  // the temporary rows are gone
    EXPECT_EQ(newParticipant(10), 44);
    EXPECT_EQ(newParticipant(11, 42), 42);  // a reserved ID is used by name
}

TEST_F(ParticipantTableTest, ResettingIDsContinuesAfterTheHighestIDPresent) {
    for (int bib = 1; bib <= 20; ++bib) newParticipant(bib);
    std::vector<std::int64_t> high(10);
    std::iota(high.begin(), high.end(), 11);
    ASSERT_TRUE(db().ParticipantDelete(high));
    EXPECT_EQ(newParticipant(100), 21);  // without a reset the counter goes on

    // Rows 1 to 10 and 21 remain: the next ID follows the highest of them.
    ASSERT_TRUE(db().ParticipantDelete({21}));
    auto reset = db().ParticipantsResetIDs();
    ASSERT_TRUE(reset) << reset.error().Text();
    EXPECT_EQ(newParticipant(101), 11);
    EXPECT_EQ(count("participants"), 11);

    ASSERT_TRUE(db().ParticipantDeleteAll());
    EXPECT_EQ(newParticipant(102), 12);  // deleting all keeps the counter
    ASSERT_TRUE(db().ParticipantDeleteAll());
    ASSERT_TRUE(db().ParticipantsResetIDs());
    EXPECT_EQ(newParticipant(103), 1);
}

class ParticipantDeleteTest : public EventFileTest {
protected:
    void SetUp() override {
        EventFileTest::SetUp();
        exec("INSERT INTO customFields (ID) VALUES (1)");
        exec("INSERT INTO results (ID) VALUES (1)");
        for (std::int64_t id : {1, 2}) {
            newParticipant(id, id);
            const std::string pid = std::to_string(id);
            exec("INSERT INTO customFieldValues (FieldID, PID) VALUES (1, " + pid + ")");
            exec("INSERT INTO history (PID) VALUES (" + pid + ")");
            exec("INSERT INTO times (PID, ResultID) VALUES (" + pid + ", 1)");
            exec("INSERT INTO rawdata (PID) VALUES (" + pid + ")");
            exec("INSERT INTO overwriteValues (PID, ResultID) VALUES (" + pid + ", 1)");
        }
        exec("INSERT INTO rawdata (PID) VALUES (0)");  // a passing assigned to no one
    }
    // Rows of participant pid in each dependent table, and whether its own row is there.
    std::vector<std::int64_t> rowsOf(std::int64_t pid) {
        std::vector<std::int64_t> n;
        for (const char* t : {"customFieldValues", "history", "times", "rawdata", "overwriteValues"})
            n.push_back(std::get<std::int64_t>(
                value(std::string("SELECT count(*) FROM ") + t + " WHERE PID = " + std::to_string(pid))));
        n.push_back(
            std::get<std::int64_t>(value("SELECT count(*) FROM participants WHERE ID = " + std::to_string(pid))));
        return n;
    }
    const std::vector<std::int64_t> kAll = {1, 1, 1, 1, 1, 1}, kNone = {0, 0, 0, 0, 0, 0};
};

TEST_F(ParticipantDeleteTest, RemovesTheRowsOfTheGivenParticipantsOnly) {
    ASSERT_TRUE(db().ParticipantDelete({}));
    EXPECT_EQ(rowsOf(1), kAll);
    EXPECT_EQ(rowsOf(2), kAll);

    ASSERT_TRUE(db().ParticipantDelete({1, 999}));
    EXPECT_EQ(rowsOf(1), kNone);
    EXPECT_EQ(rowsOf(2), kAll);
    EXPECT_EQ(rowsOf(0)[3], 1);  // unassigned raw data stays
}

TEST_F(ParticipantDeleteTest, FailureOfALaterStatementUndoesTheEarlierOnes) {
    exec("CREATE TRIGGER keep BEFORE DELETE ON participants BEGIN SELECT RAISE(ABORT, 'kept by trigger'); END");
    auto r = db().ParticipantDelete({1, 2});
    ASSERT_FALSE(r);
    EXPECT_TRUE(hasText(r.error(), "could not delete PID[[1 2]] <nil>")) << r.error().Text();
    EXPECT_TRUE(hasText(r.error(), "kept by trigger")) << r.error().Text();
    EXPECT_EQ(rowsOf(1), kAll);
    EXPECT_EQ(rowsOf(2), kAll);

    auto all = db().ParticipantDeleteAll();
    ASSERT_FALSE(all);
    EXPECT_TRUE(hasText(all.error(), "could not delete <nil>")) << all.error().Text();
    EXPECT_EQ(rowsOf(1), kAll);
    EXPECT_EQ(rowsOf(0)[3], 1);
}

TEST_F(ParticipantDeleteTest, DeleteAllClearsEveryTableAlsoUnassignedRawData) {
    ASSERT_TRUE(db().ParticipantDeleteAll());
    for (const char* t : {"customFieldValues", "history", "times", "rawdata", "overwriteValues", "participants"})
        EXPECT_EQ(count(t), 0) << t;
    EXPECT_EQ(newParticipant(5), 3);
}

TEST_F(ParticipantTableTest, LongDeleteListsGoInChunks) {
    // More IDs than one statement may bind.
    std::vector<std::int64_t> ids;
    ASSERT_TRUE(db().InLevel([&]() -> Result<void> {
        for (int bib = 1; bib <= 3000; ++bib) ids.push_back(newParticipant(bib));
        return {};
    }));
    for (std::int64_t extra = 100000; ids.size() <= kMaxBoundValues; ++extra) ids.push_back(extra);
    auto r = db().ParticipantDelete(ids);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(count("participants"), 0);
}

}  // namespace
}  // namespace qelserver::database::sqlite

// The set-up tables of the event file: round trips of every record, ID moves with their cascades, sort
// orders of the loads, deletes, and rows written by other programs.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "eventmodel/contest.h"
#include "eventmodel/invoice/invoice.h"
#include "eventmodel/record/record.h"
#include "eventmodel/split.h"
#include "eventmodel/timing.h"
#include "eventmodel/trigger.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

using eventmodel::Date;
using eventmodel::Decimal;

Date day(int y, int m, int d) { return eventmodel::date::New(y, m, d); }

class SetupTablesTest : public internal::TestStore {
protected:
    template <class T>
    static std::vector<std::int64_t> ids(const Refs<T>& rows) {
        std::vector<std::int64_t> out;
        for (const auto& r : rows) out.push_back(r->ID);
        return out;
    }
};

template <class T>
std::string json(const T& rec) {
    return eventmodel::record::ToJSON(rec);
}

// ---- contests, age groups, bib ranges ----

eventmodel::Contest fullContest(std::int64_t id) {
    eventmodel::Contest c;
    c.ID = id, c.Name = "10 km", c.NameShort = "10K", c.Color = "#ff0000", c.Sex = "MF", c.TimeFormat = "HH:mm:ss";
    c.Sort1 = "Time", c.SortDesc1 = true, c.Sort2 = "Bib", c.Sort3 = "Name", c.SortDesc3 = true, c.Sort4 = "X";
    c.SortDesc4 = true, c.Inactive = true, c.AgeStart = day(1950, 1, 1), c.AgeEnd = day(2010, 12, 31);
    c.OrderPos = 2.5, c.StartTime = Decimal::FromRaw(36000 * 10000), c.TimeDifference = Decimal::FromRaw(-12345);
    c.FinishTimeLimit = Decimal::FromRaw(7200 * 10000), c.Length = Decimal::FromRaw(105000), c.LengthUnit = "km";
    c.MinLapTime = Decimal::FromRaw(5), c.TimeRounding = 3, c.StartTransponder = 999, c.StartResult = -1;
    c.FinishResult = 7, c.Day = 2, c.Laps = 4, c.MinResultID = 100, c.TimingMode = 1, c.TimingModeFilter = "[Bib]>0";
    c.Attributes = R"({"a":"b"})";
    return c;
}

TEST_F(SetupTablesTest, ContestRoundTripAndRawColumnForms) {
    const auto c = fullContest(0);
    auto id = store_->ContestCreateOrUpdate(0, c);
    ASSERT_TRUE(id) << id.error().Text();
    EXPECT_EQ(*id, 1);
    EXPECT_EQ(cell("SELECT Length FROM contests"), Value{std::int64_t{105000}});
    EXPECT_EQ(cell("SELECT CAST(DoBFrom AS TEXT) FROM contests"), Value{std::string("1950-01-01 00:00:00+00:00")});
    EXPECT_EQ(cell("SELECT CAST(SortDesc1 AS INTEGER) FROM contests"), Value{std::int64_t{1}});

    auto loaded = store_->ContestsLoad();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    ASSERT_EQ(loaded->size(), 1u);
    auto want = c;
    want.ID = 1;
    EXPECT_EQ(json(*loaded->front()), json(want));
}

TEST_F(SetupTablesTest, ContestCreateOrUpdateByIDs) {
    auto c = fullContest(12);
    ASSERT_EQ(store_->ContestCreateOrUpdate(0, c).value_or(-1), 12);  // a new ID is inserted as given
    c.Name = "changed";
    ASSERT_EQ(store_->ContestCreateOrUpdate(12, c).value_or(-1), 12);
    ASSERT_EQ(store_->ContestCreateOrUpdate(0, fullContest(0)).value_or(-1), 13);  // one above the highest
    auto loaded = store_->ContestsLoad();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 2u);
    EXPECT_EQ(count("contests WHERE Name = 'changed'"), 1);

    auto bad = store_->ContestCreateOrUpdate(12, fullContest(0));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "no new contest ID given");
}

TEST_F(SetupTablesTest, ContestIDMoveCascadesToBibRangesButNotAgeGroups) {
    ASSERT_TRUE(store_->ContestCreateOrUpdate(0, fullContest(12)));
    eventmodel::BibRange br;
    br.BibStart = 1, br.BibEnd = 99, br.Contest = 12;
    ASSERT_TRUE(store_->BibRangeCreateOrUpdate(br));
    eventmodel::AgeGroup ag;
    ag.Name = "M40", ag.Contest = 12;
    ASSERT_TRUE(store_->AgeGroupCreateOrUpdate(ag));

    auto moved = fullContest(15);
    moved.Name = "moved";
    ASSERT_EQ(store_->ContestCreateOrUpdate(12, moved).value_or(-1), 15);
    auto contests = store_->ContestsLoad();
    ASSERT_TRUE(contests);
    ASSERT_EQ(ids(*contests), std::vector<std::int64_t>{15});
    EXPECT_EQ(contests->front()->Name, "moved");
    EXPECT_EQ(store_->BibRangesLoad().value().front()->Contest, 15);
    EXPECT_EQ(store_->AgeGroupsLoad().value().front()->Contest, 12);

    ASSERT_TRUE(store_->AgeGroupChangeContestID(12, 15));
    EXPECT_EQ(store_->AgeGroupsLoad().value().front()->Contest, 15);

    // Deleting the contest takes its bib ranges along; the age groups stay.
    ASSERT_TRUE(store_->ContestDelete(15));
    EXPECT_EQ(count("contests"), 0);
    EXPECT_EQ(count("bibranges"), 0);
    EXPECT_EQ(count("agegroups"), 1);
}

TEST_F(SetupTablesTest, ContestsLoadLeavesOutIDsBelowOne) {
    exec("INSERT INTO contests (ID, Name) VALUES (0, 'zero'), (-3, 'neg'), (4, 'four')");
    auto loaded = store_->ContestsLoad();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ids(*loaded), std::vector<std::int64_t>{4});
}

TEST_F(SetupTablesTest, AgeGroupRoundTripAndEmptyDates) {
    eventmodel::AgeGroup ag;
    ag.Name = "Masters 40", ag.NameShort = "M40", ag.Sex = "m", ag.DateStart = day(1976, 1, 1);
    ag.DateEnd = day(1985, 12, 31), ag.Contest = 3, ag.OrderPos = 7, ag.AgeFrom = 40, ag.AgeTo = 49, ag.AGSet = 2;
    auto id = store_->AgeGroupCreateOrUpdate(ag);
    ASSERT_TRUE(id) << id.error().Text();
    eventmodel::AgeGroup empty;  // undefined dates
    ASSERT_TRUE(store_->AgeGroupCreateOrUpdate(empty));
    exec("INSERT INTO agegroups (Name) VALUES ('default dates')");  // '0000-00-00'

    EXPECT_EQ(cell("SELECT CAST(DoBFrom AS TEXT) FROM agegroups WHERE ID = 2"),
              Value{std::string("0001-01-01 00:00:00+00:00")});
    auto loaded = store_->AgeGroupsLoad();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    ASSERT_EQ(ids(*loaded), (std::vector<std::int64_t>{1, 2, 3}));
    ag.ID = 1;
    EXPECT_EQ(json(*(*loaded)[0]), json(ag));
    for (int i : {1, 2}) {
        EXPECT_EQ((*loaded)[i]->DateStart, eventmodel::date::ZeroDate);
        EXPECT_EQ((*loaded)[i]->DateEnd, eventmodel::date::ZeroDate);
        EXPECT_TRUE((*loaded)[i]->DateStart.IsZero());
    }

    ASSERT_TRUE(store_->AgeGroupDelete(2));
    ASSERT_TRUE(store_->AgeGroupDelete(99));
    EXPECT_EQ(ids(store_->AgeGroupsLoad().value()), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(SetupTablesTest, BibRangesRoundTripInContestOrderAndNeedTheirContest) {
    for (std::int64_t id : {1, 2}) ASSERT_TRUE(store_->ContestCreateOrUpdate(0, fullContest(id)));
    eventmodel::BibRange full;
    full.BibStart = 100, full.BibEnd = 199, full.Contest = 2, full.TimeDifference = Decimal::FromRaw(15000);
    full.FinishTimeLimit = Decimal::FromRaw(-1), full.Comment = "elite", full.Filter = "[Sex]=\"f\"",
    full.Disabled = true;
    ASSERT_EQ(store_->BibRangeCreateOrUpdate(full).value_or(-1), 1);
    eventmodel::BibRange second;
    second.Contest = 1;
    ASSERT_EQ(store_->BibRangeCreateOrUpdate(second).value_or(-1), 2);
    second.Contest = 2;
    ASSERT_EQ(store_->BibRangeCreateOrUpdate(second).value_or(-1), 3);
    EXPECT_EQ(cell("SELECT TimeDifference FROM bibranges WHERE ID = 1"), Value{std::int64_t{15000}});

    auto loaded = store_->BibRangesLoad();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(ids(*loaded), (std::vector<std::int64_t>{2, 1, 3}));
    full.ID = 1;
    EXPECT_EQ(json(*(*loaded)[1]), json(full));

    eventmodel::BibRange orphan;
    orphan.Contest = 77;
    EXPECT_FALSE(store_->BibRangeCreateOrUpdate(orphan));
    EXPECT_TRUE(store_->BibRangeDelete(42));
    EXPECT_TRUE(store_->BibRangeDelete(1));
    EXPECT_EQ(count("bibranges"), 2);
}

TEST_F(SetupTablesTest, EmptyTablesLoadEmpty) {
    EXPECT_TRUE(store_->ContestsLoad().value().empty());
    EXPECT_TRUE(store_->AgeGroupsLoad().value().empty());
    EXPECT_TRUE(store_->BibRangesLoad().value().empty());
}

// ---- custom fields ----

TEST_F(SetupTablesTest, CustomFieldRoundTripOrderAndIDs) {
    eventmodel::CustomField cf;
    cf.Name = "Shirt", cf.AltName = "T-Shirt", cf.Label = "Size", cf.Group = "Extras";
    cf.FieldType = eventmodel::CustomFieldType::kDropDown, cf.Enabled = true, cf.Config = "S,M,L", cf.OrderPos = 5;
    cf.Default = "M", cf.Placeholder = "pick", cf.Mandatory = true, cf.MinLen = 1, cf.MaxLen = 3;
    ASSERT_EQ(store_->CustomFieldCreateOrUpdate(cf).value_or(-1), 1);
    eventmodel::CustomField other;
    other.Name = "Club", other.OrderPos = 1;
    ASSERT_EQ(store_->CustomFieldCreateOrUpdate(other).value_or(-1), 2);
    other.ID = 9, other.OrderPos = 3;
    ASSERT_EQ(store_->CustomFieldCreateOrUpdate(other).value_or(-1), 9);  // an unknown ID is inserted as given
    other.Name = "Team";
    ASSERT_EQ(store_->CustomFieldCreateOrUpdate(other).value_or(-1), 9);

    auto loaded = store_->CustomFieldsLoad();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    ASSERT_EQ(loaded->size(), 3u);
    EXPECT_EQ((*loaded)[0].ID, 2);
    EXPECT_EQ((*loaded)[1].Name, "Team");
    cf.ID = 1;
    EXPECT_EQ(json((*loaded)[2]), json(cf));
}

TEST_F(SetupTablesTest, CustomFieldValuesReplaceFilterAndCascade) {
    participant(1), participant(2);
    eventmodel::CustomField cf;
    ASSERT_TRUE(store_->CustomFieldCreateOrUpdate(cf));
    ASSERT_TRUE(store_->CustomFieldCreateOrUpdate(cf));
    ASSERT_TRUE(store_->CustomFieldValueCreateOrUpdate({.FieldID = 1, .PID = 1, .Value = "first"}));
    ASSERT_TRUE(store_->CustomFieldValueCreateOrUpdate({.FieldID = 1, .PID = 1, .Value = "second"}));
    ASSERT_TRUE(store_->CustomFieldValueCreateOrUpdate({.FieldID = 1, .PID = 2, .Value = "x"}));
    ASSERT_TRUE(store_->CustomFieldValueCreateOrUpdate({.FieldID = 2, .PID = 2, .Value = "y"}));
    EXPECT_EQ(count("customFieldValues"), 3);

    auto byField = store_->CustomFieldValuesLoadByField(1);
    ASSERT_TRUE(byField);
    EXPECT_EQ(*byField, (std::vector<dbmodel::CustomFieldValue>{{1, 1, "second"}, {1, 2, "x"}}));
    EXPECT_EQ(store_->CustomFieldValuesLoadByField(0).value(), store_->CustomFieldValuesLoad().value());
    EXPECT_EQ(store_->CustomFieldValuesLoad().value().size(), 3u);
    EXPECT_TRUE(store_->CustomFieldValuesLoadByField(7).value().empty());

    // A value of a field or participant that does not exist is refused.
    auto bad = store_->CustomFieldValueCreateOrUpdate({.FieldID = 5, .PID = 1, .Value = "z"});
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text().rfind("update failed: <nil>: ", 0), 0u) << bad.error().Text();

    ASSERT_TRUE(store_->CustomFieldsValueDelete(2, 2));
    ASSERT_TRUE(store_->CustomFieldsValueDelete(2, 2));  // missing rows are no error
    EXPECT_EQ(count("customFieldValues"), 2);
    exec("DELETE FROM participants WHERE ID = 2");
    EXPECT_EQ(count("customFieldValues"), 1);
    ASSERT_TRUE(store_->CustomFieldDeleteByID(1));
    ASSERT_TRUE(store_->CustomFieldDeleteByID(1));
    EXPECT_EQ(count("customFieldValues"), 0);
    EXPECT_TRUE(store_->CustomFieldsLoad().value().size() == 1);
}

// ---- rankings, overwrite values ----

class RankingTest : public SetupTablesTest {
protected:
    void SetUp() override {
        SetupTablesTest::SetUp();
        if (HasFatalFailure()) return;
        // Opening the file brought it up to date; the rankings need the column the migrations add.
        ASSERT_EQ(cell("SELECT COUNT(*) FROM pragma_table_info('rankings') WHERE name = 'GroupName'"),
                  Value{std::int64_t{1}});
    }
};

TEST_F(RankingTest, RankingsKeepFourGroupsAndSortsAndLoadInIDOrder) {
    struct Case {
        const char* name;
        eventmodel::Ranking in;
        std::vector<std::string> group, sort;
        std::vector<bool> desc;
    };
    const std::vector<Case> cases = {
        {"six groups keep four",
         {.Name = "A", .Group = std::vector<std::string>{"1", "2", "3", "4", "5", "6"}},
         {"1", "2", "3", "4"},
         {"", "", "", ""},
         {false, false, false, false}},
        {"one sort and flag",
         {.Name = "B", .Sort = std::vector<std::string>{"[Time]"}, .SortDesc = std::vector<bool>{true}},
         {"", "", "", ""},
         {"[Time]", "", "", ""},
         {true, false, false, false}},
        {"flags and texts",
         {.Name = "C", .UseTies = true, .ContestSort = true, .Filter = "[Sex]=\"m\"", .GroupName = "G"},
         {"", "", "", ""},
         {"", "", "", ""},
         {false, false, false, false}},
    };
    for (const auto& c : cases) ASSERT_TRUE(store_->RankingCreateOrUpdate(c.in)) << c.name;
    EXPECT_EQ(cell("SELECT UseTies FROM rankings WHERE ID = 3"), Value{std::int64_t{1}});
    EXPECT_EQ(cell("SELECT UseTies FROM rankings WHERE ID = 1"), Value{std::int64_t{0}});

    auto loaded = store_->RankingsLoad();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    ASSERT_EQ(ids(*loaded), (std::vector<std::int64_t>{1, 2, 3}));
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& got = *(*loaded)[i];
        auto want = cases[i].in;
        want.ID = std::int64_t(i + 1), want.Group = cases[i].group, want.Sort = cases[i].sort;
        want.SortDesc = cases[i].desc;
        EXPECT_EQ(json(got), json(want)) << cases[i].name;
    }

    ASSERT_TRUE(store_->RankingDelete(2));
    ASSERT_TRUE(store_->RankingDelete(2));
    EXPECT_EQ(ids(store_->RankingsLoad().value()), (std::vector<std::int64_t>{1, 3}));
}

TEST_F(RankingTest, ForeignNumbersInFlagColumnsReadAsTrueAboveZero) {
    exec("INSERT INTO rankings (Name, SortDesc1, SortDesc2, UseTies, ContestSort) VALUES ('foreign', 2, -1, 7, 0)");
    auto loaded = store_->RankingsLoad();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    ASSERT_EQ(loaded->size(), 1u);
    const auto& r = *loaded->front();
    EXPECT_EQ(*r.SortDesc, (std::vector<bool>{true, false, false, false}));
    EXPECT_TRUE(r.UseTies);
    EXPECT_FALSE(r.ContestSort);
}

TEST_F(SetupTablesTest, OverwriteValuesRoundTripMoveAndDelete) {
    for (std::int64_t pid : {3, 17, 20}) participant(pid);
    eventmodel::Overwrite o{.PID = 3, .ResultID = 5, .Value = Decimal::FromRaw(125000)};
    auto id = store_->OverwriteCreateOrUpdate(o);
    ASSERT_EQ(id.value_or(-1), 1);
    EXPECT_EQ(cell("SELECT Value FROM overwriteValues"), Value{std::int64_t{125000}});
    o.ID = 1, o.Value = Decimal::FromRaw(-1);
    ASSERT_EQ(store_->OverwriteCreateOrUpdate(o).value_or(-1), 1);
    ASSERT_TRUE(store_->OverwriteCreateOrUpdate({.PID = 17, .ResultID = 5, .Value = Decimal::FromRaw(7)}));
    ASSERT_TRUE(store_->OverwriteCreateOrUpdate({.PID = 20, .ResultID = 6, .Value = Decimal::FromRaw(8)}));
    EXPECT_FALSE(store_->OverwriteCreateOrUpdate({.PID = 99, .ResultID = 6}));  // no such participant

    auto loaded = store_->OverwritesLoad();
    ASSERT_TRUE(loaded);
    ASSERT_EQ(ids(*loaded), (std::vector<std::int64_t>{1, 2, 3}));
    EXPECT_EQ(json(*loaded->front()), json(o));

    ASSERT_TRUE(store_->OverwriteUpdateResultID(5, 9));
    EXPECT_EQ(count("overwriteValues WHERE ResultID = 5"), 0);
    EXPECT_EQ(count("overwriteValues WHERE ResultID = 9 AND ID IN (1, 2)"), 2);
    EXPECT_EQ(count("overwriteValues WHERE ResultID = 6"), 1);

    ASSERT_TRUE(store_->OverwriteDeleteByPID({}));
    EXPECT_EQ(count("overwriteValues"), 3);
    ASSERT_TRUE(store_->OverwriteDeleteByPID({3, 17}));
    EXPECT_EQ(ids(store_->OverwritesLoad().value()), std::vector<std::int64_t>{3});
    ASSERT_TRUE(store_->OverwriteDeleteByResultID(6));
    EXPECT_EQ(count("overwriteValues"), 0);

    ASSERT_TRUE(store_->OverwriteCreateOrUpdate({.PID = 20, .ResultID = 1}));
    ASSERT_TRUE(store_->OverwriteCreateOrUpdate({.PID = 17, .ResultID = 1}));
    exec("DELETE FROM participants WHERE ID = 20");  // the foreign key takes its values along
    EXPECT_EQ(count("overwriteValues"), 1);
    ASSERT_TRUE(store_->OverwriteDeleteByID(42));
    ASSERT_TRUE(store_->OverwriteDeleteAll());
    EXPECT_TRUE(store_->OverwritesLoad().value().empty());
}

TEST_F(SetupTablesTest, ARowThatDoesNotReadFailsTheLoadWithItsOwnError) {
    participant(1);
    exec("INSERT INTO overwriteValues (PID, ResultID, Value) VALUES (1, 1, 5), (1, 2, 'not a number')");
    auto loaded = store_->OverwritesLoad();
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().Text().find("query failed"), std::string::npos) << loaded.error().Text();
    // The store stays usable: the level of the failed load was closed.
    exec("DELETE FROM overwriteValues WHERE ResultID = 2");
    EXPECT_EQ(store_->OverwritesLoad().value().size(), 1u);
}

// ---- entry fees, exporters ----

TEST_F(SetupTablesTest, EntryFeeRoundTripDatesAndContestOrder) {
    eventmodel::EntryFee full;
    full.Name = "Early", full.Contest = 2, full.DateStart = day(1980, 5, 17), full.DateEnd = day(2000, 1, 1);
    full.RegStart = day(2026, 1, 1), full.RegEnd = day(2026, 3, 31), full.Field = "[Club]", full.Operator = "<>";
    full.Value = "x", full.Fee = Decimal::FromRaw(125000), full.ShowAsBasicFee = true, full.IsMultiplicator = true;
    full.Multiplication = "[Laps]", full.Category = "start", full.Tax = Decimal::FromRaw(1900), full.OrderPos = 4;
    ASSERT_EQ(store_->EntryFeeCreateOrUpdate(full).value_or(-1), 1);
    EXPECT_EQ(cell("SELECT Fee FROM entryfees"), Value{std::int64_t{125000}});
    EXPECT_EQ(cell("SELECT CAST(DoBFrom AS TEXT) FROM entryfees"), Value{std::string("1980-05-17 00:00:00+00:00")});

    struct Fee {
        std::int64_t contest, orderPos;
    };
    for (const Fee f : {Fee{1, 0}, Fee{-1, 0}, Fee{0, 5}, Fee{0, 2}}) {  // IDs 2 to 5
        eventmodel::EntryFee fee;
        fee.Contest = f.contest, fee.OrderPos = f.orderPos;
        ASSERT_TRUE(store_->EntryFeeCreateOrUpdate(fee));
    }
    eventmodel::EntryFee vb;  // 1899-12-30 counts as empty and reads back as the file's zero day
    vb.DateStart = eventmodel::date::ZeroDateVB;
    ASSERT_EQ(store_->EntryFeeCreateOrUpdate(vb).value_or(-1), 6);
    exec("INSERT INTO entryfees (ID, Contest) VALUES (7, 9)");                         // the column defaults
    exec("INSERT INTO entryfees (ID, Contest, DoBFrom) VALUES (8, 9, '0000-00-00')");  // no readable day

    auto loaded = store_->EntryFeesLoad();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    EXPECT_EQ(ids(*loaded), (std::vector<std::int64_t>{3, 2, 1, 7, 8, 6, 5, 4}));
    full.ID = 1;
    EXPECT_EQ(json(*(*loaded)[2]), json(full));
    const auto& empty = *(*loaded)[6];  // ID 5: every date undefined
    for (const Date& d : {empty.DateStart, empty.DateEnd, empty.RegStart, empty.RegEnd}) {
        EXPECT_EQ(d, eventmodel::date::ZeroDate);
        EXPECT_TRUE(d.IsZero());
    }
    EXPECT_EQ((*loaded)[5]->DateStart, eventmodel::date::ZeroDate);
    EXPECT_EQ((*loaded)[3]->DateStart, day(1900, 1, 1));
    EXPECT_EQ((*loaded)[3]->RegEnd, day(2100, 12, 31));
    EXPECT_TRUE((*loaded)[4]->DateStart.IsZero());

    ASSERT_TRUE(store_->EntryFeeDelete(99));
    ASSERT_TRUE(store_->EntryFeeDelete(1));
    EXPECT_EQ(count("entryfees"), 7);
}

TEST_F(SetupTablesTest, ExporterRoundTripAndOrder) {
    eventmodel::Exporter full;
    full.Name = "Live", full.Filter = "[Bib]>0", full.TriggerTimingPoint = "Finish", full.TriggerSplit = "<ALL>";
    full.TriggerResultID = 3, full.DestinationType = "tcp", full.Destination = "127.0.0.1:4000";
    full.Data = "[Bib]&\";\"&[Time]", full.MTB = 2, full.MQL = 100, full.ProcessingDelay = 5, full.LineEnding = "CRLF";
    full.StartPaused = true, full.IgnoreBefore = Decimal::FromRaw(32500), full.IgnoreAfter = Decimal::FromRaw(-7);
    full.Encoding = "ASCII", full.ConnectMsg = "hello", full.OrderPos = 2;
    ASSERT_EQ(store_->ExporterCreateOrUpdate(full).value_or(-1), 1);
    EXPECT_EQ(cell("SELECT IgnoreBefore FROM exporters"), Value{std::int64_t{32500}});
    eventmodel::Exporter same;
    same.OrderPos = 2;
    ASSERT_EQ(store_->ExporterCreateOrUpdate(same).value_or(-1), 2);
    same.OrderPos = 1;
    ASSERT_EQ(store_->ExporterCreateOrUpdate(same).value_or(-1), 3);
    same.ID = 3, same.Name = "renamed";
    ASSERT_EQ(store_->ExporterCreateOrUpdate(same).value_or(-1), 3);

    auto loaded = store_->ExportersLoad();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    EXPECT_EQ(ids(*loaded), (std::vector<std::int64_t>{3, 1, 2}));
    EXPECT_EQ((*loaded)[0]->Name, "renamed");
    full.ID = 1;
    EXPECT_EQ(json(*(*loaded)[1]), json(full));
    ASSERT_TRUE(store_->ExporterDelete(99));
    ASSERT_TRUE(store_->ExporterDelete(3));
    EXPECT_EQ(ids(store_->ExportersLoad().value()), (std::vector<std::int64_t>{1, 2}));
    EXPECT_TRUE(store_->EntryFeesLoad().value().empty());
}

// ---- invoices ----

eventmodel::invoice::Party party(const std::string& p) {
    return {.Company = p + " Ltd",
            .Name = p,
            .AddressLine1 = p + " 1",
            .AddressLine2 = p + " 2",
            .City = p + "ville",
            .ZIP = "12345",
            .State = "BY",
            .Country = 276,
            .TaxID = p + "-tax",
            .VATID = p + "-vat"};
}

TEST_F(SetupTablesTest, InvoiceRoundTripWithNestedRecordsAndSentTimes) {
    using eventmodel::record::Timestamp;
    namespace inv = eventmodel::invoice;
    inv::Invoice full{
        .Number = "R-1",
        .ReceiverReference = "ref",
        .Date = day(2026, 4, 3),
        .PID = 7,
        .Receiver = party("recv"),
        .Issuer = party("iss"),
        .Currency = "EUR",
        .LegalNotes = "notes",
        .PerformanceDate = day(2026, 4, 1),
        .EInvoice = "zugferd",
        .PaymentTerms = {.Method = 3,
                         .AccountOwner = "owner",
                         .IBAN = "DE00",
                         .BIC = "BIC",
                         .AccountNo = "1",
                         .BranchNo = "2",
                         .BankName = "bank",
                         .MandateID = "M",
                         .DueDays = 14,
                         .Reference = "pref",
                         .Terms = "net 14"},
        .Sent = Timestamp::FromSysTime(std::chrono::sys_days{std::chrono::year{2026} / 4 / 3} + std::chrono::hours{12} +
                                           std::chrono::minutes{5} + std::chrono::milliseconds{9250},
                                       7200)};
    ASSERT_EQ(store_->InvoicesCreateOrUpdate(full).value_or(-1), 1);
    EXPECT_EQ(cell("SELECT CAST(Date AS TEXT) FROM invoices"), Value{std::string("2026-04-03 00:00:00+00:00")});
    EXPECT_EQ(cell("SELECT CAST(Sent AS TEXT) FROM invoices"), Value{std::string("2026-04-03 14:05:09.25+02:00")});
    EXPECT_EQ(cell("SELECT PaymentTerms FROM invoices"), Value{std::string("net 14")});
    inv::Invoice empty;  // no dates, not sent
    ASSERT_EQ(store_->InvoicesCreateOrUpdate(empty).value_or(-1), 2);
    exec("INSERT INTO invoices (ID, Number) VALUES (3, 'defaults')");  // Sent '0000-00-00 00:00:00'

    auto loaded = store_->InvoicesLoad();
    ASSERT_TRUE(loaded) << loaded.error().Text();
    ASSERT_EQ(ids(*loaded), (std::vector<std::int64_t>{1, 2, 3}));
    full.ID = 1;
    EXPECT_EQ(json(*(*loaded)[0]), json(full));
    EXPECT_EQ((*loaded)[0]->Sent, full.Sent);  // same instant and offset
    for (int i : {1, 2}) {
        EXPECT_TRUE((*loaded)[i]->Sent.IsZero()) << i;
        EXPECT_EQ((*loaded)[i]->Date, eventmodel::date::ZeroDate) << i;
        EXPECT_TRUE((*loaded)[i]->PerformanceDate.IsZero()) << i;
    }
}

TEST_F(SetupTablesTest, InvoiceSourceItemsBelongToTheirInvoice) {
    namespace inv = eventmodel::invoice;
    for (int i = 0; i < 5; ++i) ASSERT_TRUE(store_->InvoicesCreateOrUpdate({}));
    inv::SourceItem full{.InvoiceID = 3,
                         .PID = 7,
                         .EntryFeeID = 2,
                         .EntryFeeName = "Start",
                         .Multiplication = Decimal::FromRaw(10000),
                         .Amount = Decimal::FromRaw(300000),
                         .TaxRate = Decimal::FromRaw(1900),
                         .IsProcessingFee = true,
                         .Credit = true};
    ASSERT_EQ(store_->InvoiceSourceItemsCreateOrUpdate(full).value_or(-1), 1);
    EXPECT_EQ(cell("SELECT Multiplication FROM invoiceSourceItems"), Value{std::int64_t{10000}});
    for (std::int64_t invoice : {5, 1, 3})
        ASSERT_TRUE(store_->InvoiceSourceItemsCreateOrUpdate({.InvoiceID = invoice}));
    EXPECT_FALSE(store_->InvoiceSourceItemsCreateOrUpdate({.InvoiceID = 42}));  // no such invoice
    EXPECT_EQ(count("invoiceSourceItems"), 4);

    auto items = store_->InvoiceSourceItemsLoad();
    ASSERT_TRUE(items) << items.error().Text();
    ASSERT_EQ(ids(*items), (std::vector<std::int64_t>{1, 2, 3, 4}));
    full.ID = 1;
    EXPECT_EQ(json(*items->front()), json(full));

    ASSERT_TRUE(store_->InvoicesDelete({}));
    EXPECT_EQ(count("invoices"), 5);
    ASSERT_TRUE(store_->InvoicesDelete({3, 5, 99}));  // the items of 3 and 5 go along
    EXPECT_EQ(ids(store_->InvoicesLoad().value()), (std::vector<std::int64_t>{1, 2, 4}));
    EXPECT_EQ(ids(store_->InvoiceSourceItemsLoad().value()), std::vector<std::int64_t>{3});
    ASSERT_TRUE(store_->InvoiceSourceItemsDelete(99));
    ASSERT_TRUE(store_->InvoiceSourceItemsCreateOrUpdate({.InvoiceID = 2}));
    ASSERT_TRUE(store_->InvoiceSourceItemsDelete(3));
    EXPECT_EQ(count("invoiceSourceItems"), 1);
    ASSERT_TRUE(store_->InvoicesDeleteAll());
    EXPECT_EQ(count("invoices"), 0);
    EXPECT_EQ(count("invoiceSourceItems"), 0);
}

}  // namespace
}  // namespace qelserver::database::sqlite

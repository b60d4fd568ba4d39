#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>

#include "lib/helpers/files.h"
#include "qelserver/pkg/events/command/participantscmd/internal/cmdtest.h"

namespace qelserver::events::command::participantscmd {
namespace {

using cmdtest::ParticipantsCmdTest;
using eventmodel::decimal::FromInt;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using lib::log::errors::No;
using nlohmann::json;

Variant S(const char* s) { return RString(s); }

class ImportTest : public ParticipantsCmdTest {
protected:
    // The answer of an import: its JSON, or {"error": ..., "code": ...}.
    json Import(const ImportTable& table, bool add, bool update, std::int64_t identityCols) {
        auto answer = parts.Import(table, add, update, identityCols, job);
        json out = json::parse(answer.Data);
        if (answer.Result < 0) out["code"] = answer.Result;
        return out;
    }
    PartID ByBib(std::int64_t bib) { return E().Participants->PIDByBib(bib).first; }
    std::string Text(std::string_view field, PartID pid) { return Value(field, pid).toString(); }
    PartID Person(std::int64_t bib, const char* last, const char* first, std::int64_t contest = 0) {
        return AddParticipant(bib, contest,
                              [&](eventmodel::Participant& p) { p.Lastname = last, p.Firstname = first; });
    }
};

TEST_F(ImportTest, WhichRowsAddWhichPIDs) {
    struct Case {
        const char* name;
        ImportTable table;
        bool add, update;
        std::int64_t identityCols;
        json want;
        std::vector<std::int64_t> bibs;  // afterwards, in handle order
    } cases[] = {
        {"header only",
         {{S("Bib"), S("City")}},
         true,
         true,
         0,
         json::parse(R"({"Added":0,"Updated":0,"PIDs":null})"),
         {1, 2}},
        {"by bib, no adding",
         {{S("Bib"), S("City")}, {RInt(1), S("Bern")}, {RInt(7), S("Chur")}, {S(""), S("Thun")}},
         false,
         true,
         0,
         json::parse(R"js({"Added":0,"Updated":1,"PIDs":[1,0,0],"Warnings":[
         {"Row":3,"Message":"no participant has bib 7: it was not added (addParticipants is off)"},
         {"Row":4,"Message":"the row has no bib: it was not added (addParticipants is off)"}]})js"),
         {1, 2}},
        {"by bib, adding",
         {{S("Bib"), S("City")}, {RInt(1), S("Bern")}, {RInt(7), S("Chur")}, {S(""), S("Thun")}, {S(""), S("")}},
         true,
         false,
         0,
         json::parse(R"js({"Added":2,"Updated":0,"PIDs":[1,3,4],"Warnings":[{"Row":2,"Message":
         "bib 1 belongs to a participant of the event, who was not updated (updateParticipants is off)"}]})js"),
         {1, 2, 7, 8}},
        {"by names, no adding",
         {{S("Lastname"), S("Firstname"), S("City")},
          {S("MEYER"), S("anna"), S("Bern")},
          {S("Roth"), S("Beat"), S("Chur")}},
         false,
         true,
         2,
         json::parse(R"js({"Added":0,"Updated":1,"PIDs":[1],"Warnings":[
         {"Row":3,"Message":"matches no participant: it was not added (addParticipants is off)"}]})js"),
         {1, 2}},
        {"by names, no updating",
         {{S("Lastname"), S("Firstname"), S("City")}, {S("Meyer"), S("Anna"), S("Bern")}},
         true,
         false,
         2,
         json::parse(R"js({"Added":0,"Updated":0,"PIDs":[1],"Warnings":[
         {"Row":2,"Message":"matches a participant of the event, who was not updated (updateParticipants is off)"}]})js"),
         {1, 2}},
        {"by names, adding",
         {{S("Lastname"), S("Firstname"), S("City")},
          {S("Meyer"), S("Anna"), S("Bern")},
          {S("Roth"), S("Beat"), S("Chur")},
          {S(""), S(""), S("Thun")}},
         true,
         true,
         2,
         json::parse(R"({"Added":2,"Updated":1,"PIDs":[1,3,4]})"),
         {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)E().Participants->DeleteAll();
        ASSERT_TRUE(E().Participants->ResetIDs());
        const PartID meyer = Person(1, "Meyer", "Anna");
        Person(2, "Keller", "Carla");
        writeJobs = 0;
        EXPECT_EQ(Import(c.table, c.add, c.update, c.identityCols), c.want);
        EXPECT_EQ(writeJobs, 1);
        EXPECT_EQ(Bibs(All()), c.bibs);
        // A found participant keeps its identity values as stored; other columns are written when updating.
        EXPECT_EQ(Text("Lastname", meyer), "Meyer");
        EXPECT_EQ(Text("City", meyer), c.update && c.table.size() > 1 ? "Bern" : "");
    }
}

// Values the import cannot take as they stand are named with their rows, and the rows are still imported.
TEST_F(ImportTest, ValuesNotUnderstoodAreNamedWithTheirRows) {
    lib::testsupport::ReferenceData keep;
    lib::testsupport::TempDir dir("countries");
    ASSERT_TRUE(dir.Write("Countries.csv",
                          "\"isono\";\"isoalpha2\";\"isoalpha3\";\"ioccode\";\"name\";\"EN\"\n"
                          "\"752\";\"SE\";\"SWE\";\"SWE\";\"Schweden\";\"Sweden\"\n"));
    ASSERT_TRUE(lib::information::LoadCountriesFromFile(dir.Path().string()));
    AddContest(1, "10 km");
    AddContest(2, "5 km");
    json got = Import({{S("Bib"), S("Nation"), S("Nation.Alpha3"), S("DateOfBirth"), S("Contest"), S("Shoe size")},
                       {RInt(11), S("SWE"), S("swe"), S("1980-02-03"), S("10 km"), S("44")},
                       {RInt(12), S("Atlantis"), S("XYZ"), S("31.02.1990"), S("Marathon"), S("45")},
                       {RInt(13), S(""), S(""), S(""), S(""), S("")},  // empty values are no fault
                       {RInt(14), S("SWE")}},                          // too short: not imported
                      true, true, 0);
    EXPECT_EQ(got.value("Added", -1), 3) << got.dump();
    EXPECT_EQ(got["Warnings"], json::parse(R"js([
    {"Row":1,"Message":"'Shoe size' names no field an import can write: the column was not imported"},
    {"Row":3,"Message":"'Contest' 'Marathon' names no contest: the row has no contest"},
    {"Row":3,"Message":"'Nation' 'Atlantis' names no country: it was stored as written, without flag or codes"},
    {"Row":3,"Message":"'Nation.Alpha3' 'XYZ' names no country: 0 was stored"},
    {"Row":3,"Message":"'DateOfBirth' '31.02.1990' is no date: the date of birth was left empty"},
    {"Row":5,"Message":"2 values for 6 columns: the row was not imported"}])js"))
        << got.dump();
    EXPECT_EQ(Text("Nation", ByBib(11)), "752");  // the later column wins, as it did
    EXPECT_EQ(Text("Nation", ByBib(12)), "0");
    EXPECT_EQ(ByBib(14), 0);
}

TEST_F(ImportTest, TableErrorsComeBeforeAnyChange) {
    struct Case {
        ImportTable table;
        bool add;
        std::int64_t identityCols;
        std::string error;
    } cases[] = {
        {{{S("Lastname"), S("Firstname")}, {S("Roth"), S("Beat")}, {S("ROTH"), S("beat")}},
         true,
         2,
         "participant mapping fields are not unique in import data: ROTH, beat"},
        {{{S("Lastname"), S("Firstname")}, {S(""), S("")}},
         false,
         2,
         "participant mapping fields are empty in import data"},
        {{{S("Lastname"), S("City")}, {S("Meyer"), S("Bern")}},
         true,
         1,
         "participant mapping fields are not unique in existing event: Meyer"},
        {{{S("Bib"), S("City")}, {S("x"), S("Bern")}}, true, 0, "invalid value for bib in import data: 'x'"},
        {{{S("City"), S("bib")}, {S("Bern"), RInt(0)}}, true, 0, "invalid value for bib in import data: '0'"},
        {{{S("Bib")}, {S("5")}, {S("-3")}}, true, 0, "invalid value for bib in import data: '-3'"},
    };
    Person(1, "Meyer", "Anna");
    Person(2, "Meyer", "Beat");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        json got = Import(c.table, c.add, true, c.identityCols);
        EXPECT_EQ(got.value("error", ""), c.error);
        EXPECT_EQ(got.value("code", 0), -400);
    }
    EXPECT_EQ(writeJobs, 0);
    EXPECT_EQ(E().Participants->Count(), 2);
}

TEST_F(ImportTest, ContestCells) {
    AddContest(4, "10 km");
    struct Case {
        Variant cell;
        bool secondContest;
        std::int64_t want;
    } cases[] = {
        {RInt(4), false, 4},  {S(" 10 KM "), false, 4}, {S("Marathon"), false, 4},  // unknown: the only contest
        {S(""), false, 4},    {S("Marathon"), true, 0},                             // unknown among several
        {S("5 km"), true, 5},
    };
    std::int64_t bib = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell.toString());
        if (c.secondContest && E().Contests->ExistingIDs()->size() == 1) AddContest(5, "5 km");
        ++bib;
        json got = Import({{S("Bib"), S("Contest")}, {RInt(bib), c.cell}}, true, true, 0);
        ASSERT_EQ(got.value("Added", -1), 1) << got.dump();
        EXPECT_EQ(Value("Contest", ByBib(bib)).toInt(), c.want);
    }
}

TEST_F(ImportTest, NewParticipantsGetAgeGroupsAndBibsOfTheirRanges) {
    AddContest(1, "10 km");
    SetSetting("UseBibRanges", RInt(1));
    SetSetting("BibProposal", RInt(1));
    AddRange(1, 100, 199, 1);
    auto group = [](const char* name, std::int64_t set) {
        eventmodel::AgeGroup g;
        g.Name = name, g.AGSet = set, g.Sex = "m";
        g.DateStart = eventmodel::date::New(1900, 1, 1), g.DateEnd = eventmodel::date::New(2020, 12, 31);
        return g;
    };
    auto ids = E().AgeGroups->InsertChange({group("M", 1), group("Men", 2), group("Given", 1)});
    ASSERT_TRUE(ids) << ids.error().Text();
    const PartID keller = Person(100, "Keller", "Carl", 1);

    json got = Import({{S("Lastname"), S("Sex"), S("DateOfBirth"), S("AgeGroup1")},
                       {S("Roth"), S("m"), S("1980-02-03"), RInt((*ids)[2])},
                       {S("Keller"), S("m"), S("1970-01-01"), S("")}},
                      true, true, 1);
    ASSERT_EQ(got.value("Added", -1), 1) << got.dump();
    const PartID roth = ByBib(101);  // the first free bib of contest 1's range
    ASSERT_GT(roth, 0);
    auto rec = E().Participants->Get(roth);
    EXPECT_EQ((*rec)->AgeGroup1, (*ids)[2]);  // given by its column
    EXPECT_EQ((*rec)->AgeGroup2, (*ids)[1]);  // found
    // Keller's sex and date of birth changed: set 2 is found again, set 1 comes from the column.
    rec = E().Participants->Get(keller);
    EXPECT_EQ((*rec)->AgeGroup2, (*ids)[1]);
    EXPECT_EQ((*rec)->AgeGroup1, 0);
}

TEST_F(ImportTest, FirstFreeBibsFillTheGaps) {
    SetSetting("BibProposal", RInt(1));
    struct Case {
        const char* name;
        ImportTable table;
        std::int64_t identityCols;
        std::vector<std::int64_t> bibs;  // afterwards, in handle order
    } cases[] = {
        {"no bib column",
         {{S("Lastname")}, {S("Roth")}, {S("Frei")}, {S("Egli")}, {S("Wyss")}},
         0,
         {1, 2, 4, 7, 3, 5, 6, 8}},
        // Roth is created on bib 3, then moves to the bib of its cell: 3 is free again for Frei.
        {"a bib cell frees the bib given first",
         {{S("Lastname"), S("Bib")}, {S("Roth"), RInt(9)}, {S("Frei"), S("")}},
         1,
         {1, 2, 4, 7, 9, 3}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        (void)E().Participants->DeleteAll();
        for (std::int64_t bib : {1, 2, 4, 7}) Person(bib, "Meyer", std::to_string(bib).c_str());
        json got = Import(c.table, true, true, c.identityCols);
        EXPECT_EQ(got.value("Added", -1), static_cast<int>(c.table.size()) - 1) << got.dump();
        EXPECT_EQ(Bibs(All()), c.bibs);
    }
}

TEST_F(ImportTest, FailedRowLeavesNoNewParticipant) {
    Person(5, "Meyer", "Anna");
    // The second row's new participant cannot take bib 5, which is Meyer's.
    json got = Import({{S("Lastname"), S("Bib")}, {S("Roth"), S("")}, {S("Keller"), RInt(5)}, {S("Frei"), S("")}}, true,
                      true, 1);
    EXPECT_LT(got.value("code", 0), 0) << got.dump();
    EXPECT_EQ(E().Participants->Count(), 2);  // Meyer and the first row
    EXPECT_EQ(Text("Lastname", ByBib(6)), "Roth");
}

TEST_F(ImportTest, MatchGoneBeforeTheJobFailsTheImport) {
    const PartID meyer = Person(1, "Meyer", "Anna");
    json got;
    BetweenChoiceAndJob(
        [&] { ASSERT_TRUE(E().Participants->Delete({meyer})); },
        [&] {
            got = Import({{S("Lastname"), S("City")}, {S("Meyer"), S("Bern")}, {S("Roth"), S("Chur")}}, true, true, 1);
        });
    EXPECT_EQ(got.value("error", ""), "participants changed");
    EXPECT_EQ(got.value("code", 0), -400);
    EXPECT_EQ(E().Participants->Count(), 0);
}

// ---- from another event file ----

class ImportQELTest : public ImportTest {
protected:
    ImportQELTest() {
        if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
        ::setenv("TMPDIR", tmp_.Path().c_str(), 1);

        AddContest(1, "10 km");
        AddContest(7, "Open");
        AddResult(3, "Split");
        AddResult(5, "Finish");
        AddResult(6, "Total", "T5");
        const PartID m = Person(1, "MEYER", "anna", 1);
        Person(10, "Frei", "Dora", 1);
        (void)m;

        engine::enginetest::TestEvent src;
        src.AddContest(1, "10 km");
        src.AddContest(4, "Relay");
        src.AddResult(3, "Split");
        src.AddResult(5, "Finish");
        src.AddResult(6, "Total");
        src.AddTimingPoint("FINISH");
        auto person = [&](std::int64_t bib, const char* last, const char* first, std::int64_t contest) {
            return src.AddParticipant(bib, contest, [&](eventmodel::Participant& p) {
                p.Lastname = last, p.Firstname = first, p.City = "Basel";
            });
        };
        const PartID a = person(1, "Meyer", "Anna", 1);
        person(2, "Roth", "Beat", 4);
        const PartID c = person(3, "Keller", "Carla", 1);
        src.SetTime(a, 3, FromInt(1200));
        src.SetTime(a, 5, FromInt(3600));
        src.SetTime(a, 6, FromInt(7200));
        src.SetTime(c, 5, FromInt(4000));
        src.AddRead(a, "FINISH", FromInt(36000));
        src.Solve();
        src.Reopen();  // everything in the file itself
        file_ = *lib::helpers::ReadFile(src.Path());
    }
    ~ImportQELTest() override {
        if (oldTmp_) {
            ::setenv("TMPDIR", oldTmp_->c_str(), 1);
        } else {
            ::unsetenv("TMPDIR");
        }
    }

    Result<eventmodel::ImportResult> ImportQEL(std::string_view identity, bool add, bool update,
                                               std::int64_t contestFrom, std::int64_t contestTo, std::int64_t timesFrom,
                                               std::int64_t timesTo, std::string_view filter = "") {
        return parts.ImportQEL(file_, filter, identity, add, update, contestFrom, contestTo, timesFrom, timesTo, true,
                               job);
    }
    bool NoTemporaryFiles() const { return std::filesystem::is_empty(tmp_.Path()); }
    std::string Names() {
        std::string out;
        for (PartID p : All())
            out += std::to_string(Bib(p)) + ":" + Text("Lastname", p) + ":" + Text("Contest", p) + " ";
        return out;
    }

    lib::testsupport::TempDir tmp_{"importqel"};
    std::optional<std::string> oldTmp_;
    std::string file_;
};

TEST_F(ImportQELTest, ByBibWithTimesRawDataAndContests) {
    auto r = ImportQEL("BIB", true, true, 0, 0, 0, 0);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Added, 2);
    EXPECT_EQ(r->Updated, 1);
    EXPECT_FALSE(r->PIDs.has_value());
    EXPECT_EQ(Names(), "1:Meyer:1 10:Frei:1 2:Roth:4 3:Keller:1 ");
    EXPECT_EQ(Text("City", ByBib(3)), "Basel");
    EXPECT_EQ(Text("CreatedBy", ByBib(2)), "");  // copied from the other event
    auto relay = E().Contests->GetByID(4);
    ASSERT_TRUE(relay && *relay);
    EXPECT_EQ((*relay)->Name(), "Relay");

    Solve();
    // Result 5 is stored here; 6 has a formula and 3 exists too, both by the same ID.
    EXPECT_EQ(Value("DecimalTime5", ByBib(1)).toDecimal(), FromInt(3600));
    EXPECT_EQ(Value("DecimalTime5", ByBib(3)).toDecimal(), FromInt(4000));
    EXPECT_EQ(Value("DecimalTime3", ByBib(1)).toDecimal(), FromInt(1200));

    auto reads = E().RawData->GetEntries({ByBib(1)}, {}, 0, 0, "ID");
    ASSERT_TRUE(reads) << reads.error().Text();
    ASSERT_EQ(reads->size(), 1u);
    EXPECT_EQ((*reads)[0]->PID, *E().Participants->IDByPID(ByBib(1)));
    EXPECT_EQ((*reads)[0]->Time, FromInt(36000));
    EXPECT_TRUE(NoTemporaryFiles());
}

TEST_F(ImportQELTest, ByNamesNewBibsAfterTheHighest) {
    auto r = ImportQEL("LastName,FirstName", true, false, 0, 0, 3, 5);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Added, 2);
    EXPECT_EQ(r->Updated, 0);
    // Meyer matched in another letter case and kept as stored; the others after bib 10, in source order.
    EXPECT_EQ(Names(), "1:MEYER:1 10:Frei:1 11:Roth:4 12:Keller:1 ");
    Solve();
    EXPECT_EQ(Value("DecimalTime5", ByBib(1)).toDecimal(), FromInt(1200));  // source result 3 into 5
    EXPECT_FALSE(Value("Time5.Exists", ByBib(12)).toBool());
}

TEST_F(ImportQELTest, ContestOptionsAndNoTimes) {
    auto r = ImportQEL("", true, true, 1, 7, -1, 0);
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Added, 2);
    EXPECT_EQ(Names(), "1:MEYER:1 10:Frei:1 11:Meyer:7 12:Keller:7 ");
    EXPECT_FALSE(E().Contests->GetByID(4) && *E().Contests->GetByID(4));
    Solve();
    EXPECT_FALSE(Value("Time5.Exists", ByBib(11)).toBool());

    auto none = ImportQEL("", false, true, 0, 0, 0, 0);
    ASSERT_TRUE(none) << none.error().Text();
    EXPECT_EQ(none->Added + none->Updated, 0);
}

TEST_F(ImportQELTest, BadFilesLeaveNothingBehind) {
    auto empty = parts.ImportQEL("", "", "", true, true, 0, 0, 0, 0, false, job);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().Text(), "no file given");
    auto garbage = parts.ImportQEL(std::string(4096, 'x'), "", "", true, true, 0, 0, 0, 0, false, job);
    ASSERT_FALSE(garbage);
    EXPECT_TRUE(garbage.error().Text().starts_with("could not open file, error code ")) << garbage.error().Text();
    EXPECT_TRUE(NoTemporaryFiles());
    EXPECT_EQ(E().Participants->Count(), 2);
}

TEST_F(ImportQELTest, TwoAtOnce) {
    Result<eventmodel::ImportResult> first, second;
    {
        lib::testsupport::Threads threads;
        threads.Start([&] { first = ImportQEL("", true, false, 0, 0, -1, -1); });
        threads.Start([&] { second = ImportQEL("", true, false, 0, 0, -1, -1); });
        threads.Join();
    }
    ASSERT_TRUE(first) << first.error().Text();
    ASSERT_TRUE(second) << second.error().Text();
    EXPECT_EQ(first->Added + second->Added, 6);
    EXPECT_EQ(E().Participants->Count(), 8);
    EXPECT_TRUE(NoTemporaryFiles());
}

}  // namespace
}  // namespace qelserver::events::command::participantscmd

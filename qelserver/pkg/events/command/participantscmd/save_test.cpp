#include <gtest/gtest.h>

#include "eventmodel/date/date.h"
#include "qelserver/pkg/events/command/participantscmd/internal/cmdtest.h"
#include "qelserver/pkg/events/memdb/history/history.h"
#include "qelserver/pkg/events/memdb/invoices/invoices.h"

namespace qelserver::events::command::participantscmd {
namespace {

namespace participant = memdb::participants::participant;
using cmdtest::ParticipantsCmdTest;
using eventmodel::variant::RBool;
using eventmodel::variant::RInt;
using eventmodel::variant::RString;
using lib::log::errors::No;

class SaveTest : public ParticipantsCmdTest {
protected:
    std::string Text(std::string_view field, PartID pid) { return Value(field, pid).toString(); }
    PartID ByBib(std::int64_t bib) { return E().Participants->PIDByBib(bib).first; }
    std::int64_t ID(PartID pid) { return *E().Participants->IDByPID(pid); }
    std::int64_t HistoryRows(PartID pid, participant::SubField field) {
        auto rows = E().History().GetByPID(ID(pid));
        std::int64_t n = 0;
        for (const auto& r : *rows) n += r->Field == field;
        return n;
    }
};

TEST_F(SaveTest, PIDFromBibOrID) {
    const PartID a = AddParticipant(5, 0);
    const std::int64_t idA = ID(a);
    struct Case {
        std::int64_t bib, id;
        bool required;
        PartID want;  // 0 with an error text: the error
        const char* error;
    } cases[] = {
        {5, idA, false, 0, "both bib and pid given"},
        {5, 0, true, a, ""},
        {6, 0, false, 0, "bib not found"},
        {0, idA, true, a, ""},
        {0, idA + 100, false, 0, "pid not found"},
        {0, 0, true, 0, "neither bib nor pid given"},
        {0, 0, false, 0, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "bib " << c.bib << " id " << c.id);
        auto got = parts.GetPIDFromBibOrID(c.bib, c.id, c.required);
        if (*c.error) {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error().Text(), c.error);
            EXPECT_EQ(No(got.error()), -400);
        } else {
            ASSERT_TRUE(got) << got.error().Text();
            EXPECT_EQ(*got, c.want);
        }
    }
}

TEST_F(SaveTest, SaveFieldsAddsByBibAndTrimsNames) {
    ASSERT_FALSE(parts.SaveFields({{0, {{"bib", RInt(12)}, {" City ", RString("Bern")}}}}, false, job));
    const PartID p = ByBib(12);
    ASSERT_GT(p, 0);
    EXPECT_EQ(Text("City", p), "Bern");
    EXPECT_EQ(Text("CreatedBy", p), "anna");

    for (const VariantMap& data :
         {VariantMap{{"Bib", RInt(0)}, {"City", RString("Chur")}}, VariantMap{{"City", RString("Chur")}}}) {
        Error err = parts.SaveFields({{0, data}}, false, job);
        EXPECT_EQ(err.Text(), "no bib given");
        EXPECT_EQ(No(err), -400);
    }
    EXPECT_EQ(E().Participants->Count(), 1);
}

TEST_F(SaveTest, FirstErrorEndsTheJobAndKeepsWhatCameBefore) {
    const PartID a = AddParticipant(1, 0);
    Error err = parts.SaveFields(
        {{a, {{"City", RString("Bern")}}}, {0, {{"City", RString("x")}}}, {a, {{"Club", RString("TV")}}}}, false, job);
    EXPECT_EQ(err.Text(), "no bib given");
    EXPECT_EQ(Text("City", a), "Bern");
    EXPECT_EQ(Text("Club", a), "");
    EXPECT_EQ(writeJobs, 1);
}

TEST_F(SaveTest, SingleOPJSONFieldSavedOutsideTheWritePath) {
    const PartID a = AddParticipant(1, 0);
    ASSERT_FALSE(parts.SaveFields({{a, {{"opjson", RString(R"({"step":2})")}}}}, false, job));
    EXPECT_EQ(writeJobs, 0);
    EXPECT_EQ(Text("OPJSON", a), R"({"step":2})");
    // With a second field it is an ordinary save.
    ASSERT_FALSE(parts.SaveFields({{a, {{"OPJSON", RString("{}")}, {"City", RString("Bern")}}}}, false, job));
    EXPECT_EQ(writeJobs, 1);
}

TEST_F(SaveTest, ValueAndExpression) {
    const PartID a = AddParticipant(7, 0, [](eventmodel::Participant& p) { p.Lastname = "Meyer"; });
    ASSERT_FALSE(parts.SaveValue(a, false, "Club", "TV Bern", job));
    ASSERT_FALSE(parts.SaveExpression(a, false, "Comment", "[Lastname] & \"-\" & [Bib]", job));
    EXPECT_EQ(Text("Club", a), "TV Bern");
    EXPECT_EQ(Text("Comment", a), "Meyer-7");
    EXPECT_EQ(HistoryRows(a, participant::kClub), 1);
}

TEST_F(SaveTest, DataManipulationComputesEveryValueFirst) {
    const PartID a =
        AddParticipant(1, 1, [](eventmodel::Participant& p) { p.Firstname = "Anna", p.Lastname = "Meyer"; });
    const PartID b =
        AddParticipant(2, 2, [](eventmodel::Participant& p) { p.Firstname = "Beat", p.Lastname = "Roth"; });
    ASSERT_FALSE(
        parts.DataManipulation("[Contest]=1", true, {{"FirstName", "[LastName]"}, {"LastName", "[FirstName]"}}, job));
    EXPECT_EQ(Text("FirstName", a) + " " + Text("LastName", a), "Meyer Anna");
    EXPECT_EQ(Text("FirstName", b) + " " + Text("LastName", b), "Beat Roth");
    EXPECT_EQ(HistoryRows(a, participant::kFirstname), 0);
}

TEST_F(SaveTest, ChosenParticipantsThatVanishedAreSkipped) {
    // Each command chooses a and b, then a is deleted before its write job runs.
    struct Case {
        const char* name;
        std::function<Error()> call;
        std::function<void(PartID)> check;  // with b
    } cases[] = {
        {"DataManipulation",
         [&] {
             return parts.DataManipulation("", false, {{"City", "\"Bern\""}}, job);
         },
         [&](PartID b) { EXPECT_EQ(Text("City", b), "Bern"); }},
        {"Delete", [&] { return parts.Delete(0, 0, "[Bib]>0", false, job); },
         [&](PartID) { EXPECT_EQ(E().Participants->Count(), 0); }},
        {"ClearBankInformation", [&] { return parts.ClearBankInformation(0, 0, "", job); },
         [&](PartID b) { EXPECT_EQ(Text("IBAN", b), ""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto iban = [](eventmodel::Participant& p) { p.IBAN = "CH93 0076 2011 6238 5295 7"; };
        const PartID a = AddParticipant(1, 0, iban), b = AddParticipant(2, 0, iban);
        Error err;
        BetweenChoiceAndJob([&] { ASSERT_TRUE(E().Participants->Delete({a})); }, [&] { err = c.call(); });
        EXPECT_FALSE(err) << err.Text();
        c.check(b);
        (void)E().Participants->DeleteAll();
    }
}

TEST_F(SaveTest, NewParticipants) {
    AddContest(1, "10 km");
    AddContest(3, "Kids");
    AddRange(1, 300, 399, 3);
    ASSERT_TRUE(E().CustomFields->InsertChange({{.ID = 0, .Name = "Shirt", .Enabled = true}}));
    const PartID src = AddParticipant(1, 1, [](eventmodel::Participant& p) {
        p.Lastname = "Meyer";
        p.OPJSON = R"({"x":1})";
    });
    ASSERT_FALSE(E().CustomFields->SaveValue(src, 1001, RString("XL"), true, nullptr).error);

    auto ranged = parts.New(0, 3, true, 0, job);
    ASSERT_TRUE(ranged) << ranged.error().Text();
    EXPECT_EQ(ranged->Bib, 300);
    EXPECT_EQ(Value("Contest", ByBib(300)).toInt(), 3);
    EXPECT_EQ(Text("CreatedBy", ByBib(300)), "anna");

    auto copy = parts.New(50, 0, true, ID(src), job);
    ASSERT_TRUE(copy) << copy.error().Text();
    const PartID c = ByBib(50);
    EXPECT_EQ(copy->ID, ID(c));
    EXPECT_NE(copy->ID, ID(src));
    EXPECT_EQ(Text("Lastname", c), "Meyer");
    EXPECT_EQ(Value("Contest", c).toInt(), 1);
    EXPECT_EQ(Text("OPJSON", c), "");
    EXPECT_EQ(Text("Shirt", c), "XL");
    auto rec = E().Participants->Get(c);
    ASSERT_TRUE(rec);
    EXPECT_EQ((*rec)->Created.Nanosecond() % 1'000'000, 0);
    EXPECT_TRUE((*rec)->Created.HasZone());

    auto missing = parts.New(60, 0, true, 9999, job);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "copyOf pid not found");
    EXPECT_EQ(No(missing.error()), -400);
}

TEST_F(SaveTest, DeleteAndResetIDs) {
    AddContest(1, "10 km");
    AddContest(2, "5 km");
    const PartIDList pids{AddParticipant(1, 1), AddParticipant(2, 2), AddParticipant(3, 2)};

    for (auto [pid, contest, filter] :
         {std::tuple{pids[0], 0, ""}, std::tuple{PartID{0}, 1, ""}, std::tuple{PartID{0}, 0, "[Bib]=1"}}) {
        Error err = parts.Delete(pid, contest, filter, true, job);
        EXPECT_EQ(err.Text(), "resetIDs cannot be combined with contest, filter or pid");
        EXPECT_EQ(No(err), -400);
    }
    EXPECT_EQ(writeJobs, 0);

    ASSERT_FALSE(parts.Delete(0, 0, "[Bib]>100", false, job));
    EXPECT_EQ(writeJobs, 0);  // nobody selected: no write job
    ASSERT_FALSE(parts.Delete(0, 2, "[Bib]>2", false, job));
    EXPECT_EQ(Bibs(All()), (std::vector<std::int64_t>{1, 2}));
    ASSERT_FALSE(parts.Delete(pids[0], 0, "", false, job));
    EXPECT_EQ(Bibs(All()), (std::vector<std::int64_t>{2}));

    Error refused = parts.ResetIDs(job);
    EXPECT_EQ(refused.Text(), "cannot reset IDs, file has participants");
    EXPECT_EQ(No(refused), -400);

    eventmodel::invoice::Invoice bill;
    bill.PID = ID(pids[1]);
    bill.Date = eventmodel::date::New(2024, 5, 1);
    bill.Number = "R-1";
    auto invoice = E().Invoices().Add(bill, {{.PID = bill.PID, .EntryFeeID = 1, .EntryFeeName = "Entry"}});
    ASSERT_TRUE(invoice) << invoice.error().Text();
    ASSERT_FALSE(parts.Delete(0, 0, "", true, job));
    EXPECT_EQ(E().Participants->Count(), 0);
    EXPECT_TRUE(E().Invoices().Get(nullptr)->empty());
    auto next = parts.New(9, 0, true, 0, job);
    ASSERT_TRUE(next);
    EXPECT_EQ(next->ID, 1);
}

TEST_F(SaveTest, ClearBankInformationLeavesNoBankHistory) {
    const PartID a = AddParticipant(1, 0), b = AddParticipant(2, 0);
    for (PartID p : {a, b}) {
        ASSERT_FALSE(parts.SaveFields(
            {{p,
              {{"IBAN", RString("DE02120300000000202051")}, {"Bankname", RString("Bank")}, {"City", RString("Bern")}}}},
            false, job));
    }
    ASSERT_EQ(HistoryRows(a, participant::kIBAN), 1);
    ASSERT_FALSE(parts.ClearBankInformation(a, 0, "", job));
    EXPECT_EQ(Text("IBAN", a), "");
    EXPECT_EQ(Text("Bankname", a), "");
    EXPECT_EQ(Text("City", a), "Bern");
    EXPECT_EQ(HistoryRows(a, participant::kIBAN) + HistoryRows(a, participant::kBankname), 0);
    EXPECT_EQ(HistoryRows(a, participant::kCity), 1);
    EXPECT_EQ(Text("IBAN", b), "DE02120300000000202051");
    EXPECT_EQ(HistoryRows(b, participant::kIBAN), 1);
    // With a filter each selected participant's rows go.
    ASSERT_FALSE(parts.ClearBankInformation(0, 0, "[Bib]=2", job));
    EXPECT_EQ(Text("IBAN", b), "");
    EXPECT_EQ(HistoryRows(b, participant::kIBAN), 0);
}

TEST_F(SaveTest, EntryFeesByBib) {
    const PartID a = AddParticipant(12, 0), b = AddParticipant(3, 0);
    auto fees = parts.EntryFeesJSON({a, b});
    ASSERT_TRUE(fees) << fees.error().Text();
    std::vector<std::string> keys;
    for (const auto& [bib, items] : *fees) keys.push_back(bib);
    EXPECT_EQ(keys, (std::vector<std::string>{"12", "3"}));
    EXPECT_FALSE(parts.EntryFeesJSON({a, 999}));
}

// ---- one participant changed from named fields ----

class UpdateTest : public SaveTest {
protected:
    Error Update(PartID pid, std::vector<std::pair<std::string, Variant>> values, bool noHistory = false) {
        FieldValues changes;
        for (auto& [name, v] : values) changes.emplace_back(E().Fields->GetField(name, nullptr), v);
        return sync.WriteJob(false, job, [&] { return UpdateParticipant(E(), pid, changes, noHistory, job); });
    }
};

TEST_F(UpdateTest, DatesOfBirth) {
    SetSetting("EventDate", RString("2024-05-12"));
    const PartID p = AddParticipant(1, 0);
    struct Case {
        std::vector<std::pair<std::string, Variant>> values;
        const char* want;  // the date of birth as text, "" empty
    } cases[] = {
        {{{"DateOfBirth", RString("1980-03-04")}}, "1980-03-04"},
        {{{"DateOfBirth", RString("31.12.2023")}}, "2023-12-31"},
        {{{"DateOfBirth", RString("31/12/99")}}, "1999-12-31"},
        {{{"DateOfBirth", RString("1-2-2023")}}, ""},
        {{{"DateOfBirth", RString("1899-12-30")}}, ""},
        {{{"Age", RInt(30)}}, "1994-05-12"},
        {{{"Year", RInt(1985)}}, "1985-01-01"},
        {{{"Year", RInt(0)}}, ""},
        {{{"DateOfBirth", RString("")}, {"Year", RInt(1985)}}, "1985-01-01"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.values.front().first + " " + c.values.front().second.toString());
        ASSERT_FALSE(Update(p, {{"DateOfBirth", RString("1970-01-01")}}));
        ASSERT_FALSE(Update(p, c.values));
        auto rec = E().Participants->Get(p);
        const eventmodel::Date d = (*rec)->DateOfBirth;
        EXPECT_EQ(d.IsDefined() && !d.IsZero() ? d.String() : "", c.want);
    }
}

TEST_F(UpdateTest, FlagsAgeGroupsCustomFieldsAndTimes) {
    AddContest(1, "10 km");
    AddResult(5, "Finish");
    eventmodel::AgeGroup m40;
    m40.Name = "M40", m40.Contest = 1, m40.AGSet = 2;
    auto ids = E().AgeGroups->InsertChange({m40});
    ASSERT_TRUE(ids) << ids.error().Text();
    ASSERT_TRUE(E().CustomFields->InsertChange({{.ID = 0,
                                                 .Name = "SwimTime",
                                                 .FieldType = eventmodel::CustomFieldType::kTime,
                                                 .Enabled = true,
                                                 .Config = "mmss"}}));
    const PartID p = AddParticipant(1, 1);

    ASSERT_FALSE(Update(p, {{"Certificate", RBool(true)},
                            {"AgeGroup2.Name", RString("m40")},
                            {"SwimTime", RString("130")},
                            {"Time5", RString("0:45:00")},
                            {"Nation", RString("Switzerland")}}));
    auto def = E().CustomFields->GetByID(1001);
    ASSERT_TRUE(def && *def);
    EXPECT_EQ((*def)->Config, "mmss");
    EXPECT_EQ((*def)->FieldType, eventmodel::CustomFieldType::kTime);
    auto rec = E().Participants->Get(p);
    EXPECT_TRUE((*rec)->Flag(eventmodel::participant::kCertificate));
    EXPECT_EQ((*rec)->AgeGroup2, ids->front());
    EXPECT_EQ(Text("SwimTime", p), "0130");  // 90 s, shown in the field's format
    Solve();
    EXPECT_EQ(Value("DecimalTime5", p).toDecimal(), eventmodel::decimal::FromInt(2700));
}

TEST(TimeTemplate, ReadsDigitsByTheirRuns) {
    struct Case {
        const char* text;
        const char* format;
        std::int64_t want;
    } cases[] = {
        {"1234567", "hhmmsskk", (3600 + 23 * 60 + 45) * 10000 + 6700},
        {"130", "mmss", 90 * 10000},
        {"-1:30", "mm:ss", -90 * 10000},
        {"0x:30", "mm:ss", 30 * 10000},
        {"12345", "ssKKK", 12 * 10000 + 3450},
    };
    for (const Case& c : cases) EXPECT_EQ(parseTimeWithFormat(c.text, c.format), c.want) << c.text << " " << c.format;
}

}  // namespace
}  // namespace qelserver::events::command::participantscmd

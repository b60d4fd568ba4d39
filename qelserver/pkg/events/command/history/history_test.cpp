#include "qelserver/pkg/events/command/history/history.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/command/jobsync/storetx.h"
#include "qelserver/pkg/events/engine/enginetest/eventfixture.h"
#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace qelserver::events::command::history {
namespace {

namespace variant = eventmodel::variant;
namespace participant = memdb::participants::participant;
using engine::enginetest::SameValue;
using variant::RBool;
using variant::RString;

class HistoryTest : public engine::enginetest::EventFixture {
protected:
    void SetUp() override {
        SetSetting("EventTimeZone", RString("Europe/Berlin"));
        AddContest(1, "10km");
        AddContest(2, "5km");
        anna = AddParticipant(101, 1, [](eventmodel::Participant& p) { p.Lastname = "A"; });
        ben = AddParticipant(102, 2);
        annaID = *E().Participants->IDByPID(anna);
        benID = *E().Participants->IDByPID(ben);
        job.UserNameForHistory = "anna";
        job.ConnectionName = "desk";
    }
    // Stores a row at that UTC wall clock.
    void AddRow(std::int64_t partID, std::int64_t field, std::string oldValue, std::string newValue,
                eventmodel::datetime::DateTime at = eventmodel::datetime::New(2024, 5, 1, 8, 0, 0)) {
        database::dbmodel::History h;
        h.PID = partID;
        h.Timestamp = eventmodel::datetime::DateTime(at, true);
        h.Field = field;
        h.OldValue = std::move(oldValue);
        h.NewValue = std::move(newValue);
        h.User = "u";
        h.Application = "app";
        // A row of a participant the file no longer has (as files from before the foreign key hold).
        auto* db = dynamic_cast<database::sqlite::SQLite*>(&E().Tables().DB());
        ASSERT_NE(db, nullptr);
        const bool orphan = !E().Participants->PIDByID(partID).second;
        if (orphan) {
            ASSERT_TRUE(db->Exec("PRAGMA foreign_keys = OFF"));
        }
        auto r = E().Tables().DB().HistoryCreate(h);
        if (orphan) {
            ASSERT_TRUE(db->Exec("PRAGMA foreign_keys = ON"));
        }
        ASSERT_TRUE(r) << r.error().Text();
    }
    std::vector<HistoryEntry> Entries(const HistoryFilter* f, std::string_view order = "") {
        auto got = history.Get(f, 0, 0, order);
        EXPECT_TRUE(got) << (got ? "" : got.error().Text());
        return got ? *got : std::vector<HistoryEntry>{};
    }
    std::string Names(const HistoryFilter* f) {
        std::string out;
        for (const auto& e : Entries(f)) out += (out.empty() ? "" : ",") + e.FieldName;
        return out;
    }

    PartID anna = 0, ben = 0;
    std::int64_t annaID = 0, benID = 0;
    jobsync::NoTransaction tx;
    int writeJobs = 0;
    jobsync::Sync sync{tx, [this](const QELJob&, bool settingsChanged) {
                           ++writeJobs;
                           EXPECT_FALSE(settingsChanged);
                       }};
    History history{E(), sync};
    QELJob job;
};

TEST_F(HistoryTest, EntriesNameAndTypeTheirValues) {
    auto ids = E().CustomFields->InsertChange({{.Name = "Shirt", .FieldType = eventmodel::CustomFieldType::kInteger}});
    ASSERT_TRUE(ids) << ids.error().Text();
    const std::int64_t shirt = ids->at(0);

    AddRow(annaID, participant::kBooleans, "3", "7");         // +4: AYN2 set
    AddRow(annaID, participant::kBooleans, "67108864", "0");  // -2^26: EntryFeePaid cleared
    AddRow(annaID, participant::kBooleans, "0", "4194304");   // 2^22: not shown
    AddRow(annaID, participant::kBooleans, "0", "6");         // two bits: no name
    AddRow(annaID, -7, "3600", "x");                          // a time of result 7
    AddRow(annaID, shirt, "5", "6");
    AddRow(annaID, 1999, "a", "b");  // a custom field that is gone
    AddRow(benID, participant::kLastname, "Old", "New");
    AddRow(999, participant::kBib, "7", "8");  // a participant that is gone

    const auto got = Entries(nullptr);
    ASSERT_EQ(got.size(), 8u);
    const struct {
        const char* name;
        Variant oldValue, newValue;
        std::int64_t bib;
    } want[] = {
        {"AYN2", RBool(false), RBool(true), 101},
        {"EntryFeePaid", RBool(true), RBool(false), 101},
        {"", RBool(false), RBool(true), 101},
        {"DecimalTime7", variant::RDecimal(eventmodel::decimal::FromInt(3600)), Variant(), 101},
        {"Shirt", variant::RInt(5), variant::RInt(6), 101},
        {"", RString("a"), RString("b"), 101},
        {"LASTNAME", RString("Old"), RString("New"), 102},
        {"BIB", variant::RInt(7), variant::RInt(8), 0},
    };
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(got[i].FieldName, want[i].name);
        EXPECT_TRUE(SameValue(got[i].OldValue, want[i].oldValue));
        EXPECT_TRUE(SameValue(got[i].NewValue, want[i].newValue));
        EXPECT_EQ(got[i].Bib, want[i].bib);
    }
    // 08:00 UTC shown in the event's zone.
    EXPECT_EQ(eventmodel::record::FormatRFC3339(got[0].DateTime), "2024-05-01T10:00:00+02:00");
    EXPECT_EQ(got[0].User, "u");
    EXPECT_EQ(got[0].Application, "app");
    EXPECT_EQ(got[6].PartID, benID);
}

TEST_F(HistoryTest, FilterTable) {
    using eventmodel::datetime::New;
    AddRow(annaID, participant::kLastname, "A", "B", New(2024, 5, 1, 7, 59, 59));
    AddRow(annaID, -7, "1", "2", New(2024, 5, 1, 8, 0, 0));
    AddRow(benID, participant::kFirstname, "x", "y", New(2024, 5, 1, 8, 0, 0).Add(std::chrono::milliseconds(999)));
    AddRow(benID, participant::kLastname, "C", "D", New(2024, 5, 1, 8, 0, 1));

    auto wall = [](int h, int m, int s) { return New(2024, 5, 1, h, m, s); };  // no zone: Berlin time
    const struct {
        const char* what;
        HistoryFilter filter;
        std::string ids;  // row IDs found, "" for none
    } cases[] = {
        {"field names, any case", {.Field = std::vector<std::string>{"lastname"}}, "1,4"},
        {"a result time", {.Field = std::vector<std::string>{"DecimalTime7"}}, "2"},
        {"a participant", {.Participant = {.ID = std::vector<std::int64_t>{benID}}}, "3,4"},
        {"a contest", {.Participant = {.Contest = std::vector<std::int64_t>{1}}}, "1,2"},
        {"contest 0 is none", {.Participant = {.Contest = std::vector<std::int64_t>{0}}}, "1,2,3,4"},
        {"two contests narrow to nobody", {.Participant = {.Contest = std::vector<std::int64_t>{1, 2}}}, ""},
        {"an expression", {.Participant = {.Expression = "[Bib]=102"}}, "3,4"},
        {"an expression nobody passes", {.Participant = {.Expression = "[Bib]>500"}}, ""},
        {"the whole second", {.From = wall(10, 0, 0), .To = wall(10, 0, 0)}, "2,3"},
        {"from after to", {.From = wall(10, 0, 1), .To = wall(10, 0, 0)}, ""},
        {"a zoned bound keeps its moment",
         {.From = eventmodel::datetime::DateTime(New(2024, 5, 1, 8, 0, 1), true)},
         "4"},
        {"old values and users",
         {.OldValue = std::vector<std::string>{"C", "x"}, .User = std::vector<std::string>{"u"}},
         "3,4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string ids;
        for (const auto& e : Entries(&c.filter)) ids += (ids.empty() ? "" : ",") + std::to_string(e.ID);
        EXPECT_EQ(ids, c.ids);
        auto n = history.Count(&c.filter);
        ASSERT_TRUE(n);
        EXPECT_EQ(*n, static_cast<std::int64_t>(std::count(c.ids.begin(), c.ids.end(), ',') + (c.ids.empty() ? 0 : 1)));
    }

    const struct {
        const char* what;
        HistoryFilter filter;
        std::string order;
        std::string text;
        std::int64_t code;
    } refused[] = {
        {"no such result name",
         {.Field = std::vector<std::string>{"DecimalTimeX"}},
         "",
         "unknown field DecimalTimeX",
         -400},
        {"no such field", {.Field = std::vector<std::string>{"Shoe"}}, "", "unknown field Shoe", -400},
        {"no such participant",
         {.Participant = {.ID = std::vector<std::int64_t>{4242}}},
         "",
         "unknown participant ID 4242",
         0},
        {"an order outside the list", {}, "ID; DROP TABLE history", "invalid order by", -400},
        {"an order in another case", {}, "id", "invalid order by", -400},
    };
    for (const auto& c : refused) {
        SCOPED_TRACE(c.what);
        auto got = history.Get(&c.filter, 0, 0, c.order);
        ASSERT_FALSE(got);
        EXPECT_EQ(got.error().Text(), c.text);
        EXPECT_EQ(lib::log::errors::No(got.error()), c.code);
    }
    auto desc = Entries(nullptr, "Timestamp desc");
    ASSERT_EQ(desc.size(), 4u);
    EXPECT_EQ(desc.front().ID, 4);
    auto page = history.Get(nullptr, 2, 1, "");
    ASSERT_TRUE(page);
    ASSERT_EQ(page->size(), 2u);
    EXPECT_EQ((*page)[0].ID, 2);
}

TEST_F(HistoryTest, RevertNewestFirstWritesNewRows) {
    for (const char* name : {"B", "C"}) {
        auto up =
            E().Participants->UpdateParticipant(anna, {{participant::kLastname, RString(name)}}, false, false, job);
        ASSERT_FALSE(up.error) << up.error.Text();
    }
    auto rows = Entries(nullptr);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_FALSE(history.Revert({}, job));  // names no row: the whole history stays as it is
    EXPECT_EQ((*E().Participants->Get(anna))->Lastname, "C");
    EXPECT_EQ(writeJobs, 0);
    EXPECT_FALSE(history.Revert({rows[0].ID, rows[1].ID}, job));
    EXPECT_EQ((*E().Participants->Get(anna))->Lastname, "A");
    EXPECT_EQ(writeJobs, 1);
    const auto after = Entries(nullptr);
    ASSERT_EQ(after.size(), 4u);
    EXPECT_TRUE(SameValue(after[2].OldValue, RString("C")));
    EXPECT_TRUE(SameValue(after[3].NewValue, RString("A")));
    EXPECT_EQ(after[3].User, "anna");
    EXPECT_EQ(after[3].Application, "desk");

    // A flag and a time come back too; a row of a participant that is gone stops the revert.
    AddRow(annaID, participant::kBooleans, "0", std::to_string(std::int64_t{1} << 26));
    AddRow(999, participant::kLastname, "Z", "Y");
    const std::int64_t flagRow = after.back().ID + 1;
    auto up = E().Participants->UpdateParticipant(
        anna, {{participant::kBooleans, variant::RInt(std::int64_t{1} << 26)}}, true, false, job);
    ASSERT_FALSE(up.error);
    EXPECT_FALSE(history.Revert({flagRow}, job));
    EXPECT_EQ((*E().Participants->Get(anna))->Booleans, 0);
    const Error gone = history.Revert({flagRow + 1}, job);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone.Text(), "unknown participant ID 999");
}

TEST_F(HistoryTest, DeleteBySelection) {
    AddRow(annaID, participant::kLastname, "A", "B");
    AddRow(benID, participant::kLastname, "C", "D");
    AddRow(benID, participant::kFirstname, "E", "F");

    HistoryFilter nobody{.Participant = {.Expression = "[Bib]>500"}};
    EXPECT_FALSE(history.Delete(&nobody, job));
    EXPECT_EQ(writeJobs, 0);
    HistoryFilter bad{.Field = std::vector<std::string>{"Shoe"}};
    EXPECT_TRUE(history.Delete(&bad, job));
    EXPECT_EQ(*history.Count(nullptr), 3);

    HistoryFilter benLast{.Field = std::vector<std::string>{"Lastname"},
                          .Participant = {.Contest = std::vector<std::int64_t>{2}}};
    EXPECT_FALSE(history.Delete(&benLast, job));
    EXPECT_EQ(Names(nullptr), "LASTNAME,FIRSTNAME");
    HistoryFilter empty;
    EXPECT_FALSE(history.Delete(&empty, job));
    EXPECT_EQ(*history.Count(nullptr), 0);
    EXPECT_EQ(writeJobs, 2);
}

}  // namespace
}  // namespace qelserver::events::command::history

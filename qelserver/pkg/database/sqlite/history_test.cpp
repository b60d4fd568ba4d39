// The history table: stored timestamps, the filters, paging and order of the loads, counts, deletes,
// and the list conditions written as SQL text.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/history.h"
#include "eventmodel/participant.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/database/sqlite/internal/values.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

namespace datetime = eventmodel::datetime;
namespace zone = eventmodel::zone;
namespace errors = lib::log::errors;
using dbmodel::History;

bool historyHas(const Error& e, std::string_view part) { return e.Text().find(part) != std::string::npos; }

datetime::DateTime historyTime(int h, int mi, int s, int ns = 0, int offset = 0) {
    return datetime::DateTime(zone::Time::FromCivil({2026, 3, 7, h, mi, s, ns}, zone::Location::Fixed(offset)), true);
}

class HistoryTableTest : public internal::TestStore {
protected:
    void SetUp() override {
        TestStore::SetUp();
        if (HasFatalFailure()) return;
        // Participants 1 and 2 in contest 1, participant 3 in contest 2.
        for (auto [id, contest] : {std::pair{1, 1}, {2, 1}, {3, 2}}) {
            eventmodel::Participant p;
            p.ID = id, p.Bib = id, p.Contest = contest;
            ASSERT_TRUE(db().ParticipantCreateOrUpdate(p));
        }
    }
    void add(std::int64_t pid, const datetime::DateTime& ts, std::int64_t field, std::string oldValue = "o",
             std::string newValue = "n", std::string user = "anna", std::string app = "web") {
        History h;
        h.PID = pid, h.Timestamp = ts, h.Field = field, h.OldValue = std::move(oldValue);
        h.NewValue = std::move(newValue), h.User = std::move(user), h.Application = std::move(app);
        auto r = db().HistoryCreate(h);
        ASSERT_TRUE(r) << r.error().Text();
    }
    // Six entries: IDs 1 to 6.
    void addSample() {
        add(1, historyTime(10, 0, 0), 41, "a", "b", "anna", "web");  // 1
        add(1, historyTime(10, 0, 1), 42, "b", "c", "bert", "web");  // 2
        add(2, historyTime(10, 0, 2), 41, "", "x", "anna", "app");   // 3
        add(2, historyTime(10, 0, 3), 43, "x", "y", "anna", "web");  // 4
        add(3, historyTime(10, 0, 4), 42, "p", "q", "anna", "app");  // 5
        add(3, historyTime(10, 0, 5), 41, "q", "r", "bert", "web");  // 6
    }
    static std::vector<std::int64_t> ids(const Refs<History>& rows) {
        std::vector<std::int64_t> out;
        for (const auto& h : rows) out.push_back(h->ID);
        return out;
    }
    std::vector<std::int64_t> remaining() {
        auto all = db().HistoryLoad();
        EXPECT_TRUE(all);
        auto v = all ? ids(*all) : std::vector<std::int64_t>{};
        std::sort(v.begin(), v.end());
        return v;
    }
    std::string storedStamp(std::int64_t id) {
        auto r = db().QueryRow("SELECT CAST(Timestamp AS TEXT) FROM history WHERE ID = ?", {Value{id}});
        return r ? std::get<std::string>(r->front()) : "";
    }
};

TEST_F(HistoryTableTest, TimestampsAreStoredInUTCToTheMillisecond) {
    struct Case {
        datetime::DateTime ts;
        const char* stored;
    };
    const std::vector<Case> cases = {
        {historyTime(10, 0, 0, 400'000, 7200), "2026-03-07 08:00:00+00:00"},
        {historyTime(10, 0, 0, 500'000, 7200), "2026-03-07 08:00:00.001+00:00"},
        {historyTime(14, 5, 9, 250'000'000), "2026-03-07 14:05:09.25+00:00"},
        {historyTime(14, 5, 9), "2026-03-07 14:05:09+00:00"},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        add(1, cases[i].ts, 1);
        EXPECT_EQ(storedStamp(std::int64_t(i) + 1), cases[i].stored) << i;
    }
    auto all = db().HistoryLoadByPID(1);
    ASSERT_TRUE(all) << all.error().Text();
    ASSERT_EQ(all->size(), cases.size());
    const History& h = *(*all)[0];  // 08:00:00 sorts first
    EXPECT_EQ(h.Timestamp.Unix(), historyTime(8, 0, 0).Unix());
    EXPECT_EQ(h.Timestamp.Offset(), 0);
    EXPECT_EQ(h.PID, 1);
    EXPECT_EQ(h.Field, 1);
    EXPECT_EQ(h.OldValue, "o");
    EXPECT_EQ(h.User, "anna");
    EXPECT_EQ(h.Application, "web");
}

TEST_F(HistoryTableTest, CreateForAnUnknownParticipantFails) {
    History h;
    h.PID = 99, h.Timestamp = historyTime(1, 2, 3), h.Field = 7;
    auto r = db().HistoryCreate(h);
    ASSERT_FALSE(r);
    EXPECT_TRUE(historyHas(r.error(), "insert table values failed <nil> {ID:0 PID:99")) << r.error().Text();
    EXPECT_TRUE(remaining().empty());
}

TEST_F(HistoryTableTest, LoadsOrderByParticipantAndTime) {
    add(2, historyTime(9, 0, 0), 1);
    add(1, historyTime(11, 0, 0), 1);
    add(1, historyTime(10, 0, 0), 1);
    auto all = db().HistoryLoad();
    ASSERT_TRUE(all);
    EXPECT_EQ(ids(*all), (std::vector<std::int64_t>{3, 2, 1}));
    auto one = db().HistoryLoadByPID(2);
    ASSERT_TRUE(one);
    EXPECT_EQ(ids(*one), (std::vector<std::int64_t>{1}));
}

struct FilterCase {
    const char* name;
    std::vector<dbmodel::HistoryOption> options;
    std::vector<std::int64_t> want;  // ascending IDs
};

TEST_F(HistoryTableTest, LoadFilters) {
    addSample();
    using namespace dbmodel;
    const std::vector<FilterCase> cases = {
        {"no options", {}, {1, 2, 3, 4, 5, 6}},
        {"IDs", {HistoryOptionWithID({2, 5})}, {2, 5}},
        {"empty ID list restricts nothing", {HistoryOptionWithID({})}, {1, 2, 3, 4, 5, 6}},
        {"PIDs", {HistoryOptionWithPID({2, 3})}, {3, 4, 5, 6}},
        {"empty PID list restricts nothing", {HistoryOptionWithPID({})}, {1, 2, 3, 4, 5, 6}},
        {"contest does not apply to loads", {HistoryOptionWithContest(2)}, {1, 2, 3, 4, 5, 6}},
        {"from is inclusive", {HistoryOptionWithFrom(historyTime(10, 0, 4))}, {5, 6}},
        {"to is inclusive", {HistoryOptionWithTo(historyTime(10, 0, 1))}, {1, 2}},
        {"from given in another zone", {HistoryOptionWithFrom(historyTime(12, 0, 4, 0, 7200))}, {5, 6}},
        {"fields and one user", {HistoryOptionWithField({41, 42}), HistoryOptionWithUsers({"anna"})}, {1, 3, 5}},
        {"empty user list matches nothing", {HistoryOptionWithField({41, 42}), HistoryOptionWithUsers({})}, {}},
        {"empty field list matches nothing", {HistoryOptionWithField({})}, {}},
        {"old values with an empty text", {HistoryOptionWithOldValues({"", "x"})}, {3, 4}},
        {"new values", {HistoryOptionWithNewValues({"r", "b"})}, {1, 6}},
        {"applications", {HistoryOptionWithApplications({"app"})}, {3, 5}},
        {"a value is bound, never SQL", {HistoryOptionWithUsers({"anna' OR '1'='1"})}, {}},
        {"later option replaces earlier", {HistoryOptionWithPID({1}), HistoryOptionWithPID({3})}, {5, 6}},
    };
    for (const auto& c : cases) {
        auto rows = db().HistoryLoadWithOptions(c.options);
        ASSERT_TRUE(rows) << c.name << ": " << rows.error().Text();
        auto got = ids(*rows);
        std::sort(got.begin(), got.end());
        EXPECT_EQ(got, c.want) << c.name;
    }
}

TEST_F(HistoryTableTest, OrderTextsAreCheckedAsAWhole) {
    addSample();
    struct Case {
        const char* orderBy;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {"Timestamp", true},
        {"Timestamp DESC", true},
        {"Timestamp desc", true},
        {"Field aSc", true},
        {"Application", true},
        {"ID DESC", true},
        {"timestamp", false},
        {"Timestamp  DESC", false},
        {"Timestamp DESC ", false},
        {"Timestamp DESCENDING", false},
        {"ID; DROP TABLE history", false},
        {"ID DESC, (SELECT 1)", false},
        {"IDX", false},
        {"", false},
        {"PID ASC DESC", false},
    };
    for (const auto& c : cases) {
        auto rows = db().HistoryLoadWithOptions({dbmodel::HistoryOptionWithOrderBy(c.orderBy)});
        EXPECT_EQ(bool(rows), c.accepted) << '"' << c.orderBy << '"';
        if (!rows) {
            EXPECT_EQ(rows.error().Text(), "invalid order by");
            EXPECT_EQ(errors::No(rows.error()), -400);
        }
    }
    auto newest = db().HistoryLoadWithOptions({dbmodel::HistoryOptionWithOrderBy("Timestamp DESC")});
    ASSERT_TRUE(newest);
    EXPECT_EQ(ids(*newest), (std::vector<std::int64_t>{6, 5, 4, 3, 2, 1}));
    EXPECT_EQ(remaining().size(), 6u);
}

TEST_F(HistoryTableTest, Paging) {
    ASSERT_TRUE(db().InLevel([&]() -> Result<void> {
        for (int i = 0; i < 40; ++i) add(1 + i % 3, historyTime(10, 0, i), i);
        return {};
    }));
    using namespace dbmodel;
    auto range = [](std::int64_t from, std::int64_t to) {
        std::vector<std::int64_t> v;
        for (auto i = from; i <= to; ++i) v.push_back(i);
        return v;
    };
    const std::vector<FilterCase> cases = {
        {"limit then offset",
         {HistoryOptionWithOffset(20), HistoryOptionWithLimit(10), HistoryOptionWithOrderBy("ID")},
         range(21, 30)},
        {"offset without limit skips and keeps the rest",
         {HistoryOptionWithOffset(35), HistoryOptionWithOrderBy("ID")},
         range(36, 40)},
        {"limit alone", {HistoryOptionWithLimit(3), HistoryOptionWithOrderBy("ID DESC")}, {40, 39, 38}},
        {"paging after filtering",
         {HistoryOptionWithPID({2}), HistoryOptionWithLimit(2), HistoryOptionWithOffset(1),
          HistoryOptionWithOrderBy("ID")},
         {5, 8}},
    };
    for (const auto& c : cases) {
        auto rows = db().HistoryLoadWithOptions(c.options);
        ASSERT_TRUE(rows) << c.name << ": " << rows.error().Text();
        EXPECT_EQ(ids(*rows), c.want) << c.name;
    }
}

TEST_F(HistoryTableTest, CountsPerParticipant) {
    addSample();
    auto counts = db().HistoryCount({dbmodel::HistoryOptionWithField({41}), dbmodel::HistoryOptionWithLimit(1),
                                     dbmodel::HistoryOptionWithContest(9)});
    ASSERT_TRUE(counts) << counts.error().Text();
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    for (const auto& c : *counts) got.emplace_back(c->PID, c->Count);
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, std::int64_t>>{{1, 1}, {2, 1}, {3, 1}}));

    auto bert = db().HistoryCount({dbmodel::HistoryOptionWithUsers({"bert"})});
    ASSERT_TRUE(bert);
    ASSERT_EQ(bert->size(), 2u);  // participant 2 has none and does not appear
}

TEST_F(HistoryTableTest, DeleteWithOptions) {
    using namespace dbmodel;
    const std::vector<FilterCase> cases = {
        {"contest and field", {HistoryOptionWithContest(1), HistoryOptionWithField({41})}, {2, 4, 5, 6}},
        {"IDs exactly", {HistoryOptionWithID({2, 5})}, {1, 3, 4, 6}},
        {"PIDs", {HistoryOptionWithPID({3})}, {1, 2, 3, 4}},
        {"an empty ID list deletes nothing", {HistoryOptionWithID({})}, {1, 2, 3, 4, 5, 6}},
        {"an empty PID list deletes nothing",
         {HistoryOptionWithPID({}), HistoryOptionWithField({41})},
         {1, 2, 3, 4, 5, 6}},
        {"value filters narrow the delete as in the load",
         {HistoryOptionWithField({41, 42}), HistoryOptionWithUsers({"bert"})},
         {1, 3, 4, 5}},
        {"old and new values and applications",
         {HistoryOptionWithPID({1, 2, 3}), HistoryOptionWithOldValues({"q", "a"}), HistoryOptionWithNewValues({"r"}),
          HistoryOptionWithApplications({"web"})},
         {1, 2, 3, 4, 5}},
        {"an empty user list deletes nothing",
         {HistoryOptionWithPID({1}), HistoryOptionWithUsers({})},
         {1, 2, 3, 4, 5, 6}},
        {"time range",
         {HistoryOptionWithFrom(historyTime(10, 0, 1)), HistoryOptionWithTo(historyTime(10, 0, 2))},
         {1, 4, 5, 6}},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(db().HistoryDeleteAll());
        ASSERT_TRUE(db().Exec("DELETE FROM sqlite_sequence WHERE name = 'history'"));
        addSample();
        auto r = db().HistoryDeleteWithOptions(c.options);
        ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
        EXPECT_EQ(remaining(), c.want) << c.name;
    }
}

TEST_F(HistoryTableTest, DeleteWithoutACriterionIsRefused) {
    addSample();
    for (const auto& options : std::vector<std::vector<dbmodel::HistoryOption>>{
             {},
             {dbmodel::HistoryOptionWithLimit(1), dbmodel::HistoryOptionWithOffset(2),
              dbmodel::HistoryOptionWithOrderBy("ID")}}) {
        auto r = db().HistoryDeleteWithOptions(options);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "Not enough options for HistoryDelete");
    }
    EXPECT_EQ(remaining().size(), 6u);
    ASSERT_TRUE(db().HistoryDeleteAll());
    EXPECT_TRUE(remaining().empty());
}

TEST_F(HistoryTableTest, DeletingAParticipantTakesItsHistory) {
    addSample();
    ASSERT_TRUE(db().Exec("DELETE FROM participants WHERE ID = 1"));
    EXPECT_EQ(remaining(), (std::vector<std::int64_t>{3, 4, 5, 6}));
}

TEST(ListConditionTest, NumbersAreWrittenIntoTheText) {
    struct Case {
        std::vector<std::int64_t> ints;
        internal::EmptyList empty;
        const char* want;
    };
    const std::vector<Case> cases = {
        {{3, 17, 42}, internal::EmptyList::MatchesAll, "ID IN (3,17,42)"},
        {{-5}, internal::EmptyList::MatchesAll, "ID IN (-5)"},
        {{}, internal::EmptyList::MatchesAll, "1=1"},
        {{}, internal::EmptyList::MatchesNone, "(1=0)"},
    };
    for (const auto& c : cases) EXPECT_EQ(internal::intsToWhereClause("ID", c.ints, c.empty), c.want);
    const std::vector<std::uint8_t> bytes = {0, 7, 255};
    EXPECT_EQ(internal::bytesToWhereClause("LoopID", bytes), "LoopID IN (0,7,255)");
    EXPECT_EQ(internal::bytesToWhereClause("LoopID", {}), "1=1");
    EXPECT_EQ(internal::bytesToWhereClause("LoopID", {}, internal::EmptyList::MatchesNone), "(1=0)");
}

}  // namespace
}  // namespace qelserver::database::sqlite

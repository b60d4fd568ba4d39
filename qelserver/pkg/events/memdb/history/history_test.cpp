#include "qelserver/pkg/events/memdb/history/history.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>

#include "eventmodel/participant.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::history {
namespace {

namespace variant = eventmodel::variant;
namespace datetime = eventmodel::datetime;
namespace p = participant;

// Rows written straight to the file with fixed stamps, over two participants of two contests.
class HistoryTest : public entitytable::TestEvent<> {
protected:
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        for (std::int64_t id : {1, 2}) {
            eventmodel::Participant part;
            part.ID = id, part.Bib = id, part.Contest = id * 10;
            ASSERT_TRUE(db().ParticipantCreateOrUpdate(part));
        }
        struct {
            std::int64_t pid, field;
            const char *oldValue, *newValue, *user, *app;
            int minute;
        } rows[] = {
            {1, p::kLastname, "Meier", "Meyer", "anna", "web", 1},
            {1, p::kBankname, "", "Sparkasse", "anna", "desk", 2},
            {1, p::kIBAN, "", "DE02", "bert", "desk", 3},
            {2, p::kCity, "Bern", "Basel", "bert", "web", 4},
            {2, p::kAccountNo, "1", "2", "carl", "web", 5},
            {2, 1001, "x", "y", "carl", "desk", 6},
        };
        for (const auto& r : rows) {
            dbmodel::History h;
            h.PID = r.pid, h.Field = r.field, h.OldValue = r.oldValue, h.NewValue = r.newValue, h.User = r.user,
            h.Application = r.app;
            h.Timestamp = at(r.minute);
            ASSERT_TRUE(db().HistoryCreate(h));
        }
    }
    static datetime::DateTime at(int minute) {
        return *datetime::Parse(fmt::format("2024-05-17T10:{:02}:00+02:00", minute));
    }
    // The fields of the rows, in the order given.
    static std::vector<std::int64_t> fields(const database::Refs<dbmodel::History>& rows) {
        std::vector<std::int64_t> out;
        for (const auto& r : rows) out.push_back(r->Field);
        return out;
    }
    std::vector<std::int64_t> remaining() {
        auto rows = history.Get({}, 0, 0, "ID");
        EXPECT_TRUE(rows);
        return rows ? fields(*rows) : std::vector<std::int64_t>{};
    }

    History history{db()};
};

TEST_F(HistoryTest, AddWritesTheTextFormsAndNeverAPassword) {
    const auto before = datetime::Now(true);
    ASSERT_TRUE(history.Add(2, p::kBib, variant::Variant{}, variant::RInt(12), "anna", "web"));
    ASSERT_TRUE(history.Add(2, p::kPassword, variant::RString("old"), variant::RString("DIGEST"), "anna", "web"));
    auto rows = history.GetByPID(2);
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 5u);  // two of the fixture, ordered by time, then the bib and the password
    const auto& bib = *(*rows)[3];
    EXPECT_EQ(bib.Field, p::kBib);
    EXPECT_EQ(bib.OldValue, "");
    EXPECT_EQ(bib.NewValue, "12");
    EXPECT_EQ(bib.User, "anna");
    EXPECT_EQ(bib.Application, "web");
    EXPECT_FALSE(bib.Timestamp.Before(before.Add(-std::chrono::seconds(1))));
    // Who changed the password and when stays; neither value does.
    const auto& password = *rows->back();
    EXPECT_EQ(password.Field, p::kPassword);
    EXPECT_EQ(password.OldValue, "");
    EXPECT_EQ(password.NewValue, "");
    EXPECT_EQ(password.User, "anna");
    EXPECT_EQ(password.Application, "web");
}

TEST_F(HistoryTest, FiltersSelectRowsMeetingEveryCriterion) {
    struct Case {
        const char* name;
        Filter filter;
        std::vector<std::int64_t> want;
    } cases[] = {
        {"none", {}, {p::kLastname, p::kBankname, p::kIBAN, p::kCity, p::kAccountNo, 1001}},
        {"participant", {.PID = {2}}, {p::kCity, p::kAccountNo, 1001}},
        {"id", {.ID = {1, 3}}, {p::kLastname, p::kIBAN}},
        {"field", {.Field = {p::kCity, 1001}}, {p::kCity, 1001}},
        {"old value", {.OldValue = {"Bern", "x"}}, {p::kCity, 1001}},
        {"new value", {.NewValue = {"Meyer"}}, {p::kLastname}},
        {"application", {.Application = {"desk"}}, {p::kBankname, p::kIBAN, 1001}},
        {"user and participant", {.PID = {1}, .User = {"bert"}}, {p::kIBAN}},
        {"from", {.From = at(5)}, {p::kAccountNo, 1001}},
        {"to", {.To = at(2)}, {p::kLastname, p::kBankname}},
        {"between", {.From = at(2), .To = at(4)}, {p::kBankname, p::kIBAN, p::kCity}},
        {"nothing", {.User = {"nobody"}}, {}},
    };
    for (const auto& c : cases) {
        auto rows = history.Get(c.filter, 0, 0, "ID");
        ASSERT_TRUE(rows) << c.name << ": " << rows.error().Text();
        EXPECT_EQ(fields(*rows), c.want) << c.name;
        auto n = history.Count(c.filter);
        ASSERT_TRUE(n) << c.name;
        EXPECT_EQ(*n, std::int64_t(c.want.size())) << c.name;  // summed over both participants
    }
}

TEST_F(HistoryTest, PagesByOffsetAloneOrWithLimit) {
    struct Case {
        std::int64_t limit, offset;
        std::vector<std::int64_t> want;
    } cases[] = {
        {0, 4, {p::kAccountNo, 1001}},  // an offset without a limit
        {2, 0, {p::kLastname, p::kBankname}},
        {2, 3, {p::kCity, p::kAccountNo}},
        {-1, -2, {p::kLastname, p::kBankname, p::kIBAN, p::kCity, p::kAccountNo, 1001}},  // ignored
    };
    for (const auto& c : cases) {
        auto rows = history.Get({}, c.limit, c.offset, "ID");
        ASSERT_TRUE(rows) << c.limit << "/" << c.offset << ": " << rows.error().Text();
        EXPECT_EQ(fields(*rows), c.want) << c.limit << "/" << c.offset;
    }
}

TEST_F(HistoryTest, OrderTextsAreCheckedBeforeReading) {
    auto desc = history.Get({.PID = {1}}, 0, 0, "Timestamp desc");
    ASSERT_TRUE(desc) << desc.error().Text();
    EXPECT_EQ(fields(*desc), (std::vector<std::int64_t>{p::kIBAN, p::kBankname, p::kLastname}));

    for (std::string_view ok : {"ID", "Application ASC", "User Desc", "NewValue DESC"}) {
        EXPECT_TRUE(OrderByValid(ok)) << ok;
        EXPECT_TRUE(history.Get({}, 0, 0, ok)) << ok;
    }
    for (std::string_view bad : {"timestamp", "Timestamp  DESC", "Timestamp DESC x", "Timestamp ", " ID", "ID UP",
                                 "Bib", "ID;DROP TABLE history", "ID DESC;"}) {
        EXPECT_FALSE(OrderByValid(bad)) << bad;
        auto r = history.Get({}, 0, 0, bad);
        ASSERT_FALSE(r) << bad;
        EXPECT_EQ(r.error().Text(), "invalid order by") << bad;
        EXPECT_EQ(lib::log::errors::No(r.error()), -400) << bad;
    }
}

TEST_F(HistoryTest, DeleteRemovesTheSelectionAndAnEmptyFilterEverything) {
    ASSERT_TRUE(history.Delete({.User = {"carl"}}));
    EXPECT_EQ(remaining(), (std::vector<std::int64_t>{p::kLastname, p::kBankname, p::kIBAN, p::kCity}));
    ASSERT_TRUE(history.Delete({.PID = {1}, .Application = {"desk"}}));
    EXPECT_EQ(remaining(), (std::vector<std::int64_t>{p::kLastname, p::kCity}));
    ASSERT_TRUE(history.Delete({}));
    EXPECT_EQ(remaining(), std::vector<std::int64_t>{});
}

TEST_F(HistoryTest, ClearBankInformationDeletesOnlyTheBankFields) {
    ASSERT_TRUE(history.ClearBankInformation(0, 20));  // participant 2's contest
    EXPECT_EQ(remaining(), (std::vector<std::int64_t>{p::kLastname, p::kBankname, p::kIBAN, p::kCity, 1001}));
    ASSERT_TRUE(history.ClearBankInformation(1, 0));
    EXPECT_EQ(remaining(), (std::vector<std::int64_t>{p::kLastname, p::kCity, 1001}));

    ASSERT_TRUE(history.Add(2, p::kBIC, variant::RString(""), variant::RString("GENODEF1"), "", ""));
    ASSERT_TRUE(history.Add(1, p::kSEPAMandate, variant::RString(""), variant::RString("M1"), "", ""));
    ASSERT_TRUE(history.ClearBankInformation(0, 0));
    EXPECT_EQ(remaining(), (std::vector<std::int64_t>{p::kLastname, p::kCity, 1001}));
}

}  // namespace
}  // namespace qelserver::events::memdb::history

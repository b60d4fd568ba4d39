#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "qelserver/pkg/events/memdb/entitytable/test_event.h"

namespace qelserver::events::memdb::timingpoints {
namespace {

namespace errors = lib::log::errors;
using ::testing::ElementsAre;

TimingPoint Point(std::string name, std::int64_t orderPos = 0, std::int64_t type = 0) {
    TimingPoint tp;
    tp.Name = std::move(name), tp.OrderPos = orderPos, tp.Type = type;
    return tp;
}

// A store that counts the timing-point writes and can fail them.
class CountingStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    bool fail = false;
    int writes = 0;
    Result<void> TimingPointUpdate(const std::string& oldName, const TimingPoint& tp) override {
        ++writes;
        if (fail) return std::unexpected(errors::New("disk full"));
        return SQLite::TimingPointUpdate(oldName, tp);
    }
    Result<void> TimingPointCreateOrUpdate(const TimingPoint& tp) override {
        ++writes;
        if (fail) return std::unexpected(errors::New("disk full"));
        return SQLite::TimingPointCreateOrUpdate(tp);
    }
    Result<void> TimingPointDelete(const std::string& name) override {
        ++writes;
        if (fail) return std::unexpected(errors::New("disk full"));
        return SQLite::TimingPointDelete(name);
    }
};

class TimingPointsTest : public entitytable::TestEvent<CountingStore> {
protected:
    // "Name:OrderPos:Type" of every timing point, in list order.
    static std::vector<std::string> Listed(const Result<std::vector<Ref<TimingPoint>>>& tps) {
        std::vector<std::string> out;
        for (const auto& tp : *tps) out.push_back(fmt::format("{}:{}:{}", tp->Name, tp->OrderPos, tp->Type));
        return out;
    }
    // The same for the rows of the file, in the order memory would list them.
    std::vector<std::string> InFile() {
        TimingPoints fresh(db(), aug(), clock());
        return Listed(fresh.Get());
    }
};

TEST_F(TimingPointsTest, NamesMatchInAnyCase) {
    TimingPoints t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange("", Point("Finish", 100)));
    auto got = t.GetByName("FINISH");
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ((*got)->Name, "Finish");

    auto missing = t.GetByName("Start");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "timing point \"Start\" not found");
    EXPECT_EQ(errors::No(missing.error()), -404);
}

// Each case starts from "Finish" (OrderPos 100) and "start" (200) and saves one timing point.
TEST_F(TimingPointsTest, SavesAndRenames) {
    struct Case {
        const char* name;
        const char* oldName;
        TimingPoint point;
        const char* error;  // nullptr: saved
        std::vector<std::string> listed;
    };
    const Case cases[] = {
        {"change without rename", "", Point("Finish", 100, 3), nullptr, {"Finish:100:3", "start:200:0"}},
        {"rename", "Finish", Point("Goal", 100, 1), nullptr, {"Goal:100:1", "start:200:0"}},
        {"rename onto a name in another case",
         "Finish",
         Point("Start", 100),
         "timing point name existing",
         {"Finish:100:0", "start:200:0"}},
        {"only the case changes", "start", Point("Start", 200), nullptr, {"Finish:100:0", "Start:200:0"}},
        {"old name in another case", "FINISH", Point("Goal", 100), nullptr, {"Goal:100:0", "start:200:0"}},
        {"new point under a stored name in another case",
         "",
         Point("FINISH", 100, 2),
         nullptr,
         {"FINISH:100:2", "start:200:0"}},
        {"new point", "", Point("Km5", 150), nullptr, {"Finish:100:0", "Km5:150:0", "start:200:0"}},
        {"no order position goes last", "", Point("Km5"), nullptr, {"Finish:100:0", "start:200:0", "Km5:300:0"}},
        {"a negative one too", "", Point("Km5", -7), nullptr, {"Finish:100:0", "start:200:0", "Km5:300:0"}},
        {"old name not stored", "Nowhere", Point("Km5", 50), nullptr, {"Km5:50:0", "Finish:100:0", "start:200:0"}},
        {"empty name", "Finish", Point(""), "no name given", {"Finish:100:0", "start:200:0"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(db().Exec("DELETE FROM timingpoints"));
        ASSERT_TRUE(db().TimingPointCreateOrUpdate(Point("Finish", 100)));
        ASSERT_TRUE(db().TimingPointCreateOrUpdate(Point("start", 200)));
        TimingPoints t(db(), aug(), clock());
        auto r = t.InsertChange(c.oldName, c.point);
        if (c.error) {
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error().Text(), c.error);
            EXPECT_EQ(errors::No(r.error()), -400);
        } else {
            ASSERT_TRUE(r) << r.error().Text();
        }
        EXPECT_EQ(Listed(t.Get()), c.listed);
        EXPECT_EQ(InFile(), c.listed);
    }
}

TEST_F(TimingPointsTest, EqualOrderPositionsListByNameBytes) {
    TimingPoints t(db(), aug(), clock());
    for (const char* name : {"b", "C", "a", "D"}) ASSERT_TRUE(t.InsertChange("", Point(name, 100)));
    ASSERT_TRUE(t.InsertChange("", Point("First", 50)));
    EXPECT_THAT(Listed(t.Get()), ElementsAre("First:50:0", "C:100:0", "D:100:0", "a:100:0", "b:100:0"));
    EXPECT_EQ(InFile(), Listed(t.Get()));
}

// The row goes from the file under its stored name, so it does not come back on the next load.
TEST_F(TimingPointsTest, DeleteInAnyCaseRemovesTheStoredRow) {
    TimingPoints t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange("", Point("Finish", 100)));
    ASSERT_TRUE(t.InsertChange("", Point("Start", 200)));
    ASSERT_TRUE(t.Delete("FINISH"));
    EXPECT_THAT(Listed(t.Get()), ElementsAre("Start:200:0"));
    EXPECT_THAT(InFile(), ElementsAre("Start:200:0"));

    const int writes = db().writes;
    auto missing = t.Delete("Finish");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "timing point \"Finish\" not found");
    EXPECT_EQ(errors::No(missing.error()), -400);
    EXPECT_EQ(db().writes, writes);
}

TEST_F(TimingPointsTest, FileFailureLeavesMemoryAlone) {
    TimingPoints t(db(), aug(), clock());
    ASSERT_TRUE(t.InsertChange("", Point("Finish", 100)));
    db().fail = true;
    for (auto r :
         {t.InsertChange("Finish", Point("Goal", 100)), t.InsertChange("", Point("Km5", 0)), t.Delete("Finish")}) {
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().Text(), "disk full");
    }
    EXPECT_THAT(Listed(t.Get()), ElementsAre("Finish:100:0"));
}

}  // namespace
}  // namespace qelserver::events::memdb::timingpoints

// The raw-data table: every operation, filter and sort order on a real event file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "eventmodel/timing.h"
#include "qelserver/pkg/database/sqlite/internal/test_store.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"

namespace qelserver::database::sqlite {
namespace {

using dbmodel::RawDataOptions;
using dbmodel::RawDataSortOrder;
using dbmodel::RawDataStatusFlagFilter;
using eventmodel::RawData;
namespace decimal = eventmodel::decimal;

// ---- on an event file ----

class RawDataTableTest : public internal::TestStore {
protected:
    static RawData passing(std::string tp, std::int64_t pid, std::int64_t seconds, std::string transponder = "T1") {
        RawData rd;
        rd.TimingPoint = std::move(tp);
        rd.PID = pid;
        rd.Time = decimal::FromInt(seconds);
        rd.Passing.Transponder = std::move(transponder);
        return rd;
    }
    std::int64_t create(const RawData& rd) {
        auto id = store_->RawDataCreate(rd);
        EXPECT_TRUE(id) << id.error().Text();
        return id.value_or(-1);
    }
    std::vector<std::int64_t> ids(const std::vector<dbmodel::RawDataOption>& options) {
        auto rows = store_->RawDataLoad(options);
        EXPECT_TRUE(rows) << rows.error().Text();
        std::vector<std::int64_t> out;
        for (const auto& r : rows.value_or(Refs<RawData>{})) out.push_back(r->ID);
        return out;
    }
    std::int64_t count() { return store_->RawDataCount({}).value_or(-1); }
};

// ---- filters and sort orders, seen in the rows a load, a count and a delete reach ----

class RawDataFiltersTest : public RawDataTableTest {
protected:
    // Passings a..f (the transponder is the letter): Finish for b, d, f; times 10..60; participants
    // 3, 17, 3, 5, 17, 9; loops 1, 2, 255, 3, 1, 0; battery 3.1 for a and c; device "Box" for a and d;
    // status flags 64, 1, 8, 128, 0, 4; e invalid, b a marker.
    void addRows() {
        const std::int64_t pids[] = {3, 17, 3, 5, 17, 9}, flags[] = {64, 1, 8, 128, 0, 4};
        const std::uint8_t loops[] = {1, 2, 255, 3, 1, 0};
        for (int i = 0; i < 6; ++i) {
            RawData rd = passing(i % 2 ? "Finish" : "Start", pids[i], 10 * (i + 1), std::string(1, char('a' + i)));
            rd.Passing.StatusFlags = flags[i];
            rd.Passing.LoopID = loops[i];
            if (i == 0 || i == 2) rd.Passing.Battery = decimal::FromFloat(3.1);
            if (i == 0 || i == 3) rd.Passing.DeviceName = "Box";
            rd.Invalid = i == 4;
            rd.Passing.IsMarker = i == 1;
            create(rd);
        }
    }
    // The transponders of the rows, in load order.
    std::string letters(const std::vector<dbmodel::RawDataOption>& options) {
        auto rows = store_->RawDataLoad(options);
        EXPECT_TRUE(rows) << rows.error().Text();
        std::string out;
        for (const auto& r : rows.value_or(Refs<RawData>{})) out += r->Passing.Transponder;
        return out;
    }
};

TEST_F(RawDataFiltersTest, EachFilterReachesItsRowsInLoadsCountsAndDeletes) {
    using namespace dbmodel;
    using Flag = RawDataStatusFlagFilter;
    struct Case {
        const char* name;
        std::vector<RawDataOption> options;
        const char* loaded;  // what a load gives
        const char* left;    // what a delete leaves; nullptr: the delete is refused
    };
    const Case cases[] = {
        {"time bounds include their ends",
         {RawDataOptionWithMinTime(decimal::FromInt(20)), RawDataOptionWithMaxTime(decimal::FromInt(40))},
         "bcd",
         "aef"},
        {"participant list", {RawDataOptionWithPID({3, 17})}, "abce", "df"},
        // An empty list means no filter in a load, but a delete by it removes nothing.
        {"empty participant list", {RawDataOptionWithPID({})}, "abcdef", "abcdef"},
        {"empty ID, loop and channel lists",
         {RawDataOptionWithID({}), RawDataOptionWithLoopID({}), RawDataOptionWithChannelID({})},
         "abcdef",
         "abcdef"},
        {"empty device list matches nothing", {RawDataOptionWithDeviceID({})}, "", "abcdef"},
        {"loops and battery",
         {RawDataOptionWithLoopID({1, 2, 255}), RawDataOptionWithBattery({decimal::FromFloat(3.1)})},
         "ac",
         "bdef"},
        {"text lists together",
         {RawDataOptionWithTransponder({"a", "d", "e"}), RawDataOptionWithTimingPoint({"Start", "Finish"}),
          RawDataOptionWithDeviceName({"Box"})},
         "ad",
         "bcef"},
        {"status flags or-ed beside the participant",
         {RawDataOptionWithStatusFlags({Flag{1}, Flag{3}}), RawDataOptionWithPID({3})},
         "a",
         "bcdef"},
        {"unknown status flag matches nothing", {RawDataOptionWithStatusFlags({Flag{9}})}, "", "abcdef"},
        {"empty status flags beside the marker",
         {RawDataOptionWithStatusFlags({}), RawDataOptionWithIsMarker(false)},
         "acdef",
         "b"},
        {"limit and sort are no criteria",
         {RawDataOptionWithLimit(0, 2), RawDataOptionWithSortOrder(RawDataSortOrder::Time, true)},
         "fe",
         nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store_->RawDataDeleteAll());
        addRows();
        EXPECT_EQ(letters(c.options), c.loaded);
        auto counted = store_->RawDataCount(c.options);
        ASSERT_TRUE(counted) << counted.error().Text();
        EXPECT_EQ(*counted, c.left ? static_cast<std::int64_t>(std::string_view(c.loaded).size()) : 6);
        auto deleted = store_->RawDataDeleteWithOptions(c.options);
        if (!c.left) {
            ASSERT_FALSE(deleted);
            EXPECT_EQ(deleted.error().Text(), "Not enough options for RawDataDeleteWithOptions");
            EXPECT_EQ(count(), 6);
            continue;
        }
        ASSERT_TRUE(deleted) << deleted.error().Text();
        EXPECT_EQ(letters({}), c.left);
    }
}

// Every sort order puts the rows in the order of its column, ties by ID, both ways; beyond the last
// order a load is refused.
TEST_F(RawDataFiltersTest, EverySortOrderFollowsItsColumn) {
    const char* columns[] = {"ID",       "TimingPoint", "PID",         "Time",      "DeviceID", "DeviceName",
                             "Hits",     "RSSI",        "LoopID",      "ChannelID", "OrderID",  "WakeupCounter",
                             "Battery",  "Temperature", "StatusFlags", "Result",    "Invalid",  "Transponder",
                             "Latitude", "Longitude",   "Port",        "IsMarker",  "FileNo",   "PassingNo",
                             "Customer", "Received",    "UTCTime"};
    // Six rows whose columns run in different orders: column k holds ((row + 1) * (k % 10 + 1)) % 11.
    for (int i = 0; i < 6; ++i) {
        auto v = [i](int k) { return static_cast<std::int64_t>(((i + 1) * (k % 10 + 1)) % 11); };
        auto text = [&](int k) { return std::string(1, static_cast<char>('a' + v(k))); };
        RawData rd;
        rd.TimingPoint = text(2), rd.PID = v(3), rd.Time = decimal::FromInt(v(4));
        rd.Passing.DeviceID = text(5), rd.Passing.DeviceName = text(6), rd.Passing.Hits = v(7);
        rd.Passing.RSSI = v(8), rd.Passing.LoopID = static_cast<std::uint8_t>(v(9));
        rd.Passing.Channel = static_cast<std::uint8_t>(v(10)), rd.Passing.OrderID = v(11);
        rd.Passing.WakeupCounter = v(12), rd.Passing.Battery = decimal::FromInt(v(13)), rd.Passing.Temperature = v(14);
        rd.Passing.StatusFlags = v(15), rd.Result = v(16), rd.Invalid = v(17) % 2 == 1,
        rd.Passing.Transponder = text(18);
        rd.Passing.Position.Latitude = static_cast<double>(v(19)),
        rd.Passing.Position.Longitude = static_cast<double>(v(20));
        rd.Passing.Port = v(21), rd.Passing.IsMarker = v(22) % 2 == 1, rd.Passing.FileNo = v(23);
        rd.Passing.PassingNo = v(24), rd.Passing.Customer = v(25);
        rd.Passing.Received = eventmodel::record::Timestamp{1767225600 + v(26), 0, 0};
        rd.Passing.UTCTime = eventmodel::record::Timestamp{1767225600 + v(27), 0, 0};
        create(rd);
    }
    auto byQuery = [&](const std::string& order) {
        std::vector<std::int64_t> out;
        auto rows = store_->Query("SELECT ID FROM rawdata ORDER BY " + order);
        EXPECT_TRUE(rows) << order;
        if (rows) {
            for (const auto& row : rows->rows) out.push_back(std::get<std::int64_t>(row.at(0)));
        }
        return out;
    };
    for (int k = 1; k <= 27; ++k) {
        SCOPED_TRACE(columns[k - 1]);
        const std::string col = std::string("[") + columns[k - 1] + "]";
        EXPECT_EQ(ids({dbmodel::RawDataOptionWithSortOrder(RawDataSortOrder{k}, false)}),
                  byQuery(col + " ASC, ID ASC"));
        EXPECT_EQ(ids({dbmodel::RawDataOptionWithSortOrder(RawDataSortOrder{k}, true)}),
                  byQuery(col + " DESC, ID DESC"));
    }
    EXPECT_FALSE(store_->RawDataLoad({dbmodel::RawDataOptionWithSortOrder(RawDataSortOrder{28}, false)}));
}

TEST_F(RawDataTableTest, EveryColumnRoundTrips) {
    RawData rd = passing("Finish", 12, 3725, "ABC123");
    rd.Time = decimal::Decimal::FromRaw(37251234);
    rd.Result = -3;
    rd.Invalid = true;
    auto& p = rd.Passing;
    p.DeviceID = "D-1", p.DeviceName = "Box 1", p.Hits = 17, p.RSSI = -61, p.LoopID = 200, p.Channel = 3;
    p.OrderID = 991, p.WakeupCounter = 4242, p.Battery = decimal::FromFloat(3.1), p.Temperature = -5;
    p.StatusFlags = 200, p.Position = {47.25, 11.5, 600, "G"}, p.Port = 3601, p.IsMarker = true, p.FileNo = 2;
    p.PassingNo = 77, p.Customer = 123456, p.InternalData = "raw bytes";
    p.Received = eventmodel::record::Timestamp{1767225600, 250'000'000, 3600};
    p.UTCTime = eventmodel::record::Timestamp{1767222000, 0, 0};

    const std::int64_t id = create(rd);
    ASSERT_EQ(id, 1);
    auto back = store_->RawDataByID(id);
    ASSERT_TRUE(back) << back.error().Text();

    RawData want = rd;
    want.ID = id;
    want.Passing.Position.Altitude = 0;  // altitude, flag and internal data have no column
    want.Passing.Position.Flag.clear();
    want.Passing.InternalData.clear();
    EXPECT_EQ(eventmodel::record::ToJSON(*back), eventmodel::record::ToJSON(want));
    EXPECT_EQ(back->Passing.Received, want.Passing.Received);

    auto loaded = store_->RawDataLoad({});
    ASSERT_TRUE(loaded);
    ASSERT_EQ(loaded->size(), 1u);
    EXPECT_EQ(eventmodel::record::ToJSON(*loaded->front()), eventmodel::record::ToJSON(want));

    // Decimals are stored as their raw integers.
    auto raw = store_->Query("SELECT Time, Battery, LoopID, Invalid FROM rawdata");
    ASSERT_TRUE(raw);
    EXPECT_EQ(std::get<std::int64_t>(raw->rows[0][0]), 37251234);
    EXPECT_EQ(std::get<std::int64_t>(raw->rows[0][1]), 31000);
    EXPECT_EQ(std::get<std::int64_t>(raw->rows[0][2]), 200);

    // The zero stamps go out as the file's zero point and come back as zero.
    const std::int64_t plain = create(passing("Start", 1, 10));
    auto zero = store_->RawDataByID(plain);
    ASSERT_TRUE(zero);
    EXPECT_TRUE(zero->Passing.Received.IsZero());
    EXPECT_TRUE(zero->Passing.UTCTime.IsZero());
}

TEST_F(RawDataTableTest, ValuesOtherProgramsLeftInTheFile) {
    ASSERT_TRUE(
        store_->Exec("INSERT INTO rawdata (TimingPoint, PID, Time, LoopID, ChannelID) VALUES ('A', 1, 5, 300, 257)"));
    auto rows = store_->RawDataByPID(1);
    ASSERT_TRUE(rows) << rows.error().Text();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0]->Passing.LoopID, 44);  // the low 8 bits
    EXPECT_EQ((*rows)[0]->Passing.Channel, 1);
    EXPECT_TRUE((*rows)[0]->Passing.Received.IsZero());  // the column default '0000-00-00 00:00:00'

    // Selecting rows whose reception time is set leaves out the default and the zero point.
    create(passing("A", 1, 6));
    RawData received = passing("A", 1, 7);
    received.Passing.Received = eventmodel::record::Timestamp{1767225600, 0, 0};
    const std::int64_t withTime = create(received);
    EXPECT_EQ(ids({dbmodel::RawDataOptionWithReceivedSet()}), std::vector<std::int64_t>{withTime});
}

TEST_F(RawDataTableTest, CreateKeepsOneRowPerPassing) {
    EXPECT_EQ(create(passing("Finish", 3, 100, "T1")), 1);
    EXPECT_EQ(create(passing("Finish", 3, 100, "T1")), 0);  // stored already: no error
    EXPECT_EQ(count(), 1);
    EXPECT_EQ(create(passing("Finish", 3, 100, "T2")), 2);  // another transponder is another passing
    ASSERT_TRUE(store_->RawDataDeleteByID(2));
    EXPECT_EQ(create(passing("Finish", 3, 200)), 3);  // IDs are never reused
    EXPECT_EQ(*store_->RawDataMaxID(), 3);
}

TEST_F(RawDataTableTest, FindComparesTheTransponder) {
    auto none = store_->RawDataFind("Finish", 3, "T1", decimal::FromInt(100));
    ASSERT_TRUE(none);
    EXPECT_FALSE(none->Found);
    EXPECT_EQ(none->ID, 0);

    const std::int64_t a = create(passing("Finish", 3, 100, "T1"));
    const std::int64_t b = create(passing("Finish", 3, 100, "T2"));
    for (auto [tr, want] : {std::pair{"T1", a}, std::pair{"T2", b}}) {
        auto found = store_->RawDataFind("Finish", 3, tr, decimal::FromInt(100));
        ASSERT_TRUE(found);
        EXPECT_TRUE(found->Found);
        EXPECT_EQ(found->ID, want) << tr;
    }
    EXPECT_FALSE(store_->RawDataFind("Finish", 3, "T3", decimal::FromInt(100))->Found);
    EXPECT_FALSE(store_->RawDataFind("Finish", 3, "T1", decimal::FromInt(101))->Found);
}

TEST_F(RawDataTableTest, LoadOrdersPagesAndCounts) {
    // IDs 1..40; times fall as the IDs rise, in pairs.
    for (int i = 1; i <= 40; ++i) create(passing(i % 2 ? "Start" : "Finish", i % 4, 1000 - (i + 1) / 2));
    std::vector<std::int64_t> asc;
    for (int i = 1; i <= 40; ++i) asc.push_back(i);
    EXPECT_EQ(ids({}), asc);
    EXPECT_EQ(ids({dbmodel::RawDataOptionWithSortOrder(RawDataSortOrder::ID, true)}),
              std::vector<std::int64_t>(asc.rbegin(), asc.rend()));

    auto byTime =
        ids({dbmodel::RawDataOptionWithSortOrder(RawDataSortOrder::Time, true), dbmodel::RawDataOptionWithLimit(0, 4)});
    EXPECT_EQ(byTime, (std::vector<std::int64_t>{2, 1, 4, 3}));  // time descending, equal times by ID descending
    auto page = ids({dbmodel::RawDataOptionWithLimit(20, 10)});
    EXPECT_EQ(page, std::vector<std::int64_t>(asc.begin() + 20, asc.begin() + 30));
    EXPECT_TRUE(ids({dbmodel::RawDataOptionWithLimit(0, 0)}).empty());

    auto start =
        store_->RawDataCount({dbmodel::RawDataOptionWithTimingPoint({"Start"}), dbmodel::RawDataOptionWithLimit(0, 3)});
    ASSERT_TRUE(start);
    EXPECT_EQ(*start, 20);  // the limit does not cut the count

    // Status tests OR-ed as one group beside the participant filter.
    ASSERT_TRUE(
        store_->Exec("UPDATE rawdata SET StatusFlags = CASE ID WHEN 1 THEN 64 WHEN 2 THEN 2 WHEN 3 THEN 8 "
                     "WHEN 5 THEN 1 ELSE 0 END"));
    EXPECT_EQ(ids({dbmodel::RawDataOptionWithPID({1}),
                   dbmodel::RawDataOptionWithStatusFlags({RawDataStatusFlagFilter{1}, RawDataStatusFlagFilter{3}})}),
              (std::vector<std::int64_t>{1, 5}));
    EXPECT_EQ(ids({dbmodel::RawDataOptionWithStatusFlags({RawDataStatusFlagFilter{2}})}), std::vector<std::int64_t>{3});

    auto bad = store_->RawDataLoad({dbmodel::RawDataOptionWithSortOrder(RawDataSortOrder{99}, false)});
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().Text().starts_with("build query failed"));
}

TEST_F(RawDataTableTest, MissingRowAndFillCache) {
    auto missing = store_->RawDataByID(5);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "sql: no rows in result set");

    create(passing("Start", 2, 50));
    create(passing("Finish", 2, 90));
    create(passing("Finish", 1, 95));
    create(passing("Finish", 1, 80, "T9"));
    create(passing("finish", 1, 10));  // texts in byte order: capitals first
    create(passing("Finish", 10, 5));
    auto cache = store_->RawDataFillCache();
    ASSERT_TRUE(cache);
    std::vector<std::string> got;
    for (const auto& r : *cache) got.push_back(r->TimingPoint + std::to_string(r->PID) + "@" + r->Time.ToString());
    EXPECT_EQ(got, (std::vector<std::string>{"Finish1@80", "Finish1@95", "Finish2@90", "Finish10@5", "Start2@50",
                                             "finish1@10"}));
}

TEST_F(RawDataTableTest, UpdatesAndBulkUpdates) {
    for (int i = 1; i <= 20; ++i) create(passing("Start", 1, i));
    ASSERT_TRUE(store_->RawDataUpdatePID(4, 9));
    ASSERT_TRUE(store_->RawDataUpdateResult(4, 2));
    ASSERT_TRUE(store_->RawDataUpdateResult(400, 2));  // no such row: nothing changes
    EXPECT_EQ((*store_->RawDataByID(4)).PID, 9);
    EXPECT_EQ((*store_->RawDataByID(4)).Result, 2);

    ASSERT_TRUE(store_->RawDataBulkUpdateInvalid({}, true));
    ASSERT_TRUE(store_->RawDataBulkUpdateInvalid({3, 17}, true));
    EXPECT_EQ(ids({dbmodel::RawDataOptionWithInvalid(true)}), (std::vector<std::int64_t>{3, 17}));
    ASSERT_TRUE(store_->RawDataBulkUpdateTimingPoint({3, 5}, "Finish"));
    EXPECT_EQ(ids({dbmodel::RawDataOptionWithTimingPoint({"Finish"})}), (std::vector<std::int64_t>{3, 5}));
}

TEST_F(RawDataTableTest, DeletesMatchOnlyWhatTheyName) {
    for (int i = 1; i <= 12; ++i) {
        RawData rd = passing(i <= 6 ? "Start" : "Finish", i % 3, i);
        rd.Passing.LoopID = std::uint8_t(i % 4);
        rd.Passing.Battery = decimal::FromFloat(i == 5 ? 3.7 : 3.1);
        rd.Result = i % 2 ? 3 : 1;
        create(rd);
    }
    // Refused or empty: nothing goes.
    auto none = store_->RawDataDeleteWithOptions({});
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "Not enough options for RawDataDeleteWithOptions");
    auto onlyPaging = store_->RawDataDeleteWithOptions(
        {dbmodel::RawDataOptionWithLimit(0, 1), dbmodel::RawDataOptionWithSortOrder(RawDataSortOrder::Time, false)});
    EXPECT_FALSE(onlyPaging);
    ASSERT_TRUE(store_->RawDataDeleteWithOptions({dbmodel::RawDataOptionWithPID({})}));
    ASSERT_TRUE(store_->RawDataDeleteWithOptions({dbmodel::RawDataOptionWithID({})}));
    ASSERT_TRUE(store_->RawDataDeleteWithOptions({dbmodel::RawDataOptionWithLoopID({})}));
    ASSERT_TRUE(store_->RawDataDeleteByPID({}));
    EXPECT_EQ(count(), 12);

    ASSERT_TRUE(store_->RawDataDeleteWithOptions({dbmodel::RawDataOptionWithBattery({decimal::FromFloat(3.7)})}));
    EXPECT_EQ(count(), 11);
    EXPECT_EQ(store_->RawDataDistinctBatteryValues()->size(), 1u);
    ASSERT_TRUE(store_->RawDataDeleteWithOptions(
        {dbmodel::RawDataOptionWithTimingPoint({"Start"}), dbmodel::RawDataOptionWithTimingPoint({"Finish"}),
         dbmodel::RawDataOptionWithResult({3}), dbmodel::RawDataOptionWithLoopID({3})}));
    // Only rows 7 and 11 are at Finish with result 3 on loop 3; the earlier timing-point option lost.
    EXPECT_EQ(ids({dbmodel::RawDataOptionWithLoopID({3})}), std::vector<std::int64_t>{3});
    ASSERT_TRUE(store_->RawDataDeleteByPID({1, 2}));
    EXPECT_EQ(ids({}), (std::vector<std::int64_t>{3, 6, 9, 12}));
    ASSERT_TRUE(store_->RawDataDeleteByTimingPoint("Finish"));
    EXPECT_EQ(ids({}), (std::vector<std::int64_t>{3, 6}));
    ASSERT_TRUE(store_->RawDataDeleteAll());
    EXPECT_EQ(count(), 0);
    EXPECT_EQ(*store_->RawDataMaxID(), 0);
}

// Each delete on the same six passings; the letters name the rows left.
TEST_F(RawDataTableTest, DeleteConditionsOnTheFile) {
    using namespace dbmodel;
    using Flag = RawDataStatusFlagFilter;
    struct Case {
        const char* name;
        std::vector<RawDataOption> options;
        const char* left;
    };
    const Case cases[] = {
        {"status 1 or 3 at one timing point",
         {RawDataOptionWithStatusFlags({Flag{1}, Flag{3}}), RawDataOptionWithTimingPoint({"Finish"})},
         "acde"},
        {"status 2 and 4", {RawDataOptionWithStatusFlags({Flag{2}, Flag{4}})}, "abef"},
        {"time bounds include their ends",
         {RawDataOptionWithMinTime(decimal::FromInt(20)), RawDataOptionWithMaxTime(decimal::FromInt(40))},
         "aef"},
        {"limit and sort change nothing",
         {RawDataOptionWithLimit(0, 1), RawDataOptionWithSortOrder(RawDataSortOrder::Time, true),
          RawDataOptionWithTimingPoint({"Start"})},
         "bdf"},
        {"the later option of a kind wins",
         {RawDataOptionWithTimingPoint({"Start"}), RawDataOptionWithTimingPoint({"Finish"})},
         "ace"},
        {"invalid and marker", {RawDataOptionWithInvalid(true), RawDataOptionWithIsMarker(false)}, "abcdf"},
        {"reception known", {RawDataOptionWithReceivedSet()}, "abcde"},
        {"id bounds", {RawDataOptionWithMinID(2), RawDataOptionWithMaxID(3)}, "adef"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(store_->RawDataDeleteAll());
        // a..f: times 10 to 60, Finish for b, d, f.
        const std::int64_t flags[] = {64, 1, 8, 128, 0, 4};
        for (int i = 0; i < 6; ++i) {
            RawData rd = passing(i % 2 ? "Finish" : "Start", 1, 10 * (i + 1), std::string(1, char('a' + i)));
            rd.Passing.StatusFlags = flags[i];
            rd.Invalid = i == 4;
            rd.Passing.IsMarker = i == 1;
            if (i == 5) rd.Passing.Received = eventmodel::record::Timestamp{1767225600, 0, 0};
            create(rd);
        }
        const std::int64_t first = *store_->RawDataMaxID() - 5;
        auto options = c.options;
        // The ID bounds count from the first row of this round.
        for (auto& o : options) {
            RawDataOptions probe;
            o(probe);
            if (probe.MinIDFilter) o = RawDataOptionWithMinID(first + probe.MinID - 1);
            if (probe.MaxIDFilter) o = RawDataOptionWithMaxID(first + probe.MaxID - 1);
        }
        ASSERT_TRUE(store_->RawDataDeleteWithOptions(options));
        std::string left;
        const auto rows = store_->RawDataLoad({});
        ASSERT_TRUE(rows);
        for (const auto& r : *rows) left += r->Passing.Transponder;
        EXPECT_EQ(left, c.left);
    }
    // The highest ID stays the highest ever given while rows remain.
    EXPECT_EQ(*store_->RawDataMaxID(), 48);
}

TEST_F(RawDataTableTest, MaintenanceFailuresCarryTheirMessages) {
    ASSERT_TRUE(store_->Exec("DROP TABLE rawdata"));
    const std::string cause = "no such table: rawdata";
    using lib::log::errors::ErrorOf;
    const std::pair<Error, std::string> cases[] = {
        {ErrorOf(store_->RawDataDeleteAll()), "could not delete all raw data <nil>: " + cause},
        {ErrorOf(store_->RawDataDeleteWithOptions({dbmodel::RawDataOptionWithPID({1})})),
         "could not delete all raw data <nil>: " + cause},
        {ErrorOf(store_->RawDataDistinctDeviceIDValues()), "query failed: " + cause},
        {ErrorOf(store_->RawDataDistinctBatteryValues()), "query failed: " + cause},
        {ErrorOf(store_->RawDataMaxID()), "could not read maxID: " + cause},
    };
    for (const auto& [err, want] : cases) EXPECT_TRUE(err.Text().starts_with(want)) << err.Text();
}

// Lists longer than one statement may bind go in chunks, all in one level.
TEST_F(RawDataTableTest, DeleteByManyParticipants) {
    for (int pid = 1; pid <= 5; ++pid) create(passing("Start", pid * 1000, pid));
    std::vector<std::int64_t> pids;
    for (std::int64_t pid = 1; pid <= 40'000; ++pid)
        if (pid != 3000) pids.push_back(pid);
    ASSERT_TRUE(store_->RawDataDeleteByPID(pids));
    EXPECT_EQ(ids({}), std::vector<std::int64_t>{3});
}

TEST_F(RawDataTableTest, DistinctValues) {
    EXPECT_TRUE(store_->RawDataDistinctDeviceIDValues()->empty());
    for (int i = 0; i < 5; ++i) {
        RawData rd = passing("A", i, i);
        rd.Passing.DeviceID = i % 2 ? "b" : "a";
        rd.Passing.Hits = 10 - i % 3;
        rd.Passing.Battery = decimal::Decimal::FromRaw(37000);
        create(rd);
    }
    EXPECT_EQ(*store_->RawDataDistinctDeviceIDValues(), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*store_->RawDataDistinctHitsValues(), (std::vector<std::int64_t>{8, 9, 10}));
    EXPECT_EQ(*store_->RawDataDistinctRSSIValues(), std::vector<std::int64_t>{0});
    EXPECT_EQ(*store_->RawDataDistinctBatteryValues(), std::vector<decimal::Decimal>{decimal::Decimal::FromRaw(37000)});
}

// A write job's passings share one transaction: the outermost level commits them together.
TEST_F(RawDataTableTest, BatchInOneTransaction) {
    auto r = store_->InLevel([&]() -> Result<void> {
        for (int i = 0; i < 500; ++i)
            if (auto id = store_->RawDataCreate(passing("Finish", i, i)); !id) return std::unexpected(id.error());
        return std::unexpected(lib::log::errors::New("job failed"));
    });
    ASSERT_FALSE(r);
    EXPECT_EQ(count(), 0);  // the failed job leaves nothing behind
    ASSERT_TRUE(store_->InLevel([&]() -> Result<void> {
        for (int i = 0; i < 500; ++i) (void)store_->RawDataCreate(passing("Finish", i, i));
        return {};
    }));
    EXPECT_EQ(count(), 500);
}

}  // namespace
}  // namespace qelserver::database::sqlite

// The raw-data manager over a real event file and graph: filing, duplicates, the ignore rules and their
// reloads, the lazy fill and its retry after a failed read, the time caches, the listeners, and the
// queries and bulk changes by filter (paging from the end, sort keys, delete, invalid, move, copy, swap).
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "lib/log/log.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/engine/dependencies/dependencytest/dependencytest.h"
#include "qelserver/pkg/events/engine/rawdata/internal/rows.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace qelserver::events::engine::rawdata {
namespace {

namespace errors = lib::log::errors;
using database::Refs;
using eventmodel::RawDataFilter;
using eventmodel::variant::RString;

Decimal S(std::int64_t s) { return eventmodel::decimal::FromInt(s); }

std::vector<std::int64_t> secondsOf(const rawdatastore::SortedMemRawData& reads) {
    std::vector<std::int64_t> out;
    for (const auto& r : reads) out.push_back(r.Time.Raw() / Decimal::kUnit);
    return out;
}

// Fails the next fills of the stores, and counts the bulk invalid updates.
class FlakyStore : public database::sqlite::SQLite {
public:
    using SQLite::SQLite;
    int failFills = 0;
    int invalidUpdates = 0;
    int timingPointUpdates = 0;
    Result<Refs<eventmodel::RawDataReduced>> RawDataFillCache() override {
        if (failFills > 0) {
            --failFills;
            return std::unexpected(errors::New("disk I/O error"));
        }
        return SQLite::RawDataFillCache();
    }
    Result<void> RawDataBulkUpdateInvalid(const std::vector<std::int64_t>& ids, bool invalid) override {
        ++invalidUpdates;
        return SQLite::RawDataBulkUpdateInvalid(ids, invalid);
    }
    Result<void> RawDataBulkUpdateTimingPoint(const std::vector<std::int64_t>& ids, const std::string& tp) override {
        ++timingPointUpdates;
        return SQLite::RawDataBulkUpdateTimingPoint(ids, tp);
    }
};

// Stored participant IDs of the handles.
class Participants final : public memdb::gen::Participants {
public:
    memdb::gen::Result<std::int64_t> BibByPID(PartID pid) override { return IDByPID(pid); }
    memdb::gen::Result<std::int64_t> IDByPID(PartID pid) override {
        auto it = ids.find(pid);
        if (it == ids.end()) return std::unexpected(errors::Errorf("pid %d not found", pid));
        return it->second;
    }
    std::map<PartID, std::int64_t> ids;
};

struct Added {
    PartID pid;
    std::int64_t id;
    bool isNew;
    friend bool operator==(const Added&, const Added&) = default;
};

struct AddedRecorder final : dependencies::ListenerRawDataAdded {
    Result<void> OnRawDataAdded(PartID pid, const eventmodel::RawData& rd, bool isNew) override {
        seen.push_back({pid, rd.ID, isNew});
        return {};
    }
    std::vector<Added> seen;
};

using dependencies::dependencytest::Reader;

class RawDataTest : public memdb::entitytable::TestEvent<FlakyStore> {
protected:
    // Handles 1 to 3 are the participants 101 to 103; ID 104 has no handle.
    void SetUp() override {
        TestEvent::SetUp();
        if (HasFatalFailure()) return;
        for (PartID pid = 1; pid <= 3; ++pid) {
            participants.ids[pid] = 100 + pid;
            ASSERT_TRUE(pids.IDIndex->Set(100 + pid, pid));
        }
        auto st = memdb::settings::Settings::NewSettings(db(), aug(), "");
        ASSERT_TRUE(st) << st.error().Text();
        settingsStore = std::move(*st);
        settings = std::make_unique<settings::Settings>(*settingsStore, &graph);
        timingPoints.emplace(db(), aug(), clock());
        makeManager();
        graph.Listeners().AddRawDataAddedListener(&added);
    }
    void TearDown() override {
        graph.Listeners().RemoveRawDataAddedListener(&added);
        readers.clear();
        rd.reset();
        settings.reset();
        settingsStore.reset();
        TestEvent::TearDown();
    }
    void makeManager() {
        rd.reset();
        rd = std::make_unique<RawData>(registry, pids, db(), *timingPoints, aug(), *settings, &graph);
    }

    static eventmodel::RawData passing(std::string tp, std::int64_t participantID, std::int64_t seconds) {
        eventmodel::RawData r;
        r.TimingPoint = std::move(tp);
        r.PID = participantID;
        r.Time = S(seconds);
        r.Passing.Transponder = "T" + std::to_string(participantID);
        return r;
    }
    // Adds a passing and returns its row ID.
    std::int64_t add(eventmodel::RawData r) {
        auto res = rd->Add(r);
        EXPECT_TRUE(res) << res.error().Text();
        return r.ID;
    }
    std::vector<std::int64_t> reads(std::string_view tp, PartID pid) {
        return secondsOf(rd->GetRawDataStore(tp).GetEntries(pid, S(0), {}));
    }
    std::vector<std::int64_t> markers(std::string_view tp) {
        return secondsOf(rd->GetRawDataStore(tp).GetMarker(S(0), {}));
    }
    std::int64_t fileCount(const RawDataFilter& filter = {}) {
        auto n = rd->Count({}, filter);
        EXPECT_TRUE(n) << n.error().Text();
        return n.value_or(-1);
    }
    // Returns a reader of the entity, registered in the graph.
    Reader& readerOf(std::int64_t entity) {
        readers.push_back(std::make_unique<Reader>(entity));
        graph.RegisterEntity("Reader", "", *readers.back());
        graph.Solve();
        readers.back()->updates.clear();
        return *readers.back();
    }
    std::vector<PartIDList> solved(Reader& r) {
        r.updates.clear();
        graph.Solve();
        return r.updates;
    }
    void setting(std::string_view name, std::string_view value) {
        auto r = settings->SaveValue(name, RString(std::string(value)), 0, 0);
        ASSERT_TRUE(r) << r.error().Text();
    }
    void timingPoint(std::string name, std::int64_t minRSSI) {
        eventmodel::TimingPoint tp;
        tp.Name = std::move(name);
        tp.MinRSSI = minRSSI;
        ASSERT_TRUE(timingPoints->InsertChange("", tp));
    }

    Participants participants;
    memdb::gen::PartIDs pids{participants};
    fields::Fields registry{aug(), pids};
    dependencies::Dependencies graph{registry, aug()};
    std::unique_ptr<memdb::settings::Settings> settingsStore;
    std::unique_ptr<settings::Settings> settings;
    std::optional<memdb::timingpoints::TimingPoints> timingPoints;
    std::unique_ptr<RawData> rd;
    std::vector<std::unique_ptr<Reader>> readers;
    AddedRecorder added;
};

// ---- filing ----

TEST_F(RawDataTest, AddFilesReadsAndMarkersAndAnnouncesThem) {
    rd->FillCache();
    Reader& finishReads = readerOf(rd->GetRawDataStoreEntityID("Finish"));
    Reader& finishMarkers = readerOf(rd->GetRawDataStoreEntityIDMarkers("Finish"));

    eventmodel::RawData first = passing("Finish", 102, 3600);
    ASSERT_TRUE(rd->Add(first));
    EXPECT_GT(first.ID, 0);
    EXPECT_FALSE(first.Passing.Received.IsZero());  // stamped on the way in
    EXPECT_EQ(reads("FINISH", 2), (std::vector<std::int64_t>{3600}));
    EXPECT_EQ(solved(finishReads), (std::vector<PartIDList>{{2}}));

    // A marker without participant, and a read of a participant ID without handle.
    eventmodel::RawData marker = passing("Finish", -1, 3500);
    marker.Passing.IsMarker = true;
    const std::int64_t markerID = add(marker);
    EXPECT_EQ(markers("Finish"), (std::vector<std::int64_t>{3500}));
    EXPECT_EQ(solved(finishMarkers), (std::vector<PartIDList>{{0}}));
    const std::int64_t strangerID = add(passing("Finish", 104, 3700));
    EXPECT_TRUE(solved(finishReads).empty());
    EXPECT_EQ(rd->GetRawDataStore("Finish").Count(), 1);

    EXPECT_EQ(added.seen, (std::vector<Added>{{2, first.ID, true}, {0, markerID, true}, {0, strangerID, true}}));
    EXPECT_EQ(fileCount(), 3);
}

TEST_F(RawDataTest, RepeatedPassingIsNeitherFiledNorAnnouncedButUpdatesItsResult) {
    rd->FillCache();
    eventmodel::RawData p = passing("Finish", 101, 3600);
    p.Result = 4;
    const std::int64_t id = add(p);
    struct Case {
        std::int64_t result, stored;
    };
    // A double detection (-3) leaves the stored result alone; other results replace it.
    for (const Case& c : std::vector<Case>{{7, 7}, {-3, 7}, {-255, -255}}) {
        SCOPED_TRACE(c.result);
        eventmodel::RawData again = passing("Finish", 101, 3600);
        again.Result = c.result;
        auto isNew = rd->Save(again);
        ASSERT_TRUE(isNew) << isNew.error().Text();
        EXPECT_FALSE(*isNew);
        EXPECT_EQ(again.ID, id);
        auto row = db().RawDataByID(id);
        ASSERT_TRUE(row);
        EXPECT_EQ(row->Result, c.stored);
    }
    // Through Add: no second read, no second announcement.
    add(passing("Finish", 101, 3600));
    EXPECT_EQ(reads("Finish", 1), (std::vector<std::int64_t>{3600}));
    EXPECT_EQ(added.seen.size(), 1u);
    // Another transponder at the same time is another passing.
    eventmodel::RawData other = passing("Finish", 101, 3600);
    other.Passing.Transponder = "SPARE";
    EXPECT_NE(add(other), id);
    EXPECT_EQ(reads("Finish", 1), (std::vector<std::int64_t>{3600, 3600}));
}

TEST_F(RawDataTest, IgnoreRulesKeepReadsOutOfTheStoresButInTheFile) {
    timingPoint("Finish", -70);
    makeManager();  // reads MinRSSI of the timing points
    struct Case {
        std::string accepted, ignored;
        std::int64_t orderID, rssi;
        std::string tp;
        bool filed;
    };
    const std::vector<Case> cases = {
        {"5, 7", "", 6, 0, "Start", false},                                       // not among the accepted
        {"5, 7", "", 0, 0, "Start", true},                                        // order ID 0 passes the accepted list
        {" +5 ,x, 7", "", 7, 0, "Start", true}, {"", "0", 0, 0, "Start", false},  // 0 listed among the ignored
        {"", "3", 3, 0, "Start", false},        {"", "", 0, -75, "finish", false},  // below MinRSSI
        {"", "", 0, -60, "Finish", true},       {"", "", 0, 0, "Finish", true},  // no strength: MinRSSI does not apply
        {"", "", 0, -75, "Start", true},
    };
    std::int64_t second = 100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.accepted + " | " + c.ignored + " | " + std::to_string(c.orderID) + " " + std::to_string(c.rssi));
        setting("TimingAcceptedOrderIDs", c.accepted);
        setting("TimingIgnoredOrderIDs", c.ignored);
        EXPECT_EQ(rd->IsIgnoredPassing(c.orderID, c.tp, c.rssi), !c.filed);
        rd->FillCache();
        eventmodel::RawData p = passing(c.tp, 101, ++second);
        p.Passing.OrderID = c.orderID;
        p.Passing.RSSI = c.rssi;
        add(p);
        const auto got = reads(c.tp, 1);
        EXPECT_EQ(!got.empty() && got.back() == second, c.filed);
    }
    EXPECT_EQ(fileCount(), std::int64_t(cases.size()));

    // A reload under new settings files the rows the rules now let through.
    setting("TimingAcceptedOrderIDs", "");
    setting("TimingIgnoredOrderIDs", "");
    EXPECT_EQ(reads("Start", 1).size(), 6u);
}

TEST_F(RawDataTest, InvalidReadIsOnlyWritten) {
    rd->FillCache();
    auto latest = rd->LatestByTime();
    ASSERT_TRUE(latest);
    EXPECT_FALSE(*latest);
    eventmodel::RawData p = passing("Finish", 101, 3600);
    p.Invalid = true;
    add(p);
    EXPECT_TRUE(reads("Finish", 1).empty());
    EXPECT_TRUE(added.seen.empty());
    latest = rd->LatestByTime();
    ASSERT_TRUE(latest);
    EXPECT_FALSE(*latest);  // the loaded cache did not take it
    EXPECT_EQ(fileCount(), 1);
}

TEST_F(RawDataTest, BeforeTheFillReadsGoOnlyToTheFileAndStoreNamesIgnoreCase) {
    const std::int64_t entity = rd->GetRawDataStoreEntityID("Finish");  // a store, not filled
    add(passing("Finish", 101, 3600));
    add(passing("FINISH", 101, 3500));
    EXPECT_EQ(added.seen.size(), 2u);
    EXPECT_EQ(reads("finish", 1), (std::vector<std::int64_t>{3500, 3600}));
    EXPECT_EQ(&rd->GetRawDataStore("fInIsH"), &rd->GetRawDataStore("Finish"));
    EXPECT_EQ(rd->GetRawDataStoreEntityID("FINISH"), entity);
}

TEST_F(RawDataTest, FailedFillIsLoggedLeavesNothingAndIsTriedAgain) {
    lib::testsupport::CapturedLog captured;
    const auto& sink = captured.sink;
    add(passing("Finish", 101, 3600));

    db().failFills = 1;
    EXPECT_TRUE(reads("Finish", 1).empty());
    EXPECT_NE(sink->Text().find("error loading raw data cache"), std::string::npos) << sink->Text();
    EXPECT_NE(sink->Text().find("disk I/O error"), std::string::npos) << sink->Text();

    // Still not loaded: a new read is only written, and the next use fills everything.
    add(passing("Finish", 101, 3700));
    EXPECT_EQ(reads("Finish", 1), (std::vector<std::int64_t>{3600, 3700}));
    EXPECT_EQ(db().failFills, 0);

    // A reload after a settings change that fails is tried again too, and no read is there twice.
    db().failFills = 1;
    setting("TimingIgnoredOrderIDs", "9");
    EXPECT_TRUE(reads("Finish", 1).empty());
    EXPECT_EQ(reads("Finish", 1), (std::vector<std::int64_t>{3600, 3700}));
}

TEST_F(RawDataTest, ManualReadsAndMarkers) {
    rd->FillCache();
    auto missing = rd->AddManual("Finish", 9, S(10));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "pid 9 not found");
    EXPECT_EQ(fileCount(), 0);

    ASSERT_TRUE(rd->AddManual("Finish", 3, S(20)));
    ASSERT_TRUE(rd->AddMarkerManual("Finish", S(30)));
    const auto& store = rd->GetRawDataStore("Finish");
    auto read = store.Max(3, S(0), rawdatastore::kNoUntil, {});
    ASSERT_TRUE(read);
    EXPECT_TRUE(read->IsManual);
    auto marker = store.MaxMarker(S(0), rawdatastore::kNoUntil, {});
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->Time, S(30));

    auto rows = rd->GetEntries({}, {}, 0, 0, "id");
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->size(), 2u);
    EXPECT_EQ((*rows)[0]->PID, 103);
    EXPECT_EQ((*rows)[0]->Result, kResultManual);
    EXPECT_EQ((*rows)[0]->Passing.DeviceID, "Manual");
    EXPECT_EQ((*rows)[1]->PID, -1);
    EXPECT_EQ((*rows)[1]->Result, kResultManualMarker);
    EXPECT_TRUE((*rows)[1]->Passing.IsMarker);
}

TEST_F(RawDataTest, TimeCaches) {
    auto first = rd->FirstReceived();
    ASSERT_TRUE(first);
    EXPECT_TRUE(first->IsZero());

    const eventmodel::record::Timestamp t1{1'767'225'600, 0, 0}, t0{1'767'225'500, 0, 0};
    eventmodel::RawData late = passing("Finish", 101, 5000);  // no reception time
    ASSERT_TRUE(db().RawDataCreate(late));
    eventmodel::RawData received = passing("Finish", 102, 4000);
    received.Passing.Received = t1;
    const std::int64_t receivedID = add(received);

    auto latest = rd->LatestByTime();  // a read with a reception time wins over a later one without
    ASSERT_TRUE(latest && *latest);
    EXPECT_EQ((*latest)->ID, receivedID);
    first = rd->FirstReceived();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, t1);

    // New reads update the loaded caches.
    eventmodel::RawData earlier = passing("Start", 103, 4500);
    earlier.Passing.Received = t0;
    const std::int64_t earlierID = add(earlier);
    EXPECT_EQ(*rd->FirstReceived(), t0);
    EXPECT_EQ((*rd->LatestByTime())->ID, earlierID);

    // Deleting the kept rows unloads them.
    ASSERT_TRUE(rd->DeleteByID(earlierID));
    EXPECT_EQ(*rd->FirstReceived(), t1);
    EXPECT_EQ((*rd->LatestByTime())->ID, receivedID);
}

TEST_F(RawDataTest, SortedEntriesMergeEveryTimingPoint) {
    add(passing("Start", 101, 100));
    add(passing("Split", 101, 200));
    add(passing("Finish", 101, 300));
    add(passing("Split", 101, 250));
    add(passing("Finish", 101, 150));
    add(passing("Start", 102, 120));
    const auto entries = rd->GetSortedEntries(1, S(0), 0);
    std::vector<std::pair<std::int64_t, RawDataStore*>> got;
    for (const auto& e : entries) got.emplace_back(e.RD.Time.Raw() / Decimal::kUnit, e.RDStore);
    RawDataStore* start = &rd->GetRawDataStore("Start");
    RawDataStore* split = &rd->GetRawDataStore("Split");
    RawDataStore* finish = &rd->GetRawDataStore("Finish");
    EXPECT_EQ(got, (std::vector<std::pair<std::int64_t, RawDataStore*>>{
                       {100, start}, {150, finish}, {200, split}, {250, split}, {300, finish}}));
    // Limit mode 1 ends the window at the limit time.
    EXPECT_EQ(rd->GetSortedEntries(1, S(200), 1).size(), 2u);
}

TEST_F(RawDataTest, ReadersBesideAWriterThatReloads) {
    add(passing("Finish", 101, 1));
    lib::testsupport::Threads threads;
    std::atomic<int> rounds{0};
    for (int t = 0; t < 3; ++t)
        threads.Start([&, t](std::stop_token st) {
            while (!st.stop_requested()) {
                const RawDataStore& store = rd->GetRawDataStore(t % 2 ? "finish" : "Finish");
                (void)store.LapCount(1, 0, S(0), rawdatastore::kNoUntil, {}, S(0));
                (void)rd->GetSortedEntries(1, S(0), 0);
                (void)rd->IsIgnoredPassing(3, "Split", -50);
                (void)rd->GetRawDataStoreEntityIDMarkers("Split");
                rounds.fetch_add(1);
            }
        });
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return rounds.load() > 0; }, "the readers starting"));
    for (int i = 2; i <= 200; ++i) {
        add(passing(i % 2 ? "Finish" : "Split", 101, i));
        if (i % 40 == 0) setting("TimingIgnoredOrderIDs", std::to_string(i));  // empties the stores
    }
    threads.StopAndJoin();
    // Every row filed exactly once, however the fills and the writes met.
    EXPECT_EQ(reads("Finish", 1).size(), 100u);
    EXPECT_EQ(reads("Split", 1).size(), 100u);
}

// ---- listeners ----

TEST_F(RawDataTest, DeletedTimingPointLosesItsRowsAndReads) {
    add(passing("Finish", 101, 3600));
    add(passing("Start", 101, 100));
    Reader& finish = readerOf(rd->GetRawDataStoreEntityID("Finish"));
    EXPECT_EQ(reads("Finish", 1).size(), 1u);
    ASSERT_TRUE(graph.Listeners().TimingPointDeleted("Finish"));
    EXPECT_TRUE(reads("Finish", 1).empty());
    EXPECT_EQ(solved(finish), (std::vector<PartIDList>{{0}}));
    EXPECT_EQ(fileCount(), 1);
    // A later read of a new timing point of that name files into the same store.
    RawDataStore* before = &rd->GetRawDataStore("Finish");
    add(passing("Finish", 101, 3700));
    EXPECT_EQ(&rd->GetRawDataStore("Finish"), before);
    EXPECT_EQ(reads("Finish", 1), (std::vector<std::int64_t>{3700}));
}

TEST_F(RawDataTest, MinRSSIChangesReloadOnlyWhenTheStoreHoldsReads) {
    timingPoint("Finish", 0);
    eventmodel::RawData weak = passing("Finish", 101, 3600);
    weak.Passing.RSSI = -80;
    add(weak);
    EXPECT_EQ(reads("Finish", 1).size(), 1u);

    eventmodel::TimingPoint before, after;
    before.Name = after.Name = "Finish";
    after.Color = "red";  // no MinRSSI change: nothing happens
    ASSERT_TRUE(graph.Listeners().TimingPointChanged(before, after));
    EXPECT_EQ(reads("Finish", 1).size(), 1u);

    after.MinRSSI = -70;  // the store holds reads: reload under the new rule
    ASSERT_TRUE(timingPoints->InsertChange("", after));
    ASSERT_TRUE(graph.Listeners().TimingPointChanged(before, after));
    EXPECT_TRUE(reads("Finish", 1).empty());
    EXPECT_TRUE(rd->IsIgnoredPassing(0, "FINISH", -80));

    // A renamed point whose new store is empty only moves its entry.
    eventmodel::TimingPoint renamed = after;
    renamed.Name = "Goal";
    ASSERT_TRUE(graph.Listeners().TimingPointChanged(after, renamed));
    EXPECT_FALSE(rd->IsIgnoredPassing(0, "Finish", -80));
    EXPECT_TRUE(rd->IsIgnoredPassing(0, "goal", -80));

    // A new point with MinRSSI and no reads only enters its rule.
    eventmodel::TimingPoint added;
    added.Name = "Split";
    added.MinRSSI = -50;
    ASSERT_TRUE(graph.Listeners().TimingPointAdded(added));
    EXPECT_TRUE(rd->IsIgnoredPassing(0, "Split", -60));
}

TEST_F(RawDataTest, DeletedParticipantsLoseTheirReads) {
    rd->FillCache();
    add(passing("Finish", 101, 1));
    add(passing("Finish", 102, 2));
    add(passing("Start", 102, 3));
    ASSERT_TRUE(graph.Listeners().ParticipantDeleted({2}));
    EXPECT_EQ(reads("Finish", 1).size(), 1u);
    EXPECT_TRUE(reads("Finish", 2).empty());
    EXPECT_TRUE(reads("Start", 2).empty());
    ASSERT_TRUE(graph.Listeners().ParticipantDeleted({}));
    EXPECT_TRUE(reads("Finish", 1).empty());
    EXPECT_EQ(fileCount(), 3);  // the file is the participants table's business
}

// ---- queries ----

// Rows 1 to 12: participants 101 and 102 alternating, times 10, 20 ... 120 s, RSSI falling.
class RawDataQueries : public RawDataTest {
protected:
    void SetUp() override {
        RawDataTest::SetUp();
        if (HasFatalFailure()) return;
        for (int i = 1; i <= 12; ++i) {
            eventmodel::RawData p = passing(i % 3 == 0 ? "Start" : "Finish", 100 + (i % 2 == 0 ? 2 : 1), 10 * i);
            p.Passing.RSSI = -i;
            p.Passing.IsMarker = i == 12;
            ASSERT_EQ(add(p), i);
        }
    }
    std::vector<std::int64_t> ids(const PartIDList& pids, const RawDataFilter& filter, std::int64_t first,
                                  std::int64_t count, std::string_view key) {
        auto rows = rd->GetEntries(pids, filter, first, count, key);
        EXPECT_TRUE(rows) << rows.error().Text();
        std::vector<std::int64_t> out;
        if (rows)
            for (const auto& r : *rows) out.push_back(r->ID);
        return out;
    }
};

TEST_F(RawDataQueries, PagingFromTheStartAndFromTheEnd) {
    struct Case {
        std::int64_t first, count;
        std::string key;
        std::vector<std::int64_t> want;
    };
    const std::vector<Case> cases = {
        {0, 0, "time", {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {0, 3, "time", {1, 2, 3}},
        {11, 0, "time", {11, 12}},
        {4, 2, "time", {4, 5}},
        {-10, 3, "time", {3, 4, 5}},  // the 10th-, 9th- and 8th-last rows, ascending
        {-2, 5, "time", {8, 9, 10, 11, 12}},
        {-3, 0, "time", {10, 11, 12}},
        {-20, 2, "time", {}},          // before the first row
        {-3, 2, "time desc", {3, 2}},  // descending, read ascending and turned round
        {0, 3, "RSSI DESC", {1, 2, 3}},
        {0, 3, "rssi", {12, 11, 10}},
        {0, 2, "no such column", {1, 2}},
        {0, 0, "timingpoint desc", {12, 9, 6, 3, 11, 10, 8, 7, 5, 4, 2, 1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.first) + " " + std::to_string(c.count) + " " + c.key);
        EXPECT_EQ(ids({}, {}, c.first, c.count, c.key), c.want);
    }
}

TEST_F(RawDataQueries, FiltersAndParticipants) {
    RawDataFilter markers;
    markers.IsMarker = std::vector<bool>{true};
    EXPECT_EQ(ids({}, markers, 0, 0, "id"), (std::vector<std::int64_t>{12}));
    RawDataFilter both;
    both.IsMarker = std::vector<bool>{true, false};
    EXPECT_EQ(ids({}, both, 0, 0, "id").size(), 12u);

    RawDataFilter window;
    window.MinTime = S(30);
    window.MaxTime = S(60);
    window.TimingPoint = std::vector<std::string>{"Finish"};
    EXPECT_EQ(ids({}, window, 0, 0, "id"), (std::vector<std::int64_t>{4, 5}));
    EXPECT_EQ(ids({2}, {}, 0, 0, "id"), (std::vector<std::int64_t>{2, 4, 6, 8, 10, 12}));
    RawDataFilter rssi;
    rssi.RSSI = std::vector<std::int64_t>{-1, -2, -3};
    auto n = rd->Count({1}, rssi);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 2);

    // Handles of no stored participant select nothing, in reads and in deletes.
    EXPECT_TRUE(ids({7}, {}, 0, 0, "id").empty());
    n = rd->Count({7}, {});
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0);
    ASSERT_TRUE(rd->Delete({7}, {}));
    EXPECT_EQ(fileCount(), 12);
}

// The field "ID" where a family offers it: here handle 1 is participant 102, the rest have none.
class IDField final : public fields::LeafField {
public:
    fields::FieldPtr Copy() const override { return std::make_shared<IDField>(); }
    eventmodel::variant::lists::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        auto out = eventmodel::variant::lists::NewIntList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = pids[i] == 1 ? 102 : 0;
        return out;
    }
    std::string ToString(bool, int) const override { return "ID"; }
};
class IDFamily final : public fields::Handler {
public:
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        return text == "ID" ? std::make_shared<IDField>() : nullptr;
    }
};

TEST_F(RawDataQueries, ParticipantIDsComeFromTheFieldID) {
    registry.AddHandler(std::make_shared<IDFamily>(), fields::IsFieldMode::kAll, false);
    EXPECT_EQ(ids({1}, {}, 0, 0, "id"), (std::vector<std::int64_t>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(ids({1, 3}, {}, 0, 0, "id").size(), 6u);
    EXPECT_TRUE(ids({3}, {}, 0, 0, "id").empty());
}

TEST_F(RawDataQueries, DistinctValuesAndMaxID) {
    auto maxID = rd->MaxID();
    ASSERT_TRUE(maxID);
    EXPECT_EQ(*maxID, 12);
    auto distinct = rd->DistinctValues();
    ASSERT_TRUE(distinct) << distinct.error().Text();
    ASSERT_TRUE(distinct->RSSI);
    EXPECT_EQ(distinct->RSSI->size(), 12u);
    EXPECT_EQ(distinct->DecoderID, (std::vector<std::string>{""}));
}

TEST_F(RawDataQueries, DeleteByFilterAndAllReloadsTheStores) {
    Reader& finish = readerOf(rd->GetRawDataStoreEntityID("Finish"));
    EXPECT_EQ(reads("Finish", 1), (std::vector<std::int64_t>{10, 50, 70, 110}));
    RawDataFilter early;
    early.MaxTime = S(50);
    ASSERT_TRUE(rd->Delete({1}, early));
    EXPECT_EQ(solved(finish), (std::vector<PartIDList>{{0}}));
    EXPECT_EQ(reads("Finish", 1), (std::vector<std::int64_t>{70, 110}));
    EXPECT_EQ(fileCount(), 9);

    ASSERT_TRUE(rd->Delete({}, {}));
    EXPECT_EQ(fileCount(), 0);
    EXPECT_TRUE(reads("Finish", 2).empty());
    EXPECT_TRUE(markers("Finish").empty());
}

TEST_F(RawDataQueries, DeleteByIDRemovesTheRowAndItsRead) {
    Reader& finish = readerOf(rd->GetRawDataStoreEntityID("Finish"));
    Reader& finishMarkers = readerOf(rd->GetRawDataStoreEntityIDMarkers("Finish"));
    EXPECT_EQ(reads("Finish", 1).size(), 4u);

    auto missing = rd->DeleteByID(99);
    ASSERT_FALSE(missing);
    EXPECT_EQ(errors::No(missing.error()), -400);
    EXPECT_EQ(fileCount(), 12);

    ASSERT_TRUE(rd->DeleteByID(5));
    EXPECT_EQ(reads("Finish", 1), (std::vector<std::int64_t>{10, 70, 110}));
    EXPECT_EQ(solved(finish), (std::vector<PartIDList>{{1}}));
    // Row 12 is participant 102's read with the marker flag: filed as a read, not as a marker.
    ASSERT_TRUE(rd->DeleteByID(12));
    EXPECT_EQ(reads("Start", 2), (std::vector<std::int64_t>{60}));
    EXPECT_TRUE(solved(finishMarkers).empty());
    EXPECT_EQ(fileCount(), 10);
}

TEST_F(RawDataQueries, SetInvalidFilesAndUnfilesAndSkipsUnchangedRows) {
    RawDataFilter finish;
    finish.TimingPoint = std::vector<std::string>{"Finish"};
    EXPECT_EQ(reads("Finish", 1).size(), 4u);
    ASSERT_TRUE(rd->SetInvalid({1}, finish, true));
    EXPECT_TRUE(reads("Finish", 1).empty());
    EXPECT_EQ(reads("Finish", 2).size(), 4u);
    EXPECT_EQ(db().invalidUpdates, 1);

    ASSERT_TRUE(rd->SetInvalid({1}, finish, true));  // all invalid already: nothing written
    EXPECT_EQ(db().invalidUpdates, 1);

    ASSERT_TRUE(rd->SetInvalid({}, {}, false));  // only participant 101's rows change
    EXPECT_EQ(db().invalidUpdates, 2);
    EXPECT_EQ(reads("Finish", 1), (std::vector<std::int64_t>{10, 50, 70, 110}));
    EXPECT_EQ(reads("Finish", 2).size(), 4u);
}

TEST_F(RawDataQueries, SetTimingPointBatchMovesReads) {
    RawDataFilter start;
    start.TimingPoint = std::vector<std::string>{"Start"};
    EXPECT_EQ(reads("Start", 1), (std::vector<std::int64_t>{30, 90}));
    ASSERT_TRUE(rd->SetTimingPointBatch({1}, start, "Finish"));
    EXPECT_TRUE(reads("Start", 1).empty());
    EXPECT_EQ(reads("Finish", 1), (std::vector<std::int64_t>{10, 30, 50, 70, 90, 110}));
    EXPECT_EQ(db().timingPointUpdates, 1);

    RawDataFilter finish;
    finish.TimingPoint = std::vector<std::string>{"Finish"};
    ASSERT_TRUE(rd->SetTimingPointBatch({}, finish, "Finish"));  // already there: nothing written
    EXPECT_EQ(db().timingPointUpdates, 1);

    // A target without store gets one, holding the moved reads.
    ASSERT_TRUE(rd->SetTimingPointBatch({2}, start, "Split"));
    EXPECT_EQ(reads("Split", 2), (std::vector<std::int64_t>{60, 120}));
    EXPECT_EQ(reads("Start", 2), (std::vector<std::int64_t>{}));
    RawDataFilter split;
    split.TimingPoint = std::vector<std::string>{"Split"};
    EXPECT_EQ(fileCount(split), 2);
}

TEST_F(RawDataQueries, CopyAndSwap) {
    // Handle 3 (ID 103) has no rows.
    ASSERT_TRUE(rd->Copy(1, 3));
    EXPECT_EQ(reads("Finish", 3), reads("Finish", 1));
    EXPECT_EQ(reads("Start", 3), (std::vector<std::int64_t>{30, 90}));
    ASSERT_TRUE(rd->Copy(1, 3));  // the rows exist already: not filed twice
    EXPECT_EQ(reads("Finish", 3).size(), 4u);
    EXPECT_EQ(fileCount(), 18);
    auto missing = rd->Copy(1, 9);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "pid 9 not found");

    ASSERT_TRUE(rd->Delete({3}, {}));
    EXPECT_TRUE(reads("Finish", 3).empty());  // filled again without the copies
    Reader& finish = readerOf(rd->GetRawDataStoreEntityID("Finish"));
    ASSERT_TRUE(rd->Swap(2, 3));
    EXPECT_TRUE(reads("Finish", 2).empty());
    EXPECT_EQ(reads("Finish", 3), (std::vector<std::int64_t>{20, 40, 80, 100}));
    EXPECT_EQ(ids({2}, {}, 0, 0, "id"), (std::vector<std::int64_t>{}));
    EXPECT_EQ(ids({3}, {}, 0, 0, "id"), (std::vector<std::int64_t>{2, 4, 6, 8, 10, 12}));
    EXPECT_EQ(solved(finish), (std::vector<PartIDList>{{2, 3}}));
}

TEST(RawDataSortKeys, SortOptionReadsTheKey) {
    struct Case {
        std::string key;
        bool reverse;
        database::dbmodel::RawDataSortOrder order;
        bool descending;
    };
    using O = database::dbmodel::RawDataSortOrder;
    const std::vector<Case> cases = {
        {"rssi desc", false, O::RSSI, true},
        {"RSSI DESC", true, O::RSSI, false},
        {"DecoderID", false, O::DeviceID, false},
        {"whatever", true, O::Time, true},
        {"", false, O::Time, false},
        {"utctime Desc", false, O::UTCTime, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        auto o = database::dbmodel::Apply<database::dbmodel::RawDataOptions>(
            std::vector<database::dbmodel::RawDataOption>{internal::SortOption(c.key, c.reverse)});
        EXPECT_TRUE(o.SortOrderFilter);
        EXPECT_EQ(o.SortOrder, c.order);
        EXPECT_EQ(o.SortDirectionReverse, c.descending);
    }
}

}  // namespace
}  // namespace qelserver::events::engine::rawdata

// The fixture of the result tests: an open event file in a temporary folder with its registry, graph and
// settings entity, participants added on demand, and a field family of columns the test fills (the
// contest, bib-range and wave fields the calculators read). Included only by tests.
//
//   class CalculatorTest : public internal::TestEvent {};
//   TEST_F(CalculatorTest, X) {
//     auto pids = addParticipants(3);
//     column("Contest.TimeRounding", {{pids[0], RInt(1)}});
//     field("[Contest.TimeRounding]+1")->GetValueMulti(pids, nullptr);
//   }
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "eventmodel/participant.h"
#include "eventmodel/timing.h"
#include "lib/log/log.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/calc.h"
#include "qelserver/pkg/events/engine/fields/expressions/expressions.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/fields/unknownfields/unknownfields.h"
#include "qelserver/pkg/events/engine/fields/valuefields/valuefields.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/results/overwritevalues/overwritevalues.h"
#include "qelserver/pkg/events/engine/results/rawdatarules/rawdatarules.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/engine/timingpoints/timingpoints.h"
#include "qelserver/pkg/events/memdb/memdb.h"
#include "qelserver/pkg/events/memdb/participants/participants.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace qelserver::events::engine::results::calculator::internal {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::Variant;
using memdb::gen::GetValueEnv;
using memdb::gen::PartID;
using memdb::gen::PartIDList;

// A column of values per handle; handles without a value give the empty Variant.
struct Column {
    std::map<PartID, Variant> values;
    std::int64_t entityID = -1;  // added to dependencies when not -1
};

class ColumnField final : public fields::LeafField {
public:
    ColumnField(std::string name, std::shared_ptr<const Column> column, int* reads)
        : name_(std::move(name)), column_(std::move(column)), reads_(reads) {}
    void AddDependency(fields::Dependency& dep) const override {
        if (column_->entityID >= 0) dep.AddEntity(column_->entityID);
    }
    fields::FieldPtr Copy() const override { return std::make_shared<ColumnField>(name_, column_, reads_); }
    lists::RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv*) const override {
        if (reads_) ++*reads_;
        auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) {
            auto it = column_->values.find(pids[i]);
            if (it != column_->values.end()) out->Values()[i] = it->second;
        }
        return out;
    }
    std::string ToString(bool, int) const override { return "[" + name_ + "]"; }

private:
    std::string name_;
    std::shared_ptr<const Column> column_;
    int* reads_;
};

// The family of the test's columns (by upper-case name) and of the test's own fields (extra).
class Columns final : public fields::Handler {
public:
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        std::lock_guard lock(mu);
        if (extra)
            if (auto f = extra(text)) return f;
        auto it = columns.find(eventmodel::collate::ToUpper(text));
        if (it == columns.end()) return nullptr;
        return std::make_shared<ColumnField>(std::string(text), it->second, &reads[it->first]);
    }
    mutable std::mutex mu;
    std::map<std::string, std::shared_ptr<const Column>> columns;
    mutable std::map<std::string, int> reads;
    std::function<fields::FieldPtr(std::string_view)> extra;
};

class TestEvent : public ::testing::Test {
protected:
    void SetUp() override {
        sink = std::make_shared<lib::testsupport::LogCapture>();
        logs.emplace();
        lib::log::SetWriter("results-test", {lib::log::Level::Info, lib::log::FormatJSON, lib::log::WithOutput(sink)});
        const std::string path = dir.File("event.qel");
        ASSERT_TRUE(database::sqlite::SQLite(path).Create());
        auto r = mdb.Open(path, {}, aug);
        ASSERT_TRUE(r) << r.error().Text();
        registry = std::make_unique<fields::Fields>(aug, mdb.PartIDs());
        graph = std::make_unique<dependencies::Dependencies>(*registry, aug);
        settings = std::make_unique<engine::settings::Settings>(mdb.Settings(), graph.get());
        registry->SetSettings(settings.get());
        columns = std::make_shared<Columns>();
        registry->AddHandler(std::make_shared<fields::valuefields::ValueFields>(), fields::IsFieldMode::kAll, false);
        registry->AddHandler(columns, fields::IsFieldMode::kAll, true);
        registry->AddHandler(fields::expressions::NewExpressions(*registry, settings.get(), nullptr),
                             fields::IsFieldMode::kAll, true);
        registry->AddHandler(std::make_shared<fields::unknownfields::UnknownFields>(), fields::IsFieldMode::kAll,
                             false);
        timingPoints = std::make_unique<engine::timingpoints::TimingPoints>(mdb.TimingPoints(), *settings, *graph);
        rawData = std::make_unique<engine::rawdata::RawData>(*registry, mdb.PartIDs(), mdb.DB(), mdb.TimingPoints(),
                                                             aug, *settings, graph.get());
        overwrites = results::overwritevalues::NewOverwriteValues(*registry, mdb.OverwriteValues(), *graph);
        rawDataRules = results::rawdatarules::NewRawDataRules(*registry, *graph, mdb.RawDataRules());
    }
    void TearDown() override {
        teardownParts();
        rawDataRules.reset();
        overwrites.reset();
        rawData.reset();
        timingPoints.reset();
        settings.reset();
        graph.reset();
        registry.reset();
        (void)mdb.Close(false);
        logs.reset();
    }
    // Parts built over the fixture go first; overridden by fixtures that build them.
    virtual void teardownParts() {}

    // Returns the handles of n new participants (bibs continuing from 1).
    PartIDList addParticipants(int n) {
        PartIDList out;
        for (int i = 0; i < n; ++i) {
            auto p = std::make_shared<eventmodel::Participant>();
            p->Bib = ++lastBib;
            auto pid = mdb.Participants().Add(p);
            EXPECT_TRUE(pid) << pid.error().Text();
            if (pid) out.push_back(*pid);
        }
        return out;
    }
    // Sets a column; the registry parses names again.
    void column(std::string name, std::map<PartID, Variant> values, std::int64_t entityID = -1) {
        {
            std::lock_guard lock(columns->mu);
            auto c = std::make_shared<Column>();
            c->values = std::move(values);
            c->entityID = entityID;
            columns->columns[eventmodel::collate::ToUpper(name)] = std::move(c);
        }
        registry->ClearCache();
    }
    int columnReads(std::string_view name) {
        std::lock_guard lock(columns->mu);
        return columns->reads[std::string(name)];
    }
    // Adds a read of the participant at the timing point through the raw-data manager.
    void read(PartID pid, std::string_view timingPoint, eventmodel::Decimal time) {
        auto id = mdb.IDByPID(pid);
        ASSERT_TRUE(id) << id.error().Text();
        eventmodel::RawData rd;
        rd.PID = *id;
        rd.TimingPoint = std::string(timingPoint);
        rd.Time = time;
        rd.Passing.Transponder = "T" + std::to_string(pid);
        auto r = rawData->Add(rd);
        ASSERT_TRUE(r) << r.error().Text();
    }
    void timingPoint(std::string name, std::int64_t type) {
        eventmodel::TimingPoint tp;
        tp.Name = std::move(name);
        tp.Type = type;
        auto r = timingPoints->InsertChange("", tp);
        ASSERT_TRUE(r) << r.error().Text();
    }

    lib::testsupport::TempDir dir{"results"};
    std::optional<lib::testsupport::LogWriters> logs;
    std::shared_ptr<lib::testsupport::LogCapture> sink;
    memdb::gen::LogAugmentor aug;
    memdb::MemDB mdb;
    std::unique_ptr<fields::Fields> registry;
    std::unique_ptr<dependencies::Dependencies> graph;
    std::unique_ptr<engine::settings::Settings> settings;
    std::shared_ptr<Columns> columns;
    std::unique_ptr<engine::timingpoints::TimingPoints> timingPoints;
    std::unique_ptr<engine::rawdata::RawData> rawData;
    std::unique_ptr<results::overwritevalues::OverwriteValues> overwrites;
    std::unique_ptr<results::rawdatarules::RawDataRules> rawDataRules;
    std::unique_ptr<fields::DeadlockMap> dlm = fields::NewDeadlockMap();
    std::int64_t lastBib = 0;
};

}  // namespace qelserver::events::engine::results::calculator::internal

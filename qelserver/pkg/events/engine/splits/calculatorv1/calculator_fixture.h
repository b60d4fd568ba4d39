// calculator_fixture: the test fixture of both split calculator versions, on the read stores of a
// temporary event file: split and leg definitions of contest 1, reads added straight to the stores,
// and the slots of the data set read back. Included by tests only.
//
//   class CalculatorV2Test : public calctest::CalculatorTest<Calculator, &NewSplitsCalculator> {};
//   TEST_F(CalculatorV2Test, Reads) {
//     split(1, 1);
//     read("TP1", 100);
//     calc(make());
//     EXPECT_EQ(tod(ds.Splits[0].TOD), 100);
//   }
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/engine/splits/calculatorv1/base.h"
#include "qelserver/pkg/events/memdb/entitytable/test_event.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace qelserver::events::engine::splits::calculatorv1::calctest {

namespace sp = eventmodel::split;
namespace lists = eventmodel::variant::lists;

inline Decimal S(double s) { return eventmodel::decimal::FromFloat(s); }
inline Decimal R(std::int64_t raw) { return Decimal::FromRaw(raw); }
inline constexpr PartID kPid = 1;
inline const Decimal kT0 = Decimal::FromRaw(36000 * 10000);  // 10:00:00

struct NoLookups : memdb::gen::Participants {
    memdb::gen::Result<std::int64_t> BibByPID(PartID p) override { return p; }
    memdb::gen::Result<std::int64_t> IDByPID(PartID p) override { return p; }
};

// "GUN": true for participant 2 only, as the filter of timing mode 2.
struct GunField final : fields::LeafField {
    fields::FieldPtr Copy() const override { return std::make_shared<GunField>(); }
    lists::RListPtr GetValueMulti(const memdb::gen::PartIDList& pids, GetValueEnv*) const override {
        auto out = lists::NewBoolList(static_cast<std::int64_t>(pids.size()));
        for (std::size_t i = 0; i < pids.size(); ++i) out->Values()[i] = pids[i] == 2;
        return out;
    }
    std::string ToString(bool, int) const override { return "GUN"; }
};
struct GunHandler final : fields::Handler {
    fields::FieldPtr GetField(std::string_view text, fields::IsFieldMode, fields::GetFieldEnv*) const override {
        return text == "GUN" ? std::make_shared<GunField>() : nullptr;
    }
};

// Calc is a calculator version and New its NewSplitsCalculator.
template <class Calc, auto New>
class CalculatorTest : public memdb::entitytable::TestEvent<> {
protected:
    void SetUp() override {
        memdb::entitytable::TestEvent<>::SetUp();
        if (HasFatalFailure()) return;
        auto st = memdb::settings::Settings::NewSettings(db(), aug(), "");
        ASSERT_TRUE(st) << st.error().Text();
        settingsStore = std::move(*st);
        settings = std::make_unique<engine::settings::Settings>(*settingsStore, &graph);
        timingPoints.emplace(db(), aug(), clock());
        rd = std::make_unique<rawdata::RawData>(registry, pids, db(), *timingPoints, aug(), *settings, &graph);
        registry.AddHandler(std::make_shared<GunHandler>(), fields::IsFieldMode::kAll, false);
    }
    void TearDown() override {
        rd.reset();
        settings.reset();
        settingsStore.reset();
        memdb::entitytable::TestEvent<>::TearDown();
    }

    // A split of contest 1 at the timing point "TP<id>" with the window [0, none) after T0.
    Split& split(std::int64_t id, double km, std::int64_t sport = 0) {
        auto s = std::make_shared<Split>();
        s->ID = id;
        s->Contest = 1;
        s->Name = "Split" + std::to_string(id);
        s->TimingPoint = "TP" + std::to_string(id);
        s->Distance = S(km);
        s->DistanceUnit = "km";
        s->TypeOfSport = sport;
        s->OrderPos = id * 10;
        defs.push_back(s);
        return const_cast<Split&>(*s);
    }
    Split& leg(std::int64_t id, std::int64_t from, std::int64_t to, std::int64_t from2 = 0, std::int64_t to2 = 0) {
        auto s = std::make_shared<Split>();
        s->ID = id;
        s->Contest = 1;
        s->Name = "Leg" + std::to_string(id);
        s->SplitType = sp::kLeg;
        s->SectorFrom = from, s->SectorTo = to, s->SectorFrom2 = from2, s->SectorTo2 = to2;
        s->OrderPos = 1000 + id;
        defs.push_back(s);
        return const_cast<Split&>(*s);
    }
    Calc make(int timingMode = 0, std::int64_t units = 0, int rounding = 0) {
        return New(defs, rd.get(), &registry, rounding, "hh:mm:ss", "D:hh:mm:ss", timingMode,
                   timingMode == 2 ? "GUN" : "", 1, units, nullptr);
    }
    void read(std::string tp, double secondsAfterT0, bool manual = false, PartID pid = kPid) {
        rd->GetRawDataStore(tp).Add(pid, kT0 + S(secondsAfterT0), -40, manual);
    }
    // The slot's time in seconds after T0 (for TOD) or as it is; none for slot 0.
    std::optional<double> tod(times::Slot slot) {
        auto t = store.GetItem(slot, false);
        if (!t) return std::nullopt;
        return (t->DecimalTime - kT0).ToFloat64();
    }
    std::optional<double> value(times::Slot slot) {
        auto t = store.GetItem(slot, false);
        if (!t) return std::nullopt;
        return t->DecimalTime.ToFloat64();
    }
    bool calc(const Calc& c, Decimal limit = kUnbounded, int mode = 0, PartID pid = kPid) {
        return c.Calculate(ds, store, pid, kT0, limit, mode, nullptr);
    }

    NoLookups lookups;
    memdb::gen::PartIDs pids{lookups};
    fields::Fields registry{aug(), pids};
    dependencies::Dependencies graph{registry, aug()};
    std::unique_ptr<memdb::settings::Settings> settingsStore;
    std::unique_ptr<engine::settings::Settings> settings;
    std::optional<memdb::timingpoints::TimingPoints> timingPoints;
    std::unique_ptr<rawdata::RawData> rd;
    std::vector<std::shared_ptr<const Split>> defs;
    times::TimeStore store;
    SplitDataSet ds = dataset::NewSplitDataSet();
};

}  // namespace qelserver::events::engine::splits::calculatorv1::calctest

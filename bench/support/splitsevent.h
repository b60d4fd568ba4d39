// splitsevent: the event of the split calculator benchmarks — one contest of 10 split points at 1 to
// 10 km, each with the window [200 s, 600 s) after the previous split point, and 50,000 participants
// who pass each split point every 300 s plus a little, with two stray reads 2 s and 9 s after the real
// one. The reads go straight into the read stores of an event file in the temporary folder. Header
// only: the benchmarks that include it link the calculator packages themselves.
//
//   bench::support::SplitsEvent& e = bench::support::SplitsEvent::Get();
//   auto calc = calculatorv1::NewSplitsCalculator(e.defs, e.rd.get(), &e.registry, 0, "hh:mm:ss", "D:hh:mm:ss",
//                                                 0, "", 1, 0, nullptr);
#pragma once

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "eventmodel/split.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/engine/dependencies/dependencies.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/memdb/settings/settings.h"
#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

namespace bench::support {

class SplitsEvent {
public:
    static constexpr int kParticipants = 50'000;
    static constexpr int kSplits = 10;
    static constexpr int kReads = 3;
    static constexpr eventmodel::decimal::Decimal kT0 = eventmodel::decimal::Decimal::FromRaw(36000 * 10000);

    // Returns the event, made on first use and kept to the end of the process: its graph and log outlive
    // every benchmark.
    static SplitsEvent& Get() {
        static SplitsEvent* e = new SplitsEvent;
        return *e;
    }

    struct NoLookups : qelserver::events::memdb::gen::Participants {
        qelserver::events::memdb::gen::Result<std::int64_t> BibByPID(qelserver::events::memdb::gen::PartID) override {
            return 0;
        }
        qelserver::events::memdb::gen::Result<std::int64_t> IDByPID(qelserver::events::memdb::gen::PartID) override {
            return 0;
        }
    };

    qelserver::events::memdb::gen::LogAugmentor aug;
    NoLookups lookups;
    qelserver::events::memdb::gen::PartIDs partIDs{lookups};
    qelserver::events::engine::fields::Fields registry{aug, partIDs};
    qelserver::events::engine::dependencies::Dependencies graph{registry, aug};
    std::string path = eventFile();
    qelserver::database::sqlite::SQLite db{path};
    std::unique_ptr<qelserver::events::memdb::settings::Settings> settingsStore;
    std::unique_ptr<qelserver::events::engine::settings::Settings> settings;
    std::unique_ptr<qelserver::events::memdb::timingpoints::TimingPoints> timingPoints;
    std::unique_ptr<qelserver::events::engine::rawdata::RawData> rd;
    std::vector<std::shared_ptr<const eventmodel::Split>> defs;
    std::vector<qelserver::events::engine::rawdata::rawdatastore::RawDataStore*> stores;

private:
    static std::string eventFile() {
        const auto file =
            std::filesystem::temp_directory_path() / ("splits-bench-" + std::to_string(::getpid()) + ".qel");
        std::filesystem::remove(file);
        if (!qelserver::database::sqlite::SQLite(file.string()).Create()) std::abort();
        return file.string();
    }

    SplitsEvent() {
        namespace engine = qelserver::events::engine;
        using eventmodel::decimal::Decimal;
        if (!db.Open()) std::abort();
        std::filesystem::remove(path);  // the open file stays readable
        auto st = qelserver::events::memdb::settings::Settings::NewSettings(db, aug, "");
        if (!st) std::abort();
        settingsStore = std::move(*st);
        settings = std::make_unique<engine::settings::Settings>(*settingsStore, &graph);
        timingPoints = std::make_unique<qelserver::events::memdb::timingpoints::TimingPoints>(db, aug);
        rd = std::make_unique<engine::rawdata::RawData>(registry, partIDs, db, *timingPoints, aug, *settings, &graph);
        for (int k = 1; k <= kSplits; ++k) {
            auto s = std::make_shared<eventmodel::Split>();
            s->ID = k, s->Contest = 1, s->Name = "S" + std::to_string(k), s->TimingPoint = "TP" + std::to_string(k);
            s->Distance = eventmodel::decimal::FromInt(k), s->DistanceUnit = "km", s->OrderPos = k;
            s->TimeMode = eventmodel::split::kFromPrevious;
            s->TimeMin = eventmodel::decimal::FromInt(200), s->TimeMax = eventmodel::decimal::FromInt(600);
            defs.push_back(s);
            stores.push_back(&rd->GetRawDataStore(s->TimingPoint));
        }
        for (int p = 1; p <= kParticipants; ++p) {
            std::int64_t t = kT0.Raw();
            for (int k = 0; k < kSplits; ++k) {
                t += (300 + p % 50) * Decimal::kUnit;
                for (int r : {0, 2, 9})
                    stores[static_cast<std::size_t>(k)]->AddInitial(p, Decimal::FromRaw(t + r * Decimal::kUnit), -40,
                                                                    false);
            }
        }
    }
};

}  // namespace bench::support

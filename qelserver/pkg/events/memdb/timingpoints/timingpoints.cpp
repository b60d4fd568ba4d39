#include "qelserver/pkg/events/memdb/timingpoints/timingpoints.h"

#include <memory>

#include "eventmodel/collate/collate.h"

namespace qelserver::events::memdb::timingpoints {

namespace {

entitytable::ListTable<TimingPoint, std::string>::Config timingPointsConfig() {
    return {
        .words = {"timing point", "Start loading timing points", "Timing points loaded [%d]",
                  "could not load timing points"},
        // Writes go through InsertChange and Delete below, which address the file by the stored name.
        .save = nullptr,
        .remove = nullptr,
        .primaryKey = [](const TimingPoint& tp) { return NameKey(tp.Name); },
        .setKey = [](TimingPoint&, const std::string&) {},
        .sorter =
            [](const TimingPoint& a, const TimingPoint& b) {
                if (a.OrderPos != b.OrderPos) return a.OrderPos < b.OrderPos;
                return a.Name < b.Name;
            },
        .cacheTTL = std::chrono::seconds(1200),
    };
}

}  // namespace

std::string NameKey(std::string_view name) { return eventmodel::collate::ToUpper(name); }

TimingPoints::TimingPoints(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(
          db, aug, timingPointsConfig(), [&db] { return db.TimingPointsLoad(); }, clock) {}

Result<Ref<TimingPoint>> TimingPoints::GetByName(std::string_view name) {
    const std::string key = NameKey(name);
    return Read([&](const Reader& rd) -> Result<Ref<TimingPoint>> {
        const Ref<TimingPoint>& tp = rd.GetByPK(key);
        if (!tp) return std::unexpected(entitytable::NotFoundName(words().entity, name));
        return tp;
    });
}

Result<void> TimingPoints::InsertChange(std::string_view oldName, const TimingPoint& point) {
    if (point.Name.empty()) return std::unexpected(entitytable::Refused("no name given"));
    const std::string lookupKey = NameKey(oldName.empty() ? std::string_view(point.Name) : oldName);
    const std::string newKey = NameKey(point.Name);
    return Write([&](Writer& wr) -> Result<void> {
        if (lookupKey != newKey && wr.GetByPK(newKey)) {
            return std::unexpected(entitytable::Refused("timing point name existing"));
        }
        auto copy = std::make_shared<TimingPoint>(point);
        if (copy->OrderPos <= 0) {
            copy->OrderPos = entitytable::NextOrderPos(
                wr, [](const TimingPoint& tp) { return tp.OrderPos; }, std::int64_t{100});
        }
        const Ref<TimingPoint> stored = wr.GetByPK(lookupKey);
        if (stored) {
            // The file row is keyed by the exact stored name, which the caller may have written otherwise.
            if (auto r = db_.TimingPointUpdate(stored->Name, *copy); !r) return r;
            wr.RemovePK(lookupKey);
        } else if (auto r = db_.TimingPointCreateOrUpdate(*copy); !r) {
            return r;
        }
        wr.AddOrUpdate(std::move(copy));
        return {};
    });
}

Result<void> TimingPoints::Delete(std::string_view name) {
    const std::string key = NameKey(name);
    return Write([&](Writer& wr) -> Result<void> {
        const Ref<TimingPoint> stored = wr.GetByPK(key);
        if (!stored)
            return std::unexpected(entitytable::NotFoundName(words().entity, name, entitytable::kErrNoRefused));
        if (auto r = db_.TimingPointDelete(stored->Name); !r) return r;
        wr.RemovePK(key);
        return {};
    });
}

}  // namespace qelserver::events::memdb::timingpoints

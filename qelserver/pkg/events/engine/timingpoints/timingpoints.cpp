#include "qelserver/pkg/events/engine/timingpoints/timingpoints.h"

#include <optional>
#include <string>

#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::engine::timingpoints {

namespace {

constexpr std::string_view kSettingSubtractT0 = "TimingSubstractT0";
constexpr std::string_view kSettingIgnorePreStart = "TimingIgnorePrestart";
constexpr std::string_view kSettingIgnoreAfterLimit = "TimingIgnoreAfterFinishLimit2";

}  // namespace

TimingPoints::TimingPoints(Table& table, settings::Settings& settings, Dependencies& graph)
    : table_(table), settings_(settings), graph_(graph) {
    entityID_ = graph_.RegisterEntity("TimingPoints", "", *this);
    graph_.Listeners().AddSettingChangedListener(this);
}

TimingPoints::~TimingPoints() {
    graph_.Listeners().RemoveSettingChangedListener(this);
    graph_.UnregisterEntity(entityID_);
}

bool TimingPoints::pointSwitch(std::string_view name, std::int64_t TimingPoint::*field, std::string_view setting) {
    if (auto tp = table_.GetByName(name); tp && *tp && (**tp).*field != 0) return (**tp).*field == 1;
    return eventmodel::variant::ToBool(settings_.GetValueNoError(setting));
}

bool TimingPoints::IgnorePreStart(std::string_view name) {
    return pointSwitch(name, &TimingPoint::IgnorePS, kSettingIgnorePreStart);
}

bool TimingPoints::SubtractT0(std::string_view name) {
    return pointSwitch(name, &TimingPoint::SubtractT0, kSettingSubtractT0);
}

std::int64_t TimingPoints::IgnoreAfterFinishTimeLimit() {
    return eventmodel::variant::ToInt(settings_.GetValueNoError(kSettingIgnoreAfterLimit));
}

Result<void> TimingPoints::InsertChange(std::string_view oldName, const TimingPoint& point) {
    if (point.Name.empty()) return std::unexpected(memdb::entitytable::Refused("name must not be empty"));
    const std::string_view key = oldName.empty() ? std::string_view(point.Name) : oldName;
    std::optional<TimingPoint> before;
    if (auto stored = table_.GetByName(key); stored && *stored) before = **stored;
    if (auto r = table_.InsertChange(key, point); !r) return r;

    // The listeners get the record as saved (with its order position filled in).
    TimingPoint saved = point;
    if (auto stored = table_.GetByName(point.Name); stored && *stored) saved = **stored;
    auto& listeners = graph_.Listeners();
    if (!before) {
        graph_.FieldMeaningsChanged();
        return listeners.TimingPointAdded(saved);
    }
    if (before->Name != saved.Name) {
        graph_.FieldMeaningsChanged();
        if (auto r = listeners.TimingPointRenamed(before->Name, saved.Name); !r) return r;
    }
    return listeners.TimingPointChanged(*before, saved);
}

Result<void> TimingPoints::Delete(std::string_view name) {
    std::string storedName(name);
    if (auto stored = table_.GetByName(name); stored && *stored) storedName = (**stored).Name;
    if (auto r = table_.Delete(name); !r) return r;
    graph_.FieldMeaningsChanged();
    return graph_.Listeners().TimingPointDeleted(storedName);
}

Result<void> TimingPoints::OnSettingChanged(std::string_view name, std::int64_t foreignID) {
    if (foreignID == 0 &&
        (name == "TIMINGIGNOREPRESTART" || name == "TIMINGSUBSTRACTT0" || name == "TIMINGIGNOREAFTERFINISHLIMIT2")) {
        graph_.EntityDataChanged(entityID_, 0);
    }
    return {};
}

}  // namespace qelserver::events::engine::timingpoints

#include "qelserver/pkg/events/engine/rawdata/internal/rows.h"

#include <array>
#include <utility>

#include "lib/helpers/text.h"

namespace qelserver::events::engine::rawdata::internal {

namespace dbmodel = database::dbmodel;
using dbmodel::RawDataSortOrder;
using eventmodel::decimal::Decimal;

namespace {

constexpr std::array<std::pair<std::string_view, RawDataSortOrder>, 23> kSortKeys = {{
    {"id", RawDataSortOrder::ID},
    {"timingpoint", RawDataSortOrder::TimingPoint},
    {"pid", RawDataSortOrder::PID},
    {"time", RawDataSortOrder::Time},
    {"decoderid", RawDataSortOrder::DeviceID},
    {"decodername", RawDataSortOrder::DeviceName},
    {"hits", RawDataSortOrder::Hits},
    {"rssi", RawDataSortOrder::RSSI},
    {"loopid", RawDataSortOrder::LoopID},
    {"channelid", RawDataSortOrder::ChannelID},
    {"orderid", RawDataSortOrder::OrderID},
    {"wakeupcounter", RawDataSortOrder::WakeupCounter},
    {"battery", RawDataSortOrder::Battery},
    {"temperature", RawDataSortOrder::Temperature},
    {"statusflags", RawDataSortOrder::StatusFlags},
    {"result", RawDataSortOrder::Result},
    {"invalid", RawDataSortOrder::Invalid},
    {"transponder", RawDataSortOrder::Transponder},
    {"latitude", RawDataSortOrder::Latitude},
    {"longitude", RawDataSortOrder::Longitude},
    {"port", RawDataSortOrder::Port},
    {"received", RawDataSortOrder::Received},
    {"utctime", RawDataSortOrder::UTCTime},
}};

template <class T>
bool isSet(const eventmodel::record::List<T>& list) {
    return list && !list->empty();
}

}  // namespace

std::vector<dbmodel::RawDataOption> FilterOptions(const eventmodel::RawDataFilter& f,
                                                  const std::vector<std::int64_t>& participantIDs) {
    std::vector<dbmodel::RawDataOption> o;
    if (isSet(f.ID)) o.push_back(dbmodel::RawDataOptionWithID(*f.ID));
    if (f.MinID != 0) o.push_back(dbmodel::RawDataOptionWithMinID(f.MinID));
    if (f.MaxID != 0) o.push_back(dbmodel::RawDataOptionWithMaxID(f.MaxID));
    if (!participantIDs.empty()) o.push_back(dbmodel::RawDataOptionWithPID(participantIDs));
    if (isSet(f.TimingPoint)) o.push_back(dbmodel::RawDataOptionWithTimingPoint(*f.TimingPoint));
    if (f.MinTime != Decimal{}) o.push_back(dbmodel::RawDataOptionWithMinTime(f.MinTime));
    if (f.MaxTime != Decimal{}) o.push_back(dbmodel::RawDataOptionWithMaxTime(f.MaxTime));
    if (isSet(f.Result)) o.push_back(dbmodel::RawDataOptionWithResult(*f.Result));
    if (isSet(f.DeviceID)) o.push_back(dbmodel::RawDataOptionWithDeviceID(*f.DeviceID));
    if (isSet(f.DeviceName)) o.push_back(dbmodel::RawDataOptionWithDeviceName(*f.DeviceName));
    if (isSet(f.Transponder)) o.push_back(dbmodel::RawDataOptionWithTransponder(*f.Transponder));
    if (isSet(f.OrderID)) o.push_back(dbmodel::RawDataOptionWithOrderID(*f.OrderID));
    if (isSet(f.Hits)) o.push_back(dbmodel::RawDataOptionWithHits(*f.Hits));
    if (isSet(f.RSSI)) o.push_back(dbmodel::RawDataOptionWithRSSI(*f.RSSI));
    if (isSet(f.LoopID)) o.push_back(dbmodel::RawDataOptionWithLoopID(*f.LoopID));
    if (isSet(f.Channel)) o.push_back(dbmodel::RawDataOptionWithChannelID(*f.Channel));
    if (isSet(f.Battery)) o.push_back(dbmodel::RawDataOptionWithBattery(*f.Battery));
    if (isSet(f.Port)) o.push_back(dbmodel::RawDataOptionWithPort(*f.Port));
    if (isSet(f.StatusFlags)) {
        std::vector<dbmodel::RawDataStatusFlagFilter> flags;
        flags.reserve(f.StatusFlags->size());
        for (std::int64_t code : *f.StatusFlags) flags.push_back(static_cast<dbmodel::RawDataStatusFlagFilter>(code));
        o.push_back(dbmodel::RawDataOptionWithStatusFlags(std::move(flags)));
    }
    if (isSet(f.FileNo)) o.push_back(dbmodel::RawDataOptionWithFileNo(*f.FileNo));
    if (isSet(f.PassingNo)) o.push_back(dbmodel::RawDataOptionWithPassingNo(*f.PassingNo));
    // Both values select both kinds.
    if (f.IsMarker && f.IsMarker->size() == 1) o.push_back(dbmodel::RawDataOptionWithIsMarker(f.IsMarker->front()));
    return o;
}

dbmodel::RawDataOption SortOption(std::string_view key, bool reverse) {
    constexpr std::string_view kDesc = " desc";
    std::string lower = lib::helpers::ToLower(key);
    bool desc = false;
    if (lower.ends_with(kDesc)) {
        lower.resize(lower.size() - kDesc.size());
        desc = true;
    }
    RawDataSortOrder order = RawDataSortOrder::Time;
    for (const auto& [name, o] : kSortKeys)
        if (lower == name) order = o;
    return dbmodel::RawDataOptionWithSortOrder(order, desc != reverse);
}

rawdatastore::MemRawData ReadOf(const eventmodel::RawData& rd) {
    return rawdatastore::FromReduced({.Time = rd.Time, .Result = rd.Result, .RSSI = rd.Passing.RSSI});
}

}  // namespace qelserver::events::engine::rawdata::internal

#include "devices/ferolin/ferolin.h"

#include "devices/fields.h"

namespace devices::ferolin {

lib::log::Entry& StatusData::AugmentLog(lib::log::Entry& e) const {
    return e.DeviceID(FerolinID)
        .Customer(Customer)
        .Int("Protocol", Protocol)
        .String("BoxType", BoxType)
        .String("BoxName", BoxName)
        .Int("BatteryCharge", BatteryCharge)
        .String("BoxPower", BoxPower)
        .String("Cell", Cell)
        .Int("Channel", Channel)
        .String("LAC", LAC)
        .Int("MemoryLeft", MemoryLeft)
        .String("NetProvider", NetProvider)
        .Int("NetSignal", NetSignal)
        .Int("Noise", Noise)
        .Int("PLMN", PLMN)
        .Position(Position)
        .String("ReaderStatus", ReaderStatus)
        .Int("RecordsCount", RecordsCount)
        .Int("Satellites", Satellites)
        .String("Session", Session)
        .Float32("Temperature", Temperature)
        .String("BoxError", BoxError);
}

const record::Table& JSONTable(const Acceleration*) {
    using T = Acceleration;
    static constexpr record::Field kFields[] = {
        record::F<&T::X>("X"),
        record::F<&T::Y>("Y"),
        record::F<&T::Z>("Z"),
    };
    static constexpr record::Table kTable{"Acceleration", kFields};
    return kTable;
}

const record::Table& JSONTable(const StatusData*) {
    using T = StatusData;
    static constexpr record::Field kFields[] = {
        record::F<&T::FerolinID>("ID"),
        record::F<&T::Protocol>("Protocol"),
        record::F<&T::Customer>("CustomerID"),
        record::F<&T::FileNumber>("FileNumber"),
        record::F<&T::BoxName>("DeviceName"),
        record::F<&T::Channel>("Channel"),
        record::F<&T::Time>("Time"),
        record::F<&T::BatteryCharge>("BatteryCharge"),
        record::F<&T::MemoryLeft>("MemoryLeft"),
        record::F<&T::Noise>("Noise"),
        record::F<&T::Position>("Position"),
        record::F<&T::Cell>("Cell"),
        record::F<&T::LAC>("LAC"),
        record::F<&T::Satellites>("Satellites"),
        record::F<&T::RecordsCount>("RecordsCount"),
        record::F<&T::Session>("Session"),
        record::F<&T::Temperature>("Temperature"),
        record::F<&T::BoxType>("BoxType"),
        record::F<&T::BoxMode>("BoxMode"),
        record::F<&T::BoxPower>("BoxPower"),
        record::F<&T::ReaderStatus>("ReaderStatus"),
        record::F<&T::PLMN>("PLMN"),
        record::F<&T::NetProvider>("NetProvider"),
        record::F<&T::NetSignal>("NetSignal"),
        record::F<&T::Watt>("Watt"),
        record::F<&T::Volt>("Volt"),
        record::F<&T::Acceleration>("Acceleration"),
        record::F<&T::Latency>("Latency"),
        record::F<&T::BoxHours>("BoxHours"),
        record::F<&T::ReaderPower>("ReaderPower"),
        record::F<&T::BoxError>("BoxError"),
    };
    static constexpr record::Table kTable{"StatusData", kFields};
    return kTable;
}

const record::Table& JSONTable(const Status*) {
    using T = Status;
    static constexpr record::Field kFields[] = {
        record::Embed<Status, StatusData>(),
        record::F<&T::Received>("Received"),
        record::F<&T::DeviceTimeAtRequest>("DeviceTimeAtRequest"),
        record::F<&T::ConnStatus>("ConnStatus"),
    };
    static constexpr record::Table kTable{"Status", kFields};
    return kTable;
}

const record::Table& JSONTable(const BoxData*) {
    using T = BoxData;
    static constexpr record::Field kFields[] = {
        record::F<&T::Version>("Version"), record::F<&T::Customer>("Customer"), record::F<&T::BoxID>("BoxID"),
        record::F<&T::BoxType>("BoxType"), record::F<&T::BoxName>("BoxName"),   record::F<&T::BoxTime>("BoxTime"),
        record::F<&T::BoxPos>("BoxPos"),   record::F<&T::Cell>("Cell"),         record::F<&T::LAC>("LAC"),
        record::F<&T::Count>("Count"),     record::F<&T::Auth>("Auth"),
    };
    static constexpr record::Table kTable{"BoxData", kFields};
    return kTable;
}

const record::Table& JSONTable(const TrackPing*) {
    using T = TrackPing;
    static constexpr record::Field kFields[] = {
        record::F<&T::FileNumber>("FileNumber"),
        record::F<&T::Box>("Box"),
        record::F<&T::TrackpingNo>("TrackpingNo"),
        record::F<&T::TranspCode>("TranspCode"),
        record::F<&T::Time>("Time"),
        record::F<&T::Received>("Received"),
        record::F<&T::RSSI>("RSSI"),
        record::F<&T::Hits>("Hits"),
        record::F<&T::PeakIndex>("PeakIndex"),
        record::F<&T::Position>("Position"),
        record::F<&T::MinTime>("MinTime"),
        record::F<&T::MinRSSI>("MinRSSI"),
        record::F<&T::OrderID>("OrderID"),
    };
    static constexpr record::Table kTable{"TrackPing", kFields};
    return kTable;
}

}  // namespace devices::ferolin

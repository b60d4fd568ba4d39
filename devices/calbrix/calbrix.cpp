#include "devices/calbrix/calbrix.h"

#include "devices/fields.h"

namespace devices::calbrix {

namespace {

constexpr record::FieldOptions kOmitEmpty{.omitEmpty = true};

}  // namespace

const record::Table& JSONTable(const SystemStatus*) {
    using T = SystemStatus;
    static constexpr record::Field kFields[] = {
        record::F<&T::DeviceID>("DeviceID"),
        record::F<&T::DeviceName>("DeviceName"),
        record::F<&T::Firmware>("Firmware"),
        record::F<&T::Temperature>("Temperature"),
    };
    static constexpr record::Table kTable{"SystemStatus", kFields};
    return kTable;
}

const record::Table& JSONTable(const TimeStatus*) {
    using T = TimeStatus;
    static constexpr record::Field kFields[] = {
        record::F<&T::Now>("Time"),
        record::F<&T::DuringRequest>("DeviceTimeAtRequest"),
        record::F<&T::Received>("Received"),
        record::F<&T::Offset>("Offset", kOmitEmpty),
    };
    static constexpr record::Table kTable{"TimeStatus", kFields};
    return kTable;
}

const record::Table& JSONTable(const DataStatus*) {
    using T = DataStatus;
    static constexpr record::Field kFields[] = {
        record::F<&T::FileNumber>("FileNumber"),
        record::F<&T::PassingNo>("PassingNo"),
        record::F<&T::PassingID>("PassingID"),
    };
    static constexpr record::Table kTable{"DataStatus", kFields};
    return kTable;
}

const record::Table& JSONTable(const ActiveStatus*) {
    using T = ActiveStatus;
    static constexpr record::Field kFields[] = {
        record::F<&T::Connected>("Connected"),   record::F<&T::Channel>("Channel"),     record::F<&T::LoopID>("LoopID"),
        record::F<&T::LoopStatus>("LoopStatus"), record::F<&T::LoopPower>("LoopPower"), record::F<&T::Boxes>("Boxes"),
    };
    static constexpr record::Table kTable{"ActiveStatus", kFields};
    return kTable;
}

const record::Table& JSONTable(const PassiveStatus*) {
    using T = PassiveStatus;
    static constexpr record::Field kFields[] = {
        record::F<&T::Elements>("Elements"),
        record::F<&T::ElementIDs>("ElementIDs"),
        record::F<&T::TransponderType>("TransponderType"),
        record::F<&T::Power>("Power"),
    };
    static constexpr record::Table kTable{"PassiveStatus", kFields};
    return kTable;
}

const record::Table& JSONTable(const BatteryStatus*) {
    using T = BatteryStatus;
    static constexpr record::Field kFields[] = {
        record::F<&T::State>("State"),
        record::F<&T::Remaining>("Remaining"),
        record::F<&T::Level>("Level"),
        record::F<&T::Installed>("Installed"),
    };
    static constexpr record::Table kTable{"BatteryStatus", kFields};
    return kTable;
}

const record::Table& JSONTable(const PowerStatus*) {
    using T = PowerStatus;
    static constexpr record::Field kFields[] = {
        record::F<&T::Source>("Source"),
        record::F<&T::Battery1>("Battery1"),
        record::F<&T::Battery2>("Battery2"),
    };
    static constexpr record::Table kTable{"PowerStatus", kFields};
    return kTable;
}

const record::Table& JSONTable(const SettingsStatus*) {
    using T = SettingsStatus;
    static constexpr record::Field kFields[] = {
        record::F<&T::DeadTime>("DeadTime"),
        record::F<&T::ReactionTime>("ReactionTime"),
    };
    static constexpr record::Table kTable{"SettingsStatus", kFields};
    return kTable;
}

const record::Table& JSONTable(const StatusData*) {
    using T = StatusData;
    static constexpr record::Field kFields[] = {
        record::F<&T::Customer>("Customer"),
        record::F<&T::System>("System"),
        record::F<&T::Time>("Time"),
        record::F<&T::Position>("Position"),
        record::F<&T::Data>("Data"),
        record::F<&T::ActiveInternal>("ActiveInternal"),
        record::F<&T::ActiveExternal>("ActiveExternal"),
        record::F<&T::Passive>("Passive"),
        record::F<&T::Power>("Power"),
        record::F<&T::Settings>("Settings"),
        record::F<&T::ConnStatus>("ConnStatus"),
    };
    static constexpr record::Table kTable{"StatusData", kFields};
    return kTable;
}

const record::Table& JSONTable(const PassingNo*) {
    using T = PassingNo;
    static constexpr record::Field kFields[] = {
        record::F<&T::File>("file", kOmitEmpty),
        record::F<&T::No>("no", kOmitEmpty),
    };
    static constexpr record::Table kTable{"PassingNo", kFields};
    return kTable;
}

const record::Table& JSONTable(const PassingSrc*) {
    using T = PassingSrc;
    static constexpr record::Field kFields[] = {
        record::F<&T::DeviceId>("device_id", kOmitEmpty),
        record::F<&T::DeviceName>("device_name", kOmitEmpty),
        record::F<&T::Input>("input", kOmitEmpty),
        record::F<&T::No>("no", kOmitEmpty),
        record::F<&T::Customer>("customer"),
    };
    static constexpr record::Table kTable{"PassingSrc", kFields};
    return kTable;
}

const record::Table& JSONTable(const ActTranspData*) {
    using T = ActTranspData;
    static constexpr record::Field kFields[] = {
        record::F<&T::Wuc>("wuc", kOmitEmpty),
        record::F<&T::Bat>("bat", kOmitEmpty),
        record::F<&T::Temp>("temp", kOmitEmpty),
    };
    static constexpr record::Table kTable{"ActTranspData", kFields};
    return kTable;
}

const record::Table& JSONTable(const PasTranspData*) {
    using T = PasTranspData;
    static constexpr record::Field kFields[] = {
        record::F<&T::OrderId>("order_id", kOmitEmpty),
    };
    static constexpr record::Table kTable{"PasTranspData", kFields};
    return kTable;
}

const record::Table& JSONTable(const PassingTransponder*) {
    using T = PassingTransponder;
    static constexpr record::Field kFields[] = {
        record::F<&T::Id>("id", kOmitEmpty),
        record::F<&T::Active>("active", kOmitEmpty),
        record::F<&T::Passive>("passive", kOmitEmpty),
    };
    static constexpr record::Table kTable{"PassingTransponder", kFields};
    return kTable;
}

const record::Table& JSONTable(const Location*) {
    using T = Location;
    static constexpr record::Field kFields[] = {
        record::F<&T::Lat>("lat", kOmitEmpty),
        record::F<&T::Long>("long", kOmitEmpty),
        record::F<&T::Alt>("alt", kOmitEmpty),
    };
    static constexpr record::Table kTable{"Location", kFields};
    return kTable;
}

const record::Table& JSONTable(const ActData*) {
    using T = ActData;
    static constexpr record::Field kFields[] = {
        record::F<&T::LoopOnly>("loop_only", kOmitEmpty),
        record::F<&T::LoopId>("loop_id", kOmitEmpty),
        record::F<&T::Channel>("channel", kOmitEmpty),
        record::F<&T::Flags>("flags", kOmitEmpty),
    };
    static constexpr record::Table kTable{"ActData", kFields};
    return kTable;
}

const record::Table& JSONTable(const Passing*) {
    using T = Passing;
    static constexpr record::Field kFields[] = {
        record::F<&T::Id>("id"),
        record::F<&T::No>("no"),
        record::F<&T::Src>("src"),
        record::F<&T::Transp>("transp"),
        record::F<&T::Time>("time"),
        record::F<&T::TimeOffset>("time_offset", kOmitEmpty),
        record::F<&T::Hits>("hits", kOmitEmpty),
        record::F<&T::Rssi>("rssi", kOmitEmpty),
        record::F<&T::Loc>("loc", kOmitEmpty),
        record::F<&T::ActData>("act_data", kOmitEmpty),
        record::F<&T::Internal>("internal", kOmitEmpty),
    };
    static constexpr record::Table kTable{"Passing", kFields};
    return kTable;
}

}  // namespace devices::calbrix

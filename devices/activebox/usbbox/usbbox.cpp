#include "devices/activebox/usbbox/usbbox.h"

#include "devices/fields.h"

namespace devices::activebox::usbbox {

const record::Table& JSONTable(const PassingInfo*) {
    using T = PassingInfo;
    static constexpr record::Field kFields[] = {
        record::F<&T::Count>("Count"),
        record::F<&T::StartID>("StartID"),
        record::F<&T::StartTick>("StartTick"),
        record::F<&T::StartTime>("StartTime"),
        record::F<&T::StartDayZeroTime>("StartDayZeroTime"),
        record::F<&T::LastID>("LastID"),
        record::F<&T::LastTick>("LastTick"),
        record::F<&T::LastTime>("LastTime"),
        record::F<&T::LastDayZeroTime>("LastDayZeroTime"),
    };
    static constexpr record::Table kTable{"PassingInfo", kFields};
    return kTable;
}

const record::Table& JSONTable(const StatusData*) {
    using T = StatusData;
    static constexpr record::Field kFields[] = {
        record::F<&T::ID>("ID"),
        record::F<&T::FirmwareVersion>("FirmwareVersion"),
        record::F<&T::HardwareVersion>("HardwareVersion"),
        record::F<&T::BoxType>("BoxType"),
        record::F<&T::BatteryVoltage>("BatteryVoltage"),
        record::F<&T::BatteryState>("BatteryState"),
        record::F<&T::BatteryLevel>("BatteryLevel"),
        record::F<&T::InternalTemperature>("InternalTemperature"),
        record::F<&T::Tick>("Tick"),
        record::F<&T::SupplyVoltage>("SupplyVoltage"),
        record::F<&T::Channel>("Channel"),
        record::F<&T::LoopStatus>("LoopStatus"),
        record::F<&T::LoopID>("LoopID"),
        record::F<&T::LoopPower>("LoopPower"),
        record::F<&T::BeepOut>("BeepOut"),
        record::F<&T::Boxes>("Boxes"),
        record::F<&T::PassingInfo>("PassingInfo"),
        record::F<&T::Mode>("Mode"),
    };
    static constexpr record::Table kTable{"StatusData", kFields};
    return kTable;
}

}  // namespace devices::activebox::usbbox

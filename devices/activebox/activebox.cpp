#include "devices/activebox/activebox.h"

#include "devices/fields.h"

namespace devices::activebox {

std::string BeaconData::DeviceName() const { return "A" + std::to_string(ID); }

std::vector<std::string> BeaconData::LoopStatusMsgs() const {
    static constexpr std::string_view kTexts[] = {"Loop fault", "Loop limit", "Loop overvoltage error"};
    std::vector<std::string> msgs;
    for (std::size_t bit = 0; bit < std::size(kTexts); ++bit) {
        if ((LoopStatus >> bit) & 1) msgs.emplace_back(kTexts[bit]);
    }
    return msgs;
}

const record::Table& JSONTable(const BeaconData*) {
    using T = BeaconData;
    static constexpr record::Field kFields[] = {
        record::F<&T::ID>("ID"),
        record::F<&T::LoopStatus>("LoopStatus"),
        record::F<&T::LoopPower>("LoopPower"),
        record::F<&T::Channel>("Channel"),
        record::F<&T::LoopID>("LoopID"),
        record::F<&T::PowerConn>("PowerConn"),
        record::F<&T::PowerStatus>("PowerStatus"),
        record::F<&T::BeaconIndex>("BeaconIndex"),
        record::F<&T::IsActiveExt>("IsActiveExt"),
        record::F<&T::Mode>("Mode"),
        record::F<&T::NoiseAvg>("NoiseAvg"),
        record::F<&T::NoisePeak>("NoisePeak"),
        record::F<&T::TransLQI>("TransLQI"),
        record::F<&T::TransRSSI>("TransRSSI"),
        record::F<&T::BeaconLQI>("BeaconLQI"),
        record::F<&T::BeaconRSSI>("BeaconRSSI"),
        record::F<&T::BeaconTimestamp>("BeaconTimestamp"),
        record::F<&T::ChannelSwitchingMode>("ChannelSwitchingMode"),
        record::F<&T::BeaconSuccessRate>("BeaconSuccessRate"),
        record::F<&T::FwVersion>("FWVersion"),
        record::F<&T::BoxType>("BoxType"),
        record::F<&T::BoxMode>("BoxMode"),
        record::F<&T::Temperature>("Temperature"),
        record::F<&T::BufferOverflow>("BufferOverflow"),
        record::F<&T::BufferFillState>("BufferFillState"),
        record::F<&T::AvgTransponderRetries>("AvgTransponderRetries"),
        record::F<&T::AvgRepeatRetries>("AvgRepeatRetries"),
    };
    static constexpr record::Table kTable{"BeaconData", kFields};
    return kTable;
}

const record::Table& JSONTable(const Beacon*) {
    using T = Beacon;
    static constexpr record::Field kFields[] = {
        record::Embed<Beacon, BeaconData>(),
        record::F<&T::Connected>("Connected"),
        record::F<&T::LastSeen>("LastSeen"),
        record::F<&T::SinceLastSeen>("SinceLastSeen"),
    };
    static constexpr record::Table kTable{"Beacon", kFields};
    return kTable;
}

}  // namespace devices::activebox

#include "eventmodel/timing.h"

#include <algorithm>

#include "eventmodel/record/fields.h"

namespace eventmodel {

using record::F;

const record::Table& JSONTable(const PassingPosition*) {
    using T = PassingPosition;
    static constexpr record::Field kFields[] = {
        F<&T::Latitude>("Latitude"),
        F<&T::Longitude>("Longitude"),
        F<&T::Altitude>("Altitude"),
        F<&T::Flag>("Flag"),
    };
    static constexpr record::Table kTable{"PassingPosition", kFields};
    return kTable;
}

const record::Table& JSONTable(const Passing*) {
    using T = Passing;
    static constexpr record::Field kFields[] = {
        F<&T::Transponder>("Transponder"),
        F<&T::Position>("Position"),
        F<&T::Hits>("Hits"),
        F<&T::RSSI>("RSSI"),
        F<&T::Battery>("Battery"),
        F<&T::Temperature>("Temperature"),
        F<&T::WakeupCounter>("WUC"),
        F<&T::LoopID>("LoopID"),
        F<&T::Channel>("Channel"),
        F<&T::InternalData>("InternalData"),
        F<&T::StatusFlags>("StatusFlags"),
        F<&T::DeviceID>("DeviceID"),
        F<&T::DeviceName>("DeviceName"),
        F<&T::OrderID>("OrderID"),
        F<&T::Port>("Port"),
        F<&T::IsMarker>("IsMarker"),
        F<&T::FileNo>("FileNo"),
        F<&T::PassingNo>("PassingNo"),
        F<&T::Customer>("Customer"),
        F<&T::Received>("Received"),
        F<&T::UTCTime>("UTCTime"),
    };
    static constexpr record::Table kTable{"Passing", kFields};
    return kTable;
}

const record::Table& JSONTable(const PassingToProcess*) {
    using T = PassingToProcess;
    static constexpr record::Field kFields[] = {
        F<&T::Bib>("Bib"),   F<&T::TimingPoint>("TimingPoint"), F<&T::ResultID>("ResultID"),
        F<&T::Time>("Time"), F<&T::InfoText>("InfoText"),       F<&T::Passing>("Passing"),
    };
    static constexpr record::Table kTable{"PassingToProcess", kFields};
    return kTable;
}

const record::Table& JSONTable(const TimesAddResponseItem*) {
    using T = TimesAddResponseItem;
    static constexpr record::Field kFields[] = {
        F<&T::Status>("Status"),         F<&T::Time>("Time"),           F<&T::ResultID>("ResultID"),
        F<&T::ResultName>("ResultName"), F<&T::RawDataID>("RawDataID"), F<&T::TimingPoint>("TimingPoint"),
        F<&T::Fields>("Fields"),
    };
    static constexpr record::Table kTable{"TimesAddResponseItem", kFields};
    return kTable;
}

const record::Table& JSONTable(const RawData*) {
    using T = RawData;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),     F<&T::PID>("PID"),         F<&T::TimingPoint>("TimingPoint"), F<&T::Result>("Result"),
        F<&T::Time>("Time"), F<&T::Invalid>("Invalid"), F<&T::Passing>("Passing"),
    };
    static constexpr record::Table kTable{"RawData", kFields};
    return kTable;
}

const record::Table& JSONTable(const RawDataReduced*) {
    using T = RawDataReduced;
    static constexpr record::Field kFields[] = {
        F<&T::TimingPoint>("TimingPoint"), F<&T::PID>("PID"),         F<&T::Time>("Time"),
        F<&T::Invalid>("Invalid"),         F<&T::OrderID>("OrderID"), F<&T::Result>("Result"),
        F<&T::IsMarker>("IsMarker"),       F<&T::RSSI>("RSSI"),
    };
    static constexpr record::Table kTable{"RawDataReduced", kFields};
    return kTable;
}

const record::Table& JSONTable(const RawDataWithAdditionalFields*) {
    using T = RawDataWithAdditionalFields;
    static constexpr record::Field kFields[] = {
        record::Embed<T, RawData>(),
        F<&T::Bib>("Bib"),
        F<&T::Fields>("Fields", {.omitEmpty = true}),
    };
    static constexpr record::Table kTable{"RawDataWithAdditionalFields", kFields};
    return kTable;
}

const record::Table& JSONTable(const RawDataFilter*) {
    using T = RawDataFilter;
    static constexpr record::FieldOptions o{.omitEmpty = true};
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID", o),
        F<&T::MinID>("MinID", o),
        F<&T::MaxID>("MaxID", o),
        F<&T::TimingPoint>("TimingPoint", o),
        F<&T::MinTime>("MinTime", o),
        F<&T::MaxTime>("MaxTime", o),
        F<&T::Result>("Result", o),
        F<&T::DeviceID>("DeviceID", o),
        F<&T::DeviceName>("DeviceName", o),
        F<&T::Transponder>("Transponder", o),
        F<&T::OrderID>("OrderID", o),
        F<&T::Hits>("Hits", o),
        F<&T::RSSI>("RSSI", o),
        F<&T::LoopID>("LoopID", o),
        F<&T::Channel>("Channel", o),
        F<&T::Battery>("Battery", o),
        F<&T::Port>("Port", o),
        F<&T::StatusFlags>("StatusFlags", o),
        F<&T::FileNo>("FileNo", o),
        F<&T::PassingNo>("PassingNo", o),
        F<&T::IsMarker>("IsMarker", o),
    };
    static constexpr record::Table kTable{"RawDataFilter", kFields};
    return kTable;
}

namespace {

// An absent or empty list passes everything; otherwise one entry must be equal.
template <class L, class V, class Eq = std::equal_to<>>
bool InList(const L& list, const V& v, Eq eq = {}) {
    if (!list || list->empty()) return true;
    return std::any_of(list->begin(), list->end(), [&](const auto& e) { return eq(e, v); });
}

}  // namespace

bool StatusFlagsInClass(std::int64_t flags, std::int64_t filterClass) {
    switch (filterClass) {
        case 1:
            return (flags & 0x40) != 0;
        case 2:
            return (flags & 0x38) != 0;
        case 3:
            return (flags & 0x07) != 0;
        case 4:
            return (flags & 0x80) != 0;
        default:
            return false;
    }
}

bool RawDataFilter::Matches(const RawData& rd) const {
    const eventmodel::Passing& p = rd.Passing;
    const auto fold = [](const std::string& a, const std::string& b) { return record::EqualFoldASCII(a, b); };
    const auto inClass = [](std::int64_t cls, std::int64_t flags) { return StatusFlagsInClass(flags, cls); };
    return InList(ID, rd.ID) && (MinID == 0 || rd.ID >= MinID) && (MaxID == 0 || rd.ID <= MaxID) &&
           InList(TimingPoint, rd.TimingPoint, fold) && (MinTime.Raw() == 0 || rd.Time >= MinTime) &&
           (MaxTime.Raw() == 0 || rd.Time <= MaxTime) && InList(Result, rd.Result) && InList(DeviceID, p.DeviceID) &&
           InList(DeviceName, p.DeviceName) && InList(Transponder, p.Transponder) && InList(OrderID, p.OrderID) &&
           InList(Hits, p.Hits) && InList(RSSI, p.RSSI) && InList(LoopID, p.LoopID) && InList(Channel, p.Channel) &&
           InList(Battery, p.Battery) && InList(Port, p.Port) && InList(StatusFlags, p.StatusFlags, inClass) &&
           InList(FileNo, p.FileNo) && InList(PassingNo, p.PassingNo) && InList(IsMarker, p.IsMarker);
}

const record::Table& JSONTable(const RawDataDistinctValues*) {
    using T = RawDataDistinctValues;
    static constexpr record::Field kFields[] = {
        F<&T::DecoderID>("DecoderID"), F<&T::OrderID>("OrderID"), F<&T::BatteryVoltage>("BatteryVoltage"),
        F<&T::Hits>("Hits"),           F<&T::RSSI>("RSSI"),
    };
    static constexpr record::Table kTable{"RawDataDistinctValues", kFields};
    return kTable;
}

const record::Table& JSONTable(const TimingPoint*) {
    using T = TimingPoint;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("Name"),
        F<&T::Type>("Type"),
        F<&T::DDT>("DDT"),
        F<&T::IgnoreIfTimeIn>("IgnoreIfTimeIn"),
        F<&T::IgnoreBefore>("IgnoreBefore"),
        F<&T::IgnoreAfter>("IgnoreAfter"),
        F<&T::SubtractT0>("SubtractT0"),
        F<&T::IgnorePS>("IgnorePS"),
        F<&T::Position>("Position"),
        F<&T::OrderPos>("OrderPos"),
        F<&T::Color>("Color"),
        F<&T::MinRSSI>("MinRSSI"),
    };
    static constexpr record::Table kTable{"TimingPoint", kFields};
    return kTable;
}

const record::Table& JSONTable(const TimingPointRule*) {
    using T = TimingPointRule;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::DecoderID>("DecoderID"),
        F<&T::DecoderName>("DecoderName"),
        F<&T::LoopID>("LoopID"),
        F<&T::ChannelID>("ChannelID"),
        F<&T::OrderID>("OrderID"),
        F<&T::MinTime>("MinTime"),
        F<&T::MaxTime>("MaxTime"),
        F<&T::OrderPos>("OrderPos"),
        F<&T::TimingPoint>("TimingPoint"),
    };
    static constexpr record::Table kTable{"TimingPointRule", kFields};
    return kTable;
}

bool TimingPointRule::Matches(const Passing& p, Decimal t) const {
    return (DecoderID.empty() || record::EqualFoldASCII(DecoderID, p.DeviceID)) &&
           (LoopID == 0 || LoopID == p.LoopID) && (ChannelID == 0 || ChannelID == p.Channel) &&
           (OrderID == 0 || OrderID == p.OrderID) && (MinTime.Raw() == 0 || t >= MinTime) &&
           (MaxTime.Raw() == 0 || t <= MaxTime);
}

const record::Table& JSONTable(const RawDataRule*) {
    using T = RawDataRule;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::ResultID>("ResultID"),
        F<&T::ContestID>("ContestID"),
        F<&T::Mode>("Mode"),
        F<&T::N>("N"),
        F<&T::Min>("Min"),
        F<&T::MinOffset>("MinOffset"),
        F<&T::Max>("Max"),
        F<&T::MaxOffset>("MaxOffset"),
        F<&T::Ref>("Ref"),
        F<&T::RefOffset>("RefOffset"),
    };
    static constexpr record::Table kTable{"RawDataRule", kFields};
    return kTable;
}

const record::Table& JSONTable(const Result*) {
    using T = Result;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::Name>("Name"),
        F<&T::Formula>("Formula"),
        F<&T::TimeFormat>("TimeFormat"),
        F<&T::Location>("Location"),
        F<&T::TimeRounding>("TimeRounding"),
        F<&T::Group>("Group"),
    };
    static constexpr record::Table kTable{"Result", kFields};
    return kTable;
}

const record::Table& JSONTable(const Time*) {
    using T = Time;
    static constexpr record::Field kFields[] = {
        F<&T::PID>("PID"),           F<&T::Result>("Result"),     F<&T::DecimalTime>("DecimalTime"),
        F<&T::TimeText>("TimeText"), F<&T::InfoText>("InfoText"),
    };
    static constexpr record::Table kTable{"Time", kFields};
    return kTable;
}

const record::Table& JSONTable(const Overwrite*) {
    using T = Overwrite;
    static constexpr record::Field kFields[] = {
        F<&T::ID>("ID"),
        F<&T::PID>("PID"),
        F<&T::ResultID>("ResultID"),
        F<&T::Value>("Value"),
    };
    static constexpr record::Table kTable{"Overwrite", kFields};
    return kTable;
}

const record::Table& JSONTable(const ChipFileEntry*) {
    using T = ChipFileEntry;
    static constexpr record::Field kFields[] = {
        F<&T::Transponder>("Transponder"),
        F<&T::Identification>("Identification"),
    };
    static constexpr record::Table kTable{"ChipFileEntry", kFields};
    return kTable;
}

std::vector<ChipFileEntry> ParseChipFile(std::string_view text, std::vector<std::size_t>* skipped,
                                         ChipFileLines lines) {
    const std::string_view ending = lines == ChipFileLines::kCRLFOnly ? "\r\n" : "\n";
    std::vector<ChipFileEntry> entries;
    for (std::size_t number = 1; !text.empty(); ++number) {
        const std::size_t nl = text.find(ending);
        std::string_view line = text.substr(0, nl);
        text = nl == std::string_view::npos ? std::string_view{} : text.substr(nl + ending.size());
        if (lines == ChipFileLines::kCRLFOrLF && !line.empty() && line.back() == '\r') line.remove_suffix(1);
        const std::size_t semi = line.find(';');
        if (semi == std::string_view::npos || line.find(';', semi + 1) != std::string_view::npos) {
            if (skipped != nullptr && !line.empty()) skipped->push_back(number);
            continue;
        }
        entries.push_back({std::string(line.substr(0, semi)), std::string(line.substr(semi + 1))});
    }
    return entries;
}

std::string FormatChipFile(const std::vector<ChipFileEntry>& entries) {
    std::string out;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (i != 0) out.append("\r\n");
        out.append(entries[i].Transponder).push_back(';');
        out.append(entries[i].Identification);
    }
    // A CR that ends the last identification would be taken for half a line end when read back.
    if (!entries.empty() && entries.back().Identification.ends_with('\r')) out.append("\r\n");
    return out;
}

const ChipFileEntry* FindChip(const std::vector<ChipFileEntry>& entries, std::string_view transponder) {
    for (const ChipFileEntry& e : entries) {
        if (record::EqualFoldASCII(e.Transponder, transponder)) return &e;
    }
    return nullptr;
}

}  // namespace eventmodel

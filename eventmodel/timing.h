// timing: the records that carry timing data — detections (Passing), detections sent to be filed and the
// answers, stored raw data with its filter, the rules that turn detections into times, results, times and
// the chip file.
//
// Times are Decimal seconds from midnight of the event day. JSON goes through the record codec:
//
//   eventmodel::RawData rd;
//   rd.ID = 7, rd.TimingPoint = "Finish", rd.Time = decimal::FromInt(3600);
//   rd.Passing.WakeupCounter = 12;                        // written under "WUC"
//   std::string out;
//   record::AppendJSON(out, rd);                          // appends to one buffer, for large answers
//   auto filter = record::FromJSON<eventmodel::RawDataFilter>(R"({"MinTime":10})");
//   filter->Matches(rd);                                  // true
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"

namespace eventmodel {

using decimal::Decimal;

// Values of fields by field name. Kept as the JSON values they travel as (keys sorted by bytes); absent is
// written as null.
using FieldValues = std::optional<std::map<std::string, record::RawJSON>>;

// Position of a detection.
struct PassingPosition {
    double Latitude = 0;
    double Longitude = 0;
    double Altitude = 0;
    std::string Flag{};  // one character reported by the device
};
const record::Table& JSONTable(const PassingPosition*);

// One detection as the device delivered it.
struct Passing {
    std::string Transponder{};
    PassingPosition Position{};
    std::int64_t Hits = 0;
    std::int64_t RSSI = 0;
    Decimal Battery{};  // volts
    std::int64_t Temperature = 0;
    std::int64_t WakeupCounter = 0;  // JSON key "WUC"
    std::uint8_t LoopID = 0;
    std::uint8_t Channel = 0;
    std::string InternalData{};
    std::int64_t StatusFlags = 0;
    std::string DeviceID{};
    std::string DeviceName{};
    std::int64_t OrderID = 0;
    std::int64_t Port = 0;
    bool IsMarker = false;
    std::int64_t FileNo = 0;
    std::int64_t PassingNo = 0;
    std::int64_t Customer = 0;
    record::Timestamp Received{};  // when the system received it
    record::Timestamp UTCTime{};   // time of the detection in UTC
};
const record::Table& JSONTable(const Passing*);

// One detection sent to the event server to be filed as a time (the body of "times/add" is a list of these).
struct PassingToProcess {
    std::int64_t Bib = 0;  // 0: the detection names none
    std::string TimingPoint{};
    std::int64_t ResultID = 0;  // 0: the timing point decides
    Decimal Time{};
    std::string InfoText{};
    eventmodel::Passing Passing{};
};
const record::Table& JSONTable(const PassingToProcess*);

// Outcome of filing one detection (TimesAddResponseItem::Status).
namespace times_add {
inline constexpr std::int64_t kFiled = 0;                 // filed for the participant with the bib
inline constexpr std::int64_t kFiledNewParticipant = 1;   // a participant was created for the bib
inline constexpr std::int64_t kFiledResultsChanged = 2;   // filed; other results moved or were created
inline constexpr std::int64_t kDoubleDetection = 3;       // within the double-detection time
inline constexpr std::int64_t kBeforeStart = 5;           // before the participant's start
inline constexpr std::int64_t kReplacedLater = 6;         // replaced a later time within the double-detection time
inline constexpr std::int64_t kNoParticipant = 7;         // no participant has the bib
inline constexpr std::int64_t kAfterFinishLimit = 8;      // after the finish time limit
inline constexpr std::int64_t kIgnoredByRules = 9;        // ignored by the timing point's rules
inline constexpr std::int64_t kRawDataOnly = 10;          // the timing point is of type 9
inline constexpr std::int64_t kNotAParticipantTime = 11;  // start transponder, or kept for a bib without participant
inline constexpr std::int64_t kAlreadyStored = 12;        // the event has this passing already: nothing filed

// Returns whether a time was filed for this status (0 to 2).
constexpr bool IsFiled(std::int64_t status) { return status >= 0 && status < kDoubleDetection; }
}  // namespace times_add

// The answer for one PassingToProcess, in the same order.
struct TimesAddResponseItem {
    std::int64_t Status = 0;  // times_add::k…
    Decimal Time{};           // time minus T0 when the participant has one, else the time
    std::int64_t ResultID = 0;
    std::string ResultName{};
    std::int64_t RawDataID = 0;
    std::string TimingPoint{};
    FieldValues Fields{};  // values of the fields asked for ("returnfields")
};
const record::Table& JSONTable(const TimesAddResponseItem*);

// One stored detection.
struct RawData {
    static constexpr std::int64_t kNoParticipant = -1;   // PID of a detection without participant
    static constexpr std::int64_t kManualResult = -255;  // Result of a time entered by hand

    std::int64_t ID = 0;
    std::int64_t PID = 0;
    std::string TimingPoint{};
    std::int64_t Result = 0;  // result ID (1 or more); 0 none; -status when not filed; kManualResult
    Decimal Time{};
    bool Invalid = false;  // invalid raw data is not used for times
    eventmodel::Passing Passing{};

    // Returns the Result to store for a detection filed with this outcome under resultID: the negated
    // status when no time was filed (status 3 and up), else resultID.
    static constexpr std::int64_t ResultFor(std::int64_t status, std::int64_t resultID) {
        return status >= times_add::kDoubleDetection ? -status : resultID;
    }
};
const record::Table& JSONTable(const RawData*);

// The columns of a detection that the event server loads for its per-timing-point stores.
struct RawDataReduced {
    std::string TimingPoint{};
    std::int64_t PID = 0;
    Decimal Time{};
    bool Invalid = false;
    std::int64_t OrderID = 0;
    std::int64_t Result = 0;
    bool IsMarker = false;
    std::int64_t RSSI = 0;
};
const record::Table& JSONTable(const RawDataReduced*);

// Raw data with the participant's bib and requested field values (pushed by raw-data triggers). The keys of
// the raw data come first; "Fields" is left out when empty.
struct RawDataWithAdditionalFields : RawData {
    std::int64_t Bib = 0;  // 0 without participant
    FieldValues Fields{};
};
const record::Table& JSONTable(const RawDataWithAdditionalFields*);

// Selection of raw data. Every key is left out when empty; an empty list or a zero bound selects nothing
// away; a list passes when the raw data's value equals one of its entries.
struct RawDataFilter {
    record::List<std::int64_t> ID{};
    std::int64_t MinID = 0;                   // inclusive
    std::int64_t MaxID = 0;                   // inclusive
    record::List<std::string> TimingPoint{};  // compared without regard to case
    Decimal MinTime{};                        // inclusive
    Decimal MaxTime{};                        // inclusive
    record::List<std::int64_t> Result{};
    record::List<std::string> DeviceID{};
    record::List<std::string> DeviceName{};
    record::List<std::string> Transponder{};
    record::List<std::int64_t> OrderID{};
    record::List<std::int64_t> Hits{};
    record::List<std::int64_t> RSSI{};
    record::Bytes LoopID{};   // written as base64
    record::Bytes Channel{};  // written as base64
    record::List<Decimal> Battery{};
    record::List<std::int64_t> Port{};
    record::List<std::int64_t> StatusFlags{};  // classes 1 to 4, see StatusFlagsInClass
    record::List<std::int64_t> FileNo{};
    record::List<std::int64_t> PassingNo{};
    record::List<bool> IsMarker{};

    // Returns whether rd passes every criterion that is set.
    bool Matches(const RawData& rd) const;
};
const record::Table& JSONTable(const RawDataFilter*);

// Returns whether status flags hold a bit of the filter class: 1 bit 6 (64); 2 any of bits 3 to 5; 3 any of
// bits 0 to 2; 4 bit 7 (128). Any other class holds none.
bool StatusFlagsInClass(std::int64_t flags, std::int64_t filterClass);

// The distinct values that occur in the raw data.
struct RawDataDistinctValues {
    record::List<std::string> DecoderID{};
    record::List<std::int64_t> OrderID{};
    record::List<Decimal> BatteryVoltage{};
    record::List<std::int64_t> Hits{};
    record::List<std::int64_t> RSSI{};
};
const record::Table& JSONTable(const RawDataDistinctValues*);

// How a timing point files its detections under its results (TimingPoint::Type).
namespace timing_point {
inline constexpr std::int64_t kFirstFree = 0;        // the first result without a time, else a new "Dummy " result
inline constexpr std::int64_t kFirstFreeSorted = 1;  // as 0, an earlier time takes its place, later ones move up
inline constexpr std::int64_t kFirstResult = 2;      // always the first result
inline constexpr std::int64_t kFirstOrSecond = 3;    // the first when free, else the second
inline constexpr std::int64_t kRawDataOnly = 9;      // not filed
}  // namespace timing_point

// A place where detections occur.
struct TimingPoint {
    std::string Name{};     // unique
    std::int64_t Type = 0;  // timing_point::k…
    std::int64_t DDT = 0;   // double-detection time, whole seconds (types 0 and 1)
    std::int64_t IgnoreIfTimeIn = 0;
    Decimal IgnoreBefore{};
    Decimal IgnoreAfter{};
    std::int64_t SubtractT0 = 0;
    std::int64_t IgnorePS = 0;
    std::string Position{};  // latitude and longitude joined by ","
    std::int64_t OrderPos = 0;
    std::string Color{};
    std::int64_t MinRSSI = 0;
};
const record::Table& JSONTable(const TimingPoint*);

// Assigns detections to a timing point by the detecting device; the first rule in list order that matches wins.
struct TimingPointRule {
    std::int64_t ID = 0;
    std::string DecoderID{};  // empty: any; compared without regard to case
    std::string DecoderName{};
    std::uint8_t LoopID = 0;     // 0 any
    std::uint8_t ChannelID = 0;  // 0 any
    std::int64_t OrderID = 0;    // 0 any
    Decimal MinTime{};           // 0 none
    Decimal MaxTime{};           // 0 none
    std::int64_t OrderPos = 0;
    std::string TimingPoint{};

    // Returns whether a detection p at time t meets every criterion of the rule.
    bool Matches(const Passing& p, Decimal t) const;
};
const record::Table& JSONTable(const TimingPointRule*);

// Computes the time of a result from the raw data of its timing point.
struct RawDataRule {
    // Reference values of Min, Max and Ref besides a result number (0 or more).
    static constexpr std::int64_t kOffsetOnly = -2;       // no reference: the offset alone is the time
    static constexpr std::int64_t kFinishTimeLimit = -3;  // the participant's finish time limit

    std::int64_t ID = 0;
    std::int64_t ResultID = 0;
    std::int64_t ContestID = 0;
    std::int64_t Mode = 0;  // 0 first, 1 last, 2 n-th, 3 end of n-th lap, 4 first marker, 5 last marker,
                            // 6 closest to Ref, 7 strongest signal
    std::int64_t N = 0;
    std::int64_t Min = 0;
    Decimal MinOffset{};
    std::int64_t Max = 0;
    Decimal MaxOffset{};
    std::int64_t Ref = 0;
    Decimal RefOffset{};
};
const record::Table& JSONTable(const RawDataRule*);

// One result (a time slot of each participant).
struct Result {
    std::int64_t ID = 0;
    std::string Name{};
    std::string Formula{};  // empty for a result filled from detections
    std::string TimeFormat{};
    std::string Location{};  // timing point whose detections fill it
    std::int64_t TimeRounding = 0;
    std::string Group{};
};
const record::Table& JSONTable(const Result*);

// One participant's time in one result.
struct Time {
    std::int64_t PID = 0;
    std::int64_t Result = 0;
    Decimal DecimalTime{};
    std::string TimeText{};
    std::string InfoText{};
};
const record::Table& JSONTable(const Time*);

// A value that overwrites a participant's time in a result.
struct Overwrite {
    std::int64_t ID = 0;
    std::int64_t PID = 0;
    std::int64_t ResultID = 0;
    Decimal Value{};
};
const record::Table& JSONTable(const Overwrite*);

// One line of the chip file: a chip code and the identification it stands for.
struct ChipFileEntry {
    std::string Transponder{};
    std::string Identification{};
};
const record::Table& JSONTable(const ChipFileEntry*);

// Which line endings a chip-file text may use.
enum class ChipFileLines {
    kCRLFOrLF,  // CR LF or a bare LF: the text of a chip-file upload
    kCRLFOnly,  // CR LF only, a bare LF stays inside its line: the text the event stores
};

// Returns the entries of a chip-file text: one "chip;identification" per line; lines that do not split into
// exactly two parts are skipped, and the numbers (from 1) of the non-empty ones among them are added to
// skipped when given, so that a caller can say which lines it dropped. Lines end as `lines` says.
std::vector<ChipFileEntry> ParseChipFile(std::string_view text, std::vector<std::size_t>* skipped = nullptr,
                                         ChipFileLines lines = ChipFileLines::kCRLFOrLF);
// Returns the chip-file text of entries, lines separated by CR LF (and ended by one when the last
// identification ends in a CR, so that it reads back in either mode).
std::string FormatChipFile(const std::vector<ChipFileEntry>& entries);
// Returns the first entry whose chip code equals transponder without regard to case, or nullptr.
const ChipFileEntry* FindChip(const std::vector<ChipFileEntry>& entries, std::string_view transponder);

}  // namespace eventmodel

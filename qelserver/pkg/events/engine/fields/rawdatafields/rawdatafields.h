// rawdatafields: the raw data entry being processed (the evaluation context's CurrentRawDataEntry,
// set by triggers, exporters and the raw data export) as fields: "RD_ID", "RD_TimingPoint", "RD_Bib",
// "RD_Time", "RD_Transponder", "RD_Battery", "RD_UTCTime", ... and three records of the whole passing
// that exporters hand to outside systems: "RD_Record" (19 items separated by ";"), "RD_RecordV2" (20
// items) and "RD_RecordJSON" (the raw data's JSON keys, then "Bib"). Every handle of a list gets the
// same value; without an entry every value is empty. Names are matched without regard to case and
// are also the text forms.
//
// In the two ";" layouts, a ";" inside a text item becomes "," and a CR or LF a blank, so that texts
// from devices cannot shift the items receivers read by position.
//
//   RawDataFields family(partIDs);
//   FieldPtr f = family.GetField("rd_record", IsFieldMode::kAll, nullptr);   // "RD_Record"
//   env->CurrentRawDataEntry = std::make_shared<const eventmodel::RawData>(rd);
//   f->GetValueMulti(pids, env.get());          // one text, repeated per handle
//   FormatRecordV2(rd, bib);                    // the same layouts without a field
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "eventmodel/timing.h"
#include "qelserver/pkg/events/engine/fields/family.h"
#include "qelserver/pkg/events/memdb/gen/partids.h"

namespace qelserver::events::engine::fields::rawdatafields {

// What a field reads, 1 to 31, in the order of the name table.
enum class subFieldRawData : std::uint8_t {
    kRecord = 1,
    kRecordV2,
    kRecordJSON,
    kID,
    kTimingPoint,
    kBib,
    kPID,
    kTransponder,
    kTime,
    kResult,
    kDeviceID,
    kDeviceName,
    kHits,
    kRSSI,
    kLoopID,
    kChannel,
    kOrderID,
    kWakeupCounter,
    kBattery,
    kTemperature,
    kStatusFlags,
    kLatitude,
    kLongitude,
    kPort,
    kInvalid,
    kIsMarker,
    kFileNo,
    kPassingNo,
    kCustomer,
    kReceived,
    kUTCTime,
};

// Returns record layout 1 of the entry: ID; transponder (else the bib); ; time "hh:mm:ss.kkk"; order
// ID; hits; RSSI; ; loop flag; channel; loop ID; wake-up counter; battery; temperature; status flags;
// device name (else device ID); ; port; device ID.
std::string FormatRecord(const eventmodel::RawData& rd, std::int64_t bib);
// Returns record layout 2: passing number; transponder (else the bib); UTC date; UTC clock time (else
// the time); order ID (empty for 0); hits; RSSI; internal data; loop flag; channel; loop ID; ;
// wake-up counter; battery; temperature; status flags (empty for 0); device name (else device ID);
// file number; port; device ID.
std::string FormatRecordV2(const eventmodel::RawData& rd, std::int64_t bib);
// Returns the entry's JSON with "Bib" after its keys; the empty text when a point in time of it lies
// outside the years 0 to 9999 (JSON time stamps have four-digit years).
std::string FormatRecordJSON(const eventmodel::RawData& rd, std::int64_t bib);

class RawDataFields final : public Handler {
public:
    // The family finds bibs through the event's handles, which must outlive it and its fields.
    explicit RawDataFields(memdb::gen::PartIDs& partIDs) : partIDs_(partIDs) {}

    // Returns the field of one of the 31 names (or an alias), or null; mode and env are not used.
    FieldPtr GetField(std::string_view name, IsFieldMode mode, GetFieldEnv* env) const override;

private:
    memdb::gen::PartIDs& partIDs_;
};

// One raw data field; never changes once made.
class Field final : public FamilyField<Field> {
public:
    Field(memdb::gen::PartIDs& partIDs, subFieldRawData code);

    const subFieldRawData SubField;

    // Returns the participant's bib for the entry's participant ID, 0 when no handle has it or its bib
    // cannot be read.
    std::int64_t Bib(const eventmodel::RawData& rd) const;
    // Returns the entry's value; the empty value without an entry.
    Variant Value(const eventmodel::RawData* rd) const;

private:
    RListPtr getValueMulti(const PartIDList& pids, GetValueEnv* env) const;

    memdb::gen::PartIDs& partIDs_;
};

}  // namespace qelserver::events::engine::fields::rawdatafields

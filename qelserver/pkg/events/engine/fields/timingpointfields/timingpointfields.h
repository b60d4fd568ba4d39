// timingpointfields: the reads of a participant at one timing point by number. A name is a timing
// point's name, a "." and what is read:
//   "<TP>.Read<n>" or "<TP>.<n>"  the n-th counted read (time of day, or since T0 where the timing
//                                  point subtracts T0)
//   "<TP>.Lap<n>"                 the n-th lap: counted read n minus counted read n-1 (lap 1 is the
//                                  first counted read, T0 subtracted like a read)
//   "<TP>.Raw<n>"                 the n-th read in time order, without any filter
// followed by ".Text" or "Text" for the time rounded and written in the participant's contest format.
// Reads count from T0 plus the contest's minimum lap time, a read closer than the minimum lap time to
// the last counted one is skipped, reads end at the finish time limit (the event's limit mode), and a
// contest with fewer than n laps gives no read or lap n; raw reads are not limited. Names are 6 to 100
// bytes, letter case ignored; the text form is the stored timing point name with "Read", "Lap" or
// "Raw", the number and ".Text" ("Finish.Read2.Text").
//
//   TimingPointFields family(*engine.TimingPoints, *engine.RawData, inputs, engine.LogAugmentor);
//   FieldPtr f = family.GetField("finish.2", IsFieldMode::kAll, nullptr);
//   f->ToString(false, 0);                   // "Finish.Read2"
//   f->GetValueMulti(pids, env);             // a decimal (or empty) per handle
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "qelserver/pkg/events/engine/fields/contestfields/contestfields.h"
#include "qelserver/pkg/events/engine/fields/field.h"
#include "qelserver/pkg/events/engine/rawdata/rawdata.h"
#include "qelserver/pkg/events/engine/results/results.h"
#include "qelserver/pkg/events/engine/timingpoints/timingpoints.h"
#include "qelserver/pkg/events/memdb/gen/env.h"

namespace qelserver::events::engine::fields::timingpointfields {

// What a field reads.
enum class subField : std::uint8_t {
    kRead = 0,  // the n-th counted read
    kLap = 1,   // the n-th lap
    kRaw = 2,   // the n-th read without filter
};

// What a timing point field reads of other families; none may be null. The four contest values are
// read from one look-up of the handles' contests (what the contest fields give), T0 and the finish
// time limit as plain decimals from their calculators in the results part; the fields declare what
// they depend on.
struct Inputs {
    const contestfields::ContestFields* contests;
    results::Results* results;
    FieldPtr contestTimeFormat;    // "CONTEST.TIMEFORMAT", text
    FieldPtr contestTimeRounding;  // "CONTEST.TIMEROUNDING", integer
    FieldPtr contestMinLapTime;    // "CONTEST.MINLAPTIME", decimal
    FieldPtr contestLaps;          // "CONTEST.LAPS", integer
    FieldPtr t0;                   // "T0", decimal
    FieldPtr finishTimeLimit;      // "FINISHTIMELIMIT", decimal
    FieldPtr bib;                  // "BIB"
    FieldPtr contest;              // "CONTEST"
};

class TimingPointFields final : public Handler {
public:
    // The family over the engine's timing points and raw data; all must outlive it and its fields.
    TimingPointFields(timingpoints::TimingPoints& timingPoints, rawdata::RawData& rawData, Inputs inputs,
                      const memdb::gen::LogAugmentor& log)
        : timingPoints_(timingPoints), rawData_(rawData), inputs_(std::move(inputs)), log_(log) {}

    // Returns the field of the name, or null when no timing point fits (or the timing points cannot be
    // read, which is logged); mode and env are not used.
    FieldPtr GetField(std::string_view name, IsFieldMode mode, GetFieldEnv* env) const override;

    // Return the parts and the input fields the fields read.
    timingpoints::TimingPoints& TimingPoints() const noexcept { return timingPoints_; }
    rawdata::RawData& RawData() const noexcept { return rawData_; }
    const Inputs& Fields() const noexcept { return inputs_; }

private:
    timingpoints::TimingPoints& timingPoints_;
    rawdata::RawData& rawData_;
    Inputs inputs_;
    const memdb::gen::LogAugmentor& log_;
};

// One timing point field; never changes once made.
class Field final : public LeafField {
public:
    // The field of the stored timing point name, number n (> 0), what is read and whether as text.
    Field(const TimingPointFields& family, std::string tpName, std::int64_t number, subField code, bool asText);

    const std::string TPName;
    const std::int64_t Number;
    const subField SubField;
    const bool AsText;

    // Adds the timing point's read store, the timing points and what the input fields read.
    void AddDependency(Dependency& dep) const override;
    FieldPtr Copy() const override { return std::make_shared<Field>(*this); }
    // Returns one value per handle: a decimal or the empty value without a read; with AsText a text,
    // the empty text without a read.
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    // Returns the text form, which parses back to an equal field.
    std::string ToString(bool, int) const override { return fieldName_; }

private:
    const TimingPointFields& family_;
    std::string fieldName_;
};

}  // namespace qelserver::events::engine::fields::timingpointfields

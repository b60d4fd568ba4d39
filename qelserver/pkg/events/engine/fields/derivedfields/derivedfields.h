// derivedfields: values computed from a participant's columns, other fields and the clock — "Age",
// "AgeOnDec31", "Year", "Year2", "FLName", "LFName", "IBANX", "StatusText", the flag bits
// ("Certificate", "Online", …), "TransponderInChipFile", "State", "Speed", "Pace", "Eligible", the control
// characters, "Random" and the current "Now", "Date" and "ComputerTime" in the event's time zone.
//
// A name is at most 30 bytes, matched whole in any letter case. A routine resolves the fields it reads
// by name through the event's registry, evaluates each once for the whole list and fills one value
// per handle. Ages count from the contest's date, else "EventDate", else 1899-12-30 (so an event
// without dates gives negative ages). Speed and pace are integer arithmetic in 128 bits over the finish
// time "DecimalTime" and the contest length, in km/h and min/km or, with "UnitsOfMeasurement" set, in
// mph and min/mile; a negative result is the empty text. The clock is read once per call.
//
//   DerivedFields family(*engine.Fields, *engine.Chipfile, *engine.Settings, *engine.Contests, engine.LogAugmentor);
//   FieldPtr age = family.GetField("age", IsFieldMode::kAll, nullptr);
//   age->ToString(false, 0);                                  // "Age"
//   age->GetValueMulti(pids, env);                            // a VariantList: integers or empty
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "qelserver/pkg/events/engine/chipfile/chipfile.h"
#include "qelserver/pkg/events/engine/contests/contests.h"
#include "qelserver/pkg/events/engine/fields/family.h"
#include "qelserver/pkg/events/engine/fields/fields.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"

namespace qelserver::events::engine::fields::derivedfields {

// The sub-fields, in the order of their codes.
enum class subFieldDerivedField : std::uint8_t {
    kAge,
    kAgeOnDec31,
    kYear,
    kYear2,
    kNow,
    kDate,
    kCR,
    kLF,
    kCRLF,
    kLFName,
    kFLName,
    kRandom,
    kComputerTime,
    kMultiStarter,
    kCertificate,
    kEntryFeePaid,
    kFalseBankAccount,
    kOnline,
    kCertificatePrinted,
    kFlagNameOK,
    kIBANX,
    kAccountNoX,
    kStatusText,
    kTransponderInChipFile,
    kState,
    kSpeed,
    kPace,
    kEligible,
};

class DerivedFields;

// One derived value.
class Field final : public FamilyField<Field> {
public:
    Field(subFieldDerivedField subField, int bitIndex, Routine routine, const DerivedFields& family);

    // Adds what the fields it reads depend on and the entities it reads itself.
    void AddDependency(Dependency& dep) const override;

    const subFieldDerivedField SubField;
    // The bit of "Booleans" a flag name reads; 0 for the others.
    const int BitIndex;

    // Returns what the handler's routine Get returns.
    template <RListPtr (DerivedFields::*Get)(const PartIDList&, GetValueEnv*) const>
    RListPtr call(const PartIDList& pids, GetValueEnv* env) const {
        return (derivedFields_->*Get)(pids, env);
    }
    // Returns the handler's flag list of BitIndex.
    RListPtr getValueMultiFlag(const PartIDList& pids, GetValueEnv* env) const;

private:
    const DerivedFields* derivedFields_;
};

class DerivedFields final : public Handler {
public:
    // The family reading other fields through fields; clock gives the current instant. All given must
    // outlive the family and its fields.
    DerivedFields(Fields& fields, chipfile::ChipFile& chipfile, settings::Settings& settings,
                  contests::Contests& contests, const memdb::gen::LogAugmentor& log,
                  const memdb::gen::locked::Clock& clock = memdb::gen::locked::CoarseClock());

    // Returns the field of a derived name, or null.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;

    // The routines; each returns one value per handle.
    RListPtr GetValueMultiAge(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiAgeOnDec31(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiYear(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiYear2(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiNow(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiDate(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiCR(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiLF(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiCRLF(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiLFName(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiFLName(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiRandom(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiComputerTime(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiFlag(const PartIDList& pids, int bit, GetValueEnv* env) const;
    RListPtr GetValueMultiIBANX(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiAccountNoX(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiStatusText(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiTransponderInChipFile(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiState(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiSpeed(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiPace(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiEligible(const PartIDList& pids, GetValueEnv* env) const;

    // Return the registry the routines read through and the entities the fields depend on.
    Fields& Registry() const noexcept { return fields_; }
    std::int64_t SettingsID() const noexcept { return settings_.EntityID(); }
    std::int64_t ChipFileID() const noexcept { return chipfile_.EntityID(); }
    std::int64_t ContestsID() const noexcept { return contests_.EntityID(); }

private:
    RListPtr values(std::string_view name, const PartIDList& pids, GetValueEnv* env) const;
    RListPtr ageList(const PartIDList& pids, GetValueEnv* env, bool onDec31) const;
    RListPtr names(const PartIDList& pids, GetValueEnv* env, bool firstLast) const;
    RListPtr masked(const PartIDList& pids, GetValueEnv* env, std::string_view name) const;
    RListPtr speedOrPace(const PartIDList& pids, GetValueEnv* env, bool pace) const;

    Fields& fields_;
    chipfile::ChipFile& chipfile_;
    settings::Settings& settings_;
    contests::Contests& contests_;
    const memdb::gen::LogAugmentor& log_;
    const memdb::gen::locked::Clock& clock_;
};

// The speed (km/h or mph) or pace (seconds per km or mile) in ten-thousandths of the finish time
// (ten-thousandths of a second) over the contest length (ten-thousandths of its unit: "km", "miles",
// else metres), imperial for miles per hour and per mile; nullopt where it divides by zero (t = 0 for
// a speed, length = 0 for a pace).
std::optional<std::int64_t> SpeedValue(std::int64_t time, std::int64_t length, std::string_view unit, bool imperial);
std::optional<std::int64_t> PaceValue(std::int64_t time, std::int64_t length, std::string_view unit, bool imperial);

}  // namespace qelserver::events::engine::fields::derivedfields

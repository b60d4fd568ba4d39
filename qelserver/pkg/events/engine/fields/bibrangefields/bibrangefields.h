// bibrangefields: the bib range each participant falls in — "BibRange.ID", "BibRange.TimeDifference",
// "BibRange.FinishTimeLimit", … — as the event's bib ranges find it (FindFirstMatch: the lowest-ID range
// of the participant's contest whose filter holds and whose span holds the bib).
//
// Names are 9 to 30 bytes: "BIBRANGE." and one of "ID", "BIBSTART", "BIBEND", "CONTEST",
// "TIMEDIFFERENCE", "FINISHTIMELIMIT", "COMMENT", any letter case. Every value list is a VariantList,
// empty where no range fits; one match serves the whole list. A range filter that reads a bib-range
// field gets empty values there instead of matching again.
//
//   BibRangeFields family(*engine.BibRanges);
//   FieldPtr f = family.GetField("BibRange.TimeDifference", IsFieldMode::kAll, nullptr);
//   f->GetValueMulti(pids, env);                       // decimals, empty outside every range
#pragma once

#include <cstdint>
#include <string_view>

#include "qelserver/pkg/events/engine/bibranges/bibranges.h"
#include "qelserver/pkg/events/engine/fields/family.h"

namespace qelserver::events::engine::fields::bibrangefields {

// The sub-fields, in the order of their codes.
enum class subFieldBibRange : std::uint8_t {
    kID,
    kBibStart,
    kBibEnd,
    kContest,
    kTimeDifference,
    kFinishTimeLimit,
    kComment,
};

// One bib-range property.
class Field final : public FamilyField<Field> {
public:
    Field(subFieldBibRange subField, bibranges::BibRanges& bibRanges);

    // Adds what the bib ranges read (the ranges, "CONTEST", "BIB" and every range filter).
    void AddDependency(Dependency& dep) const override;

    const subFieldBibRange SubField;

    // Returns the matching range's property for each handle, empty where none fits.
    RListPtr getValueMulti(const PartIDList& pids, GetValueEnv* env) const;

private:
    bibranges::BibRanges* bibRanges_;
};

class BibRangeFields final : public Handler {
public:
    // The family over the event's bib ranges, which must outlive it and its fields.
    explicit BibRangeFields(bibranges::BibRanges& bibRanges) : bibRanges_(bibRanges) {}

    // Returns the field of a bib-range name, or null.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
    // Returns the field of the sub-field.
    FieldPtr newField(subFieldBibRange subField) const;

private:
    bibranges::BibRanges& bibRanges_;
};

}  // namespace qelserver::events::engine::fields::bibrangefields

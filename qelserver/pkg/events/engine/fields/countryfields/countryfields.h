// countryfields: the properties of a country named by a field's values — "Nation.Name",
// "Country.Alpha3", "Country.IsEU", "Nation.Name.de", "Country.MultiName", … — from the reference data.
//
// A participant name is 8 to 30 bytes and begins with "NATION." or "COUNTRY.", any letter case; the
// rest is a sub-name of the table, looked up against the participant field "NATION" or "COUNTRY".
// Other families (event, custom-field and invoice fields) put the same sub-names behind their own
// prefix over their own source field with GetFieldWithSource. A value is matched to a country by
// FindCountry (codes, names, number; letter case ignored); a value that names no country reads as an
// empty country: empty texts, number 0, not in the EU, "{}" for all names.
//
//   CountryFields family(participantField("NATION"), participantField("COUNTRY"));
//   FieldPtr f = family.GetField("nation.intname", IsFieldMode::kAll, nullptr);
//   f->ToString(false, 0);                                   // "NATION.Name.en"
//   f->GetValueMulti(pids, env);                             // a StringList
//   family.GetFieldWithSource(eventCountry, "currency");     // "Event.Country.Currency"
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "lib/information/information.h"
#include "qelserver/pkg/events/engine/fields/family.h"

namespace qelserver::events::engine::fields::countryfields {

using lib::information::Country;

// The sub-fields, in the order of their codes.
enum class subFieldCountry : std::uint8_t {
    kISONumber,
    kAlpha2,
    kAlpha3,
    kIOCName,
    kUCIName,
    kName,
    kFlag,
    kDeciSep,
    kAreaCode,
    kCurrency,
    kCurrencyName,
    kCurrencyFracName,
    kIsEU,
    kTranslatedName,
    kMultiName,
};

// One property of the country of each handle.
class Field final : public FamilyField<Field> {
public:
    // The field over source; translation is the lower-case language of kTranslatedName.
    Field(subFieldCountry subField, FieldPtr source, std::string translation, Routine routine);

    // Adds what the source reads; the reference data never changes.
    void AddDependency(Dependency& dep) const override { source_->AddDependency(dep); }
    // Returns the field whose values name the countries.
    const FieldPtr& GetSource() const noexcept { return source_; }

    const subFieldCountry subField;
    const std::string translation;

    // The routines; each returns one value per handle.
    RListPtr getValueMultiISONumber(const PartIDList& pids, GetValueEnv* env) const;
    template <auto Member>
    RListPtr getValueMultiText(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiFlag(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiIsEU(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiTranslatedName(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr getValueMultiMultiName(const PartIDList& pids, GetValueEnv* env) const;

private:
    // Returns each handle's country, null where its value names none.
    std::vector<const Country*> getCountries(const PartIDList& pids, GetValueEnv* env) const;

    FieldPtr source_;
};

class CountryFields final : public Handler {
public:
    // The family over the participant fields "NATION" and "COUNTRY".
    CountryFields(FieldPtr fieldNation, FieldPtr fieldCountry);

    // Returns the field of a "NATION." or "COUNTRY." name, or null.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
    // Returns the country field of the sub-name (any case) over source, or null when the sub-name is
    // not one of the family's. Its canonical name is source's followed by the sub-field's suffix.
    FieldPtr GetFieldWithSource(FieldPtr source, std::string_view subName) const;

private:
    FieldPtr fieldNation_;
    FieldPtr fieldCountry_;
};

}  // namespace qelserver::events::engine::fields::countryfields

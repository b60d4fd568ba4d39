// customfieldfields: the event's own participant fields by their names — "Shirt", "Donation.Text",
// "Donation.Decimal", "Home.Name" (a country field's country), "Swim.Text" (a time field's text).
//
// A name of at most 100 bytes is first looked up whole among the custom fields' names and alternative
// names, any letter case; else it is cut at its first "." and the part before names the field: an
// amount or time field takes ".TEXT" or ".DECIMAL" (any case), a country field hands the rest to the
// country family, any other field takes no suffix. Amount texts are written with the event's
// decimal separator and currency; time texts in the field's time format ("hh:mm:ss" without one),
// looked up on every evaluation. A field prints the stored name of its custom field.
//
//   CustomFieldFields family(*engine.CustomFields, *engine.CountryFields, currency, deciSep, engine.LogAugmentor);
//   FieldPtr f = family.GetField("donation.text", IsFieldMode::kAll, nullptr);
//   f->GetValueMulti(pids, env);                               // "5,00 EUR", …
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "qelserver/pkg/events/engine/customfields/customfields.h"
#include "qelserver/pkg/events/engine/fields/countryfields/countryfields.h"
#include "qelserver/pkg/events/engine/fields/family.h"

namespace qelserver::events::engine::fields::customfieldfields {

namespace lists = eventmodel::variant::lists;
using memdb::customfields::ValueStore;

// Which form of the custom field a name reads.
enum class subFieldCustomFieldField : std::uint8_t {
    kPlain = 0,
    kDecimal = 1,
    kText = 2,
};

class CustomFieldFields;

// One custom field in one form; the form's values are chosen from its type at evaluation.
class Field final : public LeafField {
public:
    Field(std::shared_ptr<ValueStore> customField, subFieldCustomFieldField subField, const CustomFieldFields& family);

    // Adds the custom-fields entity, and for an amount text the event currency and separator.
    void AddDependency(Dependency& dep) const override;
    // Returns a new record over the same value store.
    FieldPtr Copy() const override;
    // Returns one value per handle: amount or time texts, else the stored values.
    RListPtr GetValueMulti(const PartIDList& pids, GetValueEnv* env) const override;
    // Returns the custom field's stored name.
    std::string ToString(bool, int) const override { return FieldName(); }

    // Return the custom field's ID and stored name.
    std::int64_t FieldID() const { return customField_->ID(); }
    std::string FieldName() const { return customField_->Name(); }

    const subFieldCustomFieldField subField;

private:
    RListPtr amountTexts(const lists::VariantList& values, GetValueEnv* env) const;
    RListPtr timeTexts(const lists::VariantList& values) const;

    std::shared_ptr<ValueStore> customField_;
    const CustomFieldFields* family_;
};

class CustomFieldFields final : public Handler {
public:
    // The family over the event's custom fields; currency and deciSep are the event fields
    // "EVENT.CURRENCY" and "EVENT.DECISEP". All given must outlive the family and its fields.
    CustomFieldFields(customfields::CustomFields& customFields, const countryfields::CountryFields& countries,
                      FieldPtr currency, FieldPtr deciSep, const memdb::gen::LogAugmentor& log);

    // Returns the field of a custom-field name, or null.
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;

    // Return what the fields read besides their value stores.
    customfields::CustomFields& CustomFields() const noexcept { return customFields_; }
    const FieldPtr& FieldEventCurrency() const noexcept { return fieldEventCurrency_; }
    const FieldPtr& FieldEventDeciSep() const noexcept { return fieldEventDeciSep_; }
    const memdb::gen::LogAugmentor& Log() const noexcept { return log_; }

private:
    // Returns the value store of the custom field of that name, or null.
    std::shared_ptr<ValueStore> storeOf(std::string_view name) const;

    customfields::CustomFields& customFields_;
    const countryfields::CountryFields& countries_;
    FieldPtr fieldEventCurrency_;
    FieldPtr fieldEventDeciSep_;
    const memdb::gen::LogAugmentor& log_;
};

}  // namespace qelserver::events::engine::fields::customfieldfields

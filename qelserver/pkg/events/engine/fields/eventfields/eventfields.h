// eventfields: values of the event itself — "Event.Name", "Event.Date", "Event.Country.Currency",
// "Event.DeciSep", "Event.Timezone.Offset", and free attributes "Event.<name>" kept as one JSON object
// in the setting "EventAttributes". Every handle of a list gets the same value.
//
// A name begins with "EVENT" in any letter case: "EVENT" alone is the event name, "EVENT." is followed
// by a sub-name or an attribute name, and "EVENT" directly followed by a sub-name ("EVENTDATE2",
// "EVENTCOUNTRY.NAME") is a short form; of the attributes only "INFOTEXT1" and "INFOTEXT2" have a
// short form. "EVENT.COUNTRY." hands the rest to the country family over the event's country.
// Attributes are decoded once into a cache under a reader/writer lock; saving or deleting the
// event-wide "EventAttributes" drops it (OnSettingChanged). Numbers come back as floats, date texts as
// dates, arrays, objects and null as the empty value; a text that is no JSON object has no attributes.
// The time-zone offset is taken at the clock's current instant.
//
//   EventFields family(*engine.Settings, countryFields);      // also a setting-changed listener
//   FieldPtr f = family.GetField("eventname", IsFieldMode::kAll, nullptr);
//   f->ToString(false, 0);                                     // "Event.Name"
//   FieldPtr currency = family.parseField("EVENT.CURRENCY", false);   // for the money families
//   auto money = ReadMoneyFormat(currency, family.parseField("EVENT.DECISEP", false), env);
//   money.Text(Decimal::FromRaw(123456));                     // "12,34 EUR"
#pragma once

#include <cstdint>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "qelserver/pkg/events/engine/dependencies/listeners.h"
#include "qelserver/pkg/events/engine/fields/countryfields/countryfields.h"
#include "qelserver/pkg/events/engine/fields/family.h"
#include "qelserver/pkg/events/engine/settings/settings.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"

namespace qelserver::events::engine::fields::eventfields {

using lib::log::errors::Result;

// The sub-fields, in the order of their codes.
enum class subFieldEvent : std::uint8_t {
    kName,
    kDate1,
    kDate2,
    kType,
    kZIP,
    kState,
    kLocation,
    kStreet,
    kCountry,
    kCurrency,
    kLogo,
    kID,
    kAttribute,
    kDeciSep,
    kTimezone,
    kTimezoneOffset,
};

class EventFields;

// One event value, repeated for every handle.
class Field final : public FamilyField<Field> {
public:
    Field(subFieldEvent subField, std::string attributeName, std::string canonicalName, Routine routine,
          const EventFields& family);

    // Adds the settings entity, for every sub-field.
    void AddDependency(Dependency& dep) const override;

    // The sub-field, and for an attribute its upper-case name.
    const subFieldEvent subField;
    const std::string attributeName;

    // Returns what the handler's routine Get returns.
    template <RListPtr (EventFields::*Get)(const PartIDList&, GetValueEnv*) const>
    RListPtr call(const PartIDList& pids, GetValueEnv* env) const {
        return (family_->*Get)(pids, env);
    }
    // Returns the handler's attribute list of attributeName.
    RListPtr getValueMultiAttribute(const PartIDList& pids, GetValueEnv* env) const;

private:
    const EventFields* family_;
};

class EventFields final : public Handler, public dependencies::ListenerSettingChanged {
public:
    // The family over the event's settings and the country family; clock gives the instant of the
    // time-zone offset. All must outlive the family and its fields.
    EventFields(settings::Settings& settings, const countryfields::CountryFields& countries,
                const memdb::gen::locked::Clock& clock = memdb::gen::locked::CoarseClock());

    // Returns parseField(text, false).
    FieldPtr GetField(std::string_view text, IsFieldMode mode, GetFieldEnv* env) const override;
    // Returns the field of an event name, or null; fromShortForm is set when "EVENT" was directly
    // followed by the rest (then only sub-names and the two info-text attributes are accepted).
    FieldPtr parseField(std::string_view text, bool fromShortForm) const;
    // Drops the attribute cache when the event-wide "EVENTATTRIBUTES" changed; never fails.
    Result<void> OnSettingChanged(std::string_view name, std::int64_t foreignID) override;

    // The routines: each returns a list as long as pids, every element the same value.
    RListPtr GetValueMultiName(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiDate1(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiDate2(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiType(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiZIP(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiState(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiLocation(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiStreet(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiCountry(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiCurrency(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiLogo(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiID(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiDeciSep(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiTimezone(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiTimezoneOffset(const PartIDList& pids, GetValueEnv* env) const;
    RListPtr GetValueMultiAttribute(const PartIDList& pids, std::string_view attributeName, GetValueEnv* env) const;

    // Returns the attribute of the upper-case name, the empty value when there is none.
    Variant getAttribute(std::string_view upperName) const;
    // Returns the settings entity's ID.
    std::int64_t EntityID() const noexcept { return settings_.EntityID(); }

private:
    using Attributes = std::unordered_map<std::string, Variant>;

    FieldPtr newField(subFieldEvent subField, std::string attributeName) const;
    RListPtr textSetting(const PartIDList& pids, std::string_view name) const;
    RListPtr dateSetting(const PartIDList& pids, std::string_view name) const;

    settings::Settings& settings_;
    const countryfields::CountryFields& countries_;
    const memdb::gen::locked::Clock& clock_;
    mutable std::shared_mutex attributesCacheMux_;
    mutable std::optional<Attributes> attributesCache_;  // absent until read, again after a change
};

// How the money families write amounts: the event's decimal separator and currency.
struct MoneyFormat {
    std::string separator = ".";
    std::string currency;

    // Returns the amount with a minus for a negative one, the whole units without grouping, the
    // separator and two decimals cut (not rounded); "$ " before it for "USD", else a blank and the
    // currency after it (the blank also when the currency is empty).
    std::string Text(eventmodel::decimal::Decimal amount) const;
};

// Returns the format from the event fields "EVENT.CURRENCY" and "EVENT.DECISEP" for handle 0; an
// empty separator (or a missing field) means ".".
MoneyFormat ReadMoneyFormat(const FieldPtr& currency, const FieldPtr& deciSep, GetValueEnv* env);

}  // namespace qelserver::events::engine::fields::eventfields

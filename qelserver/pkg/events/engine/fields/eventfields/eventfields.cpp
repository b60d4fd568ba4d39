#include "qelserver/pkg/events/engine/fields/eventfields/eventfields.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <utility>

#include <nlohmann/json.hpp>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/json.h"
#include "lib/information/information.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::fields::eventfields {

namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
using eventmodel::date::Date;
using S = subFieldEvent;

namespace {

constexpr std::string_view kPrefix = "EVENT";
constexpr std::string_view kCountryPrefix = "COUNTRY.";
constexpr std::string_view kAttributesSetting = "EventAttributes";

struct SubFieldInfo {
    std::string_view name;
    Field::Routine routine;
};

const SubFieldInfo& eventInfo(S code) {
    static const SubFieldInfo kInfo[] = {
        {"Event.Name", &Field::call<&EventFields::GetValueMultiName>},
        {"Event.Date", &Field::call<&EventFields::GetValueMultiDate1>},
        {"Event.Date2", &Field::call<&EventFields::GetValueMultiDate2>},
        {"Event.Type", &Field::call<&EventFields::GetValueMultiType>},
        {"Event.Zip", &Field::call<&EventFields::GetValueMultiZIP>},
        {"Event.State2", &Field::call<&EventFields::GetValueMultiState>},
        {"Event.Location", &Field::call<&EventFields::GetValueMultiLocation>},
        {"Event.Street", &Field::call<&EventFields::GetValueMultiStreet>},
        {"Event.Country", &Field::call<&EventFields::GetValueMultiCountry>},
        {"Event.Currency", &Field::call<&EventFields::GetValueMultiCurrency>},
        {"Event.Logo", &Field::call<&EventFields::GetValueMultiLogo>},
        {"Event.ID", &Field::call<&EventFields::GetValueMultiID>},
        {"Event.", &Field::getValueMultiAttribute},
        {"Event.DeciSep", &Field::call<&EventFields::GetValueMultiDeciSep>},
        {"Event.Timezone", &Field::call<&EventFields::GetValueMultiTimezone>},
        {"Event.Timezone.Offset", &Field::call<&EventFields::GetValueMultiTimezoneOffset>},
    };
    return kInfo[static_cast<std::size_t>(code)];
}

constexpr NameEntry<S> kSubNames[] = {
    {"ID", S::kID},
    {"ZIP", S::kZIP},
    {"NAME", S::kName},
    {"TYPE", S::kType},
    {"DATE", S::kDate1},
    {"LOGO", S::kLogo},
    {"DATE1", S::kDate1},
    {"DATE2", S::kDate2},
    {"STATE2", S::kState},
    {"STREET", S::kStreet},
    {"COUNTRY", S::kCountry},
    {"DECISEP", S::kDeciSep},
    {"CURRENCY", S::kCurrency},
    {"LOCATION", S::kLocation},
    {"TIMEZONE", S::kTimezone},
    {"TIMEZONE.OFFSET", S::kTimezoneOffset},
};

// Returns a list of n copies of value.
template <class List, class T>
RListPtr repeated(const PartIDList& pids, const T& value) {
    auto out = List::New(static_cast<std::int64_t>(pids.size()));
    for (auto& v : out->Values()) v = value;
    return out;
}

}  // namespace

// ---- Field ----

Field::Field(subFieldEvent code, std::string attrName, std::string canonicalName, Routine routine,
             const EventFields& family)
    : FamilyField(routine, std::move(canonicalName)),
      subField(code),
      attributeName(std::move(attrName)),
      family_(&family) {}

void Field::AddDependency(Dependency& dep) const { dep.AddEntity(family_->EntityID()); }

RListPtr Field::getValueMultiAttribute(const PartIDList& pids, GetValueEnv* env) const {
    return family_->GetValueMultiAttribute(pids, attributeName, env);
}

// ---- EventFields ----

EventFields::EventFields(settings::Settings& settings, const countryfields::CountryFields& countries,
                         const memdb::gen::locked::Clock& clock)
    : settings_(settings), countries_(countries), clock_(clock) {}

FieldPtr EventFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    return parseField(text, false);
}

FieldPtr EventFields::parseField(std::string_view text, bool fromShortForm) const {
    if (text.size() < kPrefix.size() || !HasPrefixFold(text, kPrefix)) return nullptr;
    const std::string upper = eventmodel::collate::ToUpperSimple(text);
    if (upper.size() == kPrefix.size()) return newField(S::kName, "");
    if (upper[kPrefix.size()] != '.') return parseField("EVENT." + upper.substr(kPrefix.size()), true);
    const std::string_view rest = std::string_view(upper).substr(kPrefix.size() + 1);
    if (auto code = FindName(kSubNames, rest)) return newField(*code, "");
    if (rest.starts_with(kCountryPrefix)) {
        return countries_.GetFieldWithSource(newField(S::kCountry, ""), rest.substr(kCountryPrefix.size()));
    }
    if (fromShortForm && rest != "INFOTEXT1" && rest != "INFOTEXT2") return nullptr;
    return newField(S::kAttribute, std::string(rest));
}

FieldPtr EventFields::newField(subFieldEvent code, std::string attributeName) const {
    std::string canonical(eventInfo(code).name);
    if (code == S::kAttribute) canonical += attributeName;
    return std::make_shared<Field>(code, std::move(attributeName), std::move(canonical), eventInfo(code).routine,
                                   *this);
}

Result<void> EventFields::OnSettingChanged(std::string_view name, std::int64_t foreignID) {
    if (foreignID == 0 && name == "EVENTATTRIBUTES") {
        std::unique_lock lock(attributesCacheMux_);
        attributesCache_.reset();
    }
    return {};
}

RListPtr EventFields::textSetting(const PartIDList& pids, std::string_view name) const {
    return repeated<lists::StringList>(pids, variant::ToString(settings_.GetValueNoError(name)));
}

RListPtr EventFields::dateSetting(const PartIDList& pids, std::string_view name) const {
    const Variant v = settings_.GetValueNoError(name);
    Date d;
    if (variant::IsString(v)) {
        // A text that reads as no date is no date, not the zero date.
        if (auto parsed = eventmodel::date::AutoParse(variant::ToString(v).substr(0, 10))) d = *parsed;
    } else if (!variant::IsEmpty(v)) {
        d = variant::ToDate(v);
    }
    return repeated<lists::DateList>(pids, d);
}

RListPtr EventFields::GetValueMultiName(const PartIDList& pids, GetValueEnv*) const {
    return textSetting(pids, "EventName");
}
RListPtr EventFields::GetValueMultiDate1(const PartIDList& pids, GetValueEnv*) const {
    return dateSetting(pids, "EventDate");
}
RListPtr EventFields::GetValueMultiDate2(const PartIDList& pids, GetValueEnv*) const {
    return dateSetting(pids, "EventDate2");
}
RListPtr EventFields::GetValueMultiType(const PartIDList& pids, GetValueEnv*) const {
    return repeated<lists::IntList>(pids, variant::ToInt(settings_.GetValueNoError("EventType")));
}
RListPtr EventFields::GetValueMultiZIP(const PartIDList& pids, GetValueEnv*) const {
    return textSetting(pids, "EventZIP");
}
RListPtr EventFields::GetValueMultiState(const PartIDList& pids, GetValueEnv*) const {
    return textSetting(pids, "EventState");
}
RListPtr EventFields::GetValueMultiLocation(const PartIDList& pids, GetValueEnv*) const {
    return textSetting(pids, "EventLocation");
}
RListPtr EventFields::GetValueMultiStreet(const PartIDList& pids, GetValueEnv*) const {
    return textSetting(pids, "EventStreet");
}
RListPtr EventFields::GetValueMultiCountry(const PartIDList& pids, GetValueEnv*) const {
    return textSetting(pids, "EventCountry");
}
RListPtr EventFields::GetValueMultiCurrency(const PartIDList& pids, GetValueEnv*) const {
    return textSetting(pids, "EventCurrency");
}
RListPtr EventFields::GetValueMultiLogo(const PartIDList& pids, GetValueEnv*) const {
    return textSetting(pids, "EventLogo");
}
RListPtr EventFields::GetValueMultiID(const PartIDList& pids, GetValueEnv*) const {
    return textSetting(pids, "FileGUID");
}

RListPtr EventFields::GetValueMultiDeciSep(const PartIDList& pids, GetValueEnv*) const {
    const auto* country = lib::information::FindCountry(variant::ToString(settings_.GetValueNoError("EventCountry")));
    return repeated<lists::StringList>(pids, country ? country->DeciSep : std::string());
}

RListPtr EventFields::GetValueMultiTimezone(const PartIDList& pids, GetValueEnv*) const {
    return repeated<lists::StringList>(pids, std::string(settings_.TimeZone().Name()));
}

RListPtr EventFields::GetValueMultiTimezoneOffset(const PartIDList& pids, GetValueEnv*) const {
    const auto now = std::chrono::floor<std::chrono::seconds>(clock_.Wall()).time_since_epoch().count();
    return repeated<lists::IntList>(pids, std::int64_t(settings_.TimeZone().OffsetAt(now)));
}

RListPtr EventFields::GetValueMultiAttribute(const PartIDList& pids, std::string_view attributeName,
                                             GetValueEnv*) const {
    return repeated<lists::VariantList>(pids, getAttribute(attributeName));
}

Variant EventFields::getAttribute(std::string_view upperName) const {
    auto lookUp = [&]() -> Variant {
        auto it = attributesCache_->find(std::string(upperName));
        return it == attributesCache_->end() ? Variant() : it->second;
    };
    {
        std::shared_lock lock(attributesCacheMux_);
        if (attributesCache_) return lookUp();
    }
    std::unique_lock lock(attributesCacheMux_);
    // Another task may have built it between the two locks.
    if (!attributesCache_) {
        Attributes attributes;
        const auto decoded =
            nlohmann::json::parse(variant::ToString(settings_.GetValueNoError(kAttributesSetting)), nullptr, false);
        if (decoded.is_object()) {
            for (const auto& [name, value] : decoded.items()) {
                attributes.insert_or_assign(eventmodel::collate::ToUpperSimple(name),
                                            variant::ToVariant2(value, false));
            }
        }
        attributesCache_ = std::move(attributes);
    }
    return lookUp();
}

std::string MoneyFormat::Text(eventmodel::decimal::Decimal amount) const {
    const std::string number = times::FormatTime(amount, "-s" + separator + "kk");
    return currency == "USD" ? "$ " + number : number + " " + currency;
}

MoneyFormat ReadMoneyFormat(const FieldPtr& currency, const FieldPtr& deciSep, GetValueEnv* env) {
    MoneyFormat format;
    if (currency) format.currency = variant::ToString(currency->GetValue(0, env));
    if (deciSep) {
        if (std::string sep = variant::ToString(deciSep->GetValue(0, env)); !sep.empty())
            format.separator = std::move(sep);
    }
    return format;
}

}  // namespace qelserver::events::engine::fields::eventfields

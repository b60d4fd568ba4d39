#include "qelserver/pkg/events/engine/fields/countryfields/countryfields.h"

#include <memory>
#include <utility>

#include "eventmodel/collate/collate.h"
#include "lib/helpers/text.h"

namespace qelserver::events::engine::fields::countryfields {

namespace lists = eventmodel::variant::lists;
using S = subFieldCountry;

namespace {

constexpr std::size_t kMinNameLength = 8;
constexpr std::size_t kMaxNameLength = 30;
constexpr std::string_view kNation = "NATION.";
constexpr std::string_view kCountry = "COUNTRY.";
constexpr std::string_view kNamePrefix = "NAME.";

struct SubFieldInfo {
    std::string_view suffix;
    Field::Routine routine;
};

const SubFieldInfo& countryInfo(S code) {
    static const SubFieldInfo kInfo[] = {
        {".ISONumber", &Field::getValueMultiISONumber},
        {".Alpha2", &Field::getValueMultiText<&Country::Alpha2>},
        {".Alpha3", &Field::getValueMultiText<&Country::Alpha3>},
        {".IOCName", &Field::getValueMultiText<&Country::IOCName>},
        {".UCIName", &Field::getValueMultiText<&Country::UCIName>},
        {".Name", &Field::getValueMultiText<&Country::Name>},
        {".Flag", &Field::getValueMultiFlag},
        {".DeciSep", &Field::getValueMultiText<&Country::DeciSep>},
        {".AreaCode", &Field::getValueMultiText<&Country::AreaCode>},
        {".Currency", &Field::getValueMultiText<&Country::Currency>},
        {".CurrencyName", &Field::getValueMultiText<&Country::CurrencyName>},
        {".CurrencyFracName", &Field::getValueMultiText<&Country::CurrencyFracName>},
        {".IsEU", &Field::getValueMultiIsEU},
        {".Name.", &Field::getValueMultiTranslatedName},
        {".MultiName", &Field::getValueMultiMultiName},
    };
    return kInfo[static_cast<std::size_t>(code)];
}

constexpr NameEntry<S> kSubNames[] = {
    {"ISONUMBER", S::kISONumber},
    {"ALPHA2", S::kAlpha2},
    {"ALPHA3", S::kAlpha3},
    {"IOCNAME", S::kIOCName},
    {"UCINAME", S::kUCIName},
    {"NAME", S::kName},
    {"HOMENAME", S::kName},
    {"FLAG", S::kFlag},
    {"DECISEP", S::kDeciSep},
    {"AREACODE", S::kAreaCode},
    {"CURRENCY", S::kCurrency},
    {"CURRENCYNAME", S::kCurrencyName},
    {"CURRENCYFRACNAME", S::kCurrencyFracName},
    {"ISEU", S::kIsEU},
    {"MULTINAME", S::kMultiName},
};

// Returns the text of each handle's country, computed once per run of the same country; none is the
// value for a handle without country.
template <class Compute>
RListPtr perCountryText(const std::vector<const Country*>& found, Compute compute, std::string_view none) {
    auto out = lists::NewStringList(static_cast<std::int64_t>(found.size()));
    auto& values = out->Values();
    const Country* previous = nullptr;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Country* c = found[i];
        if (c == nullptr) {
            values[i] = none;
        } else if (i > 0 && c == previous) {
            values[i] = values[i - 1];
        } else {
            values[i] = compute(*c);
        }
        previous = c;
    }
    return out;
}

}  // namespace

// ---- Field ----

Field::Field(subFieldCountry code, FieldPtr source, std::string lang, Routine routine)
    : FamilyField(routine, source->ToString(false, 0) + std::string(countryInfo(code).suffix) + lang),
      subField(code),
      translation(std::move(lang)),
      source_(std::move(source)) {}

std::vector<const Country*> Field::getCountries(const PartIDList& pids, GetValueEnv* env) const {
    auto texts = source_->GetValueMulti(pids, env)->ToString();
    const auto& values = texts->Values();
    std::vector<const Country*> out(values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
        // Columns run in long stretches of one country; the look-up itself is cached per text.
        out[i] = i > 0 && values[i] == values[i - 1] ? out[i - 1] : lib::information::FindCountry(values[i]);
    }
    return out;
}

RListPtr Field::getValueMultiISONumber(const PartIDList& pids, GetValueEnv* env) const {
    const auto found = getCountries(pids, env);
    auto out = lists::NewIntList(static_cast<std::int64_t>(found.size()));
    auto& values = out->Values();
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i]) values[i] = found[i]->IsoNo;
    }
    return out;
}

template <auto Member>
RListPtr Field::getValueMultiText(const PartIDList& pids, GetValueEnv* env) const {
    const auto found = getCountries(pids, env);
    auto out = lists::NewStringList(static_cast<std::int64_t>(found.size()));
    auto& values = out->Values();
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i]) values[i] = found[i]->*Member;
    }
    return out;
}

RListPtr Field::getValueMultiFlag(const PartIDList& pids, GetValueEnv* env) const {
    return perCountryText(
        getCountries(pids, env),
        // The web folder's flags are GIF files named by the lower-case code (us.gif), and a name with
        // another case or ending is no file on a case-sensitive disk.
        [](const Country& c) {
            return c.Alpha2.empty() ? std::string()
                                    : "[img:/graphics/flags/" + lib::helpers::ToLower(c.Alpha2) + ".gif]";
        },
        "");
}

RListPtr Field::getValueMultiIsEU(const PartIDList& pids, GetValueEnv* env) const {
    const auto found = getCountries(pids, env);
    auto out = lists::NewBoolList(static_cast<std::int64_t>(found.size()));
    auto& values = out->Values();
    for (std::size_t i = 0; i < found.size(); ++i) values[i] = found[i] && found[i]->IsEU;
    return out;
}

RListPtr Field::getValueMultiTranslatedName(const PartIDList& pids, GetValueEnv* env) const {
    const auto found = getCountries(pids, env);
    auto out = lists::NewStringList(static_cast<std::int64_t>(found.size()));
    auto& values = out->Values();
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (!found[i]) continue;
        if (auto it = found[i]->Translations.find(translation); it != found[i]->Translations.end())
            values[i] = it->second;
    }
    return out;
}

RListPtr Field::getValueMultiMultiName(const PartIDList& pids, GetValueEnv* env) const {
    // Translations is ordered by language, so the pairs come sorted by it.
    return perCountryText(
        getCountries(pids, env),
        [](const Country& c) {
            std::string text = "{";
            for (const auto& [lang, name] : c.Translations) {
                if (text.size() > 1) text += '|';
                text.append(lang).append(":").append(name);
            }
            return text + "}";
        },
        "{}");
}

// ---- CountryFields ----

CountryFields::CountryFields(FieldPtr fieldNation, FieldPtr fieldCountry)
    : fieldNation_(std::move(fieldNation)), fieldCountry_(std::move(fieldCountry)) {}

FieldPtr CountryFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    const auto upper = FamilyName(text, kMinNameLength, kMaxNameLength);
    if (!upper) return nullptr;
    const std::string_view name = *upper;
    if (name.starts_with(kNation)) return GetFieldWithSource(fieldNation_, name.substr(kNation.size()));
    if (name.starts_with(kCountry)) return GetFieldWithSource(fieldCountry_, name.substr(kCountry.size()));
    return nullptr;
}

FieldPtr CountryFields::GetFieldWithSource(FieldPtr source, std::string_view subName) const {
    if (!source) return nullptr;
    const std::string upper = eventmodel::collate::ToUpperSimple(subName);
    auto make = [&](S code, std::string lang) {
        return std::make_shared<Field>(code, std::move(source), std::move(lang), countryInfo(code).routine);
    };
    if (auto code = FindName(kSubNames, upper)) return make(*code, "");
    if (upper == "INTNAME") return make(S::kTranslatedName, "en");
    if (std::string_view(upper).starts_with(kNamePrefix)) {
        return make(S::kTranslatedName, lib::helpers::ToLower(std::string_view(upper).substr(kNamePrefix.size())));
    }
    return nullptr;
}

}  // namespace qelserver::events::engine::fields::countryfields

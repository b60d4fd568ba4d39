#include "qelserver/pkg/events/engine/fields/customfieldfields/customfieldfields.h"

#include <utility>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/engine/fields/eventfields/eventfields.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::fields::customfieldfields {

namespace variant = eventmodel::variant;
using eventmodel::CustomFieldType;
using S = subFieldCustomFieldField;

namespace {

constexpr std::size_t kMaxNameLength = 100;
constexpr std::string_view kDefaultTimeFormat = "hh:mm:ss";

}  // namespace

// ---- Field ----

Field::Field(std::shared_ptr<ValueStore> customField, subFieldCustomFieldField form, const CustomFieldFields& family)
    : subField(form), customField_(std::move(customField)), family_(&family) {}

void Field::AddDependency(Dependency& dep) const {
    dep.AddEntity(family_->CustomFields().EntityID());
    if (customField_->FieldType() == CustomFieldType::kCurrency && subField == S::kText) {
        if (family_->FieldEventCurrency()) family_->FieldEventCurrency()->AddDependency(dep);
        if (family_->FieldEventDeciSep()) family_->FieldEventDeciSep()->AddDependency(dep);
    }
}

FieldPtr Field::Copy() const { return std::make_shared<Field>(customField_, subField, *family_); }

RListPtr Field::GetValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    auto got = customField_->GetValueMulti(pids, env);
    if (got.err) FamilyReadWarning(family_->Log(), got.err, "error getting custom field values");
    const auto type = customField_->FieldType();
    if (type == CustomFieldType::kCurrency && subField == S::kText) return amountTexts(*got.values, env);
    if (type == CustomFieldType::kTime && subField != S::kDecimal) return timeTexts(*got.values);
    return got.values;
}

RListPtr Field::amountTexts(const lists::VariantList& values, GetValueEnv* env) const {
    const auto money = eventfields::ReadMoneyFormat(family_->FieldEventCurrency(), family_->FieldEventDeciSep(), env);
    auto out = lists::NewStringList(values.Len());
    for (std::size_t i = 0; i < out->Values().size(); ++i)
        out->Values()[i] = money.Text(variant::ToDecimal(values.Values()[i]));
    return out;
}

RListPtr Field::timeTexts(const lists::VariantList& values) const {
    // The format may have changed since the name was parsed.
    std::string format(kDefaultTimeFormat);
    if (auto def = family_->CustomFields().GetByName(customField_->Name()); def && *def && !(*def)->Config.empty()) {
        format = (*def)->Config;
    }
    const auto timeFormat = times::GetTimeFormat(format);
    auto out = lists::NewStringList(values.Len());
    for (std::size_t i = 0; i < out->Values().size(); ++i) {
        const Variant& v = values.Values()[i];
        if (!variant::ToString(v).empty()) out->Values()[i] = timeFormat->FormatTime(variant::ToDecimal(v));
    }
    return out;
}

// ---- CustomFieldFields ----

CustomFieldFields::CustomFieldFields(customfields::CustomFields& customFields,
                                     const countryfields::CountryFields& countries, FieldPtr currency, FieldPtr deciSep,
                                     const memdb::gen::LogAugmentor& log)
    : customFields_(customFields),
      countries_(countries),
      fieldEventCurrency_(std::move(currency)),
      fieldEventDeciSep_(std::move(deciSep)),
      log_(log) {}

std::shared_ptr<ValueStore> CustomFieldFields::storeOf(std::string_view name) const {
    auto def = customFields_.FindByName(name);
    if (!def || !*def) return nullptr;
    auto store = customFields_.GetValueStore((*def)->ID);
    return store ? *store : nullptr;
}

FieldPtr CustomFieldFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    if (text.empty() || text.size() > kMaxNameLength) return nullptr;
    if (auto store = storeOf(text)) return std::make_shared<Field>(std::move(store), S::kPlain, *this);
    const auto dot = text.find('.');
    if (dot == std::string_view::npos || dot == 0) return nullptr;
    auto store = storeOf(text.substr(0, dot));
    if (!store) return nullptr;
    switch (store->FieldType()) {
        case CustomFieldType::kCurrency:
        case CustomFieldType::kTime: {
            const std::string suffix = eventmodel::collate::ToUpperSimple(text.substr(dot));
            if (suffix == ".TEXT") return std::make_shared<Field>(std::move(store), S::kText, *this);
            if (suffix == ".DECIMAL") return std::make_shared<Field>(std::move(store), S::kDecimal, *this);
            return nullptr;
        }
        case CustomFieldType::kCountry:
            return countries_.GetFieldWithSource(std::make_shared<Field>(std::move(store), S::kPlain, *this),
                                                 text.substr(dot + 1));
        default:
            return nullptr;
    }
}

}  // namespace qelserver::events::engine::fields::customfieldfields

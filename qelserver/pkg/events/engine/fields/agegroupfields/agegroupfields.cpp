#include "qelserver/pkg/events/engine/fields/agegroupfields/agegroupfields.h"

#include <memory>
#include <string>
#include <utility>

#include "qelserver/pkg/events/memdb/participants/participant/participant.h"

namespace qelserver::events::engine::fields::agegroupfields {

namespace lists = eventmodel::variant::lists;
using S = subFieldAgeGroup;

namespace {

constexpr std::size_t kMinNameLength = 8;
constexpr std::size_t kMaxNameLength = 35;
constexpr std::string_view kPrefix = "AGEGROUP";

struct SubFieldInfo {
    std::string_view name;
    Field::Routine routine;
};

const SubFieldInfo& infoOf(S code) {
    static const SubFieldInfo kInfo[] = {
        {"ID", &Field::getValueMultiID},
        {"Name", &Field::getValueMultiName},
        {"NameShort", &Field::getValueMultiNameShort},
        {"OrderPos", &Field::getValueMultiOrderPos},
    };
    return kInfo[static_cast<std::size_t>(code)];
}

constexpr NameEntry<S> kSubNames[] = {
    {"ID", S::kID}, {"NAME", S::kName}, {"NAMESHORT", S::kNameShort}, {"ORDERPOS", S::kOrderPos}};

// The undotted forms, without their set number.
constexpr NameEntry<S> kUndotted[] = {
    {"AGEGROUPNAME", S::kName}, {"AGEGROUPNAMESHORT", S::kNameShort}, {"AGEGROUPORDERPOS", S::kOrderPos}};

int setDigit(char c) { return c >= '1' && c <= '3' ? c - '0' : 0; }

template <class List, class Get>
RListPtr copyProperty(const std::vector<Ref<AgeGroup>>& found, Get get) {
    auto out = List::New(static_cast<std::int64_t>(found.size()));
    auto& values = out->Values();
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i]) values[i] = get(*found[i]);
    }
    return out;
}

}  // namespace

// ---- Field ----

Field::Field(int agSet, subFieldAgeGroup sub, Routine routine, const AgeGroupFields& family)
    : FamilyField(routine, "AgeGroup" + std::to_string(agSet) + "." + std::string(infoOf(sub).name)),
      AGSet(agSet),
      sourceField(family.SourceField(agSet)),
      partSubField(memdb::participants::participant::kAgeGroup1 + agSet - 1),
      subField(sub),
      family_(&family) {}

void Field::AddDependency(Dependency& dep) const {
    if (sourceField) sourceField->AddDependency(dep);
    dep.AddEntity(family_->EntityID());
}

std::vector<Ref<AgeGroup>> Field::groups(const PartIDList& pids, GetValueEnv* env) const {
    if (!sourceField) return std::vector<Ref<AgeGroup>>(pids.size());
    RListPtr values = sourceField->GetValueMulti(pids, env);
    auto ids = values->ToInt();
    auto found = family_->getByIDs(ids->Values());
    found.resize(pids.size());
    return found;
}

RListPtr Field::getValueMultiID(const PartIDList& pids, GetValueEnv* env) const {
    return copyProperty<lists::IntList>(groups(pids, env), [](const AgeGroup& g) { return g.ID; });
}
RListPtr Field::getValueMultiName(const PartIDList& pids, GetValueEnv* env) const {
    return copyProperty<lists::StringList>(groups(pids, env), [](const AgeGroup& g) { return g.Name; });
}
RListPtr Field::getValueMultiNameShort(const PartIDList& pids, GetValueEnv* env) const {
    return copyProperty<lists::StringList>(groups(pids, env), [](const AgeGroup& g) { return g.NameShort; });
}
RListPtr Field::getValueMultiOrderPos(const PartIDList& pids, GetValueEnv* env) const {
    return copyProperty<lists::IntList>(groups(pids, env), [](const AgeGroup& g) { return g.OrderPos; });
}

// ---- AgeGroupFields ----

AgeGroupFields::AgeGroupFields(agegroups::AgeGroups& ageGroups, std::array<FieldPtr, 3> fieldsAgeGroup,
                               const memdb::gen::LogAugmentor& log)
    : AgeGroupFields([&ageGroups](const std::vector<std::int64_t>& ids) { return ageGroups.GetByIDs(ids); },
                     ageGroups.EntityID(), std::move(fieldsAgeGroup), log) {}

AgeGroupFields::AgeGroupFields(Reader read, std::int64_t entityID, std::array<FieldPtr, 3> fieldsAgeGroup,
                               const memdb::gen::LogAugmentor& log)
    : read_(std::move(read)), entityID_(entityID), fieldsAgeGroup_(std::move(fieldsAgeGroup)), log_(log) {}

FieldPtr AgeGroupFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    if (!HasPrefixFold(text, kPrefix)) return nullptr;
    const auto upper = FamilyName(text, kMinNameLength, kMaxNameLength);
    if (!upper) return nullptr;
    const std::string_view name = *upper;
    // The undotted forms end in their set number.
    if (const int set = setDigit(name.back()); set != 0) {
        if (auto code = FindName(kUndotted, name.substr(0, name.size() - 1))) return newField(set, *code);
    }
    std::string_view rest = name.substr(kPrefix.size());
    int set = 1;
    if (!rest.empty() && rest.front() != '.') {
        set = setDigit(rest.front());
        if (set == 0) return nullptr;
        rest.remove_prefix(1);
    }
    if (rest.empty() || rest.front() != '.') return nullptr;
    if (auto code = FindName(kSubNames, rest.substr(1))) return newField(set, *code);
    return nullptr;
}

FieldPtr AgeGroupFields::newField(int agSet, subFieldAgeGroup subField) const {
    return std::make_shared<Field>(agSet, subField, infoOf(subField).routine, *this);
}

std::vector<Ref<AgeGroup>> AgeGroupFields::getByIDs(const std::vector<std::int64_t>& ids) const {
    auto found = read_(ids);
    if (!found) {
        FamilyReadWarning(log_, found.error(), "error getting age groups in AgeGroupField");
        return std::vector<Ref<AgeGroup>>(ids.size());
    }
    return std::move(*found);
}

}  // namespace qelserver::events::engine::fields::agegroupfields

#include "qelserver/pkg/events/engine/fields/bibrangefields/bibrangefields.h"

#include <memory>
#include <string>

namespace qelserver::events::engine::fields::bibrangefields {

namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
using S = subFieldBibRange;

namespace {

constexpr std::size_t kMinNameLength = 9;
constexpr std::size_t kMaxNameLength = 30;
constexpr std::string_view kPrefix = "BIBRANGE.";

constexpr std::string_view kCanonical[] = {
    "ID", "BibStart", "BibEnd", "Contest", "TimeDifference", "FinishTimeLimit", "Comment"};

constexpr NameEntry<S> kSubNames[] = {
    {"ID", S::kID},
    {"BIBSTART", S::kBibStart},
    {"BIBEND", S::kBibEnd},
    {"CONTEST", S::kContest},
    {"TIMEDIFFERENCE", S::kTimeDifference},
    {"FINISHTIMELIMIT", S::kFinishTimeLimit},
    {"COMMENT", S::kComment},
};

Variant property(const eventmodel::BibRange& r, S code) {
    switch (code) {
        case S::kID:
            return variant::RInt(r.ID);
        case S::kBibStart:
            return variant::RInt(r.BibStart);
        case S::kBibEnd:
            return variant::RInt(r.BibEnd);
        case S::kContest:
            return variant::RInt(r.Contest);
        case S::kTimeDifference:
            return variant::RDecimal(r.TimeDifference);
        case S::kFinishTimeLimit:
            return variant::RDecimal(r.FinishTimeLimit);
        case S::kComment:
            return variant::RString(r.Comment);
    }
    return {};
}

}  // namespace

Field::Field(subFieldBibRange subField, bibranges::BibRanges& bibRanges)
    : FamilyField(&Field::getValueMulti, "BibRange." + std::string(kCanonical[static_cast<std::size_t>(subField)])),
      SubField(subField),
      bibRanges_(&bibRanges) {}

void Field::AddDependency(Dependency& dep) const { bibRanges_->AddDependency(dep); }

RListPtr Field::getValueMulti(const PartIDList& pids, GetValueEnv* env) const {
    const auto found = bibRanges_->FindFirstMatch(pids, env);
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    auto& values = out->Values();
    for (std::size_t i = 0; i < found.size() && i < values.size(); ++i) {
        if (!found[i]) continue;
        // Handles of one range share the range's value.
        values[i] = i > 0 && found[i] == found[i - 1] ? values[i - 1] : property(*found[i], SubField);
    }
    return out;
}

FieldPtr BibRangeFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    if (!HasPrefixFold(text, kPrefix)) return nullptr;
    const auto upper = FamilyName(text, kMinNameLength, kMaxNameLength);
    if (!upper) return nullptr;
    if (auto code = FindName(kSubNames, std::string_view(*upper).substr(kPrefix.size()))) return newField(*code);
    return nullptr;
}

FieldPtr BibRangeFields::newField(subFieldBibRange subField) const {
    return std::make_shared<Field>(subField, bibRanges_);
}

}  // namespace qelserver::events::engine::fields::bibrangefields

#include "qelserver/pkg/events/engine/fields/contestfields/contestfields.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "eventmodel/collate/collate.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::fields::contestfields {

namespace date = eventmodel::date;
namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
using eventmodel::date::Date;
using eventmodel::datetime::DateTime;
using eventmodel::decimal::Decimal;
using Record = eventmodel::Contest;
using S = subFieldContest;

namespace {

constexpr std::size_t kMinNameLength = 8;
constexpr std::size_t kMaxNameLength = 100;
constexpr std::string_view kPrefix = "CONTEST";
// The format of the start and finish-limit texts, and the defaults for participants without contest.
constexpr std::string_view kDayTimeFormat = "D:hh:mm:ss";
constexpr std::string_view kDefaultTimeFormat = "hh:mm:ss";

// What each code is called and computed by.
struct SubFieldInfo {
    std::string_view name;
    Field::Routine routine;
};

const SubFieldInfo& infoOf(S code) {
    static const SubFieldInfo kInfo[] = {
        {"ID", &Field::getValueMultiID},
        {"Name", &Field::getValueMultiText<&Record::Name>},
        {"NameShort", &Field::getValueMultiText<&Record::NameShort>},
        {"Color", &Field::getValueMultiText<&Record::Color>},
        {"Start.Decimal", &Field::getValueMultiDecimal<&Record::StartTime>},
        {"Start", &Field::getValueMultiTimeText<&Record::StartTime>},
        {"FinishTimeLimit.Decimal", &Field::getValueMultiDecimal<&Record::FinishTimeLimit>},
        {"FinishTimeLimit", &Field::getValueMultiTimeText<&Record::FinishTimeLimit>},
        {"TimeDifference", &Field::getValueMultiDecimal<&Record::TimeDifference>},
        {"Length", &Field::getValueMultiDecimal<&Record::Length>},
        {"Length.Unit", &Field::getValueMultiText<&Record::LengthUnit>},
        {"Length.Meters", &Field::getValueMultiLengthMeters},
        {"MinLapTime", &Field::getValueMultiDecimal<&Record::MinLapTime>},
        {"StartResult", &Field::getValueMultiInteger<&Record::StartResult>},
        {"FinishResult", &Field::getValueMultiInteger<&Record::FinishResult>},
        {"Laps", &Field::getValueMultiInteger<&Record::Laps>},
        {"LapsDefault1", &Field::getValueMultiLapsDefault1},
        {"Date", &Field::getValueMultiDate},
        {"DateX", &Field::getValueMultiDateX},
        {"Date.UTC", &Field::getValueMultiDateUTC},
        {"DateX.UTC", &Field::getValueMultiDateUTC},
        {"TimeRounding", &Field::getValueMultiInteger<&Record::TimeRounding>},
        {"TimeFormat", &Field::getValueMultiText<&Record::TimeFormat>},
        {"TimeFormatWithDefault", &Field::getValueMultiTimeFormatWithDefault},
        {"DayTimeFormat", &Field::getValueMultiDayTimeFormat},
        {"OrderPos", &Field::getValueMultiOrderPos},
        {"", &Field::getValueMultiAttribute},
    };
    return kInfo[static_cast<std::size_t>(code)];
}

// The sub-names after "CONTEST." that mean the same in both forms; "START" and "FINISHTIMELIMIT"
// depend on the form and are decided before.
constexpr NameEntry<S> kSubNames[] = {
    {"ID", S::kID},
    {"NAME", S::kName},
    {"NAMESHORT", S::kNameShort},
    {"COLOR", S::kColor},
    {"START.DECIMAL", S::kStartDecimal},
    {"STARTTEXT", S::kStart},
    {"START.TEXT", S::kStart},
    {"FINISHTIMELIMIT.DECIMAL", S::kFinishTimeLimitDecimal},
    {"FINISHTIMELIMITTEXT", S::kFinishTimeLimit},
    {"FINISHTIMELIMIT.TEXT", S::kFinishTimeLimit},
    {"TIMEDIFFERENCE", S::kTimeDifference},
    {"LENGTH", S::kLength},
    {"LENGTHUNIT", S::kLengthUnit},
    {"LENGTH.UNIT", S::kLengthUnit},
    {"LENGTH.METER", S::kLengthMeters},
    {"LENGTH.METERS", S::kLengthMeters},
    {"MINLAPTIME", S::kMinLapTime},
    {"STARTRESULT", S::kStartResult},
    {"FINISHRESULT", S::kFinishResult},
    {"LAPS", S::kLaps},
    {"LAPSDEFAULT1", S::kLapsDefault1},
    {"DATE", S::kDate},
    {"DATEX", S::kDateX},
    {"DATE.UTC", S::kDateUTC},
    {"DATEX.UTC", S::kDateXUTC},
    {"TIMEROUNDING", S::kTimeRounding},
    {"TIMEFORMAT", S::kTimeFormat},
    {"TIMEFORMATWITHDEFAULT", S::kTimeFormatWithDefault},
    {"DAYTIMEFORMAT", S::kDayTimeFormat},
    {"ORDERPOS", S::kOrderPos},
};

bool isInfoText(std::string_view sub) {
    return sub.size() == 9 && sub.substr(0, 8) == "INFOTEXT" && sub[8] >= '1' && sub[8] <= '4';
}

// Returns the contest's date: the base plus its day minus one.
Date contestDate(const Date& base, const Contest& c) {
    return base.Add(static_cast<date::PeriodOfDays>(c.Data().EventDay() - 1));
}

// Returns the value of each handle's contest, none where there is none, computing it once per run of
// the same contest.
template <class List, class Compute, class None>
RListPtr perContest(const std::vector<Ref<Contest>>& found, Compute compute, None none) {
    auto out = List::New(static_cast<std::int64_t>(found.size()));
    auto& values = out->Values();
    const Contest* previous = nullptr;
    for (std::size_t i = 0; i < found.size(); ++i) {
        const Contest* c = found[i].get();
        if (c == nullptr) {
            values[i] = none();
        } else if (c == previous) {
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

Field::Field(subFieldContest subField, std::string attributeName, Routine routine, const ContestFields& family)
    : FamilyField(routine,
                  "Contest." + (subField == S::kAttribute ? attributeName : std::string(infoOf(subField).name))),
      SubField(subField),
      AttributeName(std::move(attributeName)),
      family_(&family) {}

void Field::AddDependency(Dependency& dep) const {
    if (family_->FieldContest()) family_->FieldContest()->AddDependency(dep);
    dep.AddEntity(family_->EntityID());
}

RListPtr Field::getValueMultiID(const PartIDList& pids, GetValueEnv* env) const {
    return perContest<lists::VariantList>(
        family_->getContests(pids, env), [](const Contest& c) { return variant::RInt(c.ID()); },
        [] { return variant::Variant(); });
}

template <auto Member>
RListPtr Field::getValueMultiText(const PartIDList& pids, GetValueEnv* env) const {
    const auto found = family_->getContests(pids, env);
    auto out = lists::NewStringList(static_cast<std::int64_t>(found.size()));
    auto& values = out->Values();
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i]) values[i] = found[i]->Data().*Member;
    }
    return out;
}

template <auto Member>
RListPtr Field::getValueMultiDecimal(const PartIDList& pids, GetValueEnv* env) const {
    const auto found = family_->getContests(pids, env);
    auto out = lists::NewDecimalList(static_cast<std::int64_t>(found.size()));
    auto& values = out->Values();
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i]) values[i] = found[i]->Data().*Member;
    }
    return out;
}

template <auto Member>
RListPtr Field::getValueMultiInteger(const PartIDList& pids, GetValueEnv* env) const {
    const auto found = family_->getContests(pids, env);
    auto out = lists::NewIntList(static_cast<std::int64_t>(found.size()));
    auto& values = out->Values();
    for (std::size_t i = 0; i < found.size(); ++i) {
        if (found[i]) values[i] = found[i]->Data().*Member;
    }
    return out;
}

template <auto Member>
RListPtr Field::getValueMultiTimeText(const PartIDList& pids, GetValueEnv* env) const {
    const auto format = times::GetTimeFormat(kDayTimeFormat);
    return perContest<lists::StringList>(
        family_->getContests(pids, env), [&](const Contest& c) { return format->FormatTime(c.Data().*Member); },
        [] { return std::string(); });
}

RListPtr Field::getValueMultiLengthMeters(const PartIDList& pids, GetValueEnv* env) const {
    return perContest<lists::DecimalList>(
        family_->getContests(pids, env), [](const Contest& c) { return c.Data().LengthInMeters(); },
        [] { return Decimal(); });
}

RListPtr Field::getValueMultiLapsDefault1(const PartIDList& pids, GetValueEnv* env) const {
    return perContest<lists::IntList>(
        family_->getContests(pids, env), [](const Contest& c) { return c.Laps(); }, [] { return std::int64_t(1); });
}

RListPtr Field::getValueMultiDate(const PartIDList& pids, GetValueEnv* env) const {
    const Date base = family_->BaseDate();
    return perContest<lists::VariantList>(
        family_->getContests(pids, env),
        [&](const Contest& c) {
            const Date d = contestDate(base, c);
            return variant::RDateAsIs(d.IsZero() ? Date() : d);
        },
        [] { return variant::Variant(); });
}

RListPtr Field::getValueMultiDateX(const PartIDList& pids, GetValueEnv* env) const {
    const Date base = family_->BaseDate();
    return perContest<lists::DateList>(
        family_->getContests(pids, env), [&](const Contest& c) { return contestDate(base, c); }, [&] { return base; });
}

RListPtr Field::getValueMultiDateUTC(const PartIDList& pids, GetValueEnv* env) const {
    const Date base = family_->BaseDate();
    auto& settings = family_->Settings();
    // Midnight of the day in the event's zone, with the offset of that day, not of today.
    auto startOfDay = [&](const Date& d) {
        if (d.IsZero()) return DateTime();
        const std::int64_t local = std::int64_t(d.DaysSinceEpoch()) * 86400;
        return DateTime(eventmodel::zone::Time::FromUnix(local - settings.UTCOffsetAtLocal(local)), false);
    };
    const bool withEventDate = SubField == S::kDateXUTC;
    return perContest<lists::DateTimeList>(
        family_->getContests(pids, env), [&](const Contest& c) { return startOfDay(contestDate(base, c)); },
        [&] { return withEventDate ? startOfDay(base) : DateTime(); });
}

RListPtr Field::getValueMultiTimeFormatWithDefault(const PartIDList& pids, GetValueEnv* env) const {
    return perContest<lists::StringList>(
        family_->getContests(pids, env), [](const Contest& c) { return c.TimeFormat(); },
        [] { return std::string(kDefaultTimeFormat); });
}

RListPtr Field::getValueMultiDayTimeFormat(const PartIDList& pids, GetValueEnv* env) const {
    return perContest<lists::StringList>(
        family_->getContests(pids, env), [](const Contest& c) { return c.DayTimeFormat(); },
        [] { return std::string(kDayTimeFormat); });
}

RListPtr Field::getValueMultiOrderPos(const PartIDList& pids, GetValueEnv* env) const {
    return perContest<lists::Float64List>(
        family_->getContests(pids, env), [](const Contest& c) { return c.OrderPos(); }, [] { return 0.0; });
}

RListPtr Field::getValueMultiAttribute(const PartIDList& pids, GetValueEnv* env) const {
    return perContest<lists::VariantList>(
        family_->getContests(pids, env), [&](const Contest& c) { return c.GetAttribute(AttributeName); },
        [] { return variant::Variant(); });
}

// ---- ContestFields ----

ContestFields::ContestFields(contests::Contests& contests, FieldPtr fieldContest, settings::Settings& settings,
                             const memdb::gen::LogAugmentor& log, ContestIDs contestIDs)
    : ContestFields([&contests](const std::vector<std::int64_t>& ids) { return contests.GetByIDs(ids); },
                    contests.EntityID(), std::move(fieldContest), settings, log) {
    contestIDs_ = std::move(contestIDs);
}

ContestFields::ContestFields(Reader read, std::int64_t entityID, FieldPtr fieldContest, settings::Settings& settings,
                             const memdb::gen::LogAugmentor& log)
    : read_(std::move(read)),
      entityID_(entityID),
      fieldContest_(std::move(fieldContest)),
      settings_(settings),
      log_(log) {}

FieldPtr ContestFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    return parseField(text, false);
}

FieldPtr ContestFields::parseField(std::string_view text, bool undotted) const {
    if (!HasPrefixFold(text, kPrefix)) return nullptr;
    const auto upper = FamilyName(text, kMinNameLength, kMaxNameLength);
    if (!upper) return nullptr;
    std::string_view sub = *upper;
    sub.remove_prefix(kPrefix.size());
    if (sub.front() == '.') {
        sub.remove_prefix(1);
    } else {
        undotted = true;
    }
    if (sub == "START") return newField(undotted ? S::kStartDecimal : S::kStart, "");
    if (sub == "FINISHTIMELIMIT") return newField(undotted ? S::kFinishTimeLimitDecimal : S::kFinishTimeLimit, "");
    if (auto code = FindName(kSubNames, sub)) return newField(*code, "");
    // Every other dotted name reads an attribute, so no later family sees a dotted contest name.
    if (!undotted || isInfoText(sub)) return newField(S::kAttribute, std::string(sub));
    return nullptr;
}

FieldPtr ContestFields::newField(subFieldContest subField, std::string attributeName) const {
    return std::make_shared<Field>(subField, std::move(attributeName), infoOf(subField).routine, *this);
}

std::vector<Ref<Contest>> ContestFields::getContests(const PartIDList& pids, GetValueEnv* env) const {
    if (!fieldContest_) return std::vector<Ref<Contest>>(pids.size());
    auto found = getContestsByIDs(getContestIDs(pids, env));
    found.resize(pids.size());
    return found;
}

std::vector<std::int64_t> ContestFields::getContestIDs(const PartIDList& pids, GetValueEnv* env) const {
    std::vector<std::int64_t> ids;
    if (!fieldContest_) {
        ids.assign(pids.size(), 0);
        return ids;
    }
    if (contestIDs_) {
        if (auto r = contestIDs_(pids, ids); !r) FamilyReadWarning(log_, r.error(), "error in ContestsByPIDs");
        ids.resize(pids.size());
        return ids;
    }
    RListPtr values = fieldContest_->GetValueMulti(pids, env);
    ids = values->ToInt()->Values();
    ids.resize(pids.size());
    return ids;
}

std::vector<Ref<Contest>> ContestFields::getContestsByIDs(const std::vector<std::int64_t>& ids) const {
    auto found = read_(ids);
    if (!found) {
        FamilyReadWarning(log_, found.error(), "error getting contests in getContests");
        return std::vector<Ref<Contest>>(ids.size());
    }
    found->resize(ids.size());
    return std::move(*found);
}

Date ContestFields::BaseDate() const { return variant::ToDate(settings_.GetValueNoError("EventDate")); }

}  // namespace qelserver::events::engine::fields::contestfields

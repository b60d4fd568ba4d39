#include "qelserver/pkg/events/engine/fields/derivedfields/derivedfields.h"

#include <chrono>
#include <limits>
#include <memory>
#include <random>
#include <unordered_map>
#include <utility>

#include "eventmodel/datetime/datetime.h"
#include "lib/helpers/text.h"
#include "lib/helpers/timetext.h"
#include "lib/information/information.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::fields::derivedfields {

namespace date = eventmodel::date;
namespace lists = eventmodel::variant::lists;
namespace variant = eventmodel::variant;
namespace zone = eventmodel::zone;
using eventmodel::date::Date;
using eventmodel::decimal::Decimal;
using S = subFieldDerivedField;
__extension__ typedef __int128 Int128;

namespace {

constexpr std::size_t kMaxNameLength = 30;

struct SubFieldInfo {
    std::string_view name;
    Field::Routine routine;
    int bit;
};

const SubFieldInfo& derivedInfo(S code) {
    static const SubFieldInfo kInfo[] = {
        {"Age", &Field::call<&DerivedFields::GetValueMultiAge>, 0},
        {"AgeOnDec31", &Field::call<&DerivedFields::GetValueMultiAgeOnDec31>, 0},
        {"Year", &Field::call<&DerivedFields::GetValueMultiYear>, 0},
        {"Year2", &Field::call<&DerivedFields::GetValueMultiYear2>, 0},
        {"Now", &Field::call<&DerivedFields::GetValueMultiNow>, 0},
        {"Date", &Field::call<&DerivedFields::GetValueMultiDate>, 0},
        {"CR", &Field::call<&DerivedFields::GetValueMultiCR>, 0},
        {"LF", &Field::call<&DerivedFields::GetValueMultiLF>, 0},
        {"CRLF", &Field::call<&DerivedFields::GetValueMultiCRLF>, 0},
        {"LFName", &Field::call<&DerivedFields::GetValueMultiLFName>, 0},
        {"FLName", &Field::call<&DerivedFields::GetValueMultiFLName>, 0},
        {"Random", &Field::call<&DerivedFields::GetValueMultiRandom>, 0},
        {"ComputerTime", &Field::call<&DerivedFields::GetValueMultiComputerTime>, 0},
        {"MultiStarter", &Field::getValueMultiFlag, 23},
        {"Certificate", &Field::getValueMultiFlag, 24},
        {"EntryFeePaid", &Field::getValueMultiFlag, 26},
        {"FalseBankAccount", &Field::getValueMultiFlag, 27},
        {"Online", &Field::getValueMultiFlag, 28},
        {"CertificatePrinted", &Field::getValueMultiFlag, 29},
        {"FLAG_NAMEOK", &Field::getValueMultiFlag, 30},
        {"IBANX", &Field::call<&DerivedFields::GetValueMultiIBANX>, 0},
        {"AccountNoX", &Field::call<&DerivedFields::GetValueMultiAccountNoX>, 0},
        {"StatusText", &Field::call<&DerivedFields::GetValueMultiStatusText>, 0},
        {"TransponderInChipFile", &Field::call<&DerivedFields::GetValueMultiTransponderInChipFile>, 0},
        {"State", &Field::call<&DerivedFields::GetValueMultiState>, 0},
        {"Speed", &Field::call<&DerivedFields::GetValueMultiSpeed>, 0},
        {"Pace", &Field::call<&DerivedFields::GetValueMultiPace>, 0},
        {"Eligible", &Field::call<&DerivedFields::GetValueMultiEligible>, 0},
    };
    return kInfo[static_cast<std::size_t>(code)];
}

constexpr NameEntry<S> kNames[] = {
    {"AGE", S::kAge},
    {"AGEONDEC31", S::kAgeOnDec31},
    {"YEAR", S::kYear},
    {"YEAR2", S::kYear2},
    {"NOW", S::kNow},
    {"DATE", S::kDate},
    {"CR", S::kCR},
    {"LF", S::kLF},
    {"CRLF", S::kCRLF},
    {"LFNAME", S::kLFName},
    {"FLNAME", S::kFLName},
    {"RANDOM", S::kRandom},
    {"COMPUTERTIME", S::kComputerTime},
    {"MULTISTARTER", S::kMultiStarter},
    {"CERTIFICATE", S::kCertificate},
    {"ENTRYFEEPAID", S::kEntryFeePaid},
    {"FALSEBANKACCOUNT", S::kFalseBankAccount},
    {"ONLINE", S::kOnline},
    {"CERTIFICATEPRINTED", S::kCertificatePrinted},
    {"FLAG_NAMEOK", S::kFlagNameOK},
    {"IBANX", S::kIBANX},
    {"ACCOUNTNOX", S::kAccountNoX},
    {"STATUSTEXT", S::kStatusText},
    {"STATUS.TEXT", S::kStatusText},
    {"TRANSPONDERINCHIPFILE", S::kTransponderInChipFile},
    {"STATE", S::kState},
    {"SPEED", S::kSpeed},
    {"PACE", S::kPace},
    {"ELIGIBLE", S::kEligible},
};

// The fields each sub-field reads by name.
std::vector<std::string_view> readsOf(S code) {
    switch (code) {
        case S::kAge:
        case S::kAgeOnDec31:
            return {"Contest.Date", "DateOfBirth"};
        case S::kYear:
        case S::kYear2:
            return {"DateOfBirth"};
        case S::kLFName:
        case S::kFLName:
            return {"FirstName", "LastName"};
        case S::kMultiStarter:
        case S::kCertificate:
        case S::kEntryFeePaid:
        case S::kFalseBankAccount:
        case S::kOnline:
        case S::kCertificatePrinted:
        case S::kFlagNameOK:
            return {"Booleans"};
        case S::kIBANX:
            return {"IBAN"};
        case S::kAccountNoX:
            return {"AccountNo"};
        case S::kStatusText:
            return {"Status"};
        case S::kTransponderInChipFile:
            return {"Transponder1", "Transponder2", "Bib"};
        case S::kState:
            return {"Zip", "Country.ISONUMBER"};
        case S::kSpeed:
        case S::kPace:
            return {"DecimalTime", "Contest.Length.Meters"};
        case S::kEligible:
            return {"CONTEST", "DATEOFBIRTH", "SEX"};
        default:
            return {};
    }
}

// Returns a list of n copies of value.
template <class List, class T>
RListPtr repeated(const PartIDList& pids, const T& value) {
    auto out = List::New(static_cast<std::int64_t>(pids.size()));
    for (auto& v : out->Values()) v = value;
    return out;
}

// Returns trunc(x / y), plus one where the next digit is 5 or more; for negative quotients that digit
// is negative, so they stay truncated toward zero.
Int128 roundQ(Int128 x, Int128 y) {
    const Int128 q = x / y;
    return (10 * x / y) % 10 >= 5 ? q + 1 : q;
}

std::int64_t saturate(Int128 v) {
    if (v > std::numeric_limits<std::int64_t>::max()) return std::numeric_limits<std::int64_t>::max();
    if (v < std::numeric_limits<std::int64_t>::min()) return std::numeric_limits<std::int64_t>::min();
    return static_cast<std::int64_t>(v);
}

enum class Unit : std::uint8_t { kKm, kMiles, kMetres };

Unit unitOf(std::string_view unit) {
    const std::string lower = lib::helpers::ToLower(unit);
    if (lower == "km") return Unit::kKm;
    if (lower == "miles") return Unit::kMiles;
    return Unit::kMetres;
}

std::optional<std::int64_t> speedOf(Int128 t, Int128 l, Unit unit, bool imperial) {
    if (t == 0) return std::nullopt;
    if (!imperial) {
        switch (unit) {
            case Unit::kKm:
                return saturate(roundQ(l * 36'000'000, t));
            case Unit::kMiles:
                return saturate(roundQ(l * 579'362'400 / 100'000 * 10'000, t));
            case Unit::kMetres:
                return saturate(roundQ(l * 360'000, t) / 10);
        }
    }
    switch (unit) {
        case Unit::kKm:
            return saturate(roundQ(l * 360'000'000 / 160'934 * 10'000, t));
        case Unit::kMiles:
            return saturate(roundQ(l * 36'000'000, t));
        case Unit::kMetres:
            return saturate(roundQ(l * 360'000 / 160'934 * 10'000, t));
    }
    return std::nullopt;
}

std::optional<std::int64_t> paceOf(Int128 t, Int128 l, Unit unit, bool imperial) {
    if (l == 0) return std::nullopt;
    if (!imperial) {
        switch (unit) {
            case Unit::kKm:
                return saturate(roundQ(t * 10'000, l));
            case Unit::kMiles:
                return saturate(roundQ(t * 10'000, l) * 100'000 / 160'934);
            case Unit::kMetres:
                return saturate(roundQ(t * 10'000'000, l));
        }
    }
    switch (unit) {
        case Unit::kKm:
            return saturate(roundQ(t * 1'609'340'000, l) / 100'000);
        case Unit::kMiles:
            return saturate(roundQ(t * 10'000, l));
        case Unit::kMetres:
            return saturate(roundQ(t * 1'609'340'000, l) / 100);
    }
    return std::nullopt;
}

// Returns the instant of the clock in the zone.
zone::Time nowIn(const memdb::gen::locked::Clock& clock, zone::Location loc) {
    const std::int64_t ns =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock.Wall().time_since_epoch()).count();
    const std::int64_t sec = zone::FloorDiv(ns, 1'000'000'000);
    return zone::Time::FromUnix(sec, ns - sec * 1'000'000'000, loc);
}

bool emptyDate(const Date& d) { return !d.IsDefined() || d.IsZero(); }

}  // namespace

std::optional<std::int64_t> SpeedValue(std::int64_t time, std::int64_t length, std::string_view unit, bool imperial) {
    return speedOf(time, length, unitOf(unit), imperial);
}

std::optional<std::int64_t> PaceValue(std::int64_t time, std::int64_t length, std::string_view unit, bool imperial) {
    return paceOf(time, length, unitOf(unit), imperial);
}

// ---- Field ----

Field::Field(subFieldDerivedField subField, int bitIndex, Routine routine, const DerivedFields& family)
    : FamilyField(routine, std::string(derivedInfo(subField).name)),
      SubField(subField),
      BitIndex(bitIndex),
      derivedFields_(&family) {}

void Field::AddDependency(Dependency& dep) const {
    for (std::string_view name : readsOf(SubField)) {
        if (auto f = derivedFields_->Registry().GetField(name, nullptr)) f->AddDependency(dep);
    }
    switch (SubField) {
        case S::kAge:
        case S::kAgeOnDec31:
        case S::kSpeed:
        case S::kPace:
            dep.AddEntity(derivedFields_->SettingsID());
            break;
        case S::kTransponderInChipFile:
            dep.AddEntity(derivedFields_->ChipFileID());
            break;
        case S::kEligible:
            dep.AddEntity(derivedFields_->ContestsID());
            break;
        default:
            break;
    }
}

RListPtr Field::getValueMultiFlag(const PartIDList& pids, GetValueEnv* env) const {
    return derivedFields_->GetValueMultiFlag(pids, BitIndex, env);
}

// ---- DerivedFields ----

DerivedFields::DerivedFields(Fields& fields, chipfile::ChipFile& chipfile, settings::Settings& settings,
                             contests::Contests& contests, const memdb::gen::LogAugmentor& log,
                             const memdb::gen::locked::Clock& clock)
    : fields_(fields), chipfile_(chipfile), settings_(settings), contests_(contests), log_(log), clock_(clock) {}

FieldPtr DerivedFields::GetField(std::string_view text, IsFieldMode, GetFieldEnv*) const {
    const auto upper = FamilyName(text, 0, kMaxNameLength);
    if (!upper) return nullptr;
    const auto code = FindName(kNames, *upper);
    if (!code) return nullptr;
    const auto& info = derivedInfo(*code);
    return std::make_shared<Field>(*code, info.bit, info.routine, *this);
}

RListPtr DerivedFields::values(std::string_view name, const PartIDList& pids, GetValueEnv* env) const {
    auto f = fields_.GetField(name, nullptr);
    if (!f) return lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    return f->GetValueMulti(pids, env);
}

RListPtr DerivedFields::ageList(const PartIDList& pids, GetValueEnv* env, bool onDec31) const {
    auto births = values("DateOfBirth", pids, env)->ToDate();
    auto contestDates = values("Contest.Date", pids, env)->ToDate();
    const Date eventDate = variant::ToDate(settings_.GetValueNoError("EventDate"));
    const auto firstDay = date::New(1, 1, 1).DaysSinceEpoch();
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    auto& result = out->Values();
    for (std::size_t i = 0; i < result.size(); ++i) {
        const Date& birth = births->Values()[i];
        if (emptyDate(birth) || birth.DaysSinceEpoch() <= firstDay) continue;
        const Date& contestDate = contestDates->Values()[i];
        const Date& reference = emptyDate(contestDate) ? eventDate : contestDate;
        result[i] = variant::RInt(onDec31 ? reference.Year() - birth.Year() : lib::helpers::CalcAge(reference, birth));
    }
    return out;
}

RListPtr DerivedFields::GetValueMultiAge(const PartIDList& pids, GetValueEnv* env) const {
    return ageList(pids, env, false);
}

RListPtr DerivedFields::GetValueMultiAgeOnDec31(const PartIDList& pids, GetValueEnv* env) const {
    return ageList(pids, env, true);
}

RListPtr DerivedFields::GetValueMultiYear(const PartIDList& pids, GetValueEnv* env) const {
    auto births = values("DateOfBirth", pids, env)->ToDate();
    const auto zeroDay = date::New(1899, 12, 30).DaysSinceEpoch();
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    for (std::size_t i = 0; i < out->Values().size(); ++i) {
        const Date& birth = births->Values()[i];
        if (birth.IsDefined() && birth.DaysSinceEpoch() > zeroDay) out->Values()[i] = variant::RInt(birth.Year());
    }
    return out;
}

RListPtr DerivedFields::GetValueMultiYear2(const PartIDList& pids, GetValueEnv* env) const {
    auto years = GetValueMultiYear(pids, env);
    auto& values = std::static_pointer_cast<lists::VariantList>(years)->Values();
    for (auto& v : values) {
        if (variant::IsEmpty(v)) continue;
        const std::string text = std::to_string(variant::ToInt(v));
        v = text.size() == 4 ? variant::RString(text.substr(2)) : Variant();
    }
    return years;
}

RListPtr DerivedFields::GetValueMultiNow(const PartIDList& pids, GetValueEnv*) const {
    return repeated<lists::DateTimeList>(pids, eventmodel::datetime::WallClock(nowIn(clock_, settings_.TimeZone())));
}

RListPtr DerivedFields::GetValueMultiDate(const PartIDList& pids, GetValueEnv*) const {
    const auto day = nowIn(clock_, settings_.TimeZone()).Civil();
    return repeated<lists::DateTimeList>(pids, eventmodel::datetime::New(day.year, day.month, day.day, 0, 0, 0));
}

RListPtr DerivedFields::GetValueMultiCR(const PartIDList& pids, GetValueEnv*) const {
    return repeated<lists::StringList>(pids, std::string("\r"));
}
RListPtr DerivedFields::GetValueMultiLF(const PartIDList& pids, GetValueEnv*) const {
    return repeated<lists::StringList>(pids, std::string("\n"));
}
RListPtr DerivedFields::GetValueMultiCRLF(const PartIDList& pids, GetValueEnv*) const {
    return repeated<lists::StringList>(pids, std::string("\r\n"));
}

RListPtr DerivedFields::names(const PartIDList& pids, GetValueEnv* env, bool firstLast) const {
    auto first = values("FirstName", pids, env)->ToString();
    auto last = values("LastName", pids, env)->ToString();
    auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    for (std::size_t i = 0; i < out->Values().size(); ++i) {
        const std::string& f = first->Values()[i];
        const std::string& l = last->Values()[i];
        const bool both = !f.empty() && !l.empty();
        const std::string joined = firstLast ? f + (both ? " " : "") + l : l + (both ? ", " : "") + f;
        out->Values()[i] = lib::helpers::TrimSpace(joined);
    }
    return out;
}

RListPtr DerivedFields::GetValueMultiLFName(const PartIDList& pids, GetValueEnv* env) const {
    return names(pids, env, false);
}
RListPtr DerivedFields::GetValueMultiFLName(const PartIDList& pids, GetValueEnv* env) const {
    return names(pids, env, true);
}

RListPtr DerivedFields::GetValueMultiRandom(const PartIDList& pids, GetValueEnv*) const {
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_real_distribution<double> uniform(0.0, 1.0);
    auto out = lists::NewFloat64List(static_cast<std::int64_t>(pids.size()));
    for (auto& v : out->Values()) v = uniform(engine);
    return out;
}

RListPtr DerivedFields::GetValueMultiComputerTime(const PartIDList& pids, GetValueEnv*) const {
    const zone::Time now = nowIn(clock_, settings_.TimeZone());
    const std::int64_t raw =
        zone::FloorMod(now.LocalSeconds(), 86400) * 10'000 + std::int64_t(now.Nanosecond()) * 10'000 / 1'000'000'000;
    return repeated<lists::DecimalList>(pids, Decimal::FromRaw(raw));
}

RListPtr DerivedFields::GetValueMultiFlag(const PartIDList& pids, int bit, GetValueEnv* env) const {
    auto booleans = values("Booleans", pids, env)->ToInt();
    auto out = lists::NewBoolList(static_cast<std::int64_t>(pids.size()));
    for (std::size_t i = 0; i < out->Values().size(); ++i) {
        out->Values()[i] = (static_cast<std::uint64_t>(booleans->Values()[i]) >> bit) & 1;
    }
    return out;
}

RListPtr DerivedFields::masked(const PartIDList& pids, GetValueEnv* env, std::string_view name) const {
    auto texts = values(name, pids, env)->ToString();
    auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    for (std::size_t i = 0; i < out->Values().size(); ++i) {
        const std::string& t = texts->Values()[i];
        // Bytes, not characters: a multi-byte letter at the end may be cut.
        out->Values()[i] = t.size() >= 3 ? t.substr(0, t.size() - 3) + "XXX" : t;
    }
    return out;
}

RListPtr DerivedFields::GetValueMultiIBANX(const PartIDList& pids, GetValueEnv* env) const {
    return masked(pids, env, "IBAN");
}
RListPtr DerivedFields::GetValueMultiAccountNoX(const PartIDList& pids, GetValueEnv* env) const {
    return masked(pids, env, "AccountNo");
}

RListPtr DerivedFields::GetValueMultiStatusText(const PartIDList& pids, GetValueEnv* env) const {
    static constexpr std::string_view kTexts[] = {"", "OOC", "DSQ", "DNF", "DNS", "n/a"};
    auto status = values("Status", pids, env)->ToInt();
    auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    for (std::size_t i = 0; i < out->Values().size(); ++i) {
        const std::int64_t s = status->Values()[i];
        if (s > 0 && s < std::int64_t(std::size(kTexts))) out->Values()[i] = kTexts[s];
    }
    return out;
}

RListPtr DerivedFields::GetValueMultiTransponderInChipFile(const PartIDList& pids, GetValueEnv* env) const {
    auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    auto& result = out->Values();
    const bool searchTransponder = chipfile_.SearchTransponder();
    lists::StringListPtr first, second;
    if (searchTransponder) {
        first = values("Transponder1", pids, env)->ToString();
        second = values("Transponder2", pids, env)->ToString();
    } else {
        first = values("Bib", pids, env)->ToString();
    }
    auto read = chipfile_.GetStore().Read(
        [&](const memdb::chipfile::Ref<memdb::chipfile::Data>& data) -> lib::log::errors::Result<void> {
            auto find = [&](const std::string& identification) {
                return std::string(data->GetTransponder(identification).value_or(std::string_view()));
            };
            for (std::size_t i = 0; i < result.size(); ++i) {
                std::string found = find(first->Values()[i]);
                if (searchTransponder) {
                    const std::string other = find(second->Values()[i]);
                    if (!found.empty() && !other.empty()) found += ';';
                    found += other;
                }
                result[i] = std::move(found);
            }
            return {};
        });
    if (!read) {
        FamilyReadWarning(log_, read.error(), "error getting transponder from chip file");
        for (auto& r : result) r.clear();
    }
    return out;
}

RListPtr DerivedFields::GetValueMultiState(const PartIDList& pids, GetValueEnv* env) const {
    auto zips = values("Zip", pids, env)->ToString();
    auto countries = values("Country.ISONUMBER", pids, env)->ToInt();
    auto out = lists::NewStringList(static_cast<std::int64_t>(pids.size()));
    std::unordered_map<std::string, std::string> seen;
    for (std::size_t i = 0; i < out->Values().size(); ++i) {
        const std::string& zip = zips->Values()[i];
        const std::int64_t country = countries->Values()[i];
        auto [it, isNew] = seen.try_emplace(zip + "_" + std::to_string(country));
        if (isNew) {
            auto state = lib::information::GetStateByZIP(zip, country);
            if (state && *state) it->second = **state;
        }
        out->Values()[i] = it->second;
    }
    return out;
}

RListPtr DerivedFields::speedOrPace(const PartIDList& pids, GetValueEnv* env, bool pace) const {
    auto times = values("DecimalTime", pids, env);
    auto lengths = values("Contest.Length", pids, env)->ToDecimal();
    auto units = values("Contest.Length.Unit", pids, env)->ToString();
    const bool imperial = variant::ToInt(settings_.GetValueNoError("UnitsOfMeasurement")) != 0;
    const auto format = times::GetTimeFormat(pace ? "m:ss" : "s.k");
    // A typed list holds no empty values; only a list of Variants can.
    const lists::VariantList* withEmpty =
        times->Kind() == lists::ListKind::kVariant ? static_cast<const lists::VariantList*>(times.get()) : nullptr;
    auto decimals = times->ToDecimal();
    auto out = lists::NewVariantList(static_cast<std::int64_t>(pids.size()));
    for (std::size_t i = 0; i < out->Values().size(); ++i) {
        if (withEmpty && variant::IsEmpty(withEmpty->Values()[i])) continue;
        const std::int64_t t = decimals->Values()[i].Raw();
        const std::int64_t l = lengths->Values()[i].Raw();
        const Unit unit = unitOf(units->Values()[i]);
        const auto v = pace ? paceOf(t, l, unit, imperial) : speedOf(t, l, unit, imperial);
        const std::int64_t raw = v.value_or(0);
        // Neither format writes a sign.
        out->Values()[i] = variant::RString(raw < 0 ? std::string() : format->FormatTime(Decimal::FromRaw(raw)));
    }
    return out;
}

RListPtr DerivedFields::GetValueMultiSpeed(const PartIDList& pids, GetValueEnv* env) const {
    return speedOrPace(pids, env, false);
}
RListPtr DerivedFields::GetValueMultiPace(const PartIDList& pids, GetValueEnv* env) const {
    return speedOrPace(pids, env, true);
}

RListPtr DerivedFields::GetValueMultiEligible(const PartIDList& pids, GetValueEnv* env) const {
    auto ids = values("CONTEST", pids, env)->ToInt();
    auto births = values("DATEOFBIRTH", pids, env)->ToDate();
    auto sexes = values("SEX", pids, env)->ToString();
    auto out = lists::NewIntList(static_cast<std::int64_t>(pids.size()));
    auto found = contests_.GetByIDs(ids->Values());
    if (!found) {
        FamilyReadWarning(log_, found.error(), "error getting contests");
        return out;
    }
    for (std::size_t i = 0; i < out->Values().size() && i < found->size(); ++i) {
        if (const auto& c = (*found)[i]) out->Values()[i] = c->Eligible(births->Values()[i], sexes->Values()[i]);
    }
    return out;
}

}  // namespace qelserver::events::engine::fields::derivedfields

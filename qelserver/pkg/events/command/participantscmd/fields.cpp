#include <algorithm>
#include <atomic>
#include <optional>
#include <random>
#include <thread>

#include "eventmodel/date/date.h"
#include "eventmodel/variant/json.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/helpers/timetext.h"
#include "qelserver/pkg/events/command/participantscmd/internal/common.h"
#include "qelserver/pkg/events/command/participantscmd/participantscmd.h"
#include "qelserver/pkg/events/engine/fields/customfieldfields/customfieldfields.h"
#include "qelserver/pkg/events/engine/fields/derivedfields/derivedfields.h"
#include "qelserver/pkg/events/engine/fields/participantfields/participantfields.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::command::participantscmd {

namespace {

namespace participant = memdb::participants::participant;
namespace variant = eventmodel::variant;
using eventmodel::record::RawJSON;
using eventmodel::variant::Variant;
using memdb::gen::GetValueEnv;

enum class Pseudo { kNone, kLegs, kSplits, kRanks, kRanksRT, kTimes, kTimesRT, kTeamScores, kTeamScoresRT };
enum class RankKind { kNone, kOverall, kGender, kAgeGroup };

struct PseudoName {
    std::string_view name;
    Pseudo kind;
    RankKind rank;
};
constexpr PseudoName kPseudoNames[] = {
    {"LEGS[]", Pseudo::kLegs, RankKind::kNone},
    {"LEGS[OVERALL]", Pseudo::kLegs, RankKind::kOverall},
    {"LEGS[GENDER]", Pseudo::kLegs, RankKind::kGender},
    {"LEGS[AGEGROUP]", Pseudo::kLegs, RankKind::kAgeGroup},
    {"SPLITS[]", Pseudo::kSplits, RankKind::kNone},
    {"SPLITS[OVERALL]", Pseudo::kSplits, RankKind::kOverall},
    {"SPLITS[GENDER]", Pseudo::kSplits, RankKind::kGender},
    {"SPLITS[AGEGROUP]", Pseudo::kSplits, RankKind::kAgeGroup},
    {"RANKS[]", Pseudo::kRanks, RankKind::kNone},
    {"RANKSRT[]", Pseudo::kRanksRT, RankKind::kNone},
    {"TIMES[]", Pseudo::kTimes, RankKind::kNone},
    {"TIMESRT[]", Pseudo::kTimesRT, RankKind::kNone},
    {"TEAMSCORES[]", Pseudo::kTeamScores, RankKind::kNone},
    {"TEAMSCORESRT[]", Pseudo::kTeamScoresRT, RankKind::kNone},
};

// Pseudo-field names are plain ASCII, so an ASCII case fold is the whole comparison.
const PseudoName* findPseudo(std::string_view name) {
    if (name.size() < 6 || name.size() > 16 || name.back() != ']') return nullptr;
    for (const auto& p : kPseudoNames) {
        if (p.name.size() != name.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < name.size() && same; ++i) {
            char c = name[i];
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
            same = c == p.name[i];
        }
        if (same) return &p;
    }
    return nullptr;
}

RawJSON json(const Variant& v) { return RawJSON{variant::MarshalJSON(v)}; }

bool isEmptyValue(const Variant& v) {
    return v.getType() == variant::kTypeEmpty || (v.getType() == variant::kTypeString && v.asText().empty());
}

std::string_view rankSuffix(RankKind k) {
    switch (k) {
        case RankKind::kOverall:
            return ".Overall";
        case RankKind::kGender:
            return ".Gender";
        case RankKind::kAgeGroup:
            return ".AgeGroup";
        case RankKind::kNone:
            break;
    }
    return {};
}

// Reads the values of one participant by field name in one evaluation context.
class Reader {
public:
    Reader(engine::Engine& e, PartID pid, GetValueEnv* env) : e_(e), pid_(pid), env_(env) {}

    Variant operator()(std::string_view name) const {
        auto f = e_.Fields->GetField(name, nullptr);
        return f ? f->GetValue(pid_, env_) : Variant{};
    }
    Variant operator()(std::string_view base, std::string_view suffix) const {
        std::string name;
        name.reserve(base.size() + suffix.size());
        name.append(base).append(suffix);
        return (*this)(name);
    }
    PartID PID() const noexcept { return pid_; }
    GetValueEnv* Env() const noexcept { return env_; }

private:
    engine::Engine& e_;
    PartID pid_;
    GetValueEnv* env_;
};

// Appends "Rank" and "RankMax" of the split when a rank kind is asked and the rank is above 0.
void appendSplitRank(MapSlice& m, const Reader& read, std::string_view split, RankKind kind) {
    if (kind == RankKind::kNone) return;
    const std::string_view suffix = rankSuffix(kind);
    Variant rank = read(split, suffix);
    if (rank.toInt() <= 0) return;
    m.Append("Rank", json(rank));
    m.Append("RankMax", json(read(std::string(split).append(suffix), ".Max")));
}

Result<std::vector<memdb::gen::locked::Ref<eventmodel::Split>>> contestSplits(engine::Engine& e, const Reader& read) {
    const std::int64_t contest = read("CONTEST").toInt();
    if (contest <= 0) return std::vector<memdb::gen::locked::Ref<eventmodel::Split>>{};
    return e.Tables().Splits().GetByContest(contest);
}

Result<MapSlice> createLegsJson(engine::Engine& e, const Reader& read, RankKind kind) {
    auto splits = contestSplits(e, read);
    if (!splits) return std::unexpected(splits.error());
    MapSlice out;
    for (const auto& s : *splits) {
        if (s->SplitType != eventmodel::split::kLeg) continue;
        Variant decimal = read(s->Name, ".Predicted.Decimal");
        if (isEmptyValue(decimal)) continue;
        MapSlice m = lib::helpers::NewMapSlice(6);
        m.Append("Decimal", json(decimal));
        m.Append("Time", json(read(s->Name, ".Predicted.Sector")));
        appendSplitRank(m, read, s->Name, kind);
        m.Append("SpeedOrPace", json(read(s->Name, ".Predicted.SpeedOrPace")));
        m.Append("Predicted", !read(s->Name, ".TimeSet").toBool());
        out.Append(s->Name, m);
    }
    return out;
}

Result<MapSlice> createTypeSplitsJson(engine::Engine& e, const Reader& read, RankKind kind) {
    auto splits = contestSplits(e, read);
    if (!splits) return std::unexpected(splits.error());
    MapSlice out;
    for (const auto& s : *splits) {
        if (s->SplitType == eventmodel::split::kLeg) continue;
        Variant tod = read(s->Name, ".Predicted.TOD.Decimal");
        if (isEmptyValue(tod)) continue;
        MapSlice m = lib::helpers::NewMapSlice(11);
        m.Append("TOD", json(read(s->Name, ".Predicted.TOD")));
        m.Append("TOD.Decimal", json(tod));
        m.Append("Gun", json(read(s->Name, ".Predicted.Gun")));
        m.Append("Chip", json(read(s->Name, ".Predicted.Chip")));
        if (Variant sector = read(s->Name, ".Predicted.Sector"); !isEmptyValue(sector))
            m.Append("Sector", json(sector));
        appendSplitRank(m, read, s->Name, kind);
        if (s->SplitType == eventmodel::split::kInternal) {
            m.Append("SpeedOrPace", "");
        } else {
            m.Append("SpeedOrPace", json(read(s->Name, ".Predicted.Sector.SpeedOrPace")));
        }
        m.Append("Predicted", !read(s->Name, ".TimeSet").toBool());
        m.Append("FromBackup", json(read(s->Name, ".FromBackup")));
        m.Append("BackupOffset", json(read(s->Name, ".BackupOffset")));
        out.Append(s->Name, m);
    }
    return out;
}

// Appends "Rank" and "RankMax": integers when the calculator may answer now, else "?".
template <class Calc>
void appendRank(MapSlice& m, const Calc& calc, bool onDemand, const Reader& read) {
    if (calc && (onDemand || calc->IsRealTime() || calc->IsCalculated())) {
        m.Append("Rank", calc->GetRank(read.PID(), read.Env()));
        m.Append("RankMax", calc->GetMaxRank(read.PID(), read.Env()));
    } else {
        m.Append("Rank", "?");
        m.Append("RankMax", "?");
    }
}

Result<std::vector<MapSlice>> createRanksJson(engine::Engine& e, const Reader& read, bool onDemand) {
    auto defs = e.Rankings->Get();
    if (!defs) return std::unexpected(defs.error());
    std::vector<MapSlice> out;
    out.reserve(defs->size());
    for (const auto& d : *defs) {
        MapSlice m = lib::helpers::NewMapSlice(5);
        m.Append("ID", d->ID);
        m.Append("Name", d->Name);
        m.Append("GroupName", d->GroupName);
        appendRank(m, e.Rankings->GetCalculator(d->ID), onDemand, read);
        out.push_back(std::move(m));
    }
    return out;
}

Result<std::vector<MapSlice>> createTeamScoreJson(engine::Engine& e, const Reader& read, bool onDemand) {
    auto defs = e.TeamScores->Get();
    if (!defs) return std::unexpected(defs.error());
    std::vector<MapSlice> out;
    out.reserve(defs->size());
    for (const auto& d : *defs) {
        MapSlice m = lib::helpers::NewMapSlice(4);
        m.Append("ID", d->ID);
        m.Append("Name", d->Name);
        appendRank(m, e.TeamScores->GetCalculator(d->ID), onDemand, read);
        out.push_back(std::move(m));
    }
    return out;
}

bool hasSecondsFormat(std::string_view format) {
    auto lowerAt = [&](std::size_t i) {
        char c = format[i];
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    };
    if (!format.empty() && lowerAt(0) == 's') return true;
    return format.size() >= 2 && format[0] == '-' && lowerAt(1) == 's';
}

// The entry of one result for the participant.
MapSlice timeEntry(engine::Engine& e, const engine::results::ResultPtr& calc, bool onDemand, PartID pid,
                   GetValueEnv* env, const engine::times::TimeFormat& fullFormat) {
    MapSlice m;
    if (!onDemand && !calc->HasInterRecordDependency() && !calc->IsCalculated()) {
        m.Append("ID", calc->ID());
        m.Append("Name", calc->Name());
        m.Append("Text", "?");
        m.Append("FullText", "?");
        return m;
    }
    auto time = calc->GetItem(pid, true, env);
    if (!time) return m;
    bool overwritten = false;
    if (auto ov = e.OverwriteValues->Get(memdb::gen::PartIDList{pid}, calc->ID()); !ov) {
        auto entry = lib::log::Warn();
        e.AugmentLog(entry).Err(ov.error(), "error loading overwrite values in Participants.createTimesJson");
    } else if (*ov && !(*ov)->Values().empty()) {
        overwritten = !isEmptyValue((*ov)->Values()[0]);
    }
    m.items.reserve(6);
    m.Append("ID", calc->ID());
    m.Append("Name", calc->Name());
    m.Append("Text", time->TimeText);
    m.Append("FullText", hasSecondsFormat(calc->TimeFormat()) ? time->DecimalTime.ToString()
                                                              : fullFormat.FormatTime(time->DecimalTime));
    m.Append("Info", time->InfoText);
    m.Append("Overwritten", overwritten);
    return m;
}

Result<std::vector<MapSlice>> createTimesJson(engine::Engine& e, PartID pid, GetValueEnv* env, bool onDemand) {
    auto calcs = e.Results->GetCalculators();
    if (!calcs) return std::unexpected(calcs.error());
    std::vector<engine::results::ResultPtr> work;
    work.reserve(calcs->size() + 2);
    work.push_back(e.Results->GetCalculator(engine::results::calculator::kFinishTimeLimitID));
    work.push_back(e.Results->GetCalculator(engine::results::calculator::kT0ID));
    work.insert(work.end(), calcs->begin(), calcs->end());
    const auto fullFormat = engine::times::GetTimeFormat("-D:hh:mm:ss.kKKK");

    std::vector<MapSlice> out(work.size());
    std::atomic<std::size_t> next{0};
    std::vector<std::unique_ptr<GetValueEnv>> envs;
    for (int i = 0; i < kTimesWorkers; ++i) envs.push_back(memdb::gen::Copy(env));
    {
        std::vector<std::jthread> workers;
        workers.reserve(kTimesWorkers);
        for (int w = 0; w < kTimesWorkers; ++w) {
            workers.emplace_back([&, myEnv = envs[static_cast<std::size_t>(w)].get()] {
                lib::helpers::rpanic::Handler("participantcmd.createTimesJson", [&] {
                    for (std::size_t i = next.fetch_add(1); i < work.size(); i = next.fetch_add(1)) {
                        if (work[i]) out[i] = timeEntry(e, work[i], onDemand, pid, myEnv, *fullFormat);
                    }
                });
            });
        }
    }
    return out;
}

}  // namespace

Result<MapSlice> Participants::GetFieldsFromPID(PartID pid, const std::vector<std::string>& names) {
    auto env = memdb::gen::NewGetValueEnv();
    const Reader read(engine_, pid, env.get());
    MapSlice out = lib::helpers::NewMapSlice(names.size());
    for (const std::string& name : names) {
        const PseudoName* p = findPseudo(name);
        if (p == nullptr) {
            out.Append(name, json(read(name)));
            continue;
        }
        Error err;
        auto put = [&](auto&& r) {
            if (r) {
                out.Append(name, *r);
            } else {
                err = r.error();
            }
        };
        switch (p->kind) {
            case Pseudo::kLegs:
                put(createLegsJson(engine_, read, p->rank));
                break;
            case Pseudo::kSplits:
                put(createTypeSplitsJson(engine_, read, p->rank));
                break;
            case Pseudo::kRanks:
                put(createRanksJson(engine_, read, false));
                break;
            case Pseudo::kRanksRT:
                put(createRanksJson(engine_, read, true));
                break;
            case Pseudo::kTimes:
                put(createTimesJson(engine_, pid, env.get(), false));
                break;
            case Pseudo::kTimesRT:
                put(createTimesJson(engine_, pid, env.get(), true));
                break;
            case Pseudo::kTeamScores:
                put(createTeamScoreJson(engine_, read, false));
                break;
            case Pseudo::kTeamScoresRT:
                put(createTeamScoreJson(engine_, read, true));
                break;
            case Pseudo::kNone:
                break;
        }
        if (err) return std::unexpected(err);
    }
    return out;
}

Result<void> Participants::withDummy(PartID pid, const VariantMap& changes,
                                     const std::function<Result<void>(PartID)>& fn) {
    // Unique within the process, so two requests never share (or remove) each other's record.
    static std::atomic<std::uint64_t> counter{std::random_device{}()};
    const std::string key = "gf" + std::to_string(counter.fetch_add(1) & 0x7fff'ffff'ffff'ffffULL);
    struct Remove {
        engine::participants::Participants& parts;
        const std::string& key;
        ~Remove() { parts.RemoveDummies(key); }
    } remove{*engine_.Participants, key};

    auto dummy = engine_.Participants->GetDummyRecord(pid, key);
    if (!dummy) return std::unexpected(dummy.error());
    memdb::participants::Participant& rec = **dummy;
    if (ApplyChangesToDummy(engine_, rec, changes) || pid == 0) {
        if (auto r = AssignAgeGroupsToDummy(engine_, rec); !r) return r;
    }
    return fn(rec.PID());
}

Result<MapSlice> Participants::GetFieldsWithChanges(PartID pid, const std::vector<std::string>& names,
                                                    const VariantMap& changes) {
    MapSlice out;
    auto done = withDummy(pid, changes, [&](PartID dummy) -> Result<void> {
        auto r = GetFieldsFromPID(dummy, names);
        if (!r) return std::unexpected(r.error());
        out = std::move(*r);
        return {};
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

bool ApplyChangesToDummy(engine::Engine& engine, memdb::participants::Participant& dummy, const VariantMap& changes) {
    namespace pf = engine::fields::participantfields;
    namespace df = engine::fields::derivedfields;
    namespace cf = engine::fields::customfieldfields;
    bool reassign = false, explicitGroups = false, dobChanged = false;
    std::optional<Variant> age, year;
    for (const auto& [name, value] : changes) {
        auto field = engine.Fields->GetField(name, nullptr);
        if (!field) continue;
        auto self = field->Self(nullptr);
        if (const auto* p = dynamic_cast<const pf::Field*>(self.get())) {
            const auto number = p->SubField;
            dummy.ChangeField(number, value);
            if (number == participant::kSex || number == participant::kContest) reassign = true;
            if (number == participant::kDateOfBirth) reassign = dobChanged = true;
            if (number == participant::kAgeGroup1 || number == participant::kAgeGroup2 ||
                number == participant::kAgeGroup3)
                explicitGroups = true;
        } else if (const auto* d = dynamic_cast<const df::Field*>(self.get())) {
            if (d->SubField == df::subFieldDerivedField::kAge) age = value;
            if (d->SubField == df::subFieldDerivedField::kYear) year = value;
        } else if (const auto* c = dynamic_cast<const cf::Field*>(self.get())) {
            const Variant v = internal::CustomFieldValue(engine, c->FieldID(), value);
            (void)engine.CustomFields->SaveValue(dummy.PID(), c->FieldID(), v, true, nullptr);
        }
    }

    auto emptyText = [](const Variant& v) { return v.getType() == variant::kTypeString && v.asText().empty(); };
    if (dobChanged) {
        if (age && emptyText(*age)) age.reset();
        if (year && emptyText(*year)) year.reset();
    }
    if (age) {
        // Without any reference day the age says nothing about the date of birth.
        const eventmodel::Date ref = internal::AgeReferenceDate(engine, dummy.PID());
        if (ref.IsDefined()) {
            dummy.ChangeField(participant::kDateOfBirth,
                              variant::RDateAsIs(internal::BirthDateForAge(ref, age->toInt())));
            reassign = true;
        }
    }
    if (year) {
        dummy.ChangeField(participant::kDateOfBirth, variant::RDateAsIs(internal::BirthDateForYear(year->toInt())));
        reassign = true;
    }
    return reassign && !explicitGroups;
}

Result<void> AssignAgeGroupsToDummy(engine::Engine& engine, memdb::participants::Participant& dummy) {
    constexpr participant::SubField kFields[] = {participant::kAgeGroup1, participant::kAgeGroup2,
                                                 participant::kAgeGroup3};
    for (std::int64_t set = 1; set <= 3; ++set) {
        auto found = engine.AgeGroups->Find(dummy.Sex(), dummy.DateOfBirth(), dummy.Contest(), set);
        if (!found) return std::unexpected(found.error());
        dummy.ChangeField(kFields[set - 1], variant::RInt(found->value_or(0)));
    }
    return {};
}

}  // namespace qelserver::events::command::participantscmd

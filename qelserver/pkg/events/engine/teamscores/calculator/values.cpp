// The values of a team score per handle list: team values, team and own lap values, fields of other
// members and single laps. Everything that evaluates a field runs outside the guard: the time formats
// and the position or lap fields before the read step, the named fields after it.
#include <string>
#include <utility>

#include "lib/helpers/text.h"
#include "qelserver/pkg/events/engine/teamscores/calculator/calculator.h"
#include "qelserver/pkg/events/engine/times/times.h"

namespace qelserver::events::engine::teamscores::calculator {

using eventmodel::variant::RDecimal;
using eventmodel::variant::RInt;
using internal::lapDetail;
using internal::participant;
using internal::State;
using internal::team;

namespace {

std::int64_t count(const PartIDList& pids) { return static_cast<std::int64_t>(pids.size()); }

bool timeIndex(int n) { return n >= 0 && n < internal::kTeamResults; }

// The participant's entry when it is assigned to a team, complete or not.
const participant* assigned(const State& s, PartID pid) {
    const participant* p = s.find(pid);
    return p && p->clubIndex >= 0 && p->teamIndex >= 0 ? p : nullptr;
}

std::string joined(const std::vector<Variant>& values) {
    std::string out;
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i > 0) out += "///";
        out += values[i].toString();
    }
    return out;
}

// Lap n (from 1) of the list, or null.
const lapDetail* lapAt(const std::vector<lapDetail>& laps, std::int64_t n) {
    return n >= 1 && n <= static_cast<std::int64_t>(laps.size()) ? &laps[static_cast<std::size_t>(n - 1)] : nullptr;
}

// The contest time format of each participant; consecutive equal formats share one parsed format.
class Formats {
public:
    Formats(fields::Fields& registry, const PartIDList& pids, GetValueEnv* env) {
        if (pids.empty()) return;
        if (auto f = registry.GetField("Contest.TimeFormat", nullptr))
            if (auto v = f->GetValueMulti(pids, env)) texts_ = v->ToString();
    }
    std::string Format(std::size_t row, Decimal value) {
        static const std::string kNone;
        const std::string& text =
            texts_ && static_cast<std::int64_t>(row) < texts_->Len() ? texts_->Values()[row] : kNone;
        if (!format_ || text != text_) {
            format_ = times::GetTimeFormat(text);
            text_ = text;
        }
        return format_->FormatTime(value);
    }

private:
    lists::StringListPtr texts_;
    std::string text_;
    std::shared_ptr<const times::TimeFormat> format_;
};

// Integers of a field for the handles; 0 where it gives none.
std::vector<std::int64_t> intsOf(const fields::Field* field, const PartIDList& pids, GetValueEnv* env) {
    std::vector<std::int64_t> out(pids.size());
    if (!field || pids.empty()) return out;
    auto v = field->GetValueMulti(pids, env);
    if (!v) return out;
    const auto ints = v->ToInt();
    for (std::size_t i = 0; i < out.size() && static_cast<std::int64_t>(i) < ints->Len(); ++i)
        out[i] = ints->Values()[i];
    return out;
}

// One pass over the handles under the guard: put(value, state, handle, row) for every row.
template <class List, class Put>
lists::RListPtr eachRow(TeamScore& ts, const PartIDList& pids, GetValueEnv* env, Put&& put) {
    auto out = List::New(count(pids));
    auto& values = out->Values();
    ts.Calculate(env, [&](const State& s, bool) {
        for (std::size_t i = 0; i < pids.size(); ++i) put(values[i], s, pids[i], i);
    });
    return out;
}

// put(value, team, handle, row) for the rows whose participant has a complete team.
template <class List, class Put>
lists::RListPtr eachTeam(TeamScore& ts, const PartIDList& pids, GetValueEnv* env, Put&& put) {
    return eachRow<List>(ts, pids, env, [&](auto& v, const State& s, PartID pid, std::size_t i) {
        if (const team* t = s.teamOf(pid)) put(v, *t, pid, i);
    });
}

// put(value, entry, row) for the rows whose participant is assigned to a team.
template <class List, class Put>
lists::RListPtr eachAssigned(TeamScore& ts, const PartIDList& pids, GetValueEnv* env, Put&& put) {
    return eachRow<List>(ts, pids, env, [&](auto& v, const State& s, PartID pid, std::size_t i) {
        if (const participant* p = assigned(s, pid)) put(v, *p, i);
    });
}

lists::RListPtr teamInt(TeamScore& ts, const PartIDList& pids, GetValueEnv* env, std::int64_t team::*m) {
    return eachTeam<lists::IntList>(ts, pids, env,
                                    [m](std::int64_t& v, const team& t, PartID, std::size_t) { v = t.*m; });
}
lists::RListPtr teamSexOf(TeamScore& ts, const PartIDList& pids, GetValueEnv* env, internal::teamSex team::*m) {
    return eachTeam<lists::IntList>(ts, pids, env, [m](std::int64_t& v, const team& t, PartID, std::size_t) {
        v = static_cast<std::int64_t>(t.*m);
    });
}
lists::RListPtr teamCount(TeamScore& ts, const PartIDList& pids, GetValueEnv* env, std::int64_t team::*m) {
    return eachTeam<lists::VariantList>(ts, pids, env,
                                        [m](Variant& v, const team& t, PartID, std::size_t) { v = RInt(t.*m); });
}
lists::RListPtr teamDecimal(TeamScore& ts, const PartIDList& pids, GetValueEnv* env, Decimal team::*m) {
    return eachTeam<lists::VariantList>(ts, pids, env,
                                        [m](Variant& v, const team& t, PartID, std::size_t) { v = RDecimal(t.*m); });
}
lists::RListPtr teamText(TeamScore& ts, fields::Fields& reg, const PartIDList& pids, GetValueEnv* env,
                         Decimal team::*m) {
    Formats formats(reg, pids, env);
    return eachTeam<lists::StringList>(
        ts, pids, env, [&](std::string& v, const team& t, PartID, std::size_t i) { v = formats.Format(i, t.*m); });
}
lists::RListPtr ownCount(TeamScore& ts, const PartIDList& pids, GetValueEnv* env, std::int64_t participant::*m) {
    return eachAssigned<lists::VariantList>(ts, pids, env,
                                            [m](Variant& v, const participant& p, std::size_t) { v = RInt(p.*m); });
}
lists::RListPtr ownDecimal(TeamScore& ts, const PartIDList& pids, GetValueEnv* env, Decimal participant::*m) {
    return eachAssigned<lists::VariantList>(ts, pids, env,
                                            [m](Variant& v, const participant& p, std::size_t) { v = RDecimal(p.*m); });
}
lists::RListPtr ownText(TeamScore& ts, fields::Fields& reg, const PartIDList& pids, GetValueEnv* env,
                        Decimal participant::*m) {
    Formats formats(reg, pids, env);
    return eachAssigned<lists::StringList>(
        ts, pids, env, [&](std::string& v, const participant& p, std::size_t i) { v = formats.Format(i, p.*m); });
}

// Team time n of the team another lookup picks (the participant's own, the previous or the top one).
using TeamPick = const team* (*)(const State&, PartID);
const team* ownTeam(const State& s, PartID pid) { return s.teamOf(pid); }
const team* prevTeam(const State& s, PartID pid) { return s.getPrevTeam(pid); }
const team* topTeam(const State& s, PartID pid) { return s.getTopTeam(pid); }

lists::RListPtr pickedTime(TeamScore& ts, const PartIDList& pids, int n, GetValueEnv* env, TeamPick pick) {
    return eachRow<lists::VariantList>(ts, pids, env, [&](Variant& v, const State& s, PartID pid, std::size_t) {
        if (!timeIndex(n)) return;
        if (const team* t = pick(s, pid)) v = RDecimal(t->teamTime[static_cast<std::size_t>(n)].time);
    });
}
lists::RListPtr pickedText(TeamScore& ts, const PartIDList& pids, int n, GetValueEnv* env, TeamPick pick) {
    return eachRow<lists::StringList>(ts, pids, env, [&](std::string& v, const State& s, PartID pid, std::size_t) {
        if (!timeIndex(n)) return;
        if (const team* t = pick(s, pid)) v = t->timeText[static_cast<std::size_t>(n)];
    });
}

// The field named by the text, evaluated for the collected handles (0 where there is none).
lists::RListPtr valuesOf(fields::Fields& reg, std::string_view fieldName, const PartIDList& handles, GetValueEnv* env) {
    const fields::FieldPtr f = reg.GetField(fieldName, nullptr);
    if (!f) return lists::NewVariantList(count(handles));
    return fields::GetValueMultiPIDGaps(handles, *f, env);
}

}  // namespace

// ---- team values ----------------------------------------------------------------------------------------

lists::RListPtr TeamScore::GetValueMultiPosition(const PartIDList& pids, GetValueEnv* env) {
    return eachTeam<lists::IntList>(*this, pids, env, [](std::int64_t& v, const team& t, PartID pid, std::size_t) {
        for (std::size_t k = 0; k < t.membersAll.size(); ++k)
            if (t.membersAll[k] == pid) {
                v = static_cast<std::int64_t>(k) + 1;
                return;
            }
    });
}

lists::RListPtr TeamScore::GetValueMultiRank(const PartIDList& pids, GetValueEnv* env) {
    return teamInt(*this, pids, env, &team::displayRank);
}
lists::RListPtr TeamScore::GetValueMultiSex(const PartIDList& pids, GetValueEnv* env) {
    return teamSexOf(*this, pids, env, &team::sexScored);
}
lists::RListPtr TeamScore::GetValueMultiSexAll(const PartIDList& pids, GetValueEnv* env) {
    return teamSexOf(*this, pids, env, &team::sexAll);
}
lists::RListPtr TeamScore::GetValueMultiNumberOfMembers(const PartIDList& pids, GetValueEnv* env) {
    return teamInt(*this, pids, env, &team::numberOfMembers);
}
lists::RListPtr TeamScore::GetValueMultiNumberOfMembersScored(const PartIDList& pids, GetValueEnv* env) {
    return teamInt(*this, pids, env, &team::numberOfMembersScored);
}
lists::RListPtr TeamScore::GetValueMultiNumberOfWomen(const PartIDList& pids, GetValueEnv* env) {
    return teamInt(*this, pids, env, &team::numberOfWomen);
}
lists::RListPtr TeamScore::GetValueMultiNumberOfWomenScored(const PartIDList& pids, GetValueEnv* env) {
    return teamInt(*this, pids, env, &team::numberOfWomenScored);
}
lists::RListPtr TeamScore::GetValueMultiTeamNumber(const PartIDList& pids, GetValueEnv* env) {
    return teamInt(*this, pids, env, &team::teamNumber);
}

lists::RListPtr TeamScore::GetValueMultiRankMax(const PartIDList& pids, GetValueEnv* env) {
    return eachRow<lists::IntList>(*this, pids, env, [](std::int64_t& v, const State& s, PartID pid, std::size_t) {
        const team* t = s.teamOf(pid);
        if (t && t->groupIndex >= 0 && static_cast<std::size_t>(t->groupIndex) < s.groups.size())
            v = static_cast<std::int64_t>(s.groups[static_cast<std::size_t>(t->groupIndex)]->items.size());
    });
}

lists::RListPtr TeamScore::GetValueMultiRankP(const PartIDList& pids, GetValueEnv* env) {
    return eachTeam<lists::StringList>(*this, pids, env, [](std::string& v, const team& t, PartID, std::size_t) {
        if (t.displayRank > 0) v = std::to_string(t.displayRank) + ".";
    });
}

lists::RListPtr TeamScore::GetValueMultiRankTH(const PartIDList& pids, GetValueEnv* env) {
    return eachTeam<lists::StringList>(*this, pids, env, [](std::string& v, const team& t, PartID, std::size_t) {
        if (t.displayRank > 0) v = lib::helpers::Ordinal(t.displayRank);
    });
}

lists::RListPtr TeamScore::GetValueMultiScored(const PartIDList& pids, GetValueEnv* env) {
    return eachTeam<lists::BoolList>(*this, pids, env, [](std::uint8_t& v, const team& t, PartID pid, std::size_t) {
        if (t.rank <= 0) return;
        for (PartID m : t.membersScored)
            if (m == pid) {
                v = 1;
                return;
            }
    });
}

lists::RListPtr TeamScore::GetValueMultiDecimalTime(const PartIDList& pids, int n, GetValueEnv* env) {
    return pickedTime(*this, pids, n, env, &ownTeam);
}
lists::RListPtr TeamScore::GetValueMultiTimeText(const PartIDList& pids, int n, GetValueEnv* env) {
    return pickedText(*this, pids, n, env, &ownTeam);
}
lists::RListPtr TeamScore::GetValueMultiDecimalTimePrev(const PartIDList& pids, int n, GetValueEnv* env) {
    return pickedTime(*this, pids, n, env, &prevTeam);
}
lists::RListPtr TeamScore::GetValueMultiTimeTextPrev(const PartIDList& pids, int n, GetValueEnv* env) {
    return pickedText(*this, pids, n, env, &prevTeam);
}
lists::RListPtr TeamScore::GetValueMultiDecimalTimeTop(const PartIDList& pids, int n, GetValueEnv* env) {
    return pickedTime(*this, pids, n, env, &topTeam);
}
lists::RListPtr TeamScore::GetValueMultiTimeTextTop(const PartIDList& pids, int n, GetValueEnv* env) {
    return pickedText(*this, pids, n, env, &topTeam);
}

lists::RListPtr TeamScore::GetValueMultiTeamValues(const PartIDList& pids, GetValueEnv* env) {
    return eachRow<lists::StringList>(*this, pids, env, [](std::string& v, const State& s, PartID pid, std::size_t) {
        const participant* p = assigned(s, pid);
        if (p && static_cast<std::size_t>(p->clubIndex) < s.clubs.size())
            v = joined(s.clubs[static_cast<std::size_t>(p->clubIndex)]->assignValues);
    });
}

lists::RListPtr TeamScore::GetValueMultiGroupValues(const PartIDList& pids, GetValueEnv* env) {
    return eachRow<lists::StringList>(*this, pids, env, [](std::string& v, const State& s, PartID pid, std::size_t) {
        const team* t = s.teamOf(pid);
        if (t && t->groupIndex >= 0 && static_cast<std::size_t>(t->groupIndex) < s.groups.size())
            v = joined(s.groups[static_cast<std::size_t>(t->groupIndex)]->groupValues);
    });
}

lists::RListPtr TeamScore::GetValueMultiTeamID(const PartIDList& pids, GetValueEnv* env) {
    return eachAssigned<lists::StringList>(*this, pids, env, [](std::string& v, const participant& p, std::size_t) {
        v = std::to_string(p.clubIndex) + "-" + std::to_string(p.teamIndex);
    });
}

// ---- team laps ------------------------------------------------------------------------------------------

lists::RListPtr TeamScore::GetValueMultiLapTimeTeamMax(const PartIDList& pids, GetValueEnv* env) {
    return teamDecimal(*this, pids, env, &team::lapsMax);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamMin(const PartIDList& pids, GetValueEnv* env) {
    return teamDecimal(*this, pids, env, &team::lapsMin);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamAvg(const PartIDList& pids, GetValueEnv* env) {
    return teamDecimal(*this, pids, env, &team::lapsAvg);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamSum(const PartIDList& pids, GetValueEnv* env) {
    return teamDecimal(*this, pids, env, &team::lapsSum);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamLastLap(const PartIDList& pids, GetValueEnv* env) {
    return teamDecimal(*this, pids, env, &team::lapsLast);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamTotal(const PartIDList& pids, GetValueEnv* env) {
    return teamDecimal(*this, pids, env, &team::lapsTotal);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamLemans(const PartIDList& pids, GetValueEnv* env) {
    return teamDecimal(*this, pids, env, &team::lapsLemansTime);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamPenaltyTime(const PartIDList& pids, GetValueEnv* env) {
    return teamDecimal(*this, pids, env, &team::lapsPenaltyTime);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamMaxText(const PartIDList& pids, GetValueEnv* env) {
    return teamText(*this, *references_.Fields, pids, env, &team::lapsMax);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamMinText(const PartIDList& pids, GetValueEnv* env) {
    return teamText(*this, *references_.Fields, pids, env, &team::lapsMin);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamAvgText(const PartIDList& pids, GetValueEnv* env) {
    return teamText(*this, *references_.Fields, pids, env, &team::lapsAvg);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamSumText(const PartIDList& pids, GetValueEnv* env) {
    return teamText(*this, *references_.Fields, pids, env, &team::lapsSum);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamLastLapText(const PartIDList& pids, GetValueEnv* env) {
    return teamText(*this, *references_.Fields, pids, env, &team::lapsLast);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamTotalText(const PartIDList& pids, GetValueEnv* env) {
    return teamText(*this, *references_.Fields, pids, env, &team::lapsTotal);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamLemansText(const PartIDList& pids, GetValueEnv* env) {
    return teamText(*this, *references_.Fields, pids, env, &team::lapsLemansTime);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamPenaltyTimeText(const PartIDList& pids, GetValueEnv* env) {
    return eachTeam<lists::StringList>(
        *this, pids, env, [](std::string& v, const team& t, PartID, std::size_t) { v = t.lapsPenaltyTimeText; });
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamMaxLap(const PartIDList& pids, GetValueEnv* env) {
    return teamCount(*this, pids, env, &team::lapsMaxLap);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamMinLap(const PartIDList& pids, GetValueEnv* env) {
    return teamCount(*this, pids, env, &team::lapsMinLap);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamNumber(const PartIDList& pids, GetValueEnv* env) {
    return teamCount(*this, pids, env, &team::lapsCount);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamNumberWomen(const PartIDList& pids, GetValueEnv* env) {
    return teamCount(*this, pids, env, &team::lapsCountWomen);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamPenaltyLaps(const PartIDList& pids, GetValueEnv* env) {
    return teamCount(*this, pids, env, &team::lapsPenaltyLaps);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeTeamStages(const PartIDList& pids, GetValueEnv* env) {
    return teamCount(*this, pids, env, &team::lapsEtaps);
}

lists::RListPtr TeamScore::GetValueMultiLapTimeTeamLemansBib(const PartIDList& pids, GetValueEnv* env) {
    PartIDList runners(pids.size());
    Calculate(env, [&](const State& s, bool) {
        for (std::size_t i = 0; i < pids.size(); ++i)
            if (const team* t = s.teamOf(pids[i])) runners[i] = t->lapsLemansPID;
    });
    return valuesOf(*references_.Fields, "Bib", runners, env);
}

lists::RListPtr TeamScore::GetValueMultiLapTimeLemans(const PartIDList& pids, GetValueEnv* env) {
    return eachTeam<lists::VariantList>(*this, pids, env, [](Variant& v, const team& t, PartID pid, std::size_t) {
        if (t.lapsLemansPID == pid) v = RDecimal(t.lapsLemansTime);
    });
}

lists::RListPtr TeamScore::GetValueMultiLapTimeLemansText(const PartIDList& pids, GetValueEnv* env) {
    Formats formats(*references_.Fields, pids, env);
    return eachTeam<lists::StringList>(*this, pids, env, [&](std::string& v, const team& t, PartID pid, std::size_t i) {
        if (t.lapsLemansPID == pid) v = formats.Format(i, t.lapsLemansTime);
    });
}

lists::RListPtr TeamScore::GetValueMultiLapTimeActive(const PartIDList& pids, GetValueEnv* env) {
    return eachTeam<lists::BoolList>(
        *this, pids, env, [](std::uint8_t& v, const team& t, PartID pid, std::size_t) { v = t.lapsActivePID == pid; });
}

// ---- own laps -------------------------------------------------------------------------------------------

lists::RListPtr TeamScore::GetValueMultiLapTimeMax(const PartIDList& pids, GetValueEnv* env) {
    return ownDecimal(*this, pids, env, &participant::lapsMax);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeMin(const PartIDList& pids, GetValueEnv* env) {
    return ownDecimal(*this, pids, env, &participant::lapsMin);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeAvg(const PartIDList& pids, GetValueEnv* env) {
    return ownDecimal(*this, pids, env, &participant::lapsAvg);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeSum(const PartIDList& pids, GetValueEnv* env) {
    return ownDecimal(*this, pids, env, &participant::lapsSum);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeLastLap(const PartIDList& pids, GetValueEnv* env) {
    return ownDecimal(*this, pids, env, &participant::lapsLast);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeMaxText(const PartIDList& pids, GetValueEnv* env) {
    return ownText(*this, *references_.Fields, pids, env, &participant::lapsMax);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeMinText(const PartIDList& pids, GetValueEnv* env) {
    return ownText(*this, *references_.Fields, pids, env, &participant::lapsMin);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeAvgText(const PartIDList& pids, GetValueEnv* env) {
    return ownText(*this, *references_.Fields, pids, env, &participant::lapsAvg);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeSumText(const PartIDList& pids, GetValueEnv* env) {
    return ownText(*this, *references_.Fields, pids, env, &participant::lapsSum);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeLastLapText(const PartIDList& pids, GetValueEnv* env) {
    return ownText(*this, *references_.Fields, pids, env, &participant::lapsLast);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeMaxLap(const PartIDList& pids, GetValueEnv* env) {
    return ownCount(*this, pids, env, &participant::lapsMaxLap);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeMinLap(const PartIDList& pids, GetValueEnv* env) {
    return ownCount(*this, pids, env, &participant::lapsMinLap);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeNumber(const PartIDList& pids, GetValueEnv* env) {
    return ownCount(*this, pids, env, &participant::lapsCount);
}
lists::RListPtr TeamScore::GetValueMultiLapTimeStages(const PartIDList& pids, GetValueEnv* env) {
    return ownCount(*this, pids, env, &participant::lapsStages);
}

// ---- other members and single laps ----------------------------------------------------------------------

lists::RListPtr TeamScore::GetValueMultiParticipantField(const PartIDList& pids, const fields::Field* position,
                                                         std::string_view fieldName, GetValueEnv* env) {
    const std::vector<std::int64_t> places = intsOf(position, pids, env);
    PartIDList members(pids.size());
    Calculate(env, [&](const State& s, bool) {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            const team* t = s.teamOf(pids[i]);
            if (t && places[i] >= 1 && places[i] <= static_cast<std::int64_t>(t->membersAll.size()))
                members[i] = t->membersAll[static_cast<std::size_t>(places[i] - 1)];
        }
    });
    return valuesOf(*references_.Fields, fieldName, members, env);
}

lists::RListPtr TeamScore::GetValueMultiTeamLapFct(const PartIDList& pids, const fields::Field* lapField,
                                                   LapFieldType code, std::string_view fieldName, GetValueEnv* env) {
    return lapFct(true, pids, lapField, code, fieldName, env);
}

lists::RListPtr TeamScore::GetValueMultiLapFct(const PartIDList& pids, const fields::Field* lapField, LapFieldType code,
                                               std::string_view fieldName, GetValueEnv* env) {
    return lapFct(false, pids, lapField, code, fieldName, env);
}

lists::RListPtr TeamScore::lapFct(bool teamLaps, const PartIDList& pids, const fields::Field* lapField,
                                  LapFieldType code, std::string_view fieldName, GetValueEnv* env) {
    const std::vector<std::int64_t> laps = intsOf(lapField, pids, env);
    auto lapsOf = [teamLaps](const State& s, PartID pid) -> const std::vector<lapDetail>* {
        if (teamLaps) {
            const team* t = s.teamOf(pid);
            return t ? &t->lapsDetails : nullptr;
        }
        const participant* p = assigned(s, pid);
        return p ? &p->lapsDetails : nullptr;
    };
    auto lapOf = [&](const State& s, std::size_t i) -> const lapDetail* {
        const std::vector<lapDetail>* l = lapsOf(s, pids[i]);
        return l ? lapAt(*l, laps[i]) : nullptr;
    };
    Decimal lapDetail::*time = nullptr;
    bool text = false;
    switch (code) {
        case LapFieldType::kDecimal:
            time = &lapDetail::lapTime;
            break;
        case LapFieldType::kText:
            time = &lapDetail::lapTime, text = true;
            break;
        case LapFieldType::kGunDecimal:
            time = &lapDetail::gunTime;
            break;
        case LapFieldType::kGun:
            time = &lapDetail::gunTime, text = true;
            break;
        case LapFieldType::kTODDecimal:
            time = &lapDetail::tod;
            break;
        case LapFieldType::kTOD:
            time = &lapDetail::tod, text = true;
            break;
        case LapFieldType::kAbsDecimal:
            time = &lapDetail::absTime;
            break;
        case LapFieldType::kAbs:
            time = &lapDetail::absTime, text = true;
            break;
        case LapFieldType::kP: {
            // A participant's own laps were run by the participant: its own value, laps or not.
            if (!teamLaps) return valuesOf(*references_.Fields, fieldName, pids, env);
            PartIDList runners(pids.size());
            Calculate(env, [&](const State& s, bool) {
                for (std::size_t i = 0; i < pids.size(); ++i)
                    if (const lapDetail* lap = lapOf(s, i)) runners[i] = lap->PID;
            });
            return valuesOf(*references_.Fields, fieldName, runners, env);
        }
    }
    if (!time) return lists::NewVariantList(count(pids));
    if (text) {
        Formats formats(*references_.Fields, pids, env);
        return eachRow<lists::StringList>(*this, pids, env, [&](std::string& v, const State& s, PartID, std::size_t i) {
            if (const lapDetail* lap = lapOf(s, i)) v = formats.Format(i, lap->*time);
        });
    }
    return eachRow<lists::VariantList>(*this, pids, env, [&](Variant& v, const State& s, PartID, std::size_t i) {
        if (const lapDetail* lap = lapOf(s, i)) v = RDecimal(lap->*time);
    });
}

}  // namespace qelserver::events::engine::teamscores::calculator

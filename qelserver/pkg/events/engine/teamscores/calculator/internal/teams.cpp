// Team building inside a club, team times and the ranking of teams inside their groups.
#include "qelserver/pkg/events/engine/teamscores/calculator/internal/teams.h"

#include <algorithm>
#include <limits>
#include <utility>

#include "eventmodel/variant/compare.h"

namespace qelserver::events::engine::teamscores::calculator::internal {

using eventmodel::variant::Equals;
using eventmodel::variant::IsEmpty;
using eventmodel::variant::Less;

namespace {

bool valuesMatch(std::span<const Variant> mine, std::span<const Variant> values) {
    if (mine.size() != values.size()) return false;
    for (std::size_t i = 0; i < mine.size(); ++i)
        if (!Equals(mine[i], values[i], false)) return false;
    return true;
}

teamSex sexOf(std::int64_t women, std::int64_t men) {
    if (women == 0 && men == 0) return teamSex::kNone;
    if (women == 0) return teamSex::kMen;
    if (men == 0) return teamSex::kWomen;
    return teamSex::kMixed;
}

// Equal on the times of team results 1 to 3: such teams share a display rank.
bool tiedForDisplay(const groupItem& a, const groupItem& b) {
    for (int n = 0; n < 3; ++n)
        if (a.times[static_cast<std::size_t>(n)].time != b.times[static_cast<std::size_t>(n)].time) return false;
    return true;
}

}  // namespace

void participant::clearLaps() {
    lapsMin = lapsMax = lapsAvg = lapsSum = lapsLast = Decimal();
    lapsMinLap = lapsMaxLap = lapsCount = lapsStages = 0;
    lapsDetails.clear();
}

bool group::match(std::span<const Variant> values) const { return valuesMatch(groupValues, values); }
bool club::match(std::span<const Variant> values) const { return valuesMatch(assignValues, values); }

Rules Rules::From(const eventmodel::TeamScore& d) {
    Rules r;
    // Negative limits would make the building loops take nobody or everybody: they count as 0.
    r.minTotal = std::max<std::int64_t>(d.MinTotal, 0);
    r.maxTotal = std::max<std::int64_t>(d.MaxTotal, 0);
    r.minFemale = std::max<std::int64_t>(d.MinFemale, 0);
    r.maxFemale = std::max<std::int64_t>(d.MaxFemale, 0);
    r.maxTeams = d.MaxTeams;
    r.resultModes = {d.ResultMode1, d.ResultMode2, d.ResultMode3, d.ResultMode4};
    r.sortDesc = {d.SortDesc1, d.SortDesc2, d.SortDesc3};
    r.lapMode = d.LapTimes >= 1;
    r.useTies = d.UseTies;
    return r;
}

State::State(Rules r, const eventmodel::collate::Collator* collator, Host* host)
    : rules(r), collator_(collator), host_(host) {}

// ---- participants ---------------------------------------------------------------------------------------

participant* State::find(PartID pid) const noexcept {
    if (pid < 0 || static_cast<std::size_t>(pid) >= participants.size()) return nullptr;
    return participants[static_cast<std::size_t>(pid)].get();
}

participant& State::entry(PartID pid) {
    if (pid < 0) pid = 0;
    const auto i = static_cast<std::size_t>(pid);
    if (i >= participants.size()) participants.resize(i + 100);
    if (!participants[i]) participants[i] = std::make_unique<participant>();
    return *participants[i];
}

void State::drop(PartID pid) noexcept {
    if (pid >= 0 && static_cast<std::size_t>(pid) < participants.size())
        participants[static_cast<std::size_t>(pid)].reset();
}

team* State::anyTeamOf(PartID pid) const noexcept {
    const participant* p = find(pid);
    if (!p || p->clubIndex < 0 || p->teamIndex < 0 || static_cast<std::size_t>(p->clubIndex) >= clubs.size())
        return nullptr;
    const club& c = *clubs[static_cast<std::size_t>(p->clubIndex)];
    if (static_cast<std::size_t>(p->teamIndex) >= c.teams.size()) return nullptr;
    return c.teams[static_cast<std::size_t>(p->teamIndex)].get();
}

team* State::teamOf(PartID pid) const noexcept {
    team* t = anyTeamOf(pid);
    return t && t->complete ? t : nullptr;
}

team* State::getPrevTeam(PartID pid) const noexcept {
    const team* t = teamOf(pid);
    if (!t || t->groupIndex < 0 || t->rank <= 1) return nullptr;
    const group& g = *groups[static_cast<std::size_t>(t->groupIndex)];
    const auto at = static_cast<std::size_t>(t->rank - 2);
    return at < g.items.size() ? &teamOfItem(g.items[at]) : nullptr;
}

team* State::getTopTeam(PartID pid) const noexcept {
    const team* t = teamOf(pid);
    if (!t || t->groupIndex < 0) return nullptr;
    const group& g = *groups[static_cast<std::size_t>(t->groupIndex)];
    return g.items.empty() ? nullptr : &teamOfItem(g.items.front());
}

// ---- clubs ----------------------------------------------------------------------------------------------

std::int32_t State::getOrCreateClub(std::span<const Variant> values) {
    for (std::size_t i = 0; i < clubs.size(); ++i)
        if (clubs[i]->match(values)) return static_cast<std::int32_t>(i);
    auto c = std::make_unique<club>();
    c->assignValues.assign(values.begin(), values.end());
    clubs.push_back(std::move(c));
    return static_cast<std::int32_t>(clubs.size() - 1);
}

std::int32_t State::getOrCreateClubWithPossibleClubs(std::span<const Variant> values,
                                                     std::span<const std::int32_t> candidates, bool& created) {
    created = false;
    for (std::int32_t i : candidates)
        if (clubs[static_cast<std::size_t>(i)]->match(values)) return i;
    auto c = std::make_unique<club>();
    c->assignValues.assign(values.begin(), values.end());
    clubs.push_back(std::move(c));
    created = true;
    return static_cast<std::int32_t>(clubs.size() - 1);
}

int State::compare(PartID a, PartID b) const {
    const participant* pa = find(a);
    const participant* pb = find(b);
    if (pa && pb) {
        for (int n = 0; n < kTeamResults; ++n) {
            const Variant& va = pa->decimalTimes[static_cast<std::size_t>(n)];
            const Variant& vb = pb->decimalTimes[static_cast<std::size_t>(n)];
            const bool ha = !IsEmpty(va);
            const bool hb = !IsEmpty(vb);
            if (ha != hb) return ha ? -1 : 1;
            if (!ha) continue;
            bool less;
            if (eventmodel::variant::GetType(va) == eventmodel::variant::kTypeDecimal &&
                eventmodel::variant::GetType(vb) == eventmodel::variant::kTypeDecimal) {
                // Times: the Variant rules come down to comparing the numbers.
                const Decimal da = va.toDecimal(), db = vb.toDecimal();
                if (da == db) continue;
                less = da < db;
            } else {
                if (Equals(va, vb, false)) continue;
                less = Less(va, vb, collator_);
            }
            return less != rules.descending(n) ? -1 : 1;
        }
    }
    return a < b ? -1 : (a > b ? 1 : 0);
}

void State::insertInitial(std::int32_t clubIndex, PartID pid) {
    club& c = *clubs[static_cast<std::size_t>(clubIndex)];
    const participant& p = entry(pid);
    (p.female ? c.membersF : c.membersM).push_back(pid);
    if (!IsEmpty(p.decimalTimes[0])) ++(p.female ? c.countWithTimeF : c.countWithTimeM);
}

void State::sortInitial(std::int32_t clubIndex) {
    // One sort gives the order one swap-at-a-time insertion would: the timed members in member order
    // (compare is strict for distinct handles), the untimed behind them in arrival order.
    club& c = *clubs[static_cast<std::size_t>(clubIndex)];
    for (PartIDList* list : {&c.membersM, &c.membersF}) {
        auto timedEnd = std::stable_partition(list->begin(), list->end(),
                                              [&](PartID p) { return !IsEmpty(entry(p).decimalTimes[0]); });
        std::sort(list->begin(), timedEnd, [&](PartID a, PartID b) { return compare(a, b) < 0; });
    }
}

void State::insertChange(std::int32_t clubIndex, PartID pid, GetValueEnv* env) {
    club& c = *clubs[static_cast<std::size_t>(clubIndex)];
    removeFromMembers(c, pid);
    const participant& p = entry(pid);
    PartIDList& list = p.female ? c.membersF : c.membersM;
    std::int64_t& withTime = p.female ? c.countWithTimeF : c.countWithTimeM;
    if (!IsEmpty(p.decimalTimes[0])) {
        // The timed members lead in member order and every untimed one comes after them: the place the
        // swaps from the end would reach is the timed stretch's upper bound.
        auto end = list.begin() + withTime;
        list.insert(std::upper_bound(list.begin(), end, pid, [&](PartID a, PartID b) { return compare(a, b) < 0; }),
                    pid);
        ++withTime;
    } else {
        list.push_back(pid);
        for (std::size_t i = list.size() - 1; i > 0 && compare(list[i - 1], list[i]) > 0; --i)
            std::swap(list[i - 1], list[i]);
    }
    checkTeams(clubIndex, false, env);
}

void State::removeFromMembers(club& c, PartID pid) {
    auto take = [pid](PartIDList& list, std::int64_t& withTime) {
        auto it = std::find(list.begin(), list.end(), pid);
        if (it == list.end()) return false;
        if (it - list.begin() < withTime) --withTime;
        list.erase(it);
        return true;
    };
    if (!take(c.membersF, c.countWithTimeF)) take(c.membersM, c.countWithTimeM);
}

void State::remove(std::int32_t clubIndex, PartID pid, GetValueEnv* env) {
    removeFromMembers(*clubs[static_cast<std::size_t>(clubIndex)], pid);
    if (participant* p = find(pid)) {
        p->clubIndex = -1;
        p->teamIndex = -1;
        p->decimalTimes = {};
        p->roundedTimes = {};
        p->clearLaps();
    }
    checkTeams(clubIndex, false, env);
}

void State::checkTeams(std::int32_t clubIndex, bool initial, GetValueEnv* env) {
    club& c = *clubs[static_cast<std::size_t>(clubIndex)];
    for (PartID p : c.membersM) entry(p).teamIndex = -1;
    for (PartID p : c.membersF) entry(p).teamIndex = -1;
    const Rules& r = rules;
    std::int64_t m = 0, w = 0;
    std::int32_t i = 0;
    PartIDList taken;
    for (;;) {
        if (r.maxTeams != 0 && i != 0 && !(i < r.maxTeams)) break;
        taken.clear();
        std::int64_t k = 0, l = 0;
        const std::int64_t startM = m, startF = w;
        auto takeWoman = [&] {
            const PartID p = c.membersF[static_cast<std::size_t>(w++)];
            entry(p).teamIndex = i;
            taken.push_back(p);
            ++k;
        };
        auto takeMan = [&] {
            const PartID p = c.membersM[static_cast<std::size_t>(m++)];
            entry(p).teamIndex = i;
            taken.push_back(p);
            ++l;
        };
        while (k < r.minFemale && w < c.countWithTimeF) takeWoman();
        while (k + l < r.maxTotal && k < r.maxFemale && w < c.countWithTimeF) {
            if (m < c.countWithTimeM &&
                compare(c.membersF[static_cast<std::size_t>(w)], c.membersM[static_cast<std::size_t>(m)]) >= 0)
                takeMan();
            else
                takeWoman();
        }
        while (k + l < r.maxTotal && m < c.countWithTimeM) takeMan();
        if (k == 0 && l == 0) break;

        if (static_cast<std::size_t>(i) >= c.teams.size()) {
            auto t = std::make_unique<team>();
            if (r.maxTotal < 11) t->membersAll.reserve(static_cast<std::size_t>(r.maxTotal));
            c.teams.push_back(std::move(t));
        }
        team& t = *c.teams[static_cast<std::size_t>(i)];
        t.indStartM = startM;
        t.indStartF = startF;
        t.indEndF = w - 1;
        t.indEndM = m - 1;
        t.indEndMAdd = t.indEndFAdd = -1;
        t.membersAll.assign(taken.begin(), taken.end());  // keeps the lists' room across rebuilds
        t.membersScored.assign(taken.begin(), taken.end());
        const bool wasComplete = t.complete;
        t.complete = k >= r.minFemale && k + l >= r.minTotal;
        t.sexScored = t.sexAll = sexOf(k, l);
        t.teamNumber = i + 1;
        t.numberOfMembersScored = t.numberOfMembers = k + l;
        t.numberOfWomenScored = t.numberOfWomen = k;
        c.membersUsedF = w;
        c.membersUsedM = m;
        if (!t.complete) {
            t.teamTime = {};
            t.timeText = {};
            // Laps are computed for complete teams only: a full calculation leaves these members none.
            for (PartID p : taken) entry(p).clearLaps();
            if (t.rank > 0 && t.groupIndex >= 0) deleteTeam(*groups[static_cast<std::size_t>(t.groupIndex)], t.rank);
            ++i;
            break;
        }
        const TeamTimes before = std::move(t.teamTime);
        t.teamTime = teamTimes(c, t);
        const PartID rep = *std::max_element(taken.begin(), taken.end());
        host_->ComputeLapTimes(clubIndex, t, env);
        // After the laps: in lap mode they make team results 1 and 2. A time a rebuild left as it was
        // keeps its text.
        for (int n = 0; n < kTeamResults; ++n) {
            const auto ni = static_cast<std::size_t>(n);
            if (!wasComplete || before[ni].time != t.teamTime[ni].time || t.timeText[ni].empty())
                t.timeText[ni] = host_->FormatTime(t.teamTime[ni].time, n + 1);
        }
        t.groupIndex = initial ? insertChangeTeamInitial(rep, i, env, t.teamTime)
                               : insertChangeTeam(rep, t.groupIndex, t.rank, i, env, t.teamTime);
        sortTeamMembers(t, env);
        ++i;
    }
    const auto n = static_cast<std::size_t>(i);
    for (std::size_t j = n; j < c.teams.size(); ++j) {
        const team& t = *c.teams[j];
        if (t.rank > 0 && t.groupIndex >= 0) deleteTeam(*groups[static_cast<std::size_t>(t.groupIndex)], t.rank);
    }
    if (c.teams.size() > n) c.teams.resize(n);
    c.membersUsedM = m;
    c.membersUsedF = w;
    if (r.maxTeams < 0 && !c.teams.empty() && c.teams.front()->complete) addUnscored(c);
}

void State::addUnscored(club& c) {
    team& t = *c.teams.front();
    if (rules.maxTeams == -2) {
        c.membersUsedF = static_cast<std::int64_t>(c.membersF.size());
        c.membersUsedM = static_cast<std::int64_t>(c.membersM.size());
    } else if (rules.maxTeams == -1) {
        c.membersUsedF = c.countWithTimeF;
        c.membersUsedM = c.countWithTimeM;
    } else {
        c.membersUsedF = t.indEndF + 1;
        c.membersUsedM = t.indEndM + 1;
    }
    for (std::int64_t j = t.indEndM + 1; j < c.membersUsedM; ++j) {
        const PartID p = c.membersM[static_cast<std::size_t>(j)];
        entry(p).teamIndex = 0;
        entry(p).clearLaps();  // unscored members run no laps of the team
        t.membersAll.push_back(p);
        if (t.sexAll == teamSex::kWomen) t.sexAll = teamSex::kMixed;
    }
    for (std::int64_t j = t.indEndF + 1; j < c.membersUsedF; ++j) {
        const PartID p = c.membersF[static_cast<std::size_t>(j)];
        entry(p).teamIndex = 0;
        entry(p).clearLaps();
        t.membersAll.push_back(p);
        if (t.sexAll == teamSex::kMen) t.sexAll = teamSex::kMixed;
    }
    t.indEndFAdd = c.membersUsedF - 1;
    t.indEndMAdd = c.membersUsedM - 1;
    t.numberOfWomen = std::max<std::int64_t>(t.indEndFAdd - t.indStartF + 1, 0);
    t.numberOfMembers = t.numberOfWomen + std::max<std::int64_t>(t.indEndMAdd - t.indStartM + 1, 0);
    sortTeamMembers(t, nullptr);
}

void State::sortTeamMembers(team& t, GetValueEnv* env) {
    if (host_->SortByTeamSort(t.membersAll, env)) return;
    std::sort(t.membersAll.begin(), t.membersAll.end(), [&](PartID a, PartID b) { return compare(a, b) < 0; });
}

// ---- team times -----------------------------------------------------------------------------------------

TeamTimes State::teamTimes(const club& c, const team& t) const {
    TeamTimes out;
    std::array<Decimal, kTeamResults> acc;
    std::array<std::vector<Decimal>, kTeamResults> collected;
    for (int n = 0; n < kTeamResults; ++n) {
        const std::int64_t mode = rules.resultModes[static_cast<std::size_t>(n)];
        acc[static_cast<std::size_t>(n)] =
            Decimal::FromRaw(mode == kModeMin   ? std::numeric_limits<std::int64_t>::max()
                             : mode == kModeMax ? std::numeric_limits<std::int64_t>::min()
                                                : 0);
    }
    auto add = [&](PartID pid) {
        const participant* p = find(pid);
        if (!p) return;
        for (int n = rules.lapMode ? 2 : 0; n < kTeamResults; ++n) {
            const Variant& v = p->roundedTimes[static_cast<std::size_t>(n)];
            if (IsEmpty(v)) continue;
            const Decimal d = v.toDecimal();
            Decimal& a = acc[static_cast<std::size_t>(n)];
            switch (rules.resultModes[static_cast<std::size_t>(n)]) {
                case kModeSum:
                case kModeAverage:
                    a += d;
                    break;
                case kModeMin:
                    a = std::min(a, d);
                    break;
                case kModeMax:
                    a = std::max(a, d);
                    break;
                case kModeCount:
                    a += Decimal::FromRaw(Decimal::kUnit);
                    break;
                case kModeCrossCountry:
                    if (d > Decimal()) collected[static_cast<std::size_t>(n)].push_back(d);
                    break;
                default:
                    break;
            }
        }
    };
    for (std::int64_t j = t.indStartM; j <= t.indEndM; ++j) add(c.membersM[static_cast<std::size_t>(j)]);
    for (std::int64_t j = t.indStartF; j <= t.indEndF; ++j) add(c.membersF[static_cast<std::size_t>(j)]);
    const std::int64_t scored =
        std::max<std::int64_t>(t.indEndM - t.indStartM + 1, 0) + std::max<std::int64_t>(t.indEndF - t.indStartF + 1, 0);
    for (int n = 0; n < kTeamResults; ++n) {
        const auto ni = static_cast<std::size_t>(n);
        teamTime& tt = out[ni];
        if (rules.lapMode && n < 2) continue;  // the laps set these
        switch (rules.resultModes[ni]) {
            case kModeSum:
            case kModeCount:
                tt.time = acc[ni];
                break;
            case kModeMin:
                tt.time = acc[ni].Raw() == std::numeric_limits<std::int64_t>::max() ? Decimal() : acc[ni];
                break;
            case kModeMax:
                tt.time = acc[ni].Raw() == std::numeric_limits<std::int64_t>::min() ? Decimal() : acc[ni];
                break;
            case kModeAverage:
                tt.time = scored > 0 ? acc[ni].DivDecimal(eventmodel::decimal::FromInt(scored)) : Decimal();
                break;
            case kModeCrossCountry: {
                std::vector<Decimal>& times = collected[ni];
                const auto counted = static_cast<std::size_t>(rules.minTotal);
                if (times.size() < counted) {
                    tt.xcPushers = std::move(times);
                    break;
                }
                std::sort(times.begin(), times.end());
                for (std::size_t j = 0; j < counted; ++j) tt.time += times[j];
                tt.xcPushers.assign(times.begin() + static_cast<std::ptrdiff_t>(counted), times.end());
                break;
            }
            default:
                break;
        }
    }
    return out;
}

// ---- groups ---------------------------------------------------------------------------------------------

std::int32_t State::getOrCreateGroup(std::span<const Variant> values) {
    for (std::size_t i = 0; i < groups.size(); ++i)
        if (groups[i]->match(values)) return static_cast<std::int32_t>(i);
    auto g = std::make_unique<group>();
    g->groupValues.assign(values.begin(), values.end());
    groups.push_back(std::move(g));
    return static_cast<std::int32_t>(groups.size() - 1);
}

std::int32_t State::insertChangeTeamInitial(PartID rep, std::int32_t teamIndex, GetValueEnv* env,
                                            const TeamTimes& times) {
    host_->GroupValues(rep, env, groupValuesBuf_);
    const std::int32_t gi = getOrCreateGroup(groupValuesBuf_);
    groups[static_cast<std::size_t>(gi)]->items.push_back(groupItem{entry(rep).clubIndex, teamIndex, times, rep});
    return gi;
}

std::int32_t State::insertChangeTeam(PartID rep, std::int32_t groupIndex, std::int64_t rank, std::int32_t teamIndex,
                                     GetValueEnv* env, const TeamTimes& times) {
    host_->GroupValues(rep, env, groupValuesBuf_);
    std::int32_t gi = groupIndex;
    if (gi < 0) {
        gi = getOrCreateGroup(groupValuesBuf_);
    } else if (!groups[static_cast<std::size_t>(gi)]->match(groupValuesBuf_)) {
        gi = getOrCreateGroup(groupValuesBuf_);
        if (rank > 0) deleteTeam(*groups[static_cast<std::size_t>(groupIndex)], rank);
        rank = 0;
    }
    insertChangeTeam(*groups[static_cast<std::size_t>(gi)], rep, entry(rep).clubIndex, rank, teamIndex, times);
    return gi;
}

int State::compareItems(const groupItem& a, const groupItem& b) const {
    for (int n = 0; n < kTeamResults; ++n) {
        const teamTime& ta = a.times[static_cast<std::size_t>(n)];
        const teamTime& tb = b.times[static_cast<std::size_t>(n)];
        if (ta.time != tb.time) return (ta.time < tb.time) != rules.descending(n) ? -1 : 1;
        // Pushers break ties ascending whatever the direction; more of them wins.
        const std::size_t common = std::min(ta.xcPushers.size(), tb.xcPushers.size());
        for (std::size_t j = 0; j < common; ++j)
            if (ta.xcPushers[j] != tb.xcPushers[j]) return ta.xcPushers[j] < tb.xcPushers[j] ? -1 : 1;
        if (ta.xcPushers.size() != tb.xcPushers.size()) return ta.xcPushers.size() > tb.xcPushers.size() ? -1 : 1;
    }
    return a.firstPID < b.firstPID ? -1 : (a.firstPID > b.firstPID ? 1 : 0);
}

int State::compare(const group& g, std::size_t a, std::size_t b) const { return compareItems(g.items[a], g.items[b]); }

team& State::teamOfItem(const groupItem& it) const {
    return *clubs[static_cast<std::size_t>(it.clubIndex)]->teams[static_cast<std::size_t>(it.teamIndex)];
}

void State::renumber(group& g, std::size_t q) {
    team& t = teamOfItem(g.items[q]);
    t.rank = static_cast<std::int64_t>(q) + 1;
    std::size_t p = q;
    if (rules.useTies)
        while (p > 0 && tiedForDisplay(g.items[p - 1], g.items[q])) --p;
    t.displayRank = static_cast<std::int64_t>(p) + 1;
}

void State::sortAndRank(group& g) {
    std::sort(g.items.begin(), g.items.end(),
              [&](const groupItem& a, const groupItem& b) { return compareItems(a, b) < 0; });
    for (std::size_t q = 0; q < g.items.size(); ++q) renumber(g, q);
}

void State::insertChangeTeam(group& g, PartID rep, std::int32_t clubIndex, std::int64_t r, std::int32_t teamIndex,
                             const TeamTimes& times) {
    std::size_t place;
    bool isNew = false;
    if (r > 0 && static_cast<std::size_t>(r) <= g.items.size() &&
        g.items[static_cast<std::size_t>(r - 1)].clubIndex == clubIndex) {
        place = static_cast<std::size_t>(r - 1);
    } else {
        g.items.emplace_back();
        place = g.items.size() - 1;
        isNew = true;
    }
    groupItem& it = g.items[place];
    it.clubIndex = clubIndex;
    it.teamIndex = teamIndex;
    it.times = times;
    it.firstPID = rep;
    const std::size_t old = place;
    std::size_t lo = old, hi = old;
    bool moved = false;
    while (place > 0 && compare(g, place - 1, place) > 0) {
        std::swap(g.items[place - 1], g.items[place]);
        --place;
    }
    if (place < old) {
        lo = place;
        moved = true;
    } else {
        while (place + 1 < g.items.size() && compare(g, place + 1, place) < 0) {
            std::swap(g.items[place + 1], g.items[place]);
            ++place;
        }
        hi = place;
        moved = place > old || isNew;
    }
    // Without ties an item that keeps its place keeps its rank; with ties its display rank may change
    // even then, as may those of the items behind the stretch whose tie run gained or lost a member:
    // they are renumbered up to the first one that keeps its display rank.
    if (!moved && !rules.useTies) return;
    for (std::size_t q = lo; q <= hi; ++q) renumber(g, q);
    if (!rules.useTies) return;
    for (std::size_t q = hi + 1; q < g.items.size(); ++q) {
        const std::int64_t before = teamOfItem(g.items[q]).displayRank;
        renumber(g, q);
        if (teamOfItem(g.items[q]).displayRank == before) break;
    }
}

void State::deleteTeam(group& g, std::int64_t r) {
    if (r < 1 || static_cast<std::size_t>(r) > g.items.size()) return;
    const auto at = static_cast<std::size_t>(r - 1);
    team& t = teamOfItem(g.items[at]);
    t.rank = 0;
    t.displayRank = 0;
    g.items.erase(g.items.begin() + static_cast<std::ptrdiff_t>(at));
    for (std::size_t q = at; q < g.items.size(); ++q) renumber(g, q);
}

}  // namespace qelserver::events::engine::teamscores::calculator::internal

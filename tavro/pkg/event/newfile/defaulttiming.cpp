#include "tavro/pkg/event/newfile/defaulttiming.h"

#include <algorithm>
#include <array>
#include <string>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/fields.h"
#include "lib/helpers/text.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace tavro::event::newfile {

const eventmodel::record::Table& JSONTable(const Timing*) {
    using T = Timing;
    using eventmodel::record::F;
    static constexpr eventmodel::record::Field kFields[] = {
        F<&T::TimingPoints>("TimingPoints"),
        F<&T::Splits>("Splits"),
        F<&T::Results>("Results"),
    };
    static constexpr eventmodel::record::Table kTable{"Timing", kFields};
    return kTable;
}

namespace timingdefaults {
namespace {

using eventmodel::Ranking;
using eventmodel::Result;
using eventmodel::Split;
using eventmodel::TeamScore;
using eventmodel::TimingPoint;
using eventmodel::decimal::FromInt;
using tavro::translator::Translation;

constexpr std::int64_t kUnitedStates = 840;
// Beyond this many laps a lap race gets no result per lap.
constexpr std::int64_t kMaxLapResults = 100;
constexpr std::int64_t kDefaultLaps = 10;

struct Ctx {
    std::int64_t type, country, mode, laps, contests;
    const Translation& tr;

    std::string t(std::string_view key) const { return tr.GetItem(key); }
    std::string up(std::string_view key) const { return lib::helpers::ToUpper(tr.GetItem(key)); }
};

// ---- split forms ----

struct Form {
    std::int64_t typeOfSport;
    const char* distanceUnit;
    std::int64_t timeMode;
    std::int64_t splitType;
};
namespace split = eventmodel::split;
constexpr Form kStart{split::kSportLastIsStart, "", split::kFromStart, split::kOrdinary};
constexpr Form kFinish{100, "m", split::kFromStart, split::kOrdinary};
constexpr Form kShootingFinish{5, "m", split::kFromStart, split::kOrdinary};
constexpr Form kKilometreMark{100, "m", split::kPacePerKm, split::kOrdinary};
constexpr Form kAnnouncer{100, "m", split::kPacePerKm, split::kInternal};
constexpr Form kRunFinish{100, "m", split::kPacePerKm, split::kOrdinary};
constexpr Form kStartCheck{split::kSportFromStart, "m", split::kFromStart, split::kOrdinary};
constexpr Form kSwim{4, "m", split::kFromStart, split::kOrdinary};
constexpr Form kTransition{250, "m", split::kFromPrevious, split::kOrdinary};
constexpr Form kBike{11, "m", split::kSpeedKmh, split::kOrdinary};
constexpr Form kSector{0, "", split::kFromStart, split::kLeg};

Split makeSplit(const Form& f, std::int64_t contest, std::string name, std::string timingPoint, std::int64_t timeMin,
                std::int64_t timeMax, std::int64_t distance) {
    Split s;
    s.Contest = contest;
    s.Name = std::move(name);
    s.TimingPoint = std::move(timingPoint);
    s.TypeOfSport = f.typeOfSport;
    s.DistanceUnit = f.distanceUnit;
    s.TimeMode = f.timeMode;
    s.SplitType = f.splitType;
    s.TimeMin = FromInt(timeMin);
    s.TimeMax = FromInt(timeMax);
    s.Distance = FromInt(distance);
    return s;
}

TimingPoint point(std::string name) {
    return {.Name = std::move(name), .Type = eventmodel::timing_point::kRawDataOnly, .DDT = 30};
}

Result result(std::int64_t id, std::string name, std::string formula, std::string timeFormat,
              std::string location = {}) {
    return {.ID = id,
            .Name = std::move(name),
            .Formula = std::move(formula),
            .TimeFormat = std::move(timeFormat),
            .Location = std::move(location)};
}

// A value per contest; contests past the last value take the last.
template <std::size_t N>
std::int64_t perContest(const std::array<std::int64_t, N>& values, std::int64_t contest) {
    return values[std::size_t(std::clamp<std::int64_t>(contest, 1, N)) - 1];
}

// ---- the event types ----

void roadRace(Timing& out, const Ctx& c) {
    const std::string p = lib::helpers::ToUpper(c.t("YVK_NEW_TNSTART") + c.t("YVK_NEW_TNFINISH"));
    out.TimingPoints.push_back(point(p));
    const std::array<std::int64_t, 2> finish = c.country == kUnitedStates ? std::array<std::int64_t, 2>{5000, 21097}
                                                                          : std::array<std::int64_t, 2>{5000, 10000};
    for (std::int64_t k = 1; k <= c.contests; ++k) {
        out.Splits.push_back(makeSplit(kStart, k, c.t("YVK_NEW_TNSTART"), p, -5, 120, 0));
        out.Splits.push_back(makeSplit(kFinish, k, c.t("YVK_NEW_TNFINISH"), p, 120, 86399, perContest(finish, k)));
    }
}

// One split of a triathlon contest; IDs are offsets from the contest's base, 0 for none.
struct TriathlonRow {
    std::int64_t id;
    const Form* form;
    const char* prefixKey;  // joined before nameKey; may be empty
    const char* nameKey;
    char timingPoint;                                        // 'S' start check, 'T' transition, 'F' finish, 0 none
    std::array<std::int64_t, 2> timeMin, timeMax, distance;  // contest 1, contest 2
    std::int64_t distanceFrom, sectorFrom, sectorTo;
};
constexpr TriathlonRow kTriathlon[] = {
    {1, &kStartCheck, "", "YVK_NEW_TNSTARTCHECK", 'S', {-3600, -3600}, {-1, -1}, {0, 0}, 0, 0, 0},
    {2, &kSwim, "YVK_NEW_AFTER", "YVK_NEW_SWIM", 'T', {300, 900}, {1500, 3600}, {500, 1500}, 0, 0, 0},
    {3, &kTransition, "YVK_NEW_AFTER", "YVK_NEW_TRANSITION1", 'T', {10, 10}, {600, 600}, {250, 250}, 2, 0, 0},
    {4, &kBike, "YVK_NEW_AFTER", "YVK_NEW_BIKE", 'T', {15, 15}, {50, 50}, {20000, 40000}, 3, 0, 0},
    {5, &kTransition, "YVK_NEW_AFTER", "YVK_NEW_TRANSITION2", 'T', {10, 10}, {600, 600}, {250, 250}, 4, 0, 0},
    {6, &kRunFinish, "", "YVK_NEW_TNFINISH", 'F', {150, 150}, {1200, 1200}, {5000, 10000}, 5, 0, 0},
    {7, &kSector, "", "YVK_NEW_SWIM", 0, {0, 0}, {0, 0}, {0, 0}, 0, 0, 2},
    {8, &kSector, "", "YVK_NEW_TRANSITION1", 0, {0, 0}, {0, 0}, {0, 0}, 0, 2, 3},
    {9, &kSector, "", "YVK_NEW_BIKE", 0, {0, 0}, {0, 0}, {0, 0}, 0, 3, 4},
    {10, &kSector, "", "YVK_NEW_TRANSITION2", 0, {0, 0}, {0, 0}, {0, 0}, 0, 4, 5},
    {11, &kSector, "", "YVK_NEW_RUN", 0, {0, 0}, {0, 0}, {0, 0}, 0, 5, 6},
};

void triathlon(Timing& out, const Ctx& c) {
    const std::string s = c.up("YVK_NEW_TNSTARTCHECK");
    const std::string t = c.up("YVK_NEW_TNTRANSITION");
    const std::string f = c.up("YVK_NEW_TNFINISH");
    out.TimingPoints = {point(s), point(t), point(f)};
    for (std::int64_t k = 1; k <= c.contests; ++k) {
        const std::int64_t b = -20 * k;
        const auto ref = [b](std::int64_t offset) { return offset == 0 ? 0 : b + offset; };
        for (const TriathlonRow& r : kTriathlon) {
            const std::string& tp = r.timingPoint == 'S'   ? s
                                    : r.timingPoint == 'T' ? t
                                    : r.timingPoint == 'F' ? f
                                                           : std::string();
            Split sp = makeSplit(*r.form, k, c.t(r.prefixKey) + c.t(r.nameKey), r.timingPoint ? tp : std::string(),
                                 perContest(r.timeMin, k), perContest(r.timeMax, k), perContest(r.distance, k));
            sp.ID = b + r.id;
            sp.DistanceFrom = ref(r.distanceFrom);
            sp.SectorFrom = ref(r.sectorFrom);
            sp.SectorTo = ref(r.sectorTo);
            out.Splits.push_back(std::move(sp));
        }
    }
}

void biathlon(Timing& out, const Ctx& c) {
    const std::string p = lib::helpers::ToUpper(c.t("YVK_NEW_TNSTART") + c.t("YVK_NEW_TNFINISH"));
    out.TimingPoints.push_back(point(p));
    for (std::int64_t k = 1; k <= c.contests; ++k) {
        out.Splits.push_back(makeSplit(kStart, k, c.t("YVK_NEW_TNSTART"), p, -5, 120, 0));
        out.Splits.push_back(makeSplit(kShootingFinish, k, c.t("YVK_NEW_TNFINISH"), p, 120, 86399, 0));
    }
    const std::string shooting = c.t("YVK_NEW_TNSHOOTING");
    for (std::int64_t i = 1; i <= 4; ++i) out.Results.push_back(result(10 + i, shooting + std::to_string(i), "", "s"));
    out.Results.push_back(result(10, c.t("YVK_NEW_TNPENALTY"), "60*TSum(11;14)", "mm:ss"));
    if (c.mode == 0)
        out.Results.push_back(
            result(1, c.t("YVK_NEW_TNTOTAL2"), "[" + c.t("YVK_NEW_TNFINISH") + ".DECIMAL]+nz(T10)", ""));
}

void teamLaps(Timing& out, const Ctx& c) { out.TimingPoints.push_back(point(c.up("YVK_NEW_TNMEASUREMENT"))); }

// The summary results of a lap race.
struct LapSummary {
    std::int64_t id;
    const char* nameKey;
    const char* formula;
    const char* timeFormat;
};
constexpr LapSummary kLapSummary[] = {
    {1, "YVK_NEW_TNFINISH", "(RAWDATALAFTERLAST)", ""},
    {2, "YVK_NEW_MIN", "(RAWDATALMIN)", ""},
    {3, "YVK_NEW_AVG", "(RAWDATALAVG)", ""},
    {4, "YVK_NEW_MAX", "(RAWDATALMAX)", ""},
    {5, "YVK_NEW_LAST", "(RAWDATALLAST)", ""},
    {6, "YVK_NEW_NUMBER", "(RAWDATALCOUNT)", "s"},
};

void lapRace(Timing& out, const Ctx& c) {
    const std::string l = lib::helpers::ToUpper(c.t("YVK_NEW_TNSTART") + "_" + c.t("YVK_NEW_TNLAP"));
    out.TimingPoints.push_back(point(l));
    const std::int64_t m = c.laps < 1 ? kDefaultLaps : c.laps;
    if (m <= kMaxLapResults) {
        const std::string measurement = c.t("YVK_NEW_TNMEASUREMENT");
        const std::string lap = c.t("YVK_NEW_LAP");
        for (std::int64_t i = 0; i <= m; ++i) {
            const std::string n = std::to_string(i);
            out.Results.push_back(result(2000 + i, measurement + n, "(RAWDATA" + n + ")", "", l));
            // The first lap is the first detection itself.
            out.Results.push_back(result(1000 + i, lap + n, (i == 0 ? "(RAWDATA" : "(RAWDATAL") + n + ")", "", l));
        }
    }
    for (const LapSummary& s : kLapSummary)
        out.Results.push_back(result(s.id, c.t(s.nameKey), s.formula, s.timeFormat, l));
}

// One split of the marathon contests.
struct MarathonRow {
    const Form* form;
    const char* mark;  // the kilometre mark's name and timing point; null: nameKey
    const char* nameKey;
    std::int64_t lastContest;
    std::array<std::int64_t, 3> distance;  // contests 1, 2, 3
    std::int64_t timeMin, timeMax;
};
constexpr MarathonRow kMarathon[] = {
    {&kStart, nullptr, "YVK_NEW_TNSTART", 3, {0, 0, 0}, -5, 120},
    {&kKilometreMark, "5K", nullptr, 3, {5000, 5000, 5000}, 150, 1200},
    {&kKilometreMark, "10K", nullptr, 2, {10000, 10000, 10000}, 150, 1200},
    {&kKilometreMark, "15K", nullptr, 2, {15000, 15000, 15000}, 150, 1200},
    {&kKilometreMark, "20K", nullptr, 2, {20000, 20000, 20000}, 150, 1200},
    {&kKilometreMark, "25K", nullptr, 1, {25000, 25000, 25000}, 150, 1200},
    {&kKilometreMark, "30K", nullptr, 1, {30000, 30000, 30000}, 150, 1200},
    {&kKilometreMark, "35K", nullptr, 1, {35000, 35000, 35000}, 150, 1200},
    {&kKilometreMark, "40K", nullptr, 1, {40000, 40000, 40000}, 150, 1200},
    // 100 m before the finish of each contest.
    {&kAnnouncer, nullptr, "YVK_NEW_ANNOUNCER", 3, {42095, 20997, 9900}, 150, 1200},
    {&kRunFinish, nullptr, "YVK_NEW_TNFINISH", 3, {42195, 21097, 10000}, 150, 1200},
};
constexpr std::int64_t kMarathonContests = 3;

void marathon(Timing& out, const Ctx& c) {
    for (const MarathonRow& r : kMarathon)
        out.TimingPoints.push_back(point(r.mark ? std::string(r.mark) : c.up(r.nameKey)));
    for (std::int64_t k = 1; k <= kMarathonContests; ++k) {
        for (const MarathonRow& r : kMarathon) {
            if (k > r.lastContest) continue;
            out.Splits.push_back(makeSplit(*r.form, k, r.mark ? std::string(r.mark) : c.t(r.nameKey),
                                           r.mark ? std::string(r.mark) : c.up(r.nameKey), r.timeMin, r.timeMax,
                                           perContest(r.distance, k)));
        }
    }
}

void pointsRace(Timing& out, const Ctx& c) {
    const std::string f = c.up("YVK_NEW_TNFINISH");
    out.TimingPoints.push_back(point(f));
    for (std::int64_t k = 1; k <= c.contests; ++k)
        out.Splits.push_back(makeSplit(kFinish, k, c.t("YVK_NEW_TNFINISH"), f, 600, 86399, 0));
    out.Results.push_back(result(1, c.t("YVK_NEW_TNPOINTS"), "if([FINISHED];[" + c.t("YVK_NEW_TOTALRANK") + "])", "s"));
}

struct TypeRow {
    std::int64_t type;
    void (*build)(Timing&, const Ctx&);
};
constexpr TypeRow kTypes[] = {
    {1, roadRace}, {3, triathlon}, {4, biathlon}, {5, teamLaps}, {6, lapRace}, {7, marathon}, {8, pointsRace},
};

// ---- rankings ----

struct RankingRow {
    std::int64_t id;
    const char* nameKey;
    std::vector<std::string> (*group)();
};
constexpr RankingRow kRankings[] = {
    {1, "YVK_NEW_TOTALRANK", [] { return std::vector<std::string>{"Contest"}; }},
    {2, "YVK_NEW_MFRANK",
     [] {
         return std::vector<std::string>{"Contest", "Sex"};
     }},
    {3, "YVK_NEW_AGRANK",
     [] {
         return std::vector<std::string>{"Contest", "Sex", "AgeGroup1"};
     }},
};
constexpr std::int64_t kRankedTypes[] = {1, 3, 4, 6, 7, 8};

// ---- team scores ----

bool clubTypes(std::int64_t type) { return type == 1 || type == 3 || type == 6 || type == 7; }

TeamScore clubTeam(std::int64_t id, std::string name) {
    TeamScore s;
    s.ID = id;
    s.Name = std::move(name);
    s.ResultID1 = -1;
    s.MinTotal = 3;
    s.MaxTotal = 3;
    s.MaxFemale = 3;
    s.Filter = R"([Club]<>"" AND [Status]=0)";
    s.Assigning1 = "Contest";
    s.Grouping1 = "Contest";
    s.Assigning2 = "Club";
    return s;
}

TeamScore clubTeam1(const Translation& tr) { return clubTeam(1, tr.GetItem("GEN_TEAMSCORE")); }

TeamScore clubTeam2(const Translation& tr) {
    TeamScore s = clubTeam(2, tr.GetItem("YVK_LIST_NAME_TEAMRESULTS2"));
    s.Grouping2 = "Sex";
    s.Assigning3 = "Sex";
    return s;
}

TeamScore lapTeam(const Translation& tr) {
    TeamScore s;
    s.ID = 1;
    s.Name = tr.GetItem("YVK_NEW_TEAMSCORE");
    s.LapModeLocation = lib::helpers::ToUpper(tr.GetItem("YVK_NEW_TNMEASUREMENT"));
    s.RealTime = true;
    s.MinTotal = 1;
    s.MaxTotal = 100;
    s.MaxFemale = 100;
    s.MaxTeams = -2;
    s.LapTimes = 1;
    s.LapTimesLemans = true;
    s.LapTimesZeroStart = true;
    s.LapTimesSubtractT0 = true;
    s.Assigning1 = "Contest";
    s.Grouping1 = "Contest";
    s.Assigning2 = R"(if([Club]:"";[Bib];[Club]))";
    return s;
}

TeamScore pointsTeam(const Translation& tr) {
    TeamScore s;
    s.ID = 1;
    s.Name = tr.GetItem("GEN_TEAMSCORE");
    s.ResultID1 = 1;
    s.ResultMode1 = 11;
    s.MinTotal = 5;
    s.MaxTotal = 7;
    s.MaxFemale = 7;
    s.Filter = R"([Club]<>"" AND [Status]=0)";
    s.TimeFormat = "s";
    s.Assigning1 = "Contest";
    s.Grouping1 = "Contest";
    s.Assigning2 = "Club";
    return s;
}

struct TeamScoreRow {
    bool (*when)(std::int64_t type);
    TeamScore (*build)(const Translation&);
};
constexpr TeamScoreRow kTeamScores[] = {
    {clubTypes, clubTeam1},
    {clubTypes, clubTeam2},
    {[](std::int64_t type) { return type == 5; }, lapTeam},
    {[](std::int64_t type) { return type == 8; }, pointsTeam},
};

constexpr std::string_view kTranslationKeys[] = {
    "GEN_TEAMSCORE",         "YVK_LIST_NAME_TEAMRESULTS2",
    "YVK_NEW_AFTER",         "YVK_NEW_AGRANK",
    "YVK_NEW_ANNOUNCER",     "YVK_NEW_AVG",
    "YVK_NEW_BIKE",          "YVK_NEW_LAP",
    "YVK_NEW_LAST",          "YVK_NEW_MAX",
    "YVK_NEW_MFRANK",        "YVK_NEW_MIN",
    "YVK_NEW_NUMBER",        "YVK_NEW_RUN",
    "YVK_NEW_SWIM",          "YVK_NEW_TEAMSCORE",
    "YVK_NEW_TNFINISH",      "YVK_NEW_TNLAP",
    "YVK_NEW_TNMEASUREMENT", "YVK_NEW_TNPENALTY",
    "YVK_NEW_TNPOINTS",      "YVK_NEW_TNSHOOTING",
    "YVK_NEW_TNSTART",       "YVK_NEW_TNSTARTCHECK",
    "YVK_NEW_TNTOTAL2",      "YVK_NEW_TNTRANSITION",
    "YVK_NEW_TOTALRANK",     "YVK_NEW_TRANSITION1",
    "YVK_NEW_TRANSITION2",
};

}  // namespace
}  // namespace timingdefaults

namespace errors = lib::log::errors;
namespace td = timingdefaults;

std::span<const std::string_view> TimingTranslationKeys() { return td::kTranslationKeys; }

Timing DefaultTiming(std::int64_t eventType, std::int64_t country, std::int64_t mode, std::int64_t laps,
                     const tavro::translator::Translation& translation, std::int64_t contests) {
    const td::Ctx c{eventType, country, mode, laps, contests, translation};
    Timing out;
    for (const td::TypeRow& row : td::kTypes) {
        if (row.type == eventType) row.build(out, c);
    }
    return out;
}

std::vector<eventmodel::Ranking> DefaultRankings(std::int64_t eventType,
                                                 const tavro::translator::Translation& translation) {
    std::vector<eventmodel::Ranking> out;
    if (std::ranges::find(td::kRankedTypes, eventType) == std::end(td::kRankedTypes)) return out;
    for (const td::RankingRow& row : td::kRankings) {
        eventmodel::Ranking r;
        r.ID = row.id;
        r.Name = translation.GetItem(row.nameKey);
        r.Group = row.group();
        if (eventType == 6) {
            // Most laps first, then the earliest finish.
            r.Sort = std::vector<std::string>{"DECIMALTIME6", "DECIMALTIME1"};
            r.SortDesc = std::vector<bool>{true};
        } else {
            r.Sort = std::vector<std::string>{"DECIMALTIME"};
        }
        r.Filter = "[FINISHED] AND [Status]=0";
        out.push_back(std::move(r));
    }
    return out;
}

std::vector<eventmodel::TeamScore> DefaultTeamScores(std::int64_t eventType,
                                                     const tavro::translator::Translation& translation) {
    std::vector<eventmodel::TeamScore> out;
    for (const td::TeamScoreRow& row : td::kTeamScores) {
        if (row.when(eventType)) out.push_back(row.build(translation));
    }
    return out;
}

errors::Error defaultTiming(lib::qelbase::qelclient::QELClient& qel, std::int64_t eventType, std::int64_t country,
                            std::int64_t mode, std::int64_t laps, const tavro::translator::Translation& translation,
                            std::int64_t contests) {
    const Timing t = DefaultTiming(eventType, country, mode, laps, translation, contests);
    if (!t.Splits.empty()) {
        // The answer's IDs are not needed: the splits refer to each other by the temporary ones.
        if (auto ids = qel.Splits().Save(t.Splits); !ids)
            return errors::WithMsg(ids.error(), "saving the default splits failed");
    }
    for (const eventmodel::TimingPoint& p : t.TimingPoints) {
        if (auto err = qel.TimingPoints().Save(p, "")) {
            return errors::WithMsg(std::move(err), "saving default timing point \"" + p.Name + "\" failed");
        }
    }
    if (!t.Results.empty()) {
        if (auto err = qel.Results().Save(t.Results))
            return errors::WithMsg(std::move(err), "saving the default results failed");
    }
    return {};
}

errors::Error defaultRankings(lib::qelbase::qelclient::QELClient& qel, std::int64_t eventType,
                              const tavro::translator::Translation& translation) {
    const auto rankings = DefaultRankings(eventType, translation);
    if (rankings.empty()) return {};
    if (auto ids = qel.Rankings().Save(rankings); !ids)
        return errors::WithMsg(ids.error(), "saving the default rankings failed");
    return {};
}

errors::Error defaultTeamScores(lib::qelbase::qelclient::QELClient& qel, std::int64_t eventType,
                                const tavro::translator::Translation& translation) {
    for (const eventmodel::TeamScore& s : DefaultTeamScores(eventType, translation)) {
        if (auto id = qel.TeamScores().Save(s); !id) {
            return errors::WithMsg(id.error(), "saving default team score \"" + s.Name + "\" failed");
        }
    }
    return {};
}

}  // namespace tavro::event::newfile

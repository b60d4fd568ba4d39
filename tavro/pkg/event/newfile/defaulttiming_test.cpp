#include "tavro/pkg/event/newfile/defaulttiming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "eventmodel/record/record.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::event::newfile {
namespace {

namespace record = eventmodel::record;
using eventmodel::Split;

// Texts name their keys in lower case, so that upper-cased names show where they come from.
std::shared_ptr<const tavro::translator::Translation> keyNaming(std::string_view lang) {
    std::map<std::string, std::string> items;
    for (const auto k : TimingTranslationKeys()) items[std::string(k)] = "~" + lib::helpers::ToLower(k);
    return eventtest::NewTranslation(lang, items);
}

class Timing_ : public ::testing::Test {
protected:
    static void SetUpTestSuite() { lang = keyNaming("en"); }
    static void TearDownTestSuite() { lang.reset(); }
    static Timing build(std::int64_t type, std::int64_t country = 276, std::int64_t mode = 0, std::int64_t laps = 0) {
        return DefaultTiming(type, country, mode, laps, *lang, type == 7 ? 3 : 2);
    }
    static std::shared_ptr<const tavro::translator::Translation> lang;
};
std::shared_ptr<const tavro::translator::Translation> Timing_::lang;

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST_F(Timing_, Golden) {
    struct Case {
        std::string file;
        std::int64_t type, country, mode, laps;
    };
    const Case cases[] = {
        {"type1", 1, 276, 0, 0}, {"type1-840", 1, 840, 0, 0}, {"type3", 3, 276, 0, 0}, {"type4", 4, 276, 0, 0},
        {"type5", 5, 276, 0, 0}, {"type6", 6, 276, 0, 3},     {"type7", 7, 276, 0, 0}, {"type8", 8, 276, 0, 0},
    };
    for (const Case& c : cases) {
        const std::filesystem::path path = "testdata/timing/" + c.file + ".json";
        const std::string got = record::ToJSON(build(c.type, c.country, c.mode, c.laps)) + "\n";
        if (std::getenv("ZV_UPDATE_GOLDEN") != nullptr) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << got;
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(got, readFile(path)) << c.file;
    }
}

TEST_F(Timing_, CountsByType) {
    struct Case {
        std::int64_t type, country, mode, laps;
        std::size_t points, splits, results, rankings, teamScores;
    };
    const Case cases[] = {
        {1, 276, 0, 0, 1, 4, 0, 3, 2},           {2, 276, 0, 0, 0, 0, 0, 0, 0},
        {3, 276, 0, 0, 3, 22, 0, 3, 2},          {4, 276, 0, 0, 1, 4, 6, 3, 0},
        {4, 276, 1, 0, 1, 4, 5, 3, 0},           {5, 276, 0, 0, 1, 0, 0, 0, 1},
        {6, 276, 0, 0, 1, 0, 22 + 6, 3, 2},  // 0 laps count as 10
        {6, 276, 0, -3, 1, 0, 22 + 6, 3, 2},     {6, 276, 0, 1, 1, 0, 4 + 6, 3, 2},
        {6, 276, 0, 100, 1, 0, 202 + 6, 3, 2},   {6, 276, 0, 101, 1, 0, 6, 3, 2},  // too many laps for a result each
        {7, 276, 0, 0, 11, 11 + 7 + 4, 0, 3, 2}, {8, 276, 0, 0, 1, 2, 1, 3, 1},
        {0, 276, 0, 0, 0, 0, 0, 0, 0},           {9, 276, 0, 0, 0, 0, 0, 0, 0},
        {-1, 276, 0, 0, 0, 0, 0, 0, 0},
    };
    for (const Case& c : cases) {
        const Timing t = build(c.type, c.country, c.mode, c.laps);
        const std::string at =
            std::to_string(c.type) + " mode " + std::to_string(c.mode) + " laps " + std::to_string(c.laps);
        EXPECT_EQ(t.TimingPoints.size(), c.points) << at;
        EXPECT_EQ(t.Splits.size(), c.splits) << at;
        EXPECT_EQ(t.Results.size(), c.results) << at;
        EXPECT_EQ(DefaultRankings(c.type, *lang).size(), c.rankings) << at;
        EXPECT_EQ(DefaultTeamScores(c.type, *lang).size(), c.teamScores) << at;
    }
}

TEST_F(Timing_, EveryListedKeyIsUsed) {
    std::string all;
    for (std::int64_t type : {1, 3, 4, 5, 6, 7, 8}) {
        all += record::ToJSON(build(type)) + record::ToJSON(DefaultRankings(type, *lang)) +
               record::ToJSON(DefaultTeamScores(type, *lang));
    }
    // Some texts are only used upper-cased.
    all = lib::helpers::ToUpper(all);
    for (const auto k : TimingTranslationKeys()) EXPECT_NE(all.find("~" + std::string(k)), std::string::npos) << k;
}

TEST_F(Timing_, SplitsNameTheirTimingPointsUpperCased) {
    // A translation with letters beyond ASCII: the timing point and the splits must still agree.
    auto german = eventtest::NewTranslation("de", {{"YVK_NEW_TNSTART", "Start"},
                                                   {"YVK_NEW_TNFINISH", "Ziel"},
                                                   {"YVK_NEW_TNTRANSITION", "Übergänge"},
                                                   {"YVK_NEW_TNSTARTCHECK", "Startkontrolle"},
                                                   {"YVK_NEW_ANNOUNCER", "Sprecher"},
                                                   {"YVK_NEW_TNMEASUREMENT", "Messung"},
                                                   {"YVK_NEW_TNLAP", "Runde"}});
    for (std::int64_t type : {1, 3, 4, 5, 6, 7, 8}) {
        const Timing t = DefaultTiming(type, 276, 0, 0, *german, type == 7 ? 3 : 2);
        std::set<std::string> points;
        for (const auto& p : t.TimingPoints) {
            EXPECT_EQ(p.Name, lib::helpers::ToUpper(p.Name)) << type;
            EXPECT_EQ(p.Type, 9);
            EXPECT_EQ(p.DDT, 30);
            points.insert(p.Name);
        }
        EXPECT_EQ(points.size(), t.TimingPoints.size()) << "timing-point names are unique, type " << type;
        for (const Split& s : t.Splits) {
            if (s.SplitType == eventmodel::split::kLeg) {
                EXPECT_EQ(s.TimingPoint, "") << type;
            } else {
                EXPECT_TRUE(points.contains(s.TimingPoint)) << type << ": " << s.TimingPoint;
            }
        }
        for (const auto& r : t.Results) {
            if (!r.Location.empty()) {
                EXPECT_TRUE(points.contains(r.Location)) << type << ": " << r.Location;
            }
        }
    }
    EXPECT_EQ(DefaultTiming(3, 276, 0, 0, *german, 2).TimingPoints[1].Name, "ÜBERGÄNGE");
    EXPECT_EQ(DefaultTiming(6, 276, 0, 0, *german, 2).TimingPoints[0].Name, "START_RUNDE");
    EXPECT_EQ(DefaultTeamScores(5, *german)[0].LapModeLocation, "MESSUNG");
}

TEST_F(Timing_, RoadRaceDistancesByCountry) {
    struct Case {
        std::int64_t country;
        std::int64_t first, second;
    };
    for (const Case& c : {Case{276, 5000, 10000}, Case{826, 5000, 10000}, Case{840, 5000, 21097}}) {
        const Timing t = build(1, c.country);
        ASSERT_EQ(t.Splits.size(), 4u);
        EXPECT_EQ(t.Splits[1].Distance, eventmodel::decimal::FromInt(c.first)) << c.country;
        EXPECT_EQ(t.Splits[3].Distance, eventmodel::decimal::FromInt(c.second)) << c.country;
        EXPECT_EQ(t.Splits[3].Contest, 2);
    }
    // Times and distances are stored with four decimal places.
    EXPECT_EQ(build(1).Splits[0].TimeMax.Raw(), 1200000);
    EXPECT_EQ(build(1).Splits[0].TimeMin.Raw(), -50000);
}

TEST_F(Timing_, TriathlonSplitsReferToTheirOwnContest) {
    const Timing t = build(3);
    ASSERT_EQ(t.Splits.size(), 22u);
    std::map<std::int64_t, const Split*> byID;
    for (const Split& s : t.Splits) byID[s.ID] = &s;
    ASSERT_EQ(byID.size(), 22u);
    EXPECT_EQ(byID.begin()->first, -39);
    EXPECT_EQ(byID.rbegin()->first, -9);
    EXPECT_EQ(t.Splits.front().ID, -19);
    EXPECT_EQ(t.Splits[11].ID, -39);
    for (const Split& s : t.Splits) {
        EXPECT_EQ(s.ID > -20 ? 1 : 2, s.Contest) << s.ID;
        for (std::int64_t ref : {s.DistanceFrom, s.SectorFrom, s.SectorTo}) {
            if (ref == 0) continue;
            ASSERT_TRUE(byID.contains(ref)) << s.ID << " -> " << ref;
            EXPECT_EQ(byID[ref]->Contest, s.Contest) << s.ID << " -> " << ref;
        }
    }
    // The run sector goes from the second transition to the finish.
    const Split& run = *byID[-29];
    EXPECT_EQ(run.SplitType, eventmodel::split::kLeg);
    EXPECT_EQ(run.SectorFrom, -35);
    EXPECT_EQ(run.SectorTo, -34);
    EXPECT_EQ(byID[-38]->Distance, eventmodel::decimal::FromInt(1500));
    EXPECT_EQ(byID[-18]->Name, "~yvk_new_after~yvk_new_swim");
}

TEST_F(Timing_, LapRaceResults) {
    const Timing t = build(6, 276, 0, 2);
    std::vector<std::string> got;
    for (const auto& r : t.Results)
        got.push_back(std::to_string(r.ID) + " " + r.Name + " " + r.Formula + " " + r.TimeFormat);
    EXPECT_EQ(got, (std::vector<std::string>{
                       "2000 ~yvk_new_tnmeasurement0 (RAWDATA0) ",
                       "1000 ~yvk_new_lap0 (RAWDATA0) ",
                       "2001 ~yvk_new_tnmeasurement1 (RAWDATA1) ",
                       "1001 ~yvk_new_lap1 (RAWDATAL1) ",
                       "2002 ~yvk_new_tnmeasurement2 (RAWDATA2) ",
                       "1002 ~yvk_new_lap2 (RAWDATAL2) ",
                       "1 ~yvk_new_tnfinish (RAWDATALAFTERLAST) ",
                       "2 ~yvk_new_min (RAWDATALMIN) ",
                       "3 ~yvk_new_avg (RAWDATALAVG) ",
                       "4 ~yvk_new_max (RAWDATALMAX) ",
                       "5 ~yvk_new_last (RAWDATALLAST) ",
                       "6 ~yvk_new_number (RAWDATALCOUNT) s",
                   }));
    for (const auto& r : t.Results) EXPECT_EQ(r.Location, "~YVK_NEW_TNSTART_~YVK_NEW_TNLAP") << r.ID;
    EXPECT_EQ(build(6, 276, 0, 100).Results[201].ID, 1100);
}

TEST_F(Timing_, BiathlonPenaltyAndTotal) {
    const Timing t = build(4);
    std::vector<std::int64_t> ids;
    for (const auto& r : t.Results) ids.push_back(r.ID);
    EXPECT_EQ(ids, (std::vector<std::int64_t>{11, 12, 13, 14, 10, 1}));
    EXPECT_EQ(t.Results[4].Formula, "60*TSum(11;14)");
    EXPECT_EQ(t.Results[4].TimeFormat, "mm:ss");
    EXPECT_EQ(t.Results[5].Formula, "[~yvk_new_tnfinish.DECIMAL]+nz(T10)");
    EXPECT_EQ(build(4, 276, 1).Results.back().ID, 10);
    EXPECT_EQ(t.Splits[1].TypeOfSport, 5);
}

TEST_F(Timing_, RankingsAndTeamScores) {
    const auto road = DefaultRankings(1, *lang);
    ASSERT_EQ(road.size(), 3u);
    EXPECT_EQ(
        record::ToJSON(road[2]),
        R"({"ID":3,"Name":"~yvk_new_agrank","Group":["Contest","Sex","AgeGroup1"],"Sort":["DECIMALTIME"],)"
        R"("SortDesc":null,"UseTies":false,"ContestSort":false,"Filter":"[FINISHED] AND [Status]=0","GroupName":""})");
    const auto laps = DefaultRankings(6, *lang);
    ASSERT_EQ(laps.size(), 3u);
    EXPECT_EQ(*laps[1].Sort, (std::vector<std::string>{"DECIMALTIME6", "DECIMALTIME1"}));
    EXPECT_EQ(*laps[1].SortDesc, (std::vector<bool>{true}));

    const auto clubs = DefaultTeamScores(7, *lang);
    ASSERT_EQ(clubs.size(), 2u);
    EXPECT_EQ(clubs[1].Name, "~yvk_list_name_teamresults2");
    EXPECT_EQ(clubs[1].Filter, R"([Club]<>"" AND [Status]=0)");
    EXPECT_EQ(clubs[1].Grouping2, "Sex");
    EXPECT_EQ(clubs[1].Assigning3, "Sex");
    EXPECT_EQ(clubs[0].Grouping2, "");
    const auto teamLaps = DefaultTeamScores(5, *lang);
    ASSERT_EQ(teamLaps.size(), 1u);
    EXPECT_EQ(teamLaps[0].Assigning2, R"(if([Club]:"";[Bib];[Club]))");
    EXPECT_EQ(teamLaps[0].MaxTeams, -2);
    EXPECT_EQ(teamLaps[0].Filter, "");
    EXPECT_TRUE(teamLaps[0].LapTimesSubtractT0);
    const auto points = DefaultTeamScores(8, *lang);
    ASSERT_EQ(points.size(), 1u);
    EXPECT_EQ(points[0].ResultMode1, 11);
    EXPECT_EQ(points[0].MaxTotal, 7);
}

// One event on a fake event server that accepts the timing saves, as the typed client sends them.
struct Saving {
    Saving() {
        ev.AnswerData("splits/save", "", {.Code = 1, .Body = "[1,2,3]"});
        ev.AnswerData("timingpoints/save", "", {.Code = 0, .Body = ""});
        ev.AnswerData("results/save", "", {.Code = 0, .Body = ""});
        ev.AnswerData("ranks/save", "", {.Code = 1, .Body = "[1,2,3]"});
        ev.AnswerData("teamscores/save", "", {.Code = 1, .Body = "1"});
    }
    lib::log::errors::Error saveAll(std::int64_t type, const tavro::translator::Translation& tr, std::int64_t mode = 0,
                                    std::int64_t laps = 0) {
        auto& qel = *ev.Client();
        if (auto err = defaultTiming(qel, type, 276, mode, laps, tr, type == 7 ? 3 : 2)) return err;
        if (auto err = defaultRankings(qel, type, tr)) return err;
        return defaultTeamScores(qel, type, tr);
    }
    // The saves received, in order: the path and, for timing points, the previous name.
    std::vector<std::string> saves() const {
        std::vector<std::string> out;
        for (const auto& r : ev.Log()) {
            std::string line = r.Path;
            if (auto it = r.Query.find("OldName"); it != r.Query.end()) line += " OldName=" + it->second;
            out.push_back(line);
        }
        return out;
    }
    std::vector<std::string> bodies(std::string_view path) const {
        std::vector<std::string> out;
        for (const auto& r : ev.Log()) {
            if (r.Path == path) out.push_back(r.Body);
        }
        return out;
    }

    eventtest::Event ev;
};

TEST_F(Timing_, SavedForEveryTypeInTableOrder) {
    for (std::int64_t type : {1, 3, 4, 5, 6, 7, 8, 2}) {
        Saving s;
        ASSERT_FALSE(s.saveAll(type, *lang)) << type;
        const Timing t = build(type);
        const auto rankings = DefaultRankings(type, *lang);
        const auto teams = DefaultTeamScores(type, *lang);

        std::vector<std::string> want;
        if (!t.Splits.empty()) want.push_back("splits/save");
        for (std::size_t i = 0; i < t.TimingPoints.size(); ++i) want.push_back("timingpoints/save OldName=");
        if (!t.Results.empty()) want.push_back("results/save");
        if (!rankings.empty()) want.push_back("ranks/save");
        for (std::size_t i = 0; i < teams.size(); ++i) want.push_back("teamscores/save");
        EXPECT_EQ(s.saves(), want) << type;

        if (!t.Splits.empty()) {
            EXPECT_EQ(s.bodies("splits/save"), std::vector<std::string>{record::ToJSON(t.Splits)}) << type;
        }
        std::vector<std::string> points, scores;
        for (const auto& p : t.TimingPoints) points.push_back(record::ToJSON(p));
        for (const auto& ts : teams) scores.push_back(record::ToJSON(ts));
        EXPECT_EQ(s.bodies("timingpoints/save"), points) << type;
        EXPECT_EQ(s.bodies("teamscores/save"), scores) << type;
        if (!t.Results.empty()) {
            EXPECT_EQ(s.bodies("results/save"), std::vector<std::string>{record::ToJSON(t.Results)});
        }
        if (!rankings.empty()) {
            EXPECT_EQ(s.bodies("ranks/save"), std::vector<std::string>{record::ToJSON(rankings)});
        }
    }
}

TEST_F(Timing_, FirstRefusalStops) {
    struct Case {
        std::int64_t type;
        std::string path, match;  // the save refused
        std::vector<std::string> saved;
        std::string message;
    };
    const Case cases[] = {
        {3, "splits/save", "", {"splits/save"}, "saving the default splits failed: "},
        {3,
         "timingpoints/save",
         "~YVK_NEW_TNTRANSITION",
         {"splits/save", "timingpoints/save OldName=", "timingpoints/save OldName="},
         "saving default timing point \"~YVK_NEW_TNTRANSITION\" failed: "},
        {4,
         "results/save",
         "",
         {"splits/save", "timingpoints/save OldName=", "results/save"},
         "saving the default results failed: "},
        {5,
         "teamscores/save",
         "",
         {"timingpoints/save OldName=", "teamscores/save"},
         "saving default team score \"~yvk_new_teamscore\" failed: "},
        {8,
         "ranks/save",
         "",
         {"splits/save", "timingpoints/save OldName=", "results/save", "ranks/save"},
         "saving the default rankings failed: "},
        {7, "teamscores/save", "\"ID\":1,", {}, "saving default team score \"~gen_teamscore\" failed: "},
    };
    for (const Case& c : cases) {
        Saving s;
        s.ev.AnswerData(c.path, c.match, {.Code = -500, .Body = R"({"error":"disk full"})"});
        const auto err = s.saveAll(c.type, *lang);
        ASSERT_TRUE(err) << c.type << " " << c.path;
        EXPECT_TRUE(err.Text().starts_with(c.message)) << err.Text();
        EXPECT_NE(err.Text().find("disk full"), std::string::npos) << err.Text();
        if (!c.saved.empty()) {
            EXPECT_EQ(s.saves(), c.saved) << c.type << " " << c.path;
        }
        EXPECT_TRUE(s.saves().back().starts_with(c.path)) << "nothing is sent after the refusal: " << s.saves().back();
    }
}

}  // namespace
}  // namespace tavro::event::newfile

#include "tavro/pkg/event/newfile/defaultagegroups.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "eventmodel/record/record.h"
#include "lib/helpers/text.h"
#include "tavro/pkg/event/eventtest/eventtest.h"

namespace tavro::event::newfile {
namespace {

namespace record = eventmodel::record;
namespace date = eventmodel::date;
using eventmodel::AgeGroup;
using TranslationPtr = std::shared_ptr<const tavro::translator::Translation>;

// Texts name their keys in lower case, so a name shows which key it took.
TranslationPtr ageKeyNaming() {
    std::map<std::string, std::string> items;
    for (const auto k : AgeGroupTranslationKeys()) items[std::string(k)] = "~" + lib::helpers::ToLower(k);
    return eventtest::NewTranslation("de", items);
}

class AgeGroups_ : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        lang = ageKeyNaming();
        empty = eventtest::NewTranslation("de", {});
    }
    static void TearDownTestSuite() {
        lang.reset();
        empty.reset();
    }
    static std::vector<AgeGroup> build(std::string_view key, bool ageMode, std::string_view day,
                                       std::int64_t contest = 0, std::int64_t set = 1) {
        return DefaultAgeGroups(key, contest, set, ageMode, *date::ParseISO(day), *lang);
    }
    static TranslationPtr lang, empty;
};
TranslationPtr AgeGroups_::lang;
TranslationPtr AgeGroups_::empty;

std::string readGolden(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Every table in both modes, one JSON record per line: names, short names, bounds and order in one view.
TEST_F(AgeGroups_, Golden) {
    for (const auto key : AgeGroupTableKeys()) {
        const std::filesystem::path path = "testdata/agegroups/" + std::string(key) + ".json";
        std::string got;
        for (const bool ageMode : {true, false}) {
            for (const AgeGroup& g : build(key, ageMode, "2025-06-14")) got += record::ToJSON(g) + "\n";
        }
        if (std::getenv("ZV_UPDATE_GOLDEN") != nullptr) {
            std::filesystem::create_directories(path.parent_path());
            std::ofstream(path) << got;
            continue;
        }
        ASSERT_TRUE(std::filesystem::exists(path)) << path;
        EXPECT_EQ(got, readGolden(path)) << key;
    }
}

TEST_F(AgeGroups_, PairsInOrderWithTheCallersContestAndSet) {
    const std::map<std::string_view, std::size_t> rows = {{"US", 28},  {"DLV", 46}, {"DTU", 42},
                                                          {"BDR", 22}, {"FFA", 40}, {"FraTri", 46}};
    ASSERT_EQ(AgeGroupTableKeys().size(), rows.size());
    for (const auto key : AgeGroupTableKeys()) {
        for (const bool ageMode : {true, false}) {
            const auto groups = build(key, ageMode, "2025-06-14", 7, 3);
            ASSERT_EQ(groups.size(), rows.at(key)) << key;
            for (std::size_t i = 0; i < groups.size(); ++i) {
                const AgeGroup& g = groups[i];
                SCOPED_TRACE(std::string(key) + " " + g.Name);
                EXPECT_EQ(g.ID, 0);
                EXPECT_EQ(g.OrderPos, static_cast<std::int64_t>(i + 1));
                EXPECT_EQ(g.Contest, 7);
                EXPECT_EQ(g.AGSet, 3);
                EXPECT_EQ(g.Sex, i % 2 == 0 ? "m" : "f");
                EXPECT_EQ(ageMode, !g.DateStart.IsDefined() && !g.DateEnd.IsDefined());
                EXPECT_EQ(ageMode, g.AgeTo != 0);
                if (i % 2 == 1) {  // the female row covers the male row's range
                    EXPECT_EQ(g.AgeFrom, groups[i - 1].AgeFrom);
                    EXPECT_EQ(g.AgeTo, groups[i - 1].AgeTo);
                    EXPECT_TRUE(g.DateStart.Equal(groups[i - 1].DateStart));
                    EXPECT_TRUE(g.DateEnd.Equal(groups[i - 1].DateEnd));
                } else if (i > 0 && ageMode) {  // no gap and no overlap between pairs
                    EXPECT_EQ(g.AgeFrom, groups[i - 1].AgeTo + 1);
                }
            }
            // A second call counts from 1 again.
            EXPECT_EQ(build(key, ageMode, "2025-06-14").front().OrderPos, 1);
        }
    }
}

TEST_F(AgeGroups_, KeyMatchedWithCase) {
    for (const std::string_view key : {"us", "Dlv", "FRATRI", "ffa", "", "US ", "XYZ"}) {
        EXPECT_TRUE(build(key, true, "2025-06-14").empty()) << key;
        EXPECT_TRUE(build(key, false, "2025-06-14").empty()) << key;
    }
}

TEST_F(AgeGroups_, DateModeCountsTheYearOfTheReferenceDate) {
    struct Case {
        std::string key, day;
        std::size_t row;
        std::string name, start, end;
    };
    const Case cases[] = {
        {"US", "2025-06-14", 0, "Male 9 & Under", "2016-01-01", "2025-12-31"},
        {"US", "2025-06-14", 27, "Female 70+", "1926-01-01", "1955-12-31"},
        {"US", "2025-01-01", 0, "Male 9 & Under", "2016-01-01", "2025-12-31"},
        {"US", "2025-12-31", 0, "Male 9 & Under", "2016-01-01", "2025-12-31"},
        {"BDR", "2025-06-14", 21, "~gen_seniorsf 4", "1926-01-01", "1965-12-31"},
        // Nobody born in the last six years falls into a triathlon group.
        {"FraTri", "2025-06-14", 0, "Mini-Poussin", "2018-01-01", "2019-12-31"},
    };
    for (const Case& c : cases) {
        const auto groups = build(c.key, false, c.day);
        const AgeGroup& g = groups.at(c.row);
        EXPECT_EQ(g.Name, c.name) << c.key << " " << c.day;
        EXPECT_EQ(g.DateStart.String(), c.start) << c.key << " " << c.day << " " << c.name;
        EXPECT_EQ(g.DateEnd.String(), c.end) << c.key << " " << c.day << " " << c.name;
        EXPECT_EQ(g.AgeFrom, 0);
        EXPECT_EQ(g.AgeTo, 0);
    }

    // An unset reference date reads as 1970.
    const auto unset = DefaultAgeGroups("US", 0, 1, false, date::Date{}, *lang);
    EXPECT_EQ(unset.front().DateStart.String(), "1961-01-01");
    EXPECT_EQ(unset.front().DateEnd.String(), "1970-12-31");
    EXPECT_TRUE(unset.front().DateEnd.IsDefined());
}

// The shift applies from November on, to every bound but the lowest and the highest, in both modes.
TEST_F(AgeGroups_, SeasonShiftOfTheAthleticsTable) {
    struct Case {
        std::string day;
        std::int64_t firstTo, secondFrom, secondTo, lastFrom;
    };
    const Case cases[] = {
        {"2025-10-31", 6, 7, 9, 85},
        {"2025-11-01", 7, 8, 10, 86},
        {"2025-12-31", 7, 8, 10, 86},
        {"2026-01-01", 6, 7, 9, 85},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.day);
        const auto ages = build("FFA", true, c.day);
        ASSERT_EQ(ages.size(), 40u);
        EXPECT_EQ(ages[0].Name, "Baby Athlé Garçons");
        EXPECT_EQ(ages[0].AgeFrom, 0);
        EXPECT_EQ(ages[1].AgeTo, c.firstTo);
        EXPECT_EQ(ages[2].AgeFrom, c.secondFrom);
        EXPECT_EQ(ages[3].AgeTo, c.secondTo);
        EXPECT_EQ(ages[38].Name, "Masters 10 Hommes");
        EXPECT_EQ(ages[39].AgeFrom, c.lastFrom);
        EXPECT_EQ(ages[39].AgeTo, 99);

        const auto dates = build("FFA", false, c.day);
        const std::int64_t year = date::ParseISO(c.day)->Year();
        EXPECT_EQ(dates[0].DateEnd, date::New(year, 12, 31));
        EXPECT_EQ(dates[1].DateStart, date::New(year - c.firstTo, 1, 1));
        EXPECT_EQ(dates[2].DateEnd, date::New(year - c.secondFrom, 12, 31));
        EXPECT_EQ(dates[39].DateEnd, date::New(year - c.lastFrom, 12, 31));
        EXPECT_EQ(dates[39].DateStart, date::New(year - 99, 1, 1));
    }
    // No other table follows the season.
    for (const auto key : AgeGroupTableKeys()) {
        if (key == "FFA") continue;
        EXPECT_EQ(record::ToJSON(build(key, true, "2025-11-01")), record::ToJSON(build(key, true, "2025-06-14")))
            << key;
    }
}

TEST_F(AgeGroups_, MissingTranslationKeysLeaveTheFixedParts) {
    const auto dlv = DefaultAgeGroups("DLV", 0, 1, true, date::New(2025, 6, 14), *empty);
    ASSERT_EQ(dlv.size(), 46u);
    EXPECT_EQ(dlv[0].Name, " U8");
    EXPECT_EQ(dlv[0].NameShort, "MKU8");
    EXPECT_EQ(dlv[16].Name, "");  // the men's class is the translated text alone
    EXPECT_EQ(dlv[16].NameShort, "M");
    EXPECT_EQ(dlv[16].AgeFrom, 23);

    const auto dtu = DefaultAgeGroups("DTU", 0, 1, true, date::New(2025, 6, 14), *empty);
    EXPECT_EQ(dtu[12].Name, "");
    EXPECT_EQ(dtu[12].NameShort, "");
    EXPECT_EQ(dtu[14].Name, "AK 20 ");
    EXPECT_EQ(dtu[14].NameShort, "M 20");

    // With texts, the junior rows take theirs as short name too.
    const auto named = build("DTU", true, "2025-06-14");
    EXPECT_EQ(named[12].Name, "~gen_juniorsm");
    EXPECT_EQ(named[12].NameShort, "~gen_juniorsm");
    EXPECT_EQ(named[13].NameShort, "~gen_juniorsf");
    EXPECT_EQ(named[0].Name, "~gen_students D");  // the male students' key has no final M
    EXPECT_EQ(named[1].Name, "~gen_studentsf D");
}

TEST(AgeGroupTableFor, ByCountryAndTemplate) {
    struct Case {
        std::int64_t country, eventTemplate;
        std::string_view key;
    };
    const Case cases[] = {
        {40, 3, "DTU"},     {276, 3, "DTU"}, {756, 3, "DTU"}, {40, 1, "DLV"}, {276, 4, "DLV"}, {756, 0, "DLV"},
        {250, 3, "FraTri"}, {250, 1, "FFA"}, {840, 3, "US"},  {826, 1, "US"}, {0, 3, "US"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(AgeGroupTableFor(c.country, c.eventTemplate), c.key) << c.country << " " << c.eventTemplate;
}

TEST_F(AgeGroups_, SavedInOneCall) {
    eventtest::Event ev;
    ev.AnswerData("agegroups/save", "", {.Code = 1, .Body = "[1,2]"});
    ASSERT_FALSE(defaultAgeGroups(*ev.Client(), 250, 1, true, date::New(2025, 11, 2), *lang));
    ASSERT_EQ(ev.Count("agegroups/save"), 1);
    EXPECT_EQ(ev.Log().back().Body, record::ToJSON(DefaultAgeGroups("FFA", 0, 1, true, date::New(2025, 11, 2), *lang)));

    eventtest::Event refusing;
    refusing.AnswerData("agegroups/save", "", {.Code = -500, .Body = R"({"error":"disk full"})"});
    const auto err = defaultAgeGroups(*refusing.Client(), 276, 3, true, date::New(2025, 6, 14), *lang);
    ASSERT_TRUE(err);
    EXPECT_TRUE(err.Text().starts_with("saving the default age groups failed: ")) << err.Text();
    EXPECT_NE(err.Text().find("disk full"), std::string::npos) << err.Text();
}

}  // namespace
}  // namespace tavro::event::newfile

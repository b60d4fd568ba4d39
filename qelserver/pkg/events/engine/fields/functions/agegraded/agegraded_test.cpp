#include "qelserver/pkg/events/engine/fields/functions/agegraded/agegraded.h"

#include <gtest/gtest.h>

#include <string>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"

namespace qelserver::events::engine::fields::functions::agegraded {
namespace {

constexpr Rules kExact{
    .menFile = "M.csv", .womenFile = "F.csv", .exactSex = true, .bound = 99'999'999, .notLoaded = "cound not load "};
constexpr Rules kMenByDefault{
    .menFile = "M.csv", .womenFile = "F.csv", .exactSex = false, .bound = 999'999, .notLoaded = "could not load "};

TEST(AgeGradedTable, ReadsFilesAsTheyComeAndSkipsWhatCannotBeStored) {
    std::string problems;
    // CR LF lines; a line with a cell too many and one too few; ages outside 0..100; a decimal comma;
    // a later line for age 40 replacing the first; a short standards line.
    const Table t = ParseTable(
        "x;5000;10000;42195\r\n"
        "OC;780;1620\r\n"
        "40;0.5;0.5;0.5\r\n"
        "30;1;1;1;1\r\n"
        "31;1;1\r\n"
        "150;0.1;0.1;0.1\r\n"
        "-1;0.1;0.1;0.1\r\n"
        "40;0.9;0,91;x\r\n"
        "100;0.3;0.2;+0.1\r\n"
        "\r\n",
        problems);
    ASSERT_EQ(t.size(), 3u);
    EXPECT_EQ(t[0].Distance, 5000);
    EXPECT_EQ(t[2].Distance, 42195);
    EXPECT_EQ(t[1].OC, 1620);
    EXPECT_EQ(t[2].OC, 0);  // no standard on line 2
    EXPECT_DOUBLE_EQ(t[0].Factors[40], 0.9);
    EXPECT_EQ(t[1].Factors[40], 0);  // "0,91" is no number
    EXPECT_EQ(t[2].Factors[40], 0);
    EXPECT_DOUBLE_EQ(t[2].Factors[100], 0.1);
    EXPECT_EQ(t[0].Factors[30], 0);
    EXPECT_EQ(t[0].Factors[31], 0);
    EXPECT_EQ(t[0].Factors[0], 0);
    EXPECT_NE(problems.find("line 2 has 2 standards for 3 columns"), std::string::npos) << problems;
    EXPECT_NE(problems.find("2 lines with ages outside 0 to 100 skipped"), std::string::npos) << problems;

    EXPECT_TRUE(ParseTable("5000;10000", problems).empty());  // fewer than two lines
    EXPECT_TRUE(ParseTable("", problems).empty());
    ParseTable("x;5000\nOC;780\n40;1\n", problems);
    EXPECT_EQ(problems, "");
}

TEST(AgeGradedTable, NearestColumnFirstOnTiesWithinTheBound) {
    Table men(4);
    const std::int64_t distances[] = {5000, 10000, 10000, 42195};
    for (std::size_t k = 0; k < men.size(); ++k) {
        men[k].Distance = distances[k];
        men[k].OC = 100 * static_cast<std::int64_t>(k + 1);
        men[k].Factors[45] = 0.1 * static_cast<double>(k + 1);
        men[k].Factors[100] = 0.05;
    }
    men[3].Factors[45] = 0;  // a 0 in the file is a 0
    Table women(1);
    women[0] = {.Distance = 10000, .OC = 9, .Factors = {}};
    women[0].Factors[45] = 0.8;
    const Edition exact(kExact, {men, women});
    const Edition menByDefault(kMenByDefault, {men, women});

    struct Case {
        std::int64_t distance;
        const char* sex;
        std::int64_t age;
        double exact, menByDefault;
    } cases[] = {
        {7500, "M", 45, 0.1, 0.1},  // equal gaps: the column first in the file
        {7501, "M", 45, 0.2, 0.2},
        {10000, "m", 45, 0.2, 0.2},  // two columns at one distance: the first
        {42195, "M", 45, 0, 0},
        {10000, "M", 100, 0.05, 0.05},
        {10000, "M", 101, 0, 0},
        {10000, "M", -1, 0, 0},
        {10000, "f", 45, 0.8, 0.8},
        {10000, "", 45, 0, 0.2},
        {10000, "MX", 45, 0, 0.2},
        {1'500'000, "M", 45, 0, 0},         // 42195 is nearest, its factor 0
        {1'040'000, "M", 100, 0.05, 0.05},  // 997,805 m away: inside both bounds
        {1'043'000, "M", 100, 0.05, 0},     // 1,000,805 m away: outside the smaller bound
        {INT64_MIN, "M", 100, 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(exact.Factor(c.distance, c.sex, c.age), c.exact) << c.distance << " " << c.sex << " " << c.age;
        EXPECT_DOUBLE_EQ(menByDefault.Factor(c.distance, c.sex, c.age), c.menByDefault)
            << c.distance << " " << c.sex << " " << c.age;
    }
    EXPECT_EQ(exact.OC(7500, "M"), 100);
    EXPECT_EQ(exact.OC(9000, "F"), 9);
    EXPECT_EQ(exact.OC(9000, "x"), 0);
    EXPECT_EQ(menByDefault.OC(9000, "x"), 200);

    // Level: OC / seconds / factor; nothing for times of 0 or less and factors of 0.
    EXPECT_DOUBLE_EQ(exact.Level(2'000'000, 10000, "M", 45), 200.0 / 200.0 / 0.2);
    EXPECT_EQ(exact.Level(0, 10000, "M", 45), 0);
    EXPECT_EQ(exact.Level(-5, 10000, "M", 45), 0);
    EXPECT_EQ(exact.Level(2'000'000, 42195, "M", 45), 0);
    EXPECT_EQ(exact.Level(2'000'000, 10000, "M", 101), 0);
}

TEST(AgeGradedTable, AnUnreadableFileLeavesItsTableEmptyAndSaysSo) {
    lib::testsupport::TempDir dir("agegraded");
    ASSERT_TRUE(dir.Write("M.csv", "x;5000\nOC;780\n40;0.9\n200;1\n"));
    lib::testsupport::CapturedLog log(lib::log::Level::Info);
    const auto tables = LoadTables(kMenByDefault, dir.Path().string());
    EXPECT_EQ(tables[0].size(), 1u);
    EXPECT_TRUE(tables[1].empty());
    EXPECT_EQ(log.sink->Count("could not load F.csv"), 1u) << log.sink->Text();
    EXPECT_EQ(log.sink->Count("age-grading table M.csv: 1 lines with ages outside 0 to 100 skipped"), 1u)
        << log.sink->Text();
}

}  // namespace
}  // namespace qelserver::events::engine::fields::functions::agegraded

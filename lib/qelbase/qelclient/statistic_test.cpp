#include "lib/qelbase/qelclient/statistic.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"

namespace lib::qelbase::qelclient {
namespace {

using clienttest::FakeEventServer;

struct StatisticClient {
    StatisticClient() { EXPECT_FALSE(client->Connect("127.0.0.1", server.Port(), 0)); }
    FakeEventServer server;
    std::shared_ptr<QELClient> client = NewQELClient();
};

// Returns the table as "cell;cell" rows joined by "|".
std::string Cells(const Statistic::Table& t) {
    std::string out;
    for (const auto& row : t) {
        if (!out.empty()) out += "|";
        for (std::size_t k = 0; k < row.size(); ++k) out += (k ? ";" : "") + eventmodel::variant::ToString(row[k]);
    }
    return out;
}

TEST(ClientStatistic, RequestTextsInTheirOwnOrder) {
    StatisticClient c;
    c.server.Answer("data/transformation", {.Code = 1, .Body = "[]"});
    c.server.Answer("statistics/entryfeestatistic", {.Code = 1, .Body = "[]"});
    c.server.Answer("statistics/resultsstatistic", {.Code = 2, .Body = ""});
    c.server.Answer("statistics/conteststatistic", {.Code = 1, .Body = "[]"});
    auto loaded = c.client->Statistic().LoadStatistics("Sex", "Contest", "[Age]>30", "", 1, true, true);
    ASSERT_TRUE(loaded) << loaded.error().Text();
    EXPECT_TRUE(loaded->empty());
    auto fees = c.client->Statistic().EntryFeeStatistic("City Name", "", 5);
    ASSERT_TRUE(fees);
    EXPECT_FALSE(fees->has_value());  // no table for an empty answer
    auto lines = c.client->Statistic().TimeStatistics("");
    ASSERT_TRUE(lines);
    EXPECT_FALSE(lines->has_value());
    auto contests = c.client->Statistic().ContestStatistics(2, -1, "a&b");
    ASSERT_TRUE(contests);
    EXPECT_TRUE(contests->empty());
    EXPECT_EQ(c.server.Paths(),
              (std::vector<std::string>{
                  "data/transformation?colfield=Sex&rowfield=Contest&filter=%5BAge%5D%3E30&field=&mode=1"
                  "&SortByValue=1&sortDesc=1",
                  "statistics/entryfeeStatistic?colfield=City+Name&filter=&mode=5",
                  "statistics/resultsStatistic?filter=",
                  "statistics/conteststatistic?contest=2&result=-1&filter=a%26b",
              }));
}

TEST(ClientStatistic, TablesAreTransposed) {
    StatisticClient c;
    // One header list and three further lists of four values: four rows of four values.
    c.server.Answer(
        "statistics/entryfeestatistic",
        {.Code = 1, .Body = R"([["1","Start","Shirt","#TAX#0.19"],["f",30,10,2],["m",25,0,1.5],["",55,10,3.5]])"});
    auto fees = c.client->Statistic().EntryFeeStatistic("Sex", "", 5);
    ASSERT_TRUE(fees) << fees.error().Text();
    ASSERT_TRUE(fees->has_value());
    EXPECT_EQ(Cells(**fees), "1;f;m;|Start;30;25;55|Shirt;10;0;10|#TAX#0.19;2;1.5;3.5");
    EXPECT_EQ(eventmodel::variant::GetType((**fees)[1][1]), eventmodel::variant::kTypeFloat);

    // A list shorter than the first reads its missing cells as empty; one longer loses the rest.
    c.server.Answer("data/transformation", {.Code = 1, .Body = R"([["Contest",1,2],["F"],["M",4,5,6]])"});
    auto cross = c.client->Statistic().LoadStatistics("Sex", "Contest", "", "", 1, false, false);
    ASSERT_TRUE(cross) << cross.error().Text();
    EXPECT_EQ(Cells(*cross), "Contest;F;M|1;;4|2;;5");
    EXPECT_EQ(eventmodel::variant::GetType((*cross)[1][1]), eventmodel::variant::kTypeEmpty);

    c.server.Answer("data/transformation", {.Code = 1, .Body = R"({"a":1})"});
    EXPECT_FALSE(c.client->Statistic().LoadStatistics("", "", "", "", 1, false, false));
}

TEST(ClientStatistic, TimeLinesAndContestRecords) {
    StatisticClient c;
    c.server.Answer("statistics/resultsstatistic", {.Code = 2, .Body = "1|1:12;4:3\r\n2|\r\n"});
    auto lines = c.client->Statistic().TimeStatistics("");
    ASSERT_TRUE(lines) << lines.error().Text();
    ASSERT_TRUE(lines->has_value());
    EXPECT_EQ(**lines, (std::vector<std::string>{"1|1:12;4:3", "2|", ""}));

    c.server.Answer(
        "statistics/conteststatistic",
        {.Code = 1,
         .Body =
             R"([{"ID":1,"Name":"10km","Female":2,"MeanAge":17.5,"Results":[{"ID":0,"Female":1,"isFormula":true}]}])"});
    auto got = c.client->Statistic().ContestStatistics(1, 0, "");
    ASSERT_TRUE(got) << got.error().Text();
    ASSERT_EQ(got->size(), 1u);
    EXPECT_EQ((*got)[0].Name, "10km");
    EXPECT_EQ((*got)[0].MeanAge, 17.5);
    ASSERT_TRUE((*got)[0].Results && (*got)[0].Results->size() == 1);
    EXPECT_TRUE((*(*got)[0].Results)[0].isFormula);

    c.server.Answer("statistics/conteststatistic", {.Code = -404, .Body = R"({"error":"contest 9 not found"})"});
    auto missing = c.client->Statistic().ContestStatistics(9, 0, "");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "contest 9 not found");
    EXPECT_EQ(lib::log::errors::No(missing.error()), -404);
}

}  // namespace
}  // namespace lib::qelbase::qelclient

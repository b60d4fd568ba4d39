#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "qelserver/pkg/events/api/internal/pathtest.h"

namespace qelserver::events::api {
namespace {

using nlohmann::json;

class EntityPathsTest : public internal::PathTest {
protected:
    // Returns the answer's body as JSON, failing the test unless the answer has code 1.
    json Value(std::string request, std::string body = {}) {
        const JobResult r = Run(request, std::move(body));
        EXPECT_EQ(r.Result, 1) << request << ": " << r.Data;
        return r.Result == 1 ? json::parse(r.Data) : json();
    }
    void Done(std::string request, std::string body = {}) {
        const JobResult r = Run(request, std::move(body));
        EXPECT_EQ(r.Result, 0) << request << ": " << r.Data;
        EXPECT_EQ(r.Data, "") << request;
    }
};

TEST_F(EntityPathsTest, ContestSaveReadsTheBodyOverTheStoredContestOrTheDefaults) {
    const json created = Value("contests/save", R"({"Name":"10 km"})");
    ASSERT_TRUE(created.is_number_integer());
    const std::string id = std::to_string(created.get<std::int64_t>());
    json c = Value("contests/get?id=" + id);
    EXPECT_EQ(c["Name"], "10 km");
    EXPECT_EQ(c["Sex"], "m/f");
    EXPECT_EQ(c["LengthUnit"], "m");
    EXPECT_EQ(c["TimeFormat"], "hh:mm:ss");
    EXPECT_EQ(c["TimeRounding"], 4);
    EXPECT_EQ(c["Laps"], 1);
    EXPECT_EQ(c["AgeStart"], "1900-01-01");
    EXPECT_EQ(c["AgeEnd"], "2100-12-31");

    EXPECT_EQ(Value("contests/save", R"({"ID":)" + id + R"(,"Name":"Half"})"), created);
    c = Value("contests/get?id=" + id);
    EXPECT_EQ(c["Name"], "Half");
    EXPECT_EQ(c["TimeFormat"], "hh:mm:ss") << "kept, not reset to the defaults' empty values";

    EXPECT_EQ(Value("contests/save?OldID=" + id, R"({"ID":9})"), 9);
    EXPECT_EQ(Value("contests/get?id=9")["Name"], "Half");
    EXPECT_EQ(Run("contests/get?id=" + id).Result, -404);

    const JobResult bad = Run("contests/save", "{");
    EXPECT_EQ(bad.Result, -400);
    EXPECT_EQ(bad.Data.rfind(R"({"error":"could not unmarshall JSON: )", 0), 0u) << bad.Data;
}

TEST_F(EntityPathsTest, AnswersOfReadsDeletesAndMissingItems) {
    AddContest(1, "10 km");
    Value("exporters/save", R"({"Name":"e"})");
    Value("ranks/save", R"([{"Name":"r"}])");
    Value("teamscores/save", R"({"Name":"t"})");
    struct Case {
        std::string request;
        std::int64_t result;
        std::string body;
    };
    const std::vector<Case> cases = {
        {"bibranges/get?contest=5", 1, "null"},
        {"entryfees/get?contest=5", 1, "null"},
        {"splits/get?contest=5", 1, "[]"},
        {"vouchers/get?code=nope", 1, "null"},
        {"webhooks/get", 1, "[]"},
        {"bibranges/get?id=4", -404, R"({"error":"bib range 4 not found"})"},
        {"bibranges/delete", -400, R"({"error":"bib range 0 not found"})"},
        {"contests/delete", -400, R"({"error":"no id given"})"},
        {"entryfees/delete?id=8", -404, R"({"error":"entry fee 8 not found"})"},
        {"exporters/delete?id=-1", -400, R"({"error":"no id given"})"},
        {"ranks/delete?id=7", -400, R"({"error":"cannot delete rank, ID not existing"})"},
        {"rawdatarules/delete?id=", -400, R"({"error":"no id given"})"},
        {"results/delete?id=3", -400, R"({"error":"result ID not found"})"},
        {"splits/delete?id=", -400, R"({"error":"no id given"})"},
        {"timingpoints/delete", -400, R"({"error":"no name given"})"},
        {"timingpoints/delete?name=Mid", -400, R"({"error":"timing point \"Mid\" not found"})"},
        {"timingpoints/save", -400, R"({"error":"could not unmarshall JSON: )"},
        {"webhooks/delete?id=3", -404, R"({"error":"webhook not found"})"},
    };
    for (const Case& c : cases) {
        const JobResult r = Run(c.request);
        EXPECT_EQ(r.Result, c.result) << c.request;
        EXPECT_EQ(r.Data.substr(0, c.body.size()), c.body) << c.request;
    }

    const json exporters = Value("exporters/get?id=1");
    ASSERT_TRUE(exporters.is_array()) << "a list also for one exporter";
    EXPECT_EQ(exporters[0]["Name"], "e");
    EXPECT_TRUE(Value("teamscores/get?id=1").is_array());
    EXPECT_EQ(Value("ranks/get?id=1")["Name"], "r") << "a ranking as an object";
}

TEST_F(EntityPathsTest, EntryFeeContestParameterSelectsOnlyWhenGiven) {
    AddContest(2, "5 km");
    Value("entryfees/save", R"([{"Name":"all","Contest":0},{"Name":"five","Contest":2}])");
    EXPECT_EQ(Value("entryfees/get?contest=").size(), 2u);
    EXPECT_EQ(Value("entryfees/get?contest=2")[0]["Name"], "five");
    const json zero = Value("entryfees/get?contest=x");
    ASSERT_EQ(zero.size(), 1u);
    EXPECT_EQ(zero[0]["Name"], "all");
}

TEST_F(EntityPathsTest, VouchersSaveTakesTheOldSingleContestAndDeleteReadsTheBody) {
    AddContest(2, "5 km");
    const json ids = Value("vouchers/save", R"([{"Code":"A","Contest":2},{"Code":"B","Contest":2,"Contests":[]},)"
                                            R"({"Code":"C"}])");
    ASSERT_EQ(ids.size(), 3u);
    const json all = Value("vouchers/get");
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0]["Contests"], json::array({2}));
    EXPECT_EQ(all[1]["Contests"], json::array());
    EXPECT_EQ(Value("vouchers/get?code=b")[0]["Code"], "B");

    Done("vouchers/delete",
         std::to_string(ids[0].get<std::int64_t>()) + ";x;" + std::to_string(ids[2].get<std::int64_t>()));
    const json left = Value("vouchers/get");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["Code"], "B");
    Done("vouchers/delete", "");
}

TEST_F(EntityPathsTest, ResultsByNameInAnyCaseAndListDeletes) {
    Done("results/save",
         R"([{"ID":1,"Name":"Finish"},{"ID":2,"Name":"FINISH","Formula":"[T1]"},{"ID":3,"Name":"Lap"}])");
    const json plain = Value("results/get?name=finish&NoFormulas=1");
    ASSERT_EQ(plain.size(), 1u);
    EXPECT_EQ(plain[0]["ID"], 1);
    Done("results/save", R"([{"OldID":3,"ID":5,"Name":"Lap"}])");
    EXPECT_EQ(Value("results/get?id=5")["Name"], "Lap");

    const json rules = Value("rawdatarules/save", R"([{"ResultID":1},{"ResultID":1},{"ResultID":1}])");
    ASSERT_EQ(rules.size(), 3u);
    Done("rawdatarules/delete?id=" + rules[0].dump() + "," + rules[2].dump());
    const json left = Value("rawdatarules/get");
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(left[0]["ID"], rules[1]);
}

TEST_F(EntityPathsTest, ChipFileIsAnsweredAsText) {
    Done("chipfile/save", "A1;101\nB2;102\n");
    const JobResult r = Run("chipfile/get");
    EXPECT_EQ(r.Result, 1);
    EXPECT_EQ(r.Data, "A1;101\r\nB2;102");
    EXPECT_EQ(Run("chipfile/save", "no entries").Result, -400);
    Done("chipfile/clear");
    EXPECT_EQ(Run("chipfile/get").Data, "");
}

}  // namespace
}  // namespace qelserver::events::api

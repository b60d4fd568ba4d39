// The statement builder: statement texts, bound values in placeholder order, and refused names.
#include "qelserver/pkg/database/sqlite/builder.h"

#include <gtest/gtest.h>

namespace qelserver::database::sqlite {
namespace {

using V = eventmodel::sqlvalue::Value;

TEST(BuilderTest, BuildsStatementsWithBoundValues) {
    const std::int64_t ids[] = {3, 4, 5};
    const std::int64_t none[] = {0};
    struct Case {
        const char* name;
        Builder builder;
        const char* sql;
        std::vector<V> args;
    };
    std::vector<Case> cases;
    cases.push_back(
        {"select with conditions",
         Builder::Select({"ID", "[Group]"})
             .From("customFields")
             .Where("Enabled = ?", {true})
             .WhereIn("ID", std::span<const std::int64_t>(ids))
             .OrderBy("OrderPos"),
         "SELECT [ID], [Group] FROM [customFields] WHERE (Enabled = ?) AND [ID] IN (?,?,?) ORDER BY OrderPos",
         {true, std::int64_t{3}, std::int64_t{4}, std::int64_t{5}}});
    cases.push_back({"empty list matches nothing",
                     Builder::Select({}).From("history").WhereIn("User", std::span<const std::int64_t>(none, 0)),
                     "SELECT * FROM [history] WHERE (1=0)",
                     {}});
    cases.push_back({"offset without limit",
                     Builder::Select({"ID"}).From("history").Offset(20),
                     "SELECT [ID] FROM [history] LIMIT -1 OFFSET 20",
                     {}});
    cases.push_back({"limit and offset",
                     Builder::Select({"ID"}).From("history").Limit(10).Offset(20),
                     "SELECT [ID] FROM [history] LIMIT 10 OFFSET 20",
                     {}});
    cases.push_back({"update",
                     Builder::Update("exporters").Set("Name", "a").Set("Data", "b").WhereEquals("ID", std::int64_t{7}),
                     "UPDATE [exporters] SET [Name] = ?, [Data] = ? WHERE [ID] = ?",
                     {"a", "b", std::int64_t{7}}});
    const std::string_view cols[] = {"Name", "ID"};
    const V vals[] = {"x'); DROP TABLE y; --", std::int64_t{1}};
    cases.push_back({"insert",
                     std::move(Builder::Insert("contests").Columns(cols).Values(vals)),
                     "INSERT INTO [contests] ([Name],[ID]) VALUES (?,?)",
                     {vals[0], vals[1]}});
    cases.push_back({"delete",
                     Builder::Delete("times").Where("PID = ? AND ResultID = ?", {std::int64_t{1}, std::int64_t{2}}),
                     "DELETE FROM [times] WHERE (PID = ? AND ResultID = ?)",
                     {std::int64_t{1}, std::int64_t{2}}});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = c.builder.Build();
        ASSERT_TRUE(st) << st.error().Text();
        EXPECT_EQ(st->sql, c.sql);
        EXPECT_EQ(st->args, c.args);
    }
}

TEST(BuilderTest, RefusesWhatCouldChangeTheStatement) {
    const V one[] = {std::int64_t{1}};
    struct Case {
        const char* name;
        Builder builder;
        const char* why;
    };
    std::vector<Case> cases;
    cases.push_back({"column with SQL", Builder::Update("contests").Set("Name = 1; --", "x"), "is not a plain name"});
    cases.push_back({"table with SQL", Builder::Delete("contests; DROP TABLE x"), "is not a plain name"});
    cases.push_back({"placeholders and values differ",
                     Builder::Delete("contests").Where("ID = ? OR ID = ?", {std::int64_t{1}}),
                     "has 2 placeholders for 1 values"});
    cases.push_back({"update without assignments", Builder::Update("contests"), "update without assignments"});
    const std::string_view two[] = {"ID", "Name"};
    cases.push_back({"columns and values differ", std::move(Builder::Insert("contests").Columns(two).Values(one)),
                     "2 columns with 1 values"});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto st = c.builder.Build();
        ASSERT_FALSE(st);
        EXPECT_NE(st.error().Text().find(c.why), std::string::npos) << st.error().Text();
    }
}

}  // namespace
}  // namespace qelserver::database::sqlite

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "qelserver/pkg/events/command/data/internal/crosstable.h"
#include "qelserver/pkg/events/command/data/internal/datatest.h"

namespace qelserver::events::command::data {
namespace {

namespace lists = eventmodel::variant::lists;

// Bibs 1 to 3 in contest 1 (M, W, M), 4 and 5 in contest 2 (both W).
class CrossTableTest : public datatest::DataFixture {
protected:
    void SetUp() override {
        AddContest(1, "10km");
        AddContest(2, "5km");
        const struct {
            std::int64_t contest;
            const char* sex;
            const char* name;
        } people[] = {{1, "M", "ab"}, {1, "W", "AB"}, {1, "M", "Ab"}, {2, "W", "cd"}, {2, "W", ""}};
        for (int i = 0; i < 5; ++i) {
            AddParticipant(i + 1, people[i].contest, [&](eventmodel::Participant& p) {
                p.Sex = people[i].sex;
                p.Lastname = people[i].name;
            });
        }
    }
    std::string Table(TransformationRequest r) { return data.Transformation(r); }
};

TEST_F(CrossTableTest, EachMode) {
    const struct {
        std::int64_t mode;
        std::string json;
    } cases[] = {
        {1, R"([["Contest",1,2],["M",2,0],["W",1,2],["",3,2]])"},
        {2, R"([["Contest",1,2],["M",1,""],["W",2,4],["",1,4]])"},
        {3, R"([["Contest",1,2],["M",3,""],["W",2,5],["",3,5]])"},
        {4, R"([["Contest",1,2],["M",2,0],["W",2,4.5],["",2,4.5]])"},
        {5, R"([["Contest",1,2],["M",4,""],["W",2,9],["",6,9]])"},
        {6, R"([["Contest",1,2],["M",1,""],["W",1,1],["",2,1]])"},
        {0, R"([["Contest",1,2],["M",null,null],["W",null,null],["",null,null]])"},
        {7, R"([["Contest",1,2],["M",null,null],["W",null,null],["",null,null]])"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Table({.ColField = "Sex", .RowFields = {"Contest"}, .Field = "[Bib]", .Mode = c.mode}), c.json)
            << "mode " << c.mode;
    }
}

TEST_F(CrossTableTest, ShapesWithoutColumnsRowsOrRecords) {
    const struct {
        const char* name;
        TransformationRequest request;
        std::string json;
    } cases[] = {
        {"no participant matches", {.ColField = "Sex", .RowFields = {"Contest"}, .Filter = "[Bib]>9", .Mode = 1}, "[]"},
        {"no row fields: one line", {.ColField = "Sex", .Mode = 1}, R"([["M",2],["W",3],["",5]])"},
        {"no column field: one empty column",
         {.RowFields = {"Contest"}, .Mode = 1},
         R"([["Contest",1,2],["",3,2],["",3,2]])"},
        {"several row fields, a row field's header without its suffix",
         {.RowFields = {"Contest", "Sex DESC"}, .Mode = 1},
         R"([["Contest",1,1,2],["Sex","W","M","W"],["",1,2,2],["",1,2,2]])"},
        {"an empty column value heads its column like the total",
         {.ColField = "Lastname", .Filter = "[Contest]=2", .Mode = 1},
         R"([["",1],["cd",1],["",2]])"},
        {"an empty value field counts as 0", {.ColField = "Sex", .Mode = 5}, R"([["M",0],["W",0],["",0]])"},
    };
    for (const auto& c : cases) EXPECT_EQ(Table(c.request), c.json) << c.name;
}

TEST_F(CrossTableTest, AveragesAsShortestFloats) {
    const struct {
        std::string filter, value, cell;
    } cases[] = {
        {"[Bib]<=2", "[Bib]+1", "2.5"},   {"[Bib]=1", "1234567", "1.234567e+06"},    {"[Bib]=1", "100000", "100000"},
        {"[Bib]<=2", "0.0001", "0.0001"}, {"[Bib]<=2", "([Bib]-1)*0.0001", "5e-05"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Table({.Filter = c.filter, .Field = c.value, .Mode = 4}),
                  "[[\"\"," + c.cell + "],[\"\"," + c.cell + "]]")
            << c.value;
    }
}

TEST_F(CrossTableTest, SortOrders) {
    const struct {
        const char* name;
        TransformationRequest request;
        std::string json;
    } cases[] = {
        {"by value, ascending",
         {.RowFields = {"Contest"}, .Mode = 1, .SortByValue = true},
         R"([["Contest",2,1],["",2,3],["",2,3]])"},
        {"by value, descending",
         {.RowFields = {"Contest"}, .Mode = 1, .SortByValue = true, .SortDesc = true},
         R"([["Contest",1,2],["",3,2],["",3,2]])"},
        {"descending makes row fields descending",
         {.RowFields = {"Contest"}, .Mode = 1, .SortDesc = true},
         R"([["Contest",2,1],["",2,3],["",2,3]])"},
        {"a row field's own DESC",
         {.RowFields = {"Contest desc"}, .Mode = 1},
         R"([["Contest",2,1],["",2,3],["",2,3]])"},
        {"by the average in mode 4",
         {.RowFields = {"Contest"}, .Field = "[Bib]", .Mode = 4, .SortByValue = true, .SortDesc = true},
         R"([["Contest",2,1],["",4.5,2],["",4.5,2]])"},
        // DESC then CASE: the DESC test reads the text as received, so "Sex DESC" stays the field text.
        {"DESC before CASE is no row suffix",
         {.RowFields = {"Sex DESC CASE"}, .Mode = 1},
         R"([["Sex DESC",0],["",5],["",5]])"},
    };
    for (const auto& c : cases) EXPECT_EQ(Table(c.request), c.json) << c.name;
}

TEST_F(CrossTableTest, ColumnsDifferingOnlyInCase) {
    // Letter case ignored: one column; with CASE three, each record in its own column although the
    // query orders them ab, AB, Ab (by handle) and the columns are AB, Ab, ab.
    EXPECT_EQ(Table({.ColField = "Lastname", .Filter = "[Contest]=1", .Mode = 1}), R"([["ab",3],["",3]])");
    EXPECT_EQ(Table({.ColField = "Lastname CASE", .Filter = "[Contest]=1", .Mode = 1}),
              R"([["AB",1],["Ab",1],["ab",1],["",3]])");
    EXPECT_EQ(Table({.ColField = "Lastname DESC CASE",
                     .RowFields = {"Sex"},
                     .Filter = "[Contest]=1",
                     .Field = "[Bib]",
                     .Mode = 5}),
              R"([["Sex","M","W"],["AB","",2],["Ab",3,""],["ab",1,""],["",4,2]])");
}

// The builder on values in the order a query could deliver them.
TEST(CrossTableBuilderTest, ColumnBeforeThePreviousOneIsFoundAndLogged) {
    const auto collator = eventmodel::collate::Collator::ForLanguage("en");
    ASSERT_TRUE(collator);
    internal::CrossTableShape shape{
        .rowTexts = {"R"}, .rowCase = {false}, .hasColumns = true, .colCase = true, .mode = 1, .collator = &*collator};
    const auto col = lists::StringList::FromValues({"b", "B", "a", "b"});
    const auto rows = std::vector<RListPtr>{lists::IntList::FromValues({1, 1, 1, 2})};
    const auto value = lists::IntList::FromValues({0, 0, 0, 0});
    std::vector<std::string> logged;
    const std::string json =
        internal::crossTable(shape, col, value, rows, [&](std::string_view text) { logged.emplace_back(text); });
    EXPECT_EQ(json, R"([["R",1,2],["a",1,0],["B",1,0],["b",1,1],["",3,1]])");
    EXPECT_EQ(logged, (std::vector<std::string>{"B a / B / b", "a a / B / b"}));
}

TEST(CrossTableBuilderTest, ColumnValuesEqualAsEqualsTells) {
    using eventmodel::variant::RInt;
    using eventmodel::variant::RString;
    using eventmodel::variant::Variant;
    const struct {
        const char* name;
        RListPtr col;
        bool colCase;
        std::string json;
    } cases[] = {
        // "5" and 5 in one column; the text "x" after the number 7, compared as texts.
        {"texts, numbers and an empty value",
         lists::VariantList::FromValues({RString("5"), RInt(5), RString("x"), Variant(), RInt(7)}), false,
         R"([["",1],["5",2],[7,1],["x",1],["",5]])"},
        {"letters beyond ASCII folded, apart from each other", lists::StringList::FromValues({"Ärger", "b", "äRGER"}),
         false, R"([["Ärger",2],["b",1],["",3]])"},
        {"the same with letter case", lists::StringList::FromValues({"Ärger", "b", "äRGER"}), true,
         R"([["Ärger",1],["äRGER",1],["b",1],["",3]])"},
        {"texts with empty values",
         lists::VariantList::FromValues({RString("b"), Variant(), RString(""), RString("B")}), false,
         R"([["",2],["b",2],["",4]])"},
        {"integers", lists::IntList::FromValues({3, 1, 3, 3}), false, R"([[1,1],[3,3],["",4]])"},
        {"decimals",
         lists::DecimalList::FromValues({eventmodel::decimal::FromInt(2), eventmodel::decimal::Decimal::FromRaw(5),
                                         eventmodel::decimal::FromInt(2)}),
         false, R"([[0.0005,1],[2,2],["",3]])"},
        {"floats, 0 and -0 alike", lists::Float64List::FromValues({1.5, 0.0, -0.0, 1.5}), false,
         R"([[0,2],[1.5,2],["",4]])"},
        {"dates",
         lists::DateList::FromValues(
             {eventmodel::date::New(2024, 5, 2), eventmodel::date::New(2024, 5, 1), eventmodel::date::New(2024, 5, 2)}),
         false, R"([["2024-05-01",1],["2024-05-02",2],["",3]])"},
        {"Booleans", lists::BoolList::FromValues({1, 0, 1}), false, R"([[true,2],[false,1],["",3]])"},
    };
    const auto collator = eventmodel::collate::Collator::ForLanguage("de");
    ASSERT_TRUE(collator);
    for (const auto& c : cases) {
        internal::CrossTableShape shape{.hasColumns = true, .colCase = c.colCase, .mode = 1, .collator = &*collator};
        const auto value = lists::VariantList::New(c.col->Len());
        EXPECT_EQ(internal::crossTable(shape, c.col, value, {}, {}), c.json) << c.name;
    }
}

}  // namespace
}  // namespace qelserver::events::command::data

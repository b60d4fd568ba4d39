#include "tavro/pkg/event/statistics/internal/families.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

namespace tavro::event::statistics::internal {
namespace {

std::string Text(const lib::log::errors::Result<std::vector<Family>>& top) {
    if (!top) return "error";
    std::string out;
    for (const auto& f : *top)
        out += (out.empty() ? "" : "|") + f.Lastname + "/" + f.City + "/" + f.Street + "=" + std::to_string(f.Count);
    return out;
}

// Returns the families as "last name/city/street=count" joined by "|", or "error". The body fed in
// pieces of any size, as it arrives from the event server, must give the same; each piece is a copy
// of its own that is gone before the next one comes.
std::string Top(std::string_view rows, std::size_t n = 5) {
    const std::string whole = Text(LargestFamilies(rows, n));
    for (std::size_t size : {1, 2, 3, 5, 8, 13}) {
        FamilyCounter count(n);
        for (std::size_t at = 0; at < rows.size(); at += size) {
            auto piece = std::make_unique<std::string>(rows.substr(at, size));
            count.Feed(*piece);
        }
        EXPECT_EQ(Text(count.Finish()), whole) << "in pieces of " << size << ": " << rows;
    }
    return whole;
}

TEST(LargestFamilies, CountsRunsOfEqualRows) {
    const struct {
        const char* name;
        const char* rows;
        std::size_t n;
        const char* want;
    } cases[] = {
        {"largest first, the earlier of equal counts first, at most n",
         R"([["A","X","1"],["A","X","1"],["B","X","1"],["B","X","1"],["C","X","1"],["C","X","1"],["C","X","1"],["D","X","1"]])",
         3, "C/X/1=3|A/X/1=2|B/X/1=2"},
        {"exact comparison: letter case and street count",
         R"([["Muster","Berlin","A 1"],["muster","Berlin","A 1"],["Muster","Berlin","B 2"],["Muster","Berlin","B 2"]])",
         5, "Muster/Berlin/B 2=2|Muster/Berlin/A 1=1|muster/Berlin/A 1=1"},
        {"rows without last name or city, short rows and null rows are skipped and end no family",
         R"([["Roth","Bonn","W 1"],["","Bonn","W 1"],["Roth","","W 1"],["Roth","Bonn"],null,["Roth","Bonn","W 1","extra"]])",
         5, "Roth/Bonn/W 1=2"},
        {"escaped texts equal their plain form; the family outlives the next row's unescaping",
         R"([["M\u00fcller","K\u00f6ln","Ring 1"],["Müller","Köln","Ring 1"],["Zorn","K\u00f6ln","Ring \"2\""]])", 5,
         "Müller/Köln/Ring 1=2|Zorn/Köln/Ring \"2\"=1"},
        {"a family of escaped texts is not taken for the next row of other escaped texts",
         R"([["M\u00fcller","K\u00f6ln","Ring 1"],["M\u00e4ller","K\u00f6ln","Ring 1"]])", 5,
         "Müller/Köln/Ring 1=1|Mäller/Köln/Ring 1=1"},
        {"cells read as the list's values: numbers and booleans as their texts, null as empty",
         R"([["Roth","Bonn",12],["Roth","Bonn","12"],["Roth",true,null],["Roth","1",""]])", 5,
         "Roth/Bonn/12=2|Roth/1/=2"},
        {"a typed date as its date, a date-shaped text that is no date as it is",
         R"([["Roth","Bonn","#2024-05-01#"],["Roth","Bonn","2024-05-01"],["Roth","Bonn","#2024-ab-01#"]])", 5,
         "Roth/Bonn/2024-05-01=2|Roth/Bonn/#2024-ab-01#=1"},
        {"no rows", "[]", 5, ""},
        {"null body", " null ", 5, ""},
        {"none asked for", R"([["A","X","1"]])", 0, ""},
    };
    for (const auto& c : cases) EXPECT_EQ(Top(c.rows, c.n), c.want) << c.name;
}

// Bodies far larger than a row, in pieces that cut rows anywhere, with rows of every form among the
// plain ones and one row longer than the bytes taken at once to finish a cut row.
TEST(LargestFamilies, LongBodiesInPiecesOfAnySize) {
    std::string rows = "[";
    std::vector<std::pair<std::string, int>> runs;  // "last name/city/street" and count, in order
    for (int r = 0; r < 3000; ++r) {
        if (r > 0) rows += r % 11 == 0 ? " ,\n" : ",";
        const std::string name = "Name" + std::to_string(r / (2 + r / 1000));
        std::string key;
        if (r % 13 == 0) {
            rows += "[\"" + name + "\", \"K\\u00f6ln\", \"Ring 1\"]";
            key = name + "/Köln/Ring 1";
        } else {
            const std::string street = r == 1500 ? std::string(9000, 'x') : "Weg " + std::to_string(r % 7 == 0);
            rows += "[\"" + name + "\",\"Bonn\",\"" + street + "\"]";
            key = name + "/Bonn/" + street;
        }
        if (!runs.empty() && runs.back().first == key)
            ++runs.back().second;
        else
            runs.emplace_back(key, 1);
    }
    rows += "]";
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string want;
    for (std::size_t k = 0; k < 5; ++k) want += (k ? "|" : "") + runs[k].first + "=" + std::to_string(runs[k].second);
    const std::string whole = Text(LargestFamilies(rows, 5));
    EXPECT_EQ(whole, want);
    for (std::size_t size : {std::size_t(7), std::size_t(4095), std::size_t(4097), std::size_t(65536), rows.size()}) {
        FamilyCounter count(5);
        for (std::size_t at = 0; at < rows.size(); at += size) {
            auto piece = std::make_unique<std::string>(rows.substr(at, size));
            count.Feed(*piece);
        }
        EXPECT_EQ(Text(count.Finish()), whole) << "in pieces of " << size;
    }
}

// Rows are read many bytes at once where they are short and plain: rows of every length around that
// width, each with a text that is not plain ASCII at every place, read as the JSON reader reads them.
TEST(LargestFamilies, RowsAroundTheWidthReadAtOnce) {
    const struct {
        const char* json;  // put into the street
        const char* text;  // what it reads as
    } kinds[] = {{"", ""}, {"\\u00f6", "ö"}, {"ö", "ö"}, {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"}, {"\\\"", "\""}};
    std::string rows = "[";
    std::vector<std::pair<std::string, int>> runs;
    int n = 0;
    for (std::size_t length = 30; length <= 70; ++length) {
        for (const auto& kind : kinds) {
            for (std::size_t at = 0; at <= length; at += 5) {
                const std::string name = "N" + std::to_string(n++);
                const std::string street = std::string(at, 's') + kind.json + std::string(length - at, 't');
                // The family's rows, then one with another street that starts as theirs.
                for (int k = 0; k < 3; ++k)
                    rows += std::string(rows.size() > 1 ? "," : "") + "[\"" + name + "\",\"Bonn\",\"" + street +
                            (k == 2 ? "x" : "") + "\"]";
                const std::string key =
                    name + "/Bonn/" + std::string(at, 's') + kind.text + std::string(length - at, 't');
                runs.emplace_back(key, 2);
                runs.emplace_back(key + "x", 1);
            }
        }
    }
    rows += "]";
    std::stable_sort(runs.begin(), runs.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    std::string want;
    for (const auto& [key, count] : runs) want += (want.empty() ? "" : "|") + key + "=" + std::to_string(count);
    EXPECT_EQ(Text(LargestFamilies(rows, runs.size())), want);
    for (std::size_t size : {std::size_t(61), std::size_t(4096)}) {
        FamilyCounter count(runs.size());
        for (std::size_t at = 0; at < rows.size(); at += size) count.Feed(rows.substr(at, size));
        EXPECT_EQ(Text(count.Finish()), want) << "in pieces of " << size;
    }
}

TEST(LargestFamilies, RejectsWhatIsNoListOfRows) {
    for (const char* rows :
         {"", R"({"a":1})", "[1]", R"([["A","X","1"])", R"([["A","X","1"]] [])", R"([["A","X,"1"]])"}) {
        EXPECT_EQ(Top(rows), "error") << rows;
    }
}

}  // namespace
}  // namespace tavro::event::statistics::internal

// statistic: the statistics report of an event, a cross table of a value aggregated over the
// participants for each row and column value, or one of the built-in report kinds (Type).
//
// JSON: the record codec's form (eventmodel/record), every key always written, the name under
// "StatisticName". A stored report is read over the starting values (Row "Year", Col "Contest",
// Aggregation 1, Headline1 "[Event.Name]", LineSpacing 1.1, Arial 11, A4 portrait, margins 10 mm),
// so that keys it leaves out keep them: use FromJSON of this package, not the codec's plain one.
//
//   auto s = statistic::FromJSON(setting);            // Result<Statistics>
//   if (s && s->Aggregation == statistic::kMarked) ...
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/page/page.h"
#include "eventmodel/record/record.h"

namespace eventmodel::statistic {

// How the values of Field are combined in a cell; passed unchanged to the event server.
using Aggregation = std::int64_t;
inline constexpr Aggregation kCount = 1;
inline constexpr Aggregation kMin = 2;
inline constexpr Aggregation kMax = 3;
inline constexpr Aggregation kAverage = 4;
inline constexpr Aggregation kSum = 5;
inline constexpr Aggregation kMarked = 6;  // cells holding any participant are marked; totals count them

struct Statistics {
    std::string Name{};  // key "StatisticName"
    std::string Type{};  // compared upper-cased: "", "ENTRYFEE", "TIME", "PART", "MYZV", "DLV1", "DLV2"
    std::string Row{};
    std::string Col{};
    std::string Filter{};
    bool OnlyFinishers = false;
    std::string Field{};
    statistic::Aggregation Aggregation = 0;
    bool SortByValue = false;
    bool SortDesc = false;
    std::string Headline1{};
    std::string Headline2{};
    decimal::Decimal LineSpacing{};
    std::string FontName{};
    std::int64_t FontSize = 0;
    page::Format PageFormat{};
    decimal::Decimal PageMarginBottom{};
    decimal::Decimal PageMarginLeft{};
    decimal::Decimal PageMarginRight{};
    decimal::Decimal PageMarginTop{};
    page::Size PageSize{};
    decimal::Decimal PageHeight{};
    decimal::Decimal PageWidth{};
    std::string TopLeftHeader{};
};

const record::Table& JSONTable(const Statistics*);

// Returns the starting values of a stored report (page width and height not yet set).
Statistics Starting();
// Returns the stored report of a JSON text, read over the starting values.
record::Result<Statistics> FromJSON(std::string_view json);

}  // namespace eventmodel::statistic

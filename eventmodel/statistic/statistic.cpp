#include "eventmodel/statistic/statistic.h"

#include "eventmodel/record/fields.h"

namespace eventmodel::statistic {

using record::F;

const record::Table& JSONTable(const Statistics*) {
    using T = Statistics;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("StatisticName", {.name = "Name"}),
        F<&T::Type>("Type"),
        F<&T::Row>("Row"),
        F<&T::Col>("Col"),
        F<&T::Filter>("Filter"),
        F<&T::OnlyFinishers>("OnlyFinishers"),
        F<&T::Field>("Field"),
        F<&T::Aggregation>("Aggregation"),
        F<&T::SortByValue>("SortByValue"),
        F<&T::SortDesc>("SortDesc"),
        F<&T::Headline1>("Headline1"),
        F<&T::Headline2>("Headline2"),
        F<&T::LineSpacing>("LineSpacing"),
        F<&T::FontName>("FontName"),
        F<&T::FontSize>("FontSize"),
        F<&T::PageFormat>("PageFormat"),
        F<&T::PageMarginBottom>("PageMarginBottom"),
        F<&T::PageMarginLeft>("PageMarginLeft"),
        F<&T::PageMarginRight>("PageMarginRight"),
        F<&T::PageMarginTop>("PageMarginTop"),
        F<&T::PageSize>("PageSize"),
        F<&T::PageHeight>("PageHeight"),
        F<&T::PageWidth>("PageWidth"),
        F<&T::TopLeftHeader>("TopLeftHeader"),
    };
    static constexpr record::Table kTable{"Statistics", kFields};
    return kTable;
}

Statistics Starting() {
    const decimal::Decimal margin = decimal::FromInt(10);
    return Statistics{.Row = "Year",
                      .Col = "Contest",
                      .Aggregation = kCount,
                      .Headline1 = "[Event.Name]",
                      .LineSpacing = decimal::Decimal::FromRaw(11000),
                      .FontName = "Arial",
                      .FontSize = 11,
                      .PageFormat = page::Format::kPortrait,
                      .PageMarginBottom = margin,
                      .PageMarginLeft = margin,
                      .PageMarginRight = margin,
                      .PageMarginTop = margin,
                      .PageSize = page::Size::kA4};
}

record::Result<Statistics> FromJSON(std::string_view json) {
    Statistics s = Starting();
    if (auto r = record::ReadJSON(json, s); !r) return std::unexpected(std::move(r.error()));
    return s;
}

}  // namespace eventmodel::statistic

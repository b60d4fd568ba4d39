#include "eventmodel/label/label.h"

#include "eventmodel/record/fields.h"

namespace eventmodel::label {

using record::F;

const record::Table& JSONTable(const Label*) {
    using T = Label;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("LabelName", {.name = "Name"}),
        F<&T::PageFormat>("PageFormat"),
        F<&T::PageSize>("PageSize"),
        F<&T::PageHeight>("PageHeight"),
        F<&T::PageWidth>("PageWidth"),
        F<&T::PageMarginTop>("PageMarginTop"),
        F<&T::PageMarginLeft>("PageMarginLeft"),
        F<&T::PageMarginBottom>("PageMarginBottom"),
        F<&T::PageMarginRight>("PageMarginRight"),
        F<&T::Width>("Width"),
        F<&T::Height>("Height"),
        F<&T::SpacingVertical>("SpacingVertical"),
        F<&T::SpacingHorizontal>("SpacingHorizontal"),
        F<&T::Direction>("Direction"),
        F<&T::Expression>("Expression"),
        F<&T::FontName>("FontName"),
        F<&T::FontSize>("FontSize"),
        F<&T::FontBold>("FontBold"),
        F<&T::FontItalic>("FontItalic"),
        F<&T::FontUnderline>("FontUnderline"),
        F<&T::Design>("Design"),
        F<&T::BarcodeType>("BarcodeType"),
        F<&T::Alignment>("Alignment"),
        F<&T::Filter>("Filter"),
        F<&T::Sort1>("Sort1"),
        F<&T::Sort2>("Sort2"),
        F<&T::Sort3>("Sort3"),
        F<&T::SortDesc1>("SortDesc1"),
        F<&T::SortDesc2>("SortDesc2"),
        F<&T::SortDesc3>("SortDesc3"),
    };
    static constexpr record::Table kTable{"Label", kFields};
    return kTable;
}

Label Starting() {
    return Label{
        .PageFormat = page::Format::kLandscape,
        .PageSize = page::Size::kA4,
        .PageMarginTop = decimal::FromInt(10),
        .PageMarginLeft = decimal::FromInt(10),
        .Width = decimal::FromInt(60),
        .Height = decimal::FromInt(30),
        .SpacingVertical = decimal::FromInt(30),
        .SpacingHorizontal = decimal::FromInt(60),
        .Direction = LabelDirection::kByRow,
        .Expression = "#[Bib]\r\n[FLName]\r\n[ContestName]",
        .FontName = "Arial",
        .FontSize = 12,
        .Alignment = Alignment::kLeft,
    };
}

record::Result<Label> FromJSON(std::string_view json) {
    Label sheet = Starting();
    if (auto r = record::ReadJSON(json, sheet); !r) return std::unexpected(std::move(r.error()));
    if (sheet.PageSize != page::Size::kUserDefined) {
        const page::Dimensions paper = page::ToMM(sheet.PageSize, false);
        sheet.PageWidth = paper.Width;
        sheet.PageHeight = paper.Height;
    }
    return sheet;
}

}  // namespace eventmodel::label

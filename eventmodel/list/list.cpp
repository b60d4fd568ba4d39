#include "eventmodel/list/list.h"

#include "eventmodel/record/fields.h"

namespace eventmodel::list {

using record::F;

const record::Table& JSONTable(const Field*) {
    using T = Field;
    static constexpr record::Field kFields[] = {
        F<&T::Expression>("Expression", {.xml = "Exp"}),
        F<&T::Label>("Label", {.xml = "La"}),
        F<&T::Label2>("Label2", {.xml = "La2"}),
        F<&T::Alignment>("Alignment", {.xml = "A"}),
        F<&T::FontBold>("FontBold", {.xml = "B"}),
        F<&T::FontItalic>("FontItalic", {.xml = "I"}),
        F<&T::FontUnderlined>("FontUnderlined", {.xml = "U"}),
        F<&T::Line>("Line", {.xml = "Li"}),
        F<&T::Color>("Color", {.xml = "C"}),
        F<&T::Link>("Link", {.xml = "Link"}),
        F<&T::ColSpan>("ColSpan", {.xml = "ColSpan"}),
        F<&T::ColOffset>("ColOffset", {.xml = "CO"}),
        F<&T::Position>("Position", {.xml = "P"}),
        F<&T::DynamicFormat>("DynamicFormat", {.xml = "DF"}),
        F<&T::PreviewOnly>("PreviewOnly", {.xml = "PO"}),
        F<&T::ResponsiveHide>("ResponsiveHide", {.xml = "RH"}),
    };
    static constexpr record::Table kTable{"Field", kFields};
    return kTable;
}
const record::Table& JSONTable(const Filter*) {
    using T = Filter;
    static constexpr record::Field kFields[] = {
        F<&T::OrConjunction>("OrConjunction", {.xml = "Or"}),
        F<&T::Expression1>("Expression1", {.xml = "Exp1"}),
        F<&T::Operator>("Operator", {.xml = "Op"}),
        F<&T::Expression2>("Expression2", {.xml = "Exp2"}),
    };
    static constexpr record::Table kTable{"Filter", kFields};
    return kTable;
}
const record::Table& JSONTable(const Order*) {
    using T = Order;
    static constexpr record::Field kFields[] = {
        F<&T::Expression>("Expression", {.xml = "Exp"}),
        F<&T::Descending>("Descending", {.xml = "D"}),
        F<&T::Grouping2>("Grouping", {.xml = "G", .name = "Grouping2"}),
        F<&T::GroupFilterDefault>("GroupFilterDefault", {.xml = "GroupFilterDefault"}),
        F<&T::GroupFilterLabel>("GroupFilterLabel", {.xml = "GroupFilterLabel"}),
        F<&T::PageBreak>("PageBreak", {.xml = "P"}),
        F<&T::FontName>("FontName", {.xml = "F"}),
        F<&T::FontSize>("FontSize", {.xml = "S"}),
        F<&T::FontBold>("FontBold", {.xml = "B"}),
        F<&T::FontItalic>("FontItalic", {.xml = "I"}),
        F<&T::FontUnderlined>("FontUnderlined", {.xml = "U"}),
        F<&T::Color>("Color", {.xml = "C"}),
        F<&T::BackgroundColor>("BackgroundColor", {.xml = "BC"}),
        F<&T::Spacing>("Spacing", {.xml = "SP"}),
        F<&T::Ignore>("", {.xml = "Ignore", .name = "Ignore"}),  // no JSON form
    };
    static constexpr record::Table kTable{"Order", kFields};
    return kTable;
}
const record::Table& JSONTable(const SelectorResult*) {
    using T = SelectorResult;
    static constexpr record::Field kFields[] = {
        F<&T::ResultID>("ResultID", {.xml = "ResultID"}),
        F<&T::ResultID2>("ResultID2", {.xml = "ResultID2"}),
        F<&T::ShowAs>("ShowAs", {.xml = "ShowAs"}),
    };
    static constexpr record::Table kTable{"SelectorResult", kFields};
    return kTable;
}
const record::Table& JSONTable(const List*) {
    using T = List;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("ListName", {.xml = "ListName", .name = "Name"}),
        F<&T::BottomPicture>("BottomPicture", {.xml = "BottomPicture"}),
        F<&T::BottomPictureShow>("BottomPictureShow", {.xml = "BottomPictureShow"}),
        F<&T::ColumnHeadsFontName>("ColumnHeadsFontName", {.xml = "ColumnHeadsFontName"}),
        F<&T::ColumnHeadsFontSize>("ColumnHeadsFontSize", {.xml = "ColumnHeadsFontSize"}),
        F<&T::ColumnHeadsFontBold>("ColumnHeadsFontBold", {.xml = "ColumnHeadsFontBold"}),
        F<&T::ColumnHeadsFontItalic>("ColumnHeadsFontItalic", {.xml = "ColumnHeadsFontItalic"}),
        F<&T::ColumnHeadsFontUnderlined>("ColumnHeadsFontUnderlined", {.xml = "ColumnHeadsFontUnderlined"}),
        F<&T::ColumnHeadsColor>("ColumnHeadsColor", {.xml = "ColumnHeadsColor"}),
        F<&T::ColumnHeadsShow>("ColumnHeadsShow", {.xml = "ColumnHeadsShow"}),
        F<&T::Columns>("Columns", {.xml = "Columns"}),
        F<&T::ColumnSpacing>("ColumnSpacing", {.xml = "ColumnSpacing"}),
        F<&T::CoverSheet>("CoverSheet", {.xml = "CoverSheet"}),
        F<&T::BackSheet>("BackSheet", {.xml = "BackSheet"}),
        F<&T::Design>("Design", {.xml = "Design"}),
        F<&T::DesignShow>("DesignShow", {.xml = "DesignShow"}),
        F<&T::EveryOtherLineGray>("EveryOtherLineGray", {.xml = "EveryOtherLineGray"}),
        F<&T::FontName>("FontName", {.xml = "FontName"}),
        F<&T::FontSize>("FontSize", {.xml = "FontSize"}),
        F<&T::FooterFontName>("FooterFontName", {.xml = "FooterFontName"}),
        F<&T::FooterFontSize>("FooterFontSize", {.xml = "FooterFontSize"}),
        F<&T::FooterFontBold>("FooterFontBold", {.xml = "FooterFontBold"}),
        F<&T::FooterFontItalic>("FooterFontItalic", {.xml = "FooterFontItalic"}),
        F<&T::FooterFontUnderlined>("FooterFontUnderlined", {.xml = "FooterFontUnderlined"}),
        F<&T::FooterColor>("FooterColor", {.xml = "FooterColor"}),
        F<&T::GrayLine>("GrayLine", {.xml = "GrayLine"}),
        F<&T::HeadLine1>("HeadLine1", {.xml = "HeadLine1"}),
        F<&T::HeadLine1FontName>("HeadLine1FontName", {.xml = "HeadLine1FontName"}),
        F<&T::HeadLine1FontSize>("HeadLine1FontSize", {.xml = "HeadLine1FontSize"}),
        F<&T::HeadLine1FontBold>("HeadLine1FontBold", {.xml = "HeadLine1FontBold"}),
        F<&T::HeadLine1FontItalic>("HeadLine1FontItalic", {.xml = "HeadLine1FontItalic"}),
        F<&T::HeadLine1FontUnderlined>("HeadLine1FontUnderlined", {.xml = "HeadLine1FontUnderlined"}),
        F<&T::HeadLine2>("HeadLine2", {.xml = "HeadLine2"}),
        F<&T::HeadLine1Color>("HeadLine1Color", {.xml = "HeadLine1Color"}),
        F<&T::HeadLine1Show>("HeadLine1Show", {.xml = "HeadLine1Show"}),
        F<&T::HeadLine2FontName>("HeadLine2FontName", {.xml = "HeadLine2FontName"}),
        F<&T::HeadLine2FontSize>("HeadLine2FontSize", {.xml = "HeadLine2FontSize"}),
        F<&T::HeadLine2FontBold>("HeadLine2FontBold", {.xml = "HeadLine2FontBold"}),
        F<&T::HeadLine2FontItalic>("HeadLine2FontItalic", {.xml = "HeadLine2FontItalic"}),
        F<&T::HeadLine2FontUnderlined>("HeadLine2FontUnderlined", {.xml = "HeadLine2FontUnderlined"}),
        F<&T::HeadLine2Color>("HeadLine2Color", {.xml = "HeadLine2Color"}),
        F<&T::HeadLine2Show>("HeadLine2Show", {.xml = "HeadLine2Show"}),
        F<&T::HeightBottomPicture>("HeightBottomPicture", {.xml = "HeightBottomPicture"}),
        F<&T::LineColor>("LineColor", {.xml = "LineColor"}),
        F<&T::LineBackColor>("LineBackColor", {.xml = "LineBackColor"}),
        F<&T::LineDynamicFormat>("LineDynamicFormat", {.xml = "LineDynamicFormat"}),
        F<&T::LineSpacing>("LineSpacing", {.xml = "LineSpacing"}),
        F<&T::MaxRecords>("MaxRecords", {.xml = "MaxRecords"}),
        F<&T::MultiplierField>("MultiplierField", {.xml = "MultiplierField"}),
        F<&T::PageFormat>("PageFormat", {.xml = "PageFormat"}),
        F<&T::PageMarginBottom>("PageMarginBottom", {.xml = "PageMarginBottom"}),
        F<&T::PageMarginLeft>("PageMarginLeft", {.xml = "PageMarginLeft"}),
        F<&T::PageMarginRight>("PageMarginRight", {.xml = "PageMarginRight"}),
        F<&T::PageMarginTop>("PageMarginTop", {.xml = "PageMarginTop"}),
        F<&T::PageSize>("PageSize", {.xml = "PageSize"}),
        F<&T::PageHeight>("PageHeight", {.xml = "PageHeight"}),
        F<&T::PageWidth>("PageWidth", {.xml = "PageWidth"}),
        F<&T::SepLine>("SepLine", {.xml = "SepLine"}),
        F<&T::TopRightPicture>("TopRightPicture", {.xml = "TopRightPicture"}),
        F<&T::TopRightPictureShow>("TopRightPictureShow", {.xml = "TopRightPictureShow"}),
        F<&T::ListHeaderText>("ListHeaderText", {.xml = "ListHeaderText"}),
        F<&T::ListFooterText>("ListFooterText", {.xml = "ListFooterText"}),
        F<&T::ListHeaderFooterFontName>("ListHeaderFooterFontName", {.xml = "ListHeaderFooterFontName"}),
        F<&T::ListHeaderFooterFontSize>("ListHeaderFooterFontSize", {.xml = "ListHeaderFooterFontSize"}),
        F<&T::ListHeaderFooterFontBold>("ListHeaderFooterFontBold", {.xml = "ListHeaderFooterFontBold"}),
        F<&T::ListHeaderFooterFontItalic>("ListHeaderFooterFontItalic", {.xml = "ListHeaderFooterFontItalic"}),
        F<&T::ListHeaderFooterFontUnderlined>("ListHeaderFooterFontUnderlined",
                                              {.xml = "ListHeaderFooterFontUnderlined"}),
        F<&T::ListHeaderFooterAlignment>("ListHeaderFooterAlignment", {.xml = "ListHeaderFooterAlignment"}),
        F<&T::Remarks>("Remarks", {.xml = "Remarks"}),
        F<&T::LastChange>("LastChange", {.xml = "LastChange"}),
        F<&T::FooterText1>("FooterText1", {.xml = "FooterText1"}),
        F<&T::FooterText2>("FooterText2", {.xml = "FooterText2"}),
        F<&T::FooterText3>("FooterText3", {.xml = "FooterText3"}),
        F<&T::Orders>("Orders", {.xml = "Order"}),
        F<&T::Filters>("Filters", {.xml = "Filter"}),
        F<&T::Fields>("Fields", {.xml = "Field"}),
        F<&T::SelectorResults>("SelectorResults", {.xml = "SelectorResults"}),
    };
    static constexpr record::Table kTable{"List", kFields};
    return kTable;
}
}  // namespace eventmodel::list

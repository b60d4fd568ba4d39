#include "eventmodel/certificate/certificate.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "eventmodel/record/fields.h"

namespace eventmodel::certificate {
namespace {

struct Paper {
    std::string_view text;  // written form; read back without regard to case
    std::int64_t width;     // portrait, 1/10000 mm
    std::int64_t height;
};
constexpr Paper kPapers[] = {
    {"A1", 5940000, 8410000}, {"A2", 4200000, 5940000},     {"A3", 2970000, 4200000},    {"A4", 2100000, 2970000},
    {"A5", 1480000, 2100000}, {"Letter", 2159000, 2794000}, {"Legal", 2159000, 3556000}, {"A6", 1050000, 1480000},
};

const Paper* PaperOf(PageSize size) {
    const auto code = static_cast<std::int64_t>(size);
    return code >= 0 && code < static_cast<std::int64_t>(std::size(kPapers)) ? &kPapers[code] : nullptr;
}

std::string_view PageSizeText(PageSize size) {
    const Paper* p = PaperOf(size);
    return p != nullptr ? p->text : "UserDefined";
}

PageSize PageSizeFromText(std::string_view text) {
    for (std::size_t i = 0; i < std::size(kPapers); ++i) {
        if (record::EqualFoldASCII(text, kPapers[i].text)) return static_cast<PageSize>(i);
    }
    return PageSize::kUserDefined;
}

std::string_view PageFormatText(PageFormat format) {
    switch (format) {
        case PageFormat::kPortrait:
            return "Portrait";
        case PageFormat::kLandscape:
            return "Landscape";
    }
    return "";
}

// "portrait" and "landscape" in any case set the orientation; any other text leaves it as it is.
void ReadPageFormat(std::string_view text, PageFormat& v) {
    if (record::EqualFoldASCII(text, "portrait")) v = PageFormat::kPortrait;
    if (record::EqualFoldASCII(text, "landscape")) v = PageFormat::kLandscape;
}

}  // namespace
}  // namespace eventmodel::certificate

namespace eventmodel::record {

using certificate::PageFormat;
using certificate::PageSize;

// The paper as its text; null reads as the empty text (user-defined), any other non-text is an error.
template <>
struct ValueCodec<PageSize> {
    static constexpr bool kReadsNull = true;
    static void Write(std::string& out, PageSize v) { AppendJSONString(out, certificate::PageSizeText(v)); }
    static bool IsEmpty(PageSize v) { return v == PageSize::kA1; }
    static bool Read(Reader& in, PageSize& v) {
        if (in.ConsumeNull()) {
            v = PageSize::kUserDefined;
            return true;
        }
        std::string_view text;
        std::string scratch;
        if (!in.ReadString(text, scratch)) return false;
        v = certificate::PageSizeFromText(text);
        return true;
    }
};
template <>
struct XMLCodec<PageSize> {
    static bool Read(std::string_view text, PageSize& v, std::string&) {
        v = certificate::PageSizeFromText(text);
        return true;
    }
};

// The orientation as its text; null leaves it as it is, any other non-text is an error.
template <>
struct ValueCodec<PageFormat> {
    static void Write(std::string& out, PageFormat v) { AppendJSONString(out, certificate::PageFormatText(v)); }
    static bool IsEmpty(PageFormat v) { return v == PageFormat::kPortrait; }
    static bool Read(Reader& in, PageFormat& v) {
        std::string_view text;
        std::string scratch;
        if (!in.ReadString(text, scratch)) return false;
        certificate::ReadPageFormat(text, v);
        return true;
    }
};
template <>
struct XMLCodec<PageFormat> {
    static bool Read(std::string_view text, PageFormat& v, std::string&) {
        certificate::ReadPageFormat(text, v);
        return true;
    }
};

}  // namespace eventmodel::record

namespace eventmodel::certificate {

using record::F;

Decimal Width(PageSize size) {
    const Paper* p = PaperOf(size);
    return Decimal::FromRaw(p != nullptr ? p->width : 0);
}

Decimal Height(PageSize size) {
    const Paper* p = PaperOf(size);
    return Decimal::FromRaw(p != nullptr ? p->height : 0);
}

std::int64_t Certificate::PageCount() const {
    std::int64_t pages = 1;
    if (Elements) {
        for (const Element& e : *Elements) pages = std::max(pages, e.Page);
    }
    return pages;
}

Decimal Certificate::GetWidth() const {
    if (PageFormat == PageFormat::kLandscape) {
        return PageSize == PageSize::kUserDefined ? decimal::FromInt(PageHeight) : Height(PageSize);
    }
    return PageSize == PageSize::kUserDefined ? decimal::FromInt(PageWidth) : Width(PageSize);
}

Decimal Certificate::GetHeight() const {
    if (PageFormat == PageFormat::kLandscape) {
        return PageSize == PageSize::kUserDefined ? decimal::FromInt(PageWidth) : Width(PageSize);
    }
    return PageSize == PageSize::kUserDefined ? decimal::FromInt(PageHeight) : Height(PageSize);
}

namespace {

std::string_view TrimSpace(std::string_view s) {
    constexpr std::string_view kSpace = " \t\r\n\v\f";
    const auto first = s.find_first_not_of(kSpace);
    if (first == std::string_view::npos) return {};
    return s.substr(first, s.find_last_not_of(kSpace) - first + 1);
}

// Returns the number of a text (a point as decimal separator), 0 when it is none.
double NumberOrZero(std::string_view text) {
    if (text.size() > 1 && text[0] == '+' && text[1] != '-') text.remove_prefix(1);
    double v = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    return ec == std::errc{} && end == text.data() + text.size() ? v : 0;
}

// Appends the custom holes of "x:y;x:y", each at (left + x, top + y); pairs without two numbers above 0 are
// skipped.
void AppendSpecialHoles(std::string_view text, std::int64_t left, std::int64_t top, std::vector<Hole>& holes) {
    while (!text.empty()) {
        const std::size_t semicolon = text.find(';');
        const std::string_view part = text.substr(0, semicolon);
        text = semicolon == std::string_view::npos ? std::string_view{} : text.substr(semicolon + 1);
        const std::size_t colon = part.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view rest = part.substr(colon + 1);
        const double x = NumberOrZero(TrimSpace(part.substr(0, colon)));
        const double y = NumberOrZero(TrimSpace(rest.substr(0, rest.find(':'))));
        if (!(x > 0 && y > 0)) continue;
        holes.push_back(
            {decimal::FromFloat(static_cast<double>(left) + x), decimal::FromFloat(static_cast<double>(top) + y)});
    }
}

}  // namespace

std::vector<Hole> Certificate::GetHoles() const {
    const Decimal w = GetWidth();
    const Decimal h = GetHeight();
    const Decimal l = decimal::FromInt(CutLeft);
    const Decimal t = decimal::FromInt(CutTop);
    const Decimal r = decimal::FromInt(CutRight);
    const Decimal b = decimal::FromInt(CutBottom);
    const auto mm = [](std::int64_t tenThousandths) { return Decimal::FromRaw(tenThousandths); };
    const Decimal left9 = l + mm(90000);
    const Decimal right9 = w - r - mm(90000);
    const Decimal left30 = l + mm(300000);
    const Decimal right30 = w - r - mm(300000);
    const Decimal bottom = h - b;

    std::vector<Hole> holes;
    switch (Holes) {
        case 1:
        case 2:
            holes = {{left9, t + mm(90000)}, {right9, t + mm(90000)}};
            break;
        case 3:
        case 4:
            holes = {{left30, bottom - mm(95000)},
                     {left30, bottom - mm(220000)},
                     {right30, bottom - mm(95000)},
                     {right30, bottom - mm(220000)}};
            break;
        default:
            break;
    }
    switch (Holes) {
        case 1:
            holes.insert(holes.end(), {{left9, bottom - mm(90000)}, {right9, bottom - mm(90000)}});
            break;
        case 2: {
            // The middle of the page inside the cuts, halved on the ten-thousandths and truncated.
            const Decimal middle = l + Decimal::FromRaw((w - l - r).Raw() / 2);
            holes.insert(holes.end(),
                         {{middle - mm(100000), bottom - mm(90000)}, {middle + mm(100000), bottom - mm(90000)}});
            break;
        }
        case 3:
            holes.insert(holes.end(), {{left30, bottom - mm(415000)},
                                       {left30, bottom - mm(540000)},
                                       {right30, bottom - mm(415000)},
                                       {right30, bottom - mm(540000)},
                                       {left9, t + mm(920000)},
                                       {right9, t + mm(920000)},
                                       {left9, t + mm(2240000)},
                                       {right9, t + mm(2240000)}});
            break;
        case 4:
            holes.insert(holes.end(), {{left9, t + mm(940000)},
                                       {right9, t + mm(940000)},
                                       {left9, t + mm(2560000)},
                                       {right9, t + mm(2560000)}});
            break;
        case 99:
            AppendSpecialHoles(SpecialHoles, CutLeft, CutTop, holes);
            break;
        default:
            break;
    }
    return holes;
}

const record::Table& JSONTable(const Element*) {
    using T = Element;
    static constexpr record::Field kFields[] = {
        F<&T::Type>("Type", {.xml = "Type"}),
        F<&T::Data>("Data", {.xml = "Data"}),
        F<&T::Left>("Left", {.xml = "Left"}),
        F<&T::Top>("Top", {.xml = "Top"}),
        F<&T::Width>("Width", {.xml = "Width"}),
        F<&T::Height>("Height", {.xml = "Height"}),
        F<&T::FontName>("FontName", {.xml = "FontName"}),
        F<&T::FontSize>("FontSize", {.xml = "FontSize"}),
        F<&T::FontBold>("FontBold", {.xml = "FontBold"}),
        F<&T::FontItalic>("FontItalic", {.xml = "FontItalic"}),
        F<&T::FontUnderlined>("FontUnderlined", {.xml = "FontUnderlined"}),
        F<&T::FontColor>("FontColor", {.xml = "FontColor"}),
        F<&T::FontColorCMYK>("FontColorCMYK", {.xml = "FontColorCMYK"}),
        F<&T::Alignment>("Alignment", {.xml = "Alignment"}),
        F<&T::VAlignment>("vAlignment", {.xml = "vAlignment", .name = "VAlignment"}),
        F<&T::Page>("Page", {.xml = "Page"}),
        F<&T::Rotation>("Rotation", {.xml = "Rotation"}),
        F<&T::DynamicFormat>("DF", {.xml = "DF", .name = "DynamicFormat"}),
        F<&T::PictureStretch>("Stretch", {.xml = "Stretch", .name = "PictureStretch"}),
        F<&T::BarcodeType>("Barcode", {.xml = "Barcode", .name = "BarcodeType"}),
        F<&T::Locked>("Locked", {.xml = "Locked"}),
        F<&T::TextScaling>("TextScaling", {.xml = "TextScaling"}),
        F<&T::TextCharSpacing>("TextCharSpacing", {.xml = "TextCharSpacing"}),
        F<&T::OutlineWidth>("OutlineWidth", {.xml = "OutlineWidth"}),
        F<&T::OutlineColor>("OutlineColor", {.xml = "OutlineColor"}),
        F<&T::Transparency>("Transparency", {.xml = "Transparency"}),
    };
    static constexpr record::Table kTable{"Element", kFields};
    return kTable;
}

const record::Table& JSONTable(const Zone*) {
    using T = Zone;
    static constexpr record::Field kFields[] = {
        F<&T::Top>("Top", {.xml = "Top"}),
        F<&T::Page>("Page", {.xml = "Page"}),
        F<&T::Type>("Type", {.xml = "Type"}),
    };
    static constexpr record::Table kTable{"Zone", kFields};
    return kTable;
}

const record::Table& JSONTable(const Certificate*) {
    using T = Certificate;
    static constexpr record::Field kFields[] = {
        F<&T::Name>("CertificateName", {.xml = "CertificateName", .name = "Name"}),
        F<&T::PageSize>("PageSize", {.xml = "PageSize"}),
        F<&T::PageFormat>("PageFormat", {.xml = "PageFormat"}),
        F<&T::PageHeight>("PageHeight", {.xml = "PageHeight"}),
        F<&T::PageWidth>("PageWidth", {.xml = "PageWidth"}),
        F<&T::SheetHeight>("SheetHeight", {.xml = "SheetHeight"}),
        F<&T::SheetWidth>("SheetWidth", {.xml = "SheetWidth"}),
        F<&T::MarginTop>("MarginTop", {.xml = "MarginTop"}),
        F<&T::MarginLeft>("MarginLeft", {.xml = "MarginLeft"}),
        F<&T::MarginRight>("MarginRight", {.xml = "MarginRight"}),
        F<&T::MarginBottom>("MarginBottom", {.xml = "MarginBottom"}),
        F<&T::CutLeft>("CutLeft", {.xml = "CutLeft"}),
        F<&T::CutTop>("CutTop", {.xml = "CutTop"}),
        F<&T::CutBottom>("CutBottom", {.xml = "CutBottom"}),
        F<&T::CutRight>("CutRight", {.xml = "CutRight"}),
        F<&T::DistanceVertical>("DistanceVertical", {.xml = "DistanceVertical"}),
        F<&T::DistanceHorizontal>("DistanceHorizontal", {.xml = "DistanceHorizontal"}),
        F<&T::Holes>("Holes", {.xml = "Holes"}),
        F<&T::SpecialHoles>("SpecialHoles", {.xml = "SpecialHoles"}),
        F<&T::Substrate>("Substrate", {.xml = "Substrate"}),
        F<&T::RGBBlackToCMYK>("RGBBlackToCMYK", {.xml = "RGBBlackToCMYK"}),
        F<&T::CMYKBlackValue>("CMYKBlackValue", {.xml = "CMYKBlackValue"}),
        F<&T::PrintNotes>("PrintNotes", {.xml = "PrintNotes"}),
        F<&T::Copies>("Copies", {.xml = "Copies"}),
        F<&T::PrintMode>("PrintMode", {.xml = "PrintMode"}),
        F<&T::Reverse>("Reverse", {.xml = "Reverse"}),
        F<&T::RoundedCorners>("RoundedCorners", {.xml = "RoundedCorners"}),
        F<&T::PlotterMarks>("PlotterMarks", {.xml = "PlotterMarks"}),
        F<&T::ChipType>("ChipType", {.xml = "ChipType"}),
        F<&T::Machine>("Machine", {.xml = "Machine"}),
        F<&T::BlockSize>("BlockSize", {.xml = "BlockSize"}),
        F<&T::Version>("Version", {.xml = "Version"}),
        F<&T::Elements>("Fields", {.xml = "Element", .name = "Elements"}),
        F<&T::Zones>("Zones", {.xml = "Zones"}),
    };
    static constexpr record::Table kTable{"Certificate", kFields};
    return kTable;
}

}  // namespace eventmodel::certificate

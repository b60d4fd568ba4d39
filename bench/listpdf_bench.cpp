// List PDFs: the column layout of 20,000 rows x 12 fields beside a hand-written loop that sums the
// same characters' advances from a table and keeps each column's widest value; a whole list PDF of
// 10,000 rows with a group level, from rows already read to the document's bytes, all Latin beside
// one with 10% Japanese names and clubs (drawn and measured in the fallback font); and a list PDF of
// about 1,000 pages with head lines, footers and a background design beside the same list without them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/support/process.h"
#include "eventmodel/certificate/certificate.h"
#include "lib/helpers/files.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/lists/pdfcreator.h"

namespace tavro::event::lists {

// The benchmark's way to the layout step alone.
struct PDFCreatorPeer {
    static void setRows(PDFCreator& p, Rows rows, const std::vector<std::string>& requested) {
        const FieldIndexes index = fieldListIndex(p.list_, requested);
        p.indexFields_ = index.fields;
        p.indexDF_ = index.dynamicFormats;
        p.indexGroups_ = index.orders;
        p.indexLineDF_ = index.lineDynamicFormat;
        p.rows_ = std::move(rows);
    }
    static errors::Error layout(PDFCreator& p) { return p.calcFieldPosAndWidth(); }
};

namespace {

namespace variant = eventmodel::variant;
namespace genpdf = zvshared::genpdf;

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";

constexpr const char* kJapanese = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";

// The list's faces and the fallback fonts.
genpdf::FontLoader Fonts() {
    return [](const std::string& name) -> errors::Result<genpdf::FontFile> {
        const char* path = name == "Sans" || name == "DejaVu Sans" ? kFont
                           : name == "Sans Bold"                   ? kBold
                           : name == "IPAexGothic"                 ? kJapanese
                                                                   : nullptr;
        if (!path) return std::unexpected(errors::New("font " + name + " not found", errors::ErrNo{404}));
        return genpdf::FontFile{lib::helpers::ReadFile(path).value(), path};
    };
}

genpdf::PictureLoader NoPictures() {
    return [](const std::string& name) -> errors::Result<std::string> {
        return std::unexpected(errors::New("picture " + name + " not found", errors::ErrNo{404}));
    };
}

// A results list of 12 columns on A3 landscape, without column heads, grouped by contest.
List MakeList(bool grouped) {
    List l = NewList("Results");
    l.FontName = l.ColumnHeadsFontName = "Sans";
    l.ColumnHeadsShow = eventmodel::list::ShowAt::kNever;
    l.PageSize = eventmodel::page::Size::kA3;
    l.PageFormat = eventmodel::page::Format::kLandscape;
    l.Fields.emplace();
    for (const char* e : {"Rank", "Bib", "Lastname", "Firstname", "Club", "Nation", "AgeGroup", "Split1", "Split2",
                          "Split3", "Time", "Gap"}) {
        l.Fields->push_back({.Expression = e, .FontBold = std::string_view(e) == "Time", .Line = 1});
    }
    if (grouped) l.Orders = std::vector<eventmodel::list::Order>{{.Expression = "Contest", .Grouping2 = 1}};
    check(l);
    return l;
}

// Rows of the list's fields (with the group value first when grouped) and the ID; of every hundred
// rows the first `japanese` have Japanese names and clubs.
Rows MakeRows(int n, bool grouped, int japanese = 0) {
    static const char* last[] = {"Müller", "Schmidt", "Okafor", "Nguyen", "García", "Johansson", "Rossi", "Kowalski"};
    static const char* first[] = {"Anna", "Ben", "Chiara", "Dmitri", "Emeka", "Fatima", "Gustav", "Hana"};
    static const char* club[] = {"LG Nord", "TV Süd 1861", "Run Club Ost", "", "SC West e.V."};
    static const char* lastJ[] = {"山田", "佐藤", "鈴木", "高橋", "田中", "伊藤", "渡辺", "中村"};
    static const char* firstJ[] = {"さくら", "太郎", "花子", "健一", "美咲", "翔太", "陽菜", "大輔"};
    static const char* clubJ[] = {"東京ランナーズ", "大阪陸上クラブ", "横浜走友会", "", "札幌マラソン部"};
    const auto time = [](int s) {
        char b[16];
        std::snprintf(b, sizeof b, "%d:%02d:%02d", s / 3600, s / 60 % 60, s % 60);
        return variant::RString(b);
    };
    Rows rows;
    rows.reserve(std::size_t(n));
    for (int r = 0; r < n; ++r) {
        Rows::value_type row;
        if (grouped) row.push_back(variant::RString(r < n / 2 ? "10 km" : "Half Marathon"));
        const bool j = r % 100 < japanese;
        for (variant::Variant v :
             {variant::RInt(r + 1), variant::RInt(1000 + r), variant::RString((j ? lastJ : last)[r % 8]),
              variant::RString((j ? firstJ : first)[(r / 8) % 8]), variant::RString((j ? clubJ : club)[r % 5]),
              variant::RString(r % 4 == 0 ? "GER" : "NED"), variant::RString(r % 2 ? "M40" : "W35"), time(600 + r),
              time(1200 + 2 * r), time(1800 + 3 * r), time(2400 + 4 * r),
              variant::RString("+" + std::to_string(r) + "." + std::to_string(r % 10))}) {
            row.push_back(v);
        }
        row.push_back(variant::RInt(r + 1));
        rows.push_back(std::move(row));
    }
    return rows;
}

std::vector<std::string> Requested(const List& l) {
    std::vector<std::string> requested;
    for (const auto& f : *l.Fields) requested.push_back(f.Expression);
    requested.emplace_back("ID");
    return requested;
}

struct Fixture {
    eventtest::Event ev;
    List list = MakeList(false);
    std::unique_ptr<PDFCreator> creator;

    explicit Fixture(int rows) {
        auto texts = NewHeaderFooterText(ev.Client(), "ev1", &list, {}, "", "", "", nullptr);
        creator = NewPDFCreator(list, nullptr, ev.Client(), NoPictures(), std::move(*texts), "", {}, Fonts());
        PDFCreatorPeer::setRows(*creator, MakeRows(rows, false), Requested(list));
    }
};

// The baseline: per column the widest value, each value's width the sum of its characters' advances
// in the column's face, read from a table made once from the font.
struct BareTables {
    std::vector<double> regular, bold;  // mm per code point below 0x250 at the list's size
};

BareTables MakeTables(PDFCreator& c, double size) {
    BareTables t;
    for (int bold = 0; bold < 2; ++bold) {
        auto& table = bold ? t.bold : t.regular;
        auto font = c.Creator.GetFont("Sans", bold == 1, false).value().Font;
        for (char32_t cp = 0; cp < 0x250; ++cp) {
            char buf[4];
            int n = 0;
            if (cp < 0x80) {
                buf[n++] = char(cp);
            } else {
                buf[n++] = char(0xC0 | (cp >> 6));
                buf[n++] = char(0x80 | (cp & 0x3F));
            }
            table.push_back(cp == 0 ? 0 : font->GetWidth(std::string_view(buf, std::size_t(n)), size) * 25.4 / 72);
        }
    }
    return t;
}

std::vector<double> BareWidths(const Rows& rows, const List& l, const BareTables& t) {
    const auto& fields = *l.Fields;
    std::vector<double> widths(fields.size(), 0);
    char digits[24];
    for (const auto& row : rows) {
        for (std::size_t i = 0; i < fields.size(); ++i) {
            const auto& table = fields[i].FontBold ? t.bold : t.regular;
            std::string_view text;
            if (variant::IsString(row[i])) {
                text = row[i].asText();
            } else {
                const auto end = std::to_chars(digits, digits + sizeof digits, row[i].asInt()).ptr;
                text = std::string_view(digits, std::size_t(end - digits));
            }
            double w = 0;
            for (std::size_t k = 0; k < text.size();) {
                const auto b = static_cast<unsigned char>(text[k]);
                if (b < 0x80) {
                    w += table[b];
                    ++k;
                } else {
                    w += table[((b & 0x1F) << 6) | (static_cast<unsigned char>(text[k + 1]) & 0x3F)];
                    k += 2;
                }
            }
            widths[i] = std::max(widths[i], w);
        }
    }
    return widths;
}

void BM_CalcFieldPosAndWidth(benchmark::State& state) {
    Fixture f(int(state.range(0)));
    // Both sides agree before timing: the columns fit, so each field is as wide as its widest value.
    if (PDFCreatorPeer::layout(*f.creator)) std::abort();
    const auto bare = BareWidths(MakeRows(int(state.range(0)), false), f.list, MakeTables(*f.creator, 10));
    for (std::size_t i = 0; i < bare.size(); ++i) {
        if (std::abs(f.creator->metrics.FieldWidth[i] - std::max(bare[i], 3.5)) > 1e-6) std::abort();
    }
    for (auto _ : state) {
        auto err = PDFCreatorPeer::layout(*f.creator);
        benchmark::DoNotOptimize(err);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 12);
}
BENCHMARK(BM_CalcFieldPosAndWidth)->Arg(20'000)->Unit(benchmark::kMillisecond);

void BM_BareAdvanceSum(benchmark::State& state) {
    Fixture f(1);
    const Rows rows = MakeRows(int(state.range(0)), false);
    const BareTables tables = MakeTables(*f.creator, 10);
    for (auto _ : state) {
        auto widths = BareWidths(rows, f.list, tables);
        benchmark::DoNotOptimize(widths);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0) * 12);
}
BENCHMARK(BM_BareAdvanceSum)->Arg(20'000)->Unit(benchmark::kMillisecond);

// Returns the texts of the record cells cut to fit (ending in an ellipsis) on the prepared pages.
std::vector<std::string> CutTexts(PDFCreator& pdf) {
    std::vector<std::string> cut;
    for (std::int64_t page = 1; page <= std::int64_t(pdf.Creator.Builder.PageCount()); ++page) {
        if (pdf.Creator.Builder.SelectPage(page)) std::abort();
        for (const auto& e : pdf.Creator.Builder.CurrPage()->Elements()) {
            const auto* box = dynamic_cast<const pdfcraft::TextBoxElement*>(e.get());
            if (box && box->Text.ends_with("\u2026")) cut.push_back(box->Text);
        }
    }
    return cut;
}

// Arguments: the rows, and the Japanese rows of every hundred (0: all Latin).
void BM_ListPDF10000Rows(benchmark::State& state) {
    eventtest::Event ev;
    const List list = MakeList(true);
    const Rows rows = MakeRows(int(state.range(0)), true, int(state.range(1)));
    const auto make = [&] {
        auto texts = NewHeaderFooterText(ev.Client(), "ev1", &list, {}, "", "", "", nullptr);
        return NewPDFCreator(
            list, nullptr, ev.Client(), NoPictures(), std::move(*texts), "",
            [&](const auto&, const auto&) { return errors::Result<Rows>(rows); }, Fonts());
    };
    // Once before timing: every value whole, the Japanese ones measured in the font that draws them.
    if (auto pdf = make(); pdf->Prepare() || !CutTexts(*pdf).empty()) std::abort();
    std::size_t bytes = 0;
    for (auto _ : state) {
        auto out = make()->Create();
        if (!out) std::abort();
        bytes = out->size();
        benchmark::DoNotOptimize(out);
    }
    state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_ListPDF10000Rows)->Args({10'000, 0})->Args({10'000, 10})->Unit(benchmark::kMillisecond);

// A design of a few elements: a frame, a fixed text and the first participant's name.
eventmodel::certificate::Certificate Design() {
    using eventmodel::certificate::Element;
    using eventmodel::certificate::ElementType;
    namespace decimal = eventmodel::decimal;
    eventmodel::certificate::Certificate c;
    c.PageSize = eventmodel::certificate::PageSize::kA3;
    c.PageFormat = eventmodel::certificate::PageFormat::kLandscape;
    c.Elements = std::vector<Element>{{.Type = ElementType::kRectangle,
                                       .Left = decimal::FromInt(5),
                                       .Top = decimal::FromInt(5),
                                       .Width = decimal::FromInt(410),
                                       .Height = decimal::FromInt(287),
                                       .FontColorCMYK = "0,0,0,20",
                                       .Page = 1},
                                      {.Type = ElementType::kText,
                                       .Data = "Official results",
                                       .Left = decimal::FromInt(150),
                                       .Top = decimal::FromInt(140),
                                       .Width = decimal::FromInt(120),
                                       .Height = decimal::FromInt(20),
                                       .FontName = "Sans",
                                       .FontSize = 30,
                                       .FontColorCMYK = "0,0,0,10",
                                       .Page = 1},
                                      {.Type = ElementType::kFieldText,
                                       .Data = "Lastname",
                                       .Left = decimal::FromInt(150),
                                       .Top = decimal::FromInt(170),
                                       .Width = decimal::FromInt(120),
                                       .Height = decimal::FromInt(10),
                                       .FontName = "Sans",
                                       .FontSize = 12,
                                       .Page = 1}};
    return c;
}

// The 12-column list with its frame: two head lines under a grey rule, three footer texts with the
// page numbers, and the design on every page.
List Furnished() {
    List l = MakeList(false);
    l.HeadLine1 = "City Run 2026";
    l.HeadLine1FontName = l.HeadLine2FontName = l.FooterFontName = "Sans";
    l.HeadLine1Show = l.HeadLine2Show = eventmodel::list::ShowAt::kEveryPage;
    l.HeadLine2 = "Results: 10 km";
    l.GrayLine = true;
    l.FooterText1 = "Timing and results";
    l.FooterText2 = "[Date]";
    l.FooterText3 = "Page [Page] of [Pages]";
    l.Design = "Background";
    l.DesignShow = eventmodel::list::ShowAt::kEveryPage;
    return l;
}

List Plain() {
    List l = MakeList(false);
    l.HeadLine1Show = l.HeadLine2Show = eventmodel::list::ShowAt::kNever;
    l.FooterText1 = l.FooterText2 = l.FooterText3 = "";
    return l;
}

struct FrameRun {
    int pages = 0;
    std::size_t bytes = 0;
};

FrameRun MakeFramed(eventtest::Event& ev, const List& list, const Rows& rows) {
    auto texts = NewHeaderFooterText(ev.Client(), "ev1", &list, {}, "", "", "", nullptr);
    if (!texts) std::abort();
    auto pdf = NewPDFCreator(
        list, nullptr, ev.Client(), NoPictures(), std::move(*texts), "",
        [&](const auto&, const auto&) { return errors::Result<Rows>(rows); }, Fonts(),
        [](const std::string&) -> errors::Result<eventmodel::certificate::Certificate> { return Design(); });
    if (pdf->Prepare()) std::abort();
    FrameRun run{int(pdf->Creator.Builder.PageCount()), 0};
    auto out = pdf->Creator.Builder.Build();
    if (!out) std::abort();
    run.bytes = out->size();
    return run;
}

// Rows for that many pages of the plain list.
Rows FrameRows(eventtest::Event& ev, std::int64_t pages) {
    const List list = Plain();
    auto texts = NewHeaderFooterText(ev.Client(), "ev1", &list, {}, "", "", "", nullptr);
    if (!texts) std::abort();
    const auto m = NewPDFCreator(list, nullptr, ev.Client(), NoPictures(), std::move(*texts), "", {}, Fonts())->metrics;
    // Below the 1.3 mm under the header and above the footer's 1 mm rule.
    const auto perPage =
        std::int64_t((m.PageHeight - m.PageMarginBottom - 1 - m.PageMarginTop - 1.3) / m.RecordHeightWithSepLine);
    return MakeRows(int(pages * perPage), false);
}

// Pages of the framed lists.
constexpr std::int64_t kFramePages = bench::support::Brief(1000, 50);

void FrameBench(benchmark::State& state, const List& list) {
    eventtest::Event ev;
    ev.AnswerData("data/list", "", {.Code = 1, .Body = R"([["1001","1","Müller"]])"});
    const Rows rows = FrameRows(ev, state.range(0));
    // Both sides once before timing: every record placed, the furnished list on no fewer pages.
    const FrameRun plain = MakeFramed(ev, Plain(), rows), framed = MakeFramed(ev, Furnished(), rows);
    if (plain.pages < state.range(0) || framed.pages < plain.pages || framed.bytes <= plain.bytes) std::abort();
    FrameRun run;
    for (auto _ : state) {
        run = MakeFramed(ev, list, rows);
        benchmark::DoNotOptimize(run);
    }
    state.counters["pages"] = run.pages;
    state.counters["bytes"] = double(run.bytes);
}

void BM_ListPDFWithFurniture(benchmark::State& state) { FrameBench(state, Furnished()); }
BENCHMARK(BM_ListPDFWithFurniture)->Arg(kFramePages)->Unit(benchmark::kMillisecond);

void BM_ListPDFPlain(benchmark::State& state) { FrameBench(state, Plain()); }
BENCHMARK(BM_ListPDFPlain)->Arg(kFramePages)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace tavro::event::lists

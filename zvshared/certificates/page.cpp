#include "zvshared/certificates/page.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "lib/helpers/text.h"
#include "pdfcraft/barcodes.h"
#include "pdfcraft/images.h"
#include "pdfcraft/shapes.h"
#include "zvshared/certificates/aruco/aruco.h"
#include "zvshared/certificates/internal/element.h"

namespace zvshared::certificates {

namespace errors = lib::log::errors;
using eventmodel::certificate::Certificate;
using eventmodel::certificate::Element;
using eventmodel::certificate::ElementBarcodeType;
using eventmodel::certificate::ElementType;
using internal::Keyword;
using pdfcraft::kMillimeter;
using pdfcraft::Length;

namespace {

Length MM(double v) { return {v, kMillimeter}; }

const pdfcraft::ColorCMYK kChipGrey{0, 0, 0, 15};
const pdfcraft::ColorCMYK kBlack{0, 0, 0, 100};
const pdfcraft::ColorCMYK kWhite{0, 0, 0, 0};

pdfcraft::DashPattern PerfoDash() { return pdfcraft::NewDashPattern(MM(1.5), {MM(3), MM(3)}); }

// The font size a shrinking box starts from; without a box to fit there is nothing to shrink to, and
// the text draws at a plain size instead of 10000 points.
constexpr double kShrinkStart = 10000;
constexpr double kNoBoxSize = 10;

std::string_view TextOf(const eventmodel::variant::Variant* v, std::string& buf) {
    if (!v) return {};
    if (eventmodel::variant::IsString(*v)) return v->asText();
    buf = v->toString();
    return buf;
}

// A whole decimal integer with an optional sign, as chip numbers are written.
Result<std::int64_t> ParseChipNumber(std::string_view s) {
    std::string_view digits = s;
    if (digits.size() > 1 && digits[0] == '+' && digits[1] != '-') digits.remove_prefix(1);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (ec == std::errc::result_out_of_range)
        return std::unexpected(errors::Errorf("parsing %q: value out of range", s));
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
        return std::unexpected(errors::Errorf("parsing %q: invalid syntax", s));
    return v;
}

struct Marker {
    double left, top, rotation;
};

// Draws one element; its box and look are worked out by the caller.
class ElementDrawer {
public:
    ElementDrawer(genpdf::Creator& c, const Certificate& layout, std::int64_t page, const Record& record,
                  const FieldIndex& fields, const PageOptions& o, std::vector<Marker>& markers)
        : c_(c), layout_(layout), page_(page), record_(record), fields_(fields), o_(o), markers_(markers) {}

    Result<void> Draw(const Element& e) {
        f_ = internal::PrepareFormat(e, record_, fields_);
        kw_ = internal::ColorKeyword(f_.Color);
        if (kw_ == Keyword::kTransparent || (o_.ForNewPrint && kw_ == Keyword::kPerfo)) return {};
        x_ = o_.OffsetLeft + (e.Left + f_.LeftOffset).ToFloat64();
        y_ = o_.OffsetTop + e.Top.ToFloat64();
        w_ = e.Width.ToFloat64();
        h_ = e.Height.ToFloat64();
        switch (e.Type) {
            case ElementType::kFieldText: {
                const auto* v = internal::FieldValue(record_, fields_, e.Data);
                return TextBox(
                    e, lib::helpers::Text(v ? v->toStringWithDateFormat(o_.DateFormat) : std::string(), o_.Lang));
            }
            case ElementType::kText:
                return TextBox(e, lib::helpers::Text(e.Data, o_.Lang));
            case ElementType::kSetLetter:
                return TextBox(e, "[" + o_.Set.String() + "-" + std::to_string(o_.RecordNumber) + "]");
            case ElementType::kPicture: {
                auto img = c_.GetOrAddBase64Picture(e.Data);
                if (!img) return std::unexpected(img.error());
                Image(e, *img);
                return {};
            }
            case ElementType::kPictureFile:
                return PictureByName(e, e.Data);
            case ElementType::kPictureField: {
                std::string buf;
                return PictureByName(e, TextOf(internal::FieldValue(record_, fields_, e.Data), buf));
            }
            case ElementType::kBarcode:
                return Barcode(e);
            case ElementType::kRectangle:
                Rect(e);
                return {};
            case ElementType::kLine:
                Line();
                return {};
            case ElementType::kEllipse:
                Ellipse();
                return {};
            case ElementType::kRichText:
                return RichText(e);
            case ElementType::kChipBarcode:
                return ChipBarcode(e);
            default:
                return {};
        }
    }

private:
    void AddLengths(auto& el) {
        el.Left = MM(x_);
        el.Top = MM(y_);
        el.Width = MM(w_);
        el.Height = MM(h_);
    }

    // Sets a shrinking font size: from 10000 points shrunk to the box, or 10 points without a box.
    template <class Box, class SetSize>
    void ShrinkOrPlain(Box& box, SetSize setSize) {
        if (w_ <= 0 && h_ <= 0) {
            setSize(kNoBoxSize);
            return;
        }
        setSize(kShrinkStart);
        box.ShrinkToFit();
    }

    Result<void> TextBox(const Element& e, std::string text) {
        if (text.empty()) return {};
        auto font = c_.GetFont(e.FontName, f_.Bold, f_.Italic);
        if (!font) return std::unexpected(font.error());
        auto box = std::make_shared<pdfcraft::TextBoxElement>();
        box->Text = std::move(text);
        box->Font = font->Font;
        box->FontSize = f_.FontSize;
        box->Color = parseColorExt(f_.Color, c_, layout_, o_.ForNewPrint);
        box->OutlineColor = parseColorExt(f_.OutlineColor, c_, layout_, o_.ForNewPrint);
        box->OutlineWidth = MM(f_.OutlineWidth);
        box->Bold = font->SimulateBold;
        box->Italic = font->SimulateItalic;
        box->Underline = f_.Underline;
        box->StrikeThrough = f_.StrikeThrough;
        box->CharSpacing = MM(e.TextCharSpacing.ToFloat64());
        box->TextScaling = e.TextScaling.ToFloat64();
        AddLengths(*box);
        box->TextAlign = f_.Alignment;
        box->VerticalAlign = static_cast<int>(e.VAlignment);
        box->Rotate = static_cast<double>(e.Rotation);
        box->Transparency = f_.Transparency;
        box->LineHeight = 0;
        if (f_.FontSize == -1) ShrinkOrPlain(*box, [&](double s) { box->FontSize = s; });
        if (layout_.Version >= 2)
            box->HeightBufferRel = 0.2;
        else
            box->Height.Value *= 1.2;  // older layouts: the text may use a fifth more than the box
        c_.Builder.AddElement(std::move(box));
        return {};
    }

    Result<void> RichText(const Element& e) {
        const auto* v = internal::FieldValue(record_, fields_, e.Data);
        const std::string text =
            lib::helpers::Text(v ? v->toStringWithDateFormat(o_.DateFormat) : std::string(), o_.Lang);
        if (text.empty()) return {};
        auto chunks = createChunks(c_, text, e, f_);
        if (!chunks) return std::unexpected(chunks.error());
        auto box = std::make_shared<pdfcraft::TextChunkBoxElement>();
        box->Chunks = std::move(*chunks);
        AddLengths(*box);
        box->TextAlign = static_cast<int>(e.Alignment);  // the codes' alignment does not apply here
        box->VerticalAlign = static_cast<int>(e.VAlignment);
        box->Rotate = static_cast<double>(e.Rotation);
        box->Transparency = f_.Transparency;
        box->LineHeight = 0;
        box->HeightBufferRel = 0.2;
        if (e.FontSize == -1)
            ShrinkOrPlain(*box, [&](double s) {
                for (auto& chunk : box->Chunks) chunk.FontSize = s;
            });
        c_.Builder.AddElement(std::move(box));
        return {};
    }

    // Kinds 2, 3 and 5 align by the element's own alignment, not by the codes'.
    void Image(const Element& e, const pdfcraft::pdf::Image& img) {
        if (e.PictureStretch != eventmodel::certificate::ElementPictureStretchMode::kStretch) {
            auto box = std::make_shared<pdfcraft::ImageBoxElement>();
            box->Img = img;
            AddLengths(*box);
            box->VerticalAlign = static_cast<int>(e.VAlignment);
            box->HorizontalAlign = static_cast<int>(e.Alignment);
            box->Rotate = static_cast<double>(e.Rotation);
            box->Transparency = f_.Transparency;
            c_.Builder.AddElement(std::move(box));
            return;
        }
        auto image = std::make_shared<pdfcraft::ImageElement>();
        image->Img = img;
        AddLengths(*image);
        image->Rotate = static_cast<double>(e.Rotation);
        image->Transparency = f_.Transparency;
        c_.Builder.AddElement(std::move(image));
    }

    Result<void> PictureByName(const Element& e, std::string_view name) {
        if (name.empty()) return {};
        if (internal::IsPDFName(name)) {
            auto form = c_.GetOrAddPDFPage(std::string(name), 1);
            if (!form) return o_.CompatibilityMode ? Result<void>{} : std::unexpected(form.error());
            AddLengths(**form);
            c_.Builder.AddElement(std::move(*form));
            return {};
        }
        auto img = c_.GetOrAddPicture(std::string(name), false);
        if (!img) return o_.CompatibilityMode ? Result<void>{} : std::unexpected(img.error());
        Image(e, *img);
        return {};
    }

    Result<void> Barcode(const Element& e) {
        std::string buf;
        std::string_view text = TextOf(internal::FieldValue(record_, fields_, e.Data), buf);
        if (text.empty()) return {};
        const pdfcraft::Color color = c_.ParseColor(f_.Color);
        const auto rotation = static_cast<double>(e.Rotation);
        if (e.BarcodeType == ElementBarcodeType::kQRCode || e.BarcodeType == ElementBarcodeType::kDataMatrix) {
            const auto place = [&](auto code) {
                code->Left = MM(x_);
                code->Top = MM(y_);
                code->Size = MM(std::min(w_, h_));
                code->Text = text;
                code->Color = color;
                code->Rotate = rotation;
                code->Transparency = f_.Transparency;
                return code;
            };
            if (e.BarcodeType == ElementBarcodeType::kQRCode) {
                auto qr = place(std::make_shared<pdfcraft::QRCodeElement>());
                qr->RecoveryLevel = 0;  // level L
                c_.Builder.AddElement(std::move(qr));
            } else {
                c_.Builder.AddElement(place(std::make_shared<pdfcraft::DataMatrixElement>()));
            }
            return {};
        }
        auto bar = std::make_shared<pdfcraft::BarcodeElement>();
        if (text.ends_with("/RC")) {
            text.remove_suffix(3);
            bar->Flipped = true;
        }
        AddLengths(*bar);
        bar->Text = text;
        bar->Color = color;
        bar->Rotate = rotation;
        bar->Transparency = f_.Transparency;
        bar->Type = static_cast<pdfcraft::BarcodeType>(e.BarcodeType);
        c_.Builder.AddElement(std::move(bar));
        return {};
    }

    Result<void> ChipBarcode(const Element& e) {
        if (!o_.Chips) return {};
        std::string buf;
        const std::string_view value = TextOf(internal::FieldValue(record_, fields_, e.Data), buf);
        if (value.empty()) return {};
        std::string_view rest = value;
        const bool old = rest.starts_with("*Old* ");
        if (old) rest.remove_prefix(6);
        const bool flipped = rest.ends_with("/RC");
        if (flipped) rest.remove_suffix(3);
        std::int64_t chip = 0;
        if (auto n = ParseChipNumber(rest)) {
            chip = *n;
        } else if (value == e.Data) {
            chip = 1234;  // previews hold the field names as values
        } else {
            return std::unexpected(errors::Wrap(
                n.error(), errors::Msgf("invalid chip number %q in CETChipBarcode element", std::string(value)),
                errors::ErrNo{422}));
        }
        auto text = o_.Chips->getChipBarcode(!old, chip, o_.RecordNumber, page_, record_, fields_, o_.ForNewPrint);
        if (!text) return std::unexpected(text.error());
        auto bar = std::make_shared<pdfcraft::BarcodeElement>();
        AddLengths(*bar);
        bar->Text = std::move(*text);
        bar->Color = c_.ParseColor(f_.Color);
        bar->Rotate = static_cast<double>(e.Rotation);
        bar->Transparency = f_.Transparency;
        bar->Flipped = flipped;
        bar->Type = pdfcraft::kBarcodeCode128;
        c_.Builder.AddElement(std::move(bar));
        return {};
    }

    void Perfo(auto& shape) {
        shape.LineWidth = MM(0.3);
        shape.DashPattern = PerfoDash();
    }

    void Rect(const Element& e) {
        if (kw_ == Keyword::kInvChip) return;
        auto rect = std::make_shared<pdfcraft::RectElement>();
        AddLengths(*rect);
        rect->Rotate = static_cast<double>(e.Rotation);
        rect->Transparency = f_.Transparency;
        if (kw_ == Keyword::kPerfo) {
            Perfo(*rect);
            rect->LineColor = o_.PerfoColor;
        } else if (kw_ == Keyword::kChip || kw_ == Keyword::kArucoChip) {
            rect->FillColor = kChipGrey;
        } else {
            rect->FillColor = c_.ParseColor(f_.Color);
        }
        c_.Builder.AddElement(std::move(rect));
        if (kw_ == Keyword::kArucoChip && layout_.ChipType == 0)
            markers_.push_back({x_ + w_ / 2 - 10, y_ + h_ / 2 - 10, static_cast<double>(e.Rotation)});
    }

    bool NoShape() const { return kw_ == Keyword::kChip || kw_ == Keyword::kArucoChip || kw_ == Keyword::kInvChip; }

    void Line() {
        if (NoShape()) return;
        auto line = std::make_shared<pdfcraft::LineElement>();
        line->X1 = MM(x_);
        line->Y1 = MM(y_);
        line->X2 = MM(x_ + w_);
        line->Y2 = MM(y_ + h_);
        line->LineWidth = MM(0.3);
        line->Transparency = f_.Transparency;
        if (kw_ == Keyword::kPerfo) {
            line->Color = o_.PerfoColor;
            line->DashPattern = PerfoDash();
        } else {
            line->Color = c_.ParseColor(f_.Color);
        }
        c_.Builder.AddElement(std::move(line));
    }

    void Ellipse() {
        if (NoShape()) return;
        auto ellipse = std::make_shared<pdfcraft::EllipseElement>();
        AddLengths(*ellipse);
        ellipse->Transparency = f_.Transparency;
        if (kw_ == Keyword::kPerfo) {
            Perfo(*ellipse);
            ellipse->LineColor = o_.PerfoColor;
        } else {
            ellipse->FillColor = c_.ParseColor(f_.Color);
        }
        c_.Builder.AddElement(std::move(ellipse));
    }

    genpdf::Creator& c_;
    const Certificate& layout_;
    std::int64_t page_;
    const Record& record_;
    const FieldIndex& fields_;
    const PageOptions& o_;
    std::vector<Marker>& markers_;
    format::DynamicFormat f_;
    Keyword kw_ = Keyword::kNone;
    double x_ = 0, y_ = 0, w_ = 0, h_ = 0;
};

}  // namespace

pdfcraft::Color parseColorExt(std::string_view text, genpdf::Creator& c, const Certificate& layout, bool forNewPrint) {
    pdfcraft::Color color = c.ParseColor(text);
    if (layout.RGBBlackToCMYK && forNewPrint) {
        if (const auto* rgb = color.RGB(); rgb && *rgb == pdfcraft::ColorRGBBlack)
            return c.ParseColor(layout.CMYKBlackValue);
    }
    return color;
}

Result<std::vector<pdfcraft::TextChunk>> createChunks(genpdf::Creator& c, std::string_view text, const Element& element,
                                                      const format::DynamicFormat& base) {
    std::vector<pdfcraft::TextChunk> chunks;
    format::DynamicFormat cur = base;
    const auto flush = [&](std::string_view run) -> Result<void> {
        if (run.empty()) return {};
        auto font = c.GetFont(element.FontName, cur.Bold, cur.Italic);
        if (!font) return std::unexpected(font.error());
        pdfcraft::TextChunk& chunk = chunks.emplace_back();
        chunk.Text = run;
        chunk.Font = font->Font;
        chunk.Bold = font->SimulateBold;
        chunk.Italic = font->SimulateItalic;
        chunk.Underline = cur.Underline;
        chunk.StrikeThrough = cur.StrikeThrough;
        chunk.FontSize = cur.FontSize;
        chunk.Color = c.ParseColor(cur.Color);
        chunk.OutlineColor = c.ParseColor(cur.OutlineColor);
        chunk.OutlineWidth = MM(cur.OutlineWidth);
        return {};
    };
    const auto apply = [&](std::string_view tag) {
        std::string lower(tag);
        for (char& ch : lower) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        if (lower == "/b")
            cur.Bold = base.Bold;
        else if (lower == "/i")
            cur.Italic = base.Italic;
        else if (lower == "/u")
            cur.Underline = base.Underline;
        else if (lower == "/s")
            cur.StrikeThrough = base.StrikeThrough;
        else if (lower == "/c")
            cur.Color = base.Color;
        else if (lower == "/bg")
            cur.BackgroundColor = base.BackgroundColor;
        else if (lower == "/oc")
            cur.OutlineColor = base.OutlineColor;
        else if (lower == "/ow")
            cur.OutlineWidth = base.OutlineWidth;
        else if (lower == "/fs")
            cur.FontSize = base.FontSize;
        else
            cur.Read(tag);
    };

    std::size_t runStart = 0, tagStart = 0;
    bool inTag = false;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (!inTag && text[i] == '<') {
            if (auto r = flush(text.substr(runStart, i - runStart)); !r) return std::unexpected(r.error());
            inTag = true;
            tagStart = i + 1;
        } else if (inTag && text[i] == '>') {
            apply(text.substr(tagStart, i - tagStart));
            inTag = false;
            runStart = i + 1;
        }
    }
    // An unclosed tag is text without its "<".
    if (auto r = flush(inTag ? text.substr(tagStart) : text.substr(runStart)); !r) return std::unexpected(r.error());
    return chunks;
}

Result<void> CreatePDFPage(genpdf::Creator& c, const Certificate& layout, std::int64_t page, const Record& record,
                           const FieldIndex& fields, const PageOptions& options) {
    std::vector<Marker> markers;
    if (layout.Elements) {
        ElementDrawer drawer(c, layout, page, record, fields, options, markers);
        for (const Element& e : *layout.Elements) {
            if (e.Page != page) continue;
            if (auto r = drawer.Draw(e); !r) return r;
        }
    }

    if (!options.ForNewPrint && layout.Holes != 0) {
        const pdfcraft::Page* current = c.Builder.CurrPage();
        const double pageWidth = current ? current->Width.Mm() : 210;
        for (const auto& hole : layout.GetHoles()) {
            double x = hole.X.ToFloat64() + options.OffsetLeft;
            if (page % 2 == 0) x = pageWidth - x;  // the back of the sheet
            auto circle = std::make_shared<pdfcraft::CircleElement>();
            circle->X = MM(x);
            circle->Y = MM(hole.Y.ToFloat64() + options.OffsetTop);
            circle->Radius = MM(2.5);
            circle->LineWidth = MM(0.3);
            circle->LineColor = kBlack;
            circle->FillColor = kWhite;
            c.Builder.AddElement(std::move(circle));
        }
    }

    if (markers.size() > 1)
        std::stable_sort(markers.begin(), markers.end(),
                         [](const Marker& a, const Marker& b) { return a.left < b.left; });
    for (std::size_t k = 0; k < markers.size(); ++k) {
        auto m = std::make_shared<aruco::Element4x4>();
        m->ID = static_cast<int>(k);
        m->Left = MM(markers[k].left);
        m->Top = MM(markers[k].top);
        m->Size = MM(20);
        m->Color = kBlack;
        m->Rotate = markers[k].rotation;
        c.Builder.AddElement(std::move(m));
    }
    return {};
}

}  // namespace zvshared::certificates

#include "zvshared/certificates/html.h"

#include <charconv>
#include <cmath>
#include <numbers>

#include <ZXing/BitMatrix.h>
#include <fmt/format.h>

#include "lib/helpers/html.h"
#include "lib/helpers/text.h"
#include "pdfcraft/barcodes.h"
#include "zvshared/certificates/internal/element.h"
#include "zvshared/certificates/pdfcreator.h"
#include "zvshared/format/format.h"

namespace zvshared::certificates {

namespace errors = lib::log::errors;
using eventmodel::certificate::Certificate;
using eventmodel::certificate::Element;
using eventmodel::certificate::ElementBarcodeType;
using eventmodel::certificate::ElementType;
using eventmodel::decimal::Decimal;
using internal::Keyword;

namespace {

constexpr std::string_view kCRLF = "\r\n";
constexpr std::string_view kPerfoBorder = "2px dashed #FF0000";

// The shortest plain decimal text that reads back as the same double: 1, 0.5, 0.0625.
std::string Number(double v) {
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    return std::string(buf, ec == std::errc() ? end : buf);
}

// part / whole in percent, in ten-thousandths of a percent rounded half up (negative ones cut).
std::string Percent(Decimal part, Decimal whole) { return part.MultInt(100).DivDecimal(whole).ToString() + "%"; }

// The text as the inside of a CSS string in `quote`: quotes, backslashes, control characters and
// "<" (which could end a style element) written as CSS escapes.
std::string CSSStringBody(std::string_view text, char quote) {
    std::string out;
    out.reserve(text.size());
    for (const char ch : text) {
        const auto u = static_cast<unsigned char>(ch);
        if (ch == quote || ch == '\\' || ch == '<' || ch == '>' || u < 0x20 || u == 0x7F) {
            out += fmt::format("\\{:x} ", u);
        } else {
            out += ch;
        }
    }
    return out;
}

// A font family as CSS: names of plain words stay as written, any other is a quoted CSS string.
std::string FontFamily(std::string_view name) {
    bool plain = true, wordStart = true;
    for (const char ch : name) {
        const auto u = static_cast<unsigned char>(ch);
        const bool letter = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || ch == '_' || u >= 0x80;
        const bool digit = ch >= '0' && ch <= '9';
        if (ch == ' ') {
            wordStart = true;
            continue;
        }
        if (wordStart ? !letter : !(letter || digit || ch == '-')) {
            plain = false;
            break;
        }
        wordStart = false;
    }
    if (plain && !name.empty() && name.front() != ' ' && name.back() != ' ') return std::string(name);
    return "\"" + CSSStringBody(name, '"') + "\"";
}

std::string URLStyle(std::string_view url) { return "url('" + CSSStringBody(url, '\'') + "')"; }

void BackgroundPicture(htmlTag& tag, std::string_view url) {
    tag.Style("background-image", URLStyle(url));
    tag.Style("background-repeat", "no-repeat");
    tag.Style("background-size", "contain");
    tag.Style("background-position", "center center");
}

void SetBox(htmlTag& tag, const Certificate& layout, Decimal left, Decimal top, Decimal width, Decimal height) {
    const Decimal W = layout.GetWidth(), H = layout.GetHeight();
    tag.Style("position", "absolute");
    tag.Style("left", Percent(left, W));
    tag.Style("top", Percent(top, H));
    tag.Style("width", Percent(width, W));
    tag.Style("height", Percent(height, H));
}

Result<void> CheckPageSize(const Certificate& layout) {
    if (layout.GetWidth().Raw() <= 0 || layout.GetHeight().Raw() <= 0)
        return std::unexpected(errors::New("layout has no page width or height", errors::ErrNo{422}));
    return {};
}

// Draws the elements of one page.
class PageWriter {
public:
    PageWriter(const Certificate& layout, const Record& record, const FieldIndex& fields, std::string_view dateFormat,
               std::string_view lang, const PictureURLFunc& pictureURL)
        : layout_(layout), record_(record), fields_(fields), dateFormat_(dateFormat), lang_(lang), url_(pictureURL) {}

    Result<void> Write(const Element& e, std::string& out) {
        const format::DynamicFormat f = internal::PrepareFormat(e, record_, fields_);
        const Keyword kw = internal::ColorKeyword(f.Color);
        if (kw == Keyword::kTransparent) return {};
        htmlTag tag{.Name = "div"};
        tag.SetCertElement(layout_, e);
        tag.Style("opacity", Number(1 - f.Transparency));
        switch (e.Type) {
            case ElementType::kFieldText: {
                const auto* v = internal::FieldValue(record_, fields_, e.Data);
                TextTag(tag, e, f,
                        lib::helpers::Text(v ? v->toStringWithDateFormat(dateFormat_) : std::string(), lang_));
                break;
            }
            case ElementType::kText:
                TextTag(tag, e, f, lib::helpers::Text(e.Data, lang_));
                break;
            case ElementType::kSetLetter:
                TextTag(tag, e, f, "[]");
                break;
            case ElementType::kPicture:
                Picture(tag, e, "data:image;base64," + e.Data);
                break;
            case ElementType::kPictureFile:
            case ElementType::kPictureField: {
                const std::string name = e.Type == ElementType::kPictureFile ? e.Data : Value(e.Data);
                if (name.empty()) return {};
                Picture(tag, e, url_ ? url_(name) : name);
                break;
            }
            case ElementType::kBarcode: {
                std::string value = Value(e.Data);
                if (value.empty()) return {};
                if (e.BarcodeType == ElementBarcodeType::kQRCode) return QRCode(tag, e, value, out);
                if (value.ends_with("/RC")) value.resize(value.size() - 3);
                TextTag(tag, e, f, value);
                break;
            }
            case ElementType::kRectangle:
                if (kw == Keyword::kInvChip) return {};
                if (kw == Keyword::kPerfo)
                    tag.Style("border", std::string(kPerfoBorder));
                else if (kw == Keyword::kChip)
                    tag.Style("background-color", format::ConvertColorHTML("0,0,0,15"));
                else
                    tag.Style("background-color", format::ConvertColorHTML(f.Color));
                break;
            case ElementType::kLine:
                if (kw == Keyword::kChip || kw == Keyword::kInvChip) return {};
                Line(tag, e,
                     kw == Keyword::kPerfo ? std::string(kPerfoBorder)
                                           : "1px solid " + format::ConvertColorHTML(f.Color));
                break;
            case ElementType::kEllipse:
                if (kw == Keyword::kChip || kw == Keyword::kInvChip) return {};
                tag.Style("border-radius", "50%");
                if (kw == Keyword::kPerfo)
                    tag.Style("border", std::string(kPerfoBorder));
                else
                    tag.Style("background-color", format::ConvertColorHTML(f.Color));
                break;
            default:
                return {};
        }
        Append(out, tag.Build());
        return {};
    }

private:
    std::string Value(const std::string& field) const {
        const auto* v = internal::FieldValue(record_, fields_, field);
        return v ? v->toString() : std::string();
    }

    static void Append(std::string& out, std::string_view tag) {
        if (!out.empty()) out += kCRLF;
        out += tag;
    }

    static void TextTag(htmlTag& tag, const Element& e, const format::DynamicFormat& f, std::string_view text) {
        tag.Content = lib::helpers::HTMLEscape(text);
        tag.Style("overflow", "hidden");
        tag.Style("display", "flex");
        if (e.FontSize == -1)
            tag.Attribute("class", "sizeToFit");  // the page's script fits the text
        else
            tag.Style("font-size",
                      eventmodel::decimal::FromInt(e.FontSize).DivDecimal(eventmodel::decimal::FromInt(16)).ToString() +
                          "em");
        if (!e.FontName.empty()) tag.Style("font-family", FontFamily(e.FontName));
        if (f.Alignment == 1) {
            tag.Style("justify-content", "center");
            tag.Style("text-align", "center");
        } else if (f.Alignment == 2) {
            tag.Style("justify-content", "end");
            tag.Style("text-align", "right");
        }
        if (e.VAlignment == 1)
            tag.Style("align-items", "center");
        else if (e.VAlignment == 2)
            tag.Style("align-items", "end");
        if (f.Bold) tag.Style("font-weight", "bold");
        if (f.Italic) tag.Style("font-style", "italic");
        if (f.Underline) tag.Style("text-decoration", "underline");
        if (f.StrikeThrough) tag.Style("text-decoration", "line-through");
        if (!f.Color.empty()) tag.Style("color", format::ConvertColorHTML(f.Color));
        if (f.OutlineWidth != 0)
            tag.Style("-webkit-text-stroke",
                      Number(f.OutlineWidth * 0.0625) + "em " + format::ConvertColorHTML(f.OutlineColor));
        if (e.Rotation != 0) {
            tag.Style("transform", "rotate(-" + std::to_string(e.Rotation) + "deg)");
            tag.Style("transform-origin", "0 0");
        }
        if (e.TextCharSpacing.Raw() != 0) tag.Style("letter-spacing", e.TextCharSpacing.ToString() + "px");
    }

    static void Picture(htmlTag& tag, const Element& e, const std::string& url) {
        if (e.PictureStretch != eventmodel::certificate::ElementPictureStretchMode::kStretch) {
            BackgroundPicture(tag, url);
            return;
        }
        tag.Name = "img";
        tag.Attribute("src", url);
    }

    void Line(htmlTag& tag, const Element& e, std::string border) const {
        tag.Style("border-top", std::move(border));
        const double w = e.Width.ToFloat64(), h = e.Height.ToFloat64();
        tag.Style("width", Percent(eventmodel::decimal::FromFloat(std::sqrt(w * w + h * h)), layout_.GetWidth()));
        tag.Style("height", "1px");
        double angle = 0;
        if (e.Width.Raw() == 0) {
            angle = e.Height.Raw() > 0 ? -90 : 90;
        } else if (e.Height.Raw() != 0) {
            const Decimal ratio = (-e.Height).DivDecimal(e.Width);  // to four decimals
            angle = std::atan(ratio.ToFloat64()) * 180 / std::numbers::pi;
        }
        if (angle < 0) angle += 360;
        tag.Style("transform", "rotate(-" + Number(angle) + "deg)");
        tag.Style("transform-origin", "0 0");
    }

    Result<void> QRCode(htmlTag& tag, const Element& e, const std::string& value, std::string& out) const {
        auto code = pdfcraft::EncodeQRCode(value, 0, kQRBorder);
        if (!code) return std::unexpected(code.error());
        const Decimal side = std::min(e.Width, e.Height);
        SetBox(tag, layout_, e.Left, e.Top, side, side);
        const int n = code->height();
        const double u = 100.0 / n;
        const std::string size = Number(u) + "%";
        std::string modules;
        // Row r goes to the left position, column c to the top: the symbol is drawn mirrored about
        // its diagonal, which readers take as a mirror image.
        for (int r = 0; r < n; ++r) {
            for (int c = 0; c < code->width(); ++c) {
                if (!code->get(c, r)) continue;
                if (!modules.empty()) modules += kCRLF;
                modules += "<div style=\"width:" + size + ";height:" + size +
                           ";background-color:#000;position:absolute;left:" + Number(r * u) + "%;top:" + Number(c * u) +
                           "%;\"></div>";
            }
        }
        tag.Content = std::move(modules);
        Append(out, tag.Build());
        return {};
    }

    // The light border round the symbol, in modules.
    static constexpr int kQRBorder = 4;

    const Certificate& layout_;
    const Record& record_;
    const FieldIndex& fields_;
    std::string_view dateFormat_;
    std::string_view lang_;
    const PictureURLFunc& url_;
};

}  // namespace

void htmlTag::Style(std::string_view property, std::string value) {
    for (auto& [p, v] : Styles) {
        if (p == property) {
            v = std::move(value);
            return;
        }
    }
    Styles.emplace_back(property, std::move(value));
}

void htmlTag::Attribute(std::string_view name, std::string value) {
    for (auto& [n, v] : Attributes) {
        if (n == name) {
            v = std::move(value);
            return;
        }
    }
    Attributes.emplace_back(name, std::move(value));
}

void htmlTag::SetCertElement(const Certificate& layout, const Element& element) {
    SetBox(*this, layout, element.Left, element.Top, element.Width, element.Height);
}

std::string htmlTag::Build() const {
    std::string out = "<" + Name;
    if (!Styles.empty()) {
        std::string css;
        for (const auto& [p, v] : Styles) {
            if (!css.empty()) css += ';';
            css += p;
            css += ':';
            css += v;
        }
        out += " style=\"";
        lib::helpers::AppendHTMLEscaped(out, css);
        out += '"';
    }
    for (const auto& [n, v] : Attributes) {
        out += ' ';
        out += n;
        out += "=\"";
        lib::helpers::AppendHTMLEscaped(out, v);
        out += '"';
    }
    if (Content.empty() && Name != "div") return out + " />";
    out += '>';
    out += Content;
    out += "</" + Name + ">";
    return out;
}

Result<std::string> CreateHTMLPage(const Certificate& layout, std::int64_t page, const Record& record,
                                   const FieldIndex& fields, std::string_view dateFormat, std::string_view lang,
                                   const PictureURLFunc& pictureURL) {
    if (auto r = CheckPageSize(layout); !r) return std::unexpected(r.error());
    std::string out;
    if (!layout.Elements) return out;
    PageWriter writer(layout, record, fields, dateFormat, lang, pictureURL);
    for (const Element& e : *layout.Elements) {
        if (e.Page != page) continue;
        if (auto r = writer.Write(e, out); !r) return std::unexpected(r.error());
    }
    return out;
}

Result<std::string> HTMLCreator::Create() const {
    if (auto r = CheckPageSize(Cert); !r) return std::unexpected(r.error());
    const FieldList fields = CreateFieldList(Cert);
    if (!DataLoader) return std::unexpected(errors::New("no record loader"));
    auto record = DataLoader(fields.Names);
    if (!record) return std::unexpected(record.error());
    if (record->size() < fields.Names.size())
        return std::unexpected(errors::New("record has fewer values than fields", errors::ErrNo{422}));

    const Decimal W = Cert.GetWidth(), H = Cert.GetHeight();
    std::string out = "<div certWidth=\"" + W.ToString() +
                      "\" style=\"overflow:hidden;display:inline-block;position:relative;width:100%;padding-top:" +
                      H.DivDecimal(W).MultInt(100).ToString() + "%\">";
    out += kCRLF;

    std::vector<std::string_view> fonts;
    if (Cert.Elements) {
        for (const Element& e : *Cert.Elements) {
            if (!e.FontName.empty() && std::find(fonts.begin(), fonts.end(), e.FontName) == fonts.end())
                fonts.push_back(e.FontName);
        }
    }
    if (!fonts.empty()) {
        out += "<style type=\"text/css\">";
        out += kCRLF;
        for (const std::string_view name : fonts) {
            const std::string escaped = CSSStringBody(name, '"');
            out += "@font-face { font-family: \"" + escaped + "\"; src:url(\"/api/fonts/" + escaped + "\"); }";
            out += kCRLF;
        }
        out += "</style>";
        out += kCRLF;
    }

    auto page = CreateHTMLPage(Cert, Page, *record, fields.Index, DateFormat, Lang, PictureURL);
    if (!page) return std::unexpected(page.error());
    out += *page;
    out += "</div>";
    out += kCRLF;
    return out;
}

}  // namespace zvshared::certificates

#include "zvshared/format/format.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "lib/helpers/html.h"

namespace zvshared::format {

namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// A leading "+" is taken as Go's readers take it; from_chars knows only "-".
std::string_view dropPlus(std::string_view s) {
    if (s.size() > 1 && s[0] == '+' && s[1] != '-' && s[1] != '+') s.remove_prefix(1);
    return s;
}

// The whole text as a finite number; anything else, infinities and NaN included, counts as 0 so no
// such value reaches a PDF operand or a style.
double readNumber(std::string_view s) {
    s = dropPlus(s);
    double v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || !std::isfinite(v)) return 0;
    return v;
}

// The whole text as a decimal integer (optional sign, digits, no blanks); nothing when it is not one.
std::optional<std::int64_t> readInt(std::string_view s) {
    s = dropPlus(s);
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return v;
}

// The shortest fixed-point text that reads back as the same double: 12, 10.5, 0.75.
void appendNumber(std::string& out, double v) {
    char buf[400];
    const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
    out.append(buf, ec == std::errc() ? end : buf);
}

enum class Value {
    Color,
    BackgroundColor,
    OutlineColor,
    OutlineWidth,
    FontSize,
    Width,
    BorderColor,
    Transparency,
    LeftOffset
};

}  // namespace

void DynamicFormat::Read(std::string_view code) {
    std::string upper;
    for (std::size_t start = 0; start <= code.size();) {
        std::size_t end = code.find(';', start);
        if (end == std::string_view::npos) end = code.size();
        const std::string_view part = code.substr(start, end - start);
        start = end + 1;
        if (part.empty()) continue;

        upper.assign(part);
        for (char& c : upper) {
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        }
        if (upper.size() == 1) {
            switch (upper[0]) {
                case 'B':
                    Bold = true;
                    continue;
                case 'I':
                    Italic = true;
                    continue;
                case 'U':
                    Underline = true;
                    continue;
                case 'S':
                    StrikeThrough = true;
                    continue;
                default:
                    break;
            }
        }
        if (upper == "AL" || upper == "AC" || upper == "AR") {
            Alignment = upper[1] == 'L' ? 1 : upper[1] == 'C' ? 2 : 3;
            continue;
        }

        // Which field the part names, and for the borders which side.
        Value kind;
        int side = 0;
        const std::string_view u = upper;
        if (startsWith(u, "C")) {
            kind = Value::Color;
        } else if (startsWith(u, "BG")) {
            kind = Value::BackgroundColor;
        } else if (startsWith(u, "OC")) {
            kind = Value::OutlineColor;
        } else if (startsWith(u, "OW")) {
            kind = Value::OutlineWidth;
        } else if (startsWith(u, "FS")) {
            kind = Value::FontSize;
        } else if (u.size() >= 3 && u[0] == 'B' && (u[2] == 'W' || u[2] == 'C') &&
                   std::string_view("LRTB").find(u[1]) != std::string_view::npos) {
            kind = u[2] == 'W' ? Value::Width : Value::BorderColor;
            side = int(std::string_view("LRTB").find(u[1]));
        } else if (startsWith(u, "T")) {
            kind = Value::Transparency;
        } else if (startsWith(part, "LO")) {
            kind = Value::LeftOffset;
        } else {
            continue;
        }

        const std::size_t open = part.find('(');
        if (open == std::string_view::npos) continue;
        const std::size_t close = part.find(')', open + 1);
        if (close == std::string_view::npos) continue;
        const std::string_view value = part.substr(open + 1, close - open - 1);

        double* widths[] = {&BorderLeftWidth, &BorderRightWidth, &BorderTopWidth, &BorderBottomWidth};
        std::string* colors[] = {&BorderLeftColor, &BorderRightColor, &BorderTopColor, &BorderBottomColor};
        switch (kind) {
            case Value::Color:
                Color.assign(value);
                break;
            case Value::BackgroundColor:
                BackgroundColor.assign(value);
                break;
            case Value::OutlineColor:
                OutlineColor.assign(value);
                break;
            case Value::OutlineWidth:
                OutlineWidth = readNumber(value);
                break;
            case Value::FontSize:
                FontSize = readNumber(value);
                break;
            case Value::Width:
                *widths[side] = readNumber(value);
                break;
            case Value::BorderColor:
                colors[side]->assign(value);
                break;
            case Value::Transparency: {
                const double t = readNumber(value);
                Transparency = t > 1 ? t / 100 : t;  // above 1 it is a percentage
                break;
            }
            case Value::LeftOffset:
                LeftOffset = eventmodel::decimal::FromString(value).value_or(eventmodel::decimal::Decimal{});
                break;
        }
    }
}

std::string DynamicFormat::GetCSS() const {
    std::string css;
    const auto declare = [&css](std::string_view text) {
        if (!css.empty()) css += ';';
        css += text;
    };
    if (!Color.empty()) declare("color:" + ConvertColorHTML(Color));
    if (!BackgroundColor.empty()) declare("background-color:" + ConvertColorHTML(BackgroundColor));
    if (Bold) declare("font-weight:bold");
    if (Italic) declare("font-style:italic");
    if (Underline) declare("text-decoration:underline");
    if (StrikeThrough) declare("text-decoration:line-through");
    if (FontSize != 0) {
        declare("font-size:");
        appendNumber(css, FontSize);
        css += "pt";
    }
    const struct {
        const char* name;
        double width;
        const std::string& color;
    } borders[] = {{"border-left:", BorderLeftWidth, BorderLeftColor},
                   {"border-right:", BorderRightWidth, BorderRightColor},
                   {"border-top:", BorderTopWidth, BorderTopColor},
                   {"border-bottom:", BorderBottomWidth, BorderBottomColor}};
    for (const auto& b : borders) {
        if (!(b.width > 0)) continue;
        declare(b.name);
        appendNumber(css, b.width);
        css += "pt solid ";
        css += b.color.empty() ? std::string("#000") : ConvertColorHTML(b.color);
    }
    if (css.empty()) return {};
    std::string out = " style=\"";
    lib::helpers::AppendHTMLEscaped(out, css);
    out += '"';
    return out;
}

std::string ConvertColorHTML(std::string_view color) {
    if (color.empty()) return {};
    if (color[0] == '#') {
        // Passed on as written, but only as a colour: anything else could leave the style it goes into.
        const std::string_view digits = color.substr(1);
        if (digits.size() != 3 && digits.size() != 6) return {};
        for (const char c : digits) {
            if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return {};
        }
        return std::string(color);
    }
    std::vector<std::int64_t> n;
    for (std::size_t start = 0;;) {
        const std::size_t end = color.find(',', start);
        n.push_back(readInt(color.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start))
                        .value_or(0));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    std::int64_t r = 0, g = 0, b = 0;
    switch (n.size()) {
        case 1:
            if (n[0] < 0 || n[0] > 0xFFFFFF) return {};
            r = n[0] % 256;
            g = n[0] / 256 % 256;
            b = n[0] / 65536;
            break;
        case 3:
            for (const std::int64_t v : n) {
                if (v < 0 || v > 255) return {};
            }
            r = n[0], g = n[1], b = n[2];
            break;
        case 4: {
            for (std::int64_t& v : n) v &= 0xFF;
            const std::int64_t w = 65535 - 257 * n[3];
            const auto channel = [w](std::int64_t x) { return (65535 - 257 * x) * w / 65535 / 256; };
            r = channel(n[0]), g = channel(n[1]), b = channel(n[2]);
            break;
        }
        default:
            return {};
    }
    return fmt::format("#{:02X}{:02X}{:02X}", r, g, b);
}

}  // namespace zvshared::format

#include "zvshared/certificates/internal/element.h"

#include <cctype>

namespace zvshared::certificates::internal {

namespace {

bool EqualFoldASCII(std::string_view a, std::string_view lowerB) {
    if (a.size() != lowerB.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != lowerB[i]) return false;
    return true;
}

}  // namespace

Keyword ColorKeyword(std::string_view color) {
    // Colour texts of numbers and "#" never match: one look at the first byte settles most of them.
    if (color.size() < 4 || !std::isalpha(static_cast<unsigned char>(color[0]))) return Keyword::kNone;
    if (EqualFoldASCII(color, "transparent")) return Keyword::kTransparent;
    if (EqualFoldASCII(color, "perfo")) return Keyword::kPerfo;
    if (EqualFoldASCII(color, "chip")) return Keyword::kChip;
    if (EqualFoldASCII(color, "arucochip")) return Keyword::kArucoChip;
    if (EqualFoldASCII(color, "invchip")) return Keyword::kInvChip;
    return Keyword::kNone;
}

bool IsPDFName(std::string_view name) {
    return name.size() >= 4 && EqualFoldASCII(name.substr(name.size() - 4), ".pdf");
}

const eventmodel::variant::Variant* FieldValue(const Record& record, const FieldIndex& fields,
                                               const std::string& name) {
    const auto it = fields.find(name);
    if (it == fields.end() || it->second >= record.size()) return nullptr;
    return &record[it->second];
}

format::DynamicFormat PrepareFormat(const eventmodel::certificate::Element& e, const Record& record,
                                    const FieldIndex& fields) {
    format::DynamicFormat f;
    f.Bold = e.FontBold;
    f.Italic = e.FontItalic;
    f.Underline = e.FontUnderlined;
    f.Color = e.FontColorCMYK.empty() ? std::to_string(e.FontColor) : e.FontColorCMYK;
    f.OutlineWidth = e.OutlineWidth.ToFloat64();
    f.OutlineColor = e.OutlineColor;
    f.Transparency = e.Transparency.ToFloat64();
    f.FontSize = static_cast<double>(e.FontSize);
    // The codes AL, AC, AR count from 1; the element's own alignment from 0.
    f.Alignment = static_cast<int>(e.Alignment) + 1;
    if (!e.DynamicFormat.empty()) {
        if (const auto* v = FieldValue(record, fields, e.DynamicFormat)) {
            if (eventmodel::variant::IsString(*v))
                f.Read(v->asText());
            else
                f.Read(v->toString());
        }
    }
    f.Alignment -= 1;
    if (f.OutlineWidth > 0 && f.OutlineColor.empty()) f.OutlineColor = "0,0,0";
    return f;
}

}  // namespace zvshared::certificates::internal

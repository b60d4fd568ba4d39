#include <algorithm>

#include "pdfcraft/pdf/pdf.h"
#include "pdfcraft/types/stream.h"

namespace pdfcraft::pdf {

using types::AppendName;
using types::AppendNumber;
using types::Object;
using types::ResourceDictionary;

namespace {

bool SameValues(std::span<const double> a, std::span<const double> b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

// A ProcSet array the painting, text and image operators give a page that has none yet, and the
// resources of a page that has nothing else; both are shared (copied only when they are changed).
struct FirstSets {
    types::Array ProcSet;
    Object Resources;
};

// Returns the first sets of names, built once for every page; nullptr for other names.
const FirstSets* FirstProcSet(std::initializer_list<std::string_view> names) {
    using types::ProcedureSet;
    static const std::string_view kNames[][3] = {{types::kProcSetPDF},
                                                 {types::kProcSetText},
                                                 {types::kProcSetImageB, types::kProcSetImageC, types::kProcSetImageI}};
    static const std::array<FirstSets, std::size(kNames)> kSets = [] {
        const types::Array arrays[] = {{ProcedureSet(types::kProcSetPDF)},
                                       {ProcedureSet(types::kProcSetText)},
                                       {ProcedureSet(types::kProcSetImageB), ProcedureSet(types::kProcSetImageC),
                                        ProcedureSet(types::kProcSetImageI)}};
        std::array<FirstSets, std::size(kNames)> sets;
        for (std::size_t i = 0; i < sets.size(); ++i) {
            auto res = std::make_shared<ResourceDictionary>();
            res->ProcSet = arrays[i];
            sets[i] = {arrays[i], Object(std::shared_ptr<const types::Record>(std::move(res)))};
        }
        return sets;
    }();
    for (std::size_t i = 0; i < kSets.size(); ++i) {
        const std::size_t n = kSets[i].ProcSet.size();
        if (names.size() == n && std::equal(names.begin(), names.end(), kNames[i])) return &kSets[i];
    }
    return nullptr;
}

}  // namespace

void colorComponents::assign(std::span<const double> v) {
    if (v.size() <= small_.size()) {
        std::copy(v.begin(), v.end(), small_.begin());
        size_ = v.size();
        large_.clear();
    } else {
        large_.assign(v.begin(), v.end());
        size_ = 0;
    }
}

bool graphicsStateColor::Equal(std::string_view name, std::string_view addName, std::span<const double> values) const {
    return Name == name && AddName == addName && SameValues(Values.values(), values);
}

bool graphicsStateColor::SetIfNotEqual(std::string_view name, std::string_view addName,
                                       std::span<const double> values) {
    if (Equal(name, addName, values)) return false;
    Name.assign(name);
    AddName.assign(addName);
    Values.assign(values);
    return true;
}

Page::Page(double width, double height) { Data.MediaBox = types::Rectangle(0, 0, width, height); }

Page NewPage(double width, double height) { return Page(width, height); }

// Lines live in one buffer, separated by line feeds, which is the joined form create writes.
std::string& Page::Begin() {
    if (lines_++ > 0) content_.push_back('\n');
    return content_;
}

void Page::AddCommand(std::string_view op, std::initializer_list<Object> operands) {
    AddCommand(op, std::span<const Object>(operands.begin(), operands.size()));
}

void Page::AddCommand(std::string_view op, std::span<const Object> operands) {
    std::string& out = Begin();
    const std::size_t start = out.size();
    for (const Object& o : operands) {
        if (out.size() > start) out.push_back(' ');
        o.AppendRawBytes(out);
    }
    if (out.size() > start) out.push_back(' ');
    out.append(op);
}

// The operands are written in place: room for the longest forms, then cut to what was written.
void Page::Numbers(std::string_view op, std::initializer_list<double> values) {
    Numbers(op, std::span<const double>(values.begin(), values.size()));
}

void Page::Numbers(std::string_view op, std::span<const double> values) {
    std::string& out = Begin();
    const std::size_t at = out.size();
    std::size_t room = op.size();
    for (double v : values) room += types::NumberRoom(v) + 1;
    out.resize_and_overwrite(at + room, [&](char* buf, std::size_t) {
        char* p = buf + at;
        for (double v : values) {
            p = types::PutNumber(p, v);
            *p++ = ' ';
        }
        p = std::copy(op.begin(), op.end(), p);
        return static_cast<std::size_t>(p - buf);
    });
}

void Page::NameLine(std::string_view name, std::string_view op) {
    std::string& out = Begin();
    AppendName(out, name);
    out.push_back(' ');
    out.append(op);
}

// Resources ---------------------------------------------------------------------------------------

// A copy made where the page will hold it, so that storing it moves no entry.
std::shared_ptr<ResourceDictionary> Page::Resources() const {
    if (const auto* r = Data.Resources.Get<ResourceDictionary>()) return std::make_shared<ResourceDictionary>(*r);
    return std::make_shared<ResourceDictionary>();
}

void Page::SetResources(std::shared_ptr<ResourceDictionary> res) {
    Data.Resources = Object(std::shared_ptr<const types::Record>(std::move(res)));
}

std::string Page::Register(Object ResourceDictionary::*kind, std::string_view prefix, const Object& value) {
    const auto* current = Data.Resources.Get<ResourceDictionary>();
    const types::Dictionary* entries = current ? (current->*kind).Get<types::Dictionary>() : nullptr;
    if (entries != nullptr) {
        for (const auto& [name, v] : *entries)
            if (v.Equal(value)) return name;
    }
    auto res = Resources();
    types::Dictionary dict = entries ? *entries : types::Dictionary{};
    std::string name(prefix);
    types::AppendInt(name, static_cast<std::int64_t>(dict.size()) + 1);
    dict.Set(name, value);
    (*res).*kind = std::move(dict);
    SetResources(std::move(res));
    return name;
}

std::string Page::AddFont(const FontHandler& font) {
    return Register(&ResourceDictionary::Font, "F", font.Reference());
}

std::string Page::AddXObject(types::Reference ref) { return Register(&ResourceDictionary::XObject, "img", ref); }

std::string Page::AddExtGState(const types::Dictionary& params) {
    return Register(&ResourceDictionary::ExtGState, "GS", params);
}

void Page::AddProcSets(std::initializer_list<std::string_view> names) {
    const auto* current = Data.Resources.Get<ResourceDictionary>();
    const types::Array* sets = current ? current->ProcSet.Get<types::Array>() : nullptr;
    auto has = [](const types::Array* a, std::string_view name) {
        if (a == nullptr) return false;
        return std::any_of(a->begin(), a->end(), [&](const Object& o) {
            const auto* p = o.Get<types::ProcedureSet>();
            return p != nullptr && p->Value.Text() == name;
        });
    };
    // The painting operators ask on every call; only a missing name costs a copy.
    if (std::all_of(names.begin(), names.end(), [&](std::string_view n) { return has(sets, n); })) return;
    if (sets == nullptr || sets->empty()) {
        if (const FirstSets* first = FirstProcSet(names)) {
            if (current == nullptr) {  // a fresh page: nothing else to keep
                Data.Resources = first->Resources;
                return;
            }
            auto res = Resources();
            res->ProcSet = first->ProcSet;
            SetResources(std::move(res));
            return;
        }
    }
    auto res = Resources();
    types::Array array = sets ? *sets : types::Array{};
    for (std::string_view n : names)
        if (!has(&array, n)) array.push_back(types::ProcedureSet(n));
    res->ProcSet = std::move(array);
    SetResources(std::move(res));
}

Result<types::Reference> Page::create(pdffile::File& container, std::int64_t threshold) {
    if (!Data.Contents) {
        const bool compress = static_cast<std::int64_t>(content_.size()) >= threshold;
        auto s =
            compress ? types::NewStream(content_, {types::Filter(types::kFlateDecode)}) : types::NewStream(content_);
        if (!s) return std::unexpected(s.error());
        Data.Contents = container.AddObject(types::StreamObject(s->Dictionary, std::move(s->Bytes)));
    }
    return container.AddObject(Data);
}

// Colour ------------------------------------------------------------------------------------------

void Page::SetColor(graphicsStateColor& side, std::string_view space, std::string_view pattern,
                    std::span<const double> values, std::string_view op, bool writePattern) {
    if (!side.SetIfNotEqual(space, pattern, values)) return;
    if (!writePattern) return Numbers(op, values);
    std::string& out = Begin();
    for (double v : values) {
        AppendNumber(out, v);
        out.push_back(' ');
    }
    AppendName(out, pattern);
    out.push_back(' ');
    out.append(op);
}

void Page::Color_CS(std::string_view space) {
    auto& side = graphicsState_.StrokingColor;
    if (side.Name == space) return;
    side.Name.assign(space);
    NameLine(space, "CS");
}

void Page::Color_cs(std::string_view space) {
    auto& side = graphicsState_.NonStrokingColor;
    if (side.Name == space) return;
    side.Name.assign(space);
    NameLine(space, "cs");
}

void Page::Color_SC(std::span<const double> components) {
    auto& side = graphicsState_.StrokingColor;
    SetColor(side, std::string(side.Name), {}, components, "SC", false);
}

void Page::Color_SCN(std::string_view pattern, std::span<const double> components) {
    auto& side = graphicsState_.StrokingColor;
    SetColor(side, std::string(side.Name), pattern, components, "SCN", true);
}

void Page::Color_sc(std::span<const double> components) {
    auto& side = graphicsState_.NonStrokingColor;
    SetColor(side, std::string(side.Name), {}, components, "sc", false);
}

void Page::Color_scn(std::string_view pattern, std::span<const double> components) {
    auto& side = graphicsState_.NonStrokingColor;
    SetColor(side, std::string(side.Name), pattern, components, "scn", true);
}

void Page::Color_G(double gray) {
    const double v[] = {gray};
    SetColor(graphicsState_.StrokingColor, types::kDeviceGray, {}, v, "G", false);
}

void Page::Color_g(double gray) {
    const double v[] = {gray};
    SetColor(graphicsState_.NonStrokingColor, types::kDeviceGray, {}, v, "g", false);
}

// Recorded as CalRGB although the operators select DeviceRGB, so "cs /DeviceRGB" after them is written.
void Page::Color_RG(double r, double g, double b) {
    const double v[] = {r, g, b};
    SetColor(graphicsState_.StrokingColor, "CalRGB", {}, v, "RG", false);
}

void Page::Color_rg(double r, double g, double b) {
    const double v[] = {r, g, b};
    SetColor(graphicsState_.NonStrokingColor, "CalRGB", {}, v, "rg", false);
}

void Page::Color_K(double c, double m, double y, double k) {
    const double v[] = {c, m, y, k};
    SetColor(graphicsState_.StrokingColor, types::kDeviceCMYK, {}, v, "K", false);
}

void Page::Color_k(double c, double m, double y, double k) {
    const double v[] = {c, m, y, k};
    SetColor(graphicsState_.NonStrokingColor, types::kDeviceCMYK, {}, v, "k", false);
}

// Graphics state ----------------------------------------------------------------------------------

void Page::Compatibility_BX() { AddCommand("BX"); }
void Page::Compatibility_EX() { AddCommand("EX"); }

void Page::GraphicsState_q() {
    graphicsStateStack_.push_back(graphicsState_);
    AddCommand("q");
}

void Page::GraphicsState_Q() {
    if (!graphicsStateStack_.empty()) {
        graphicsState_ = std::move(graphicsStateStack_.back());
        graphicsStateStack_.pop_back();
    }
    AddCommand("Q");
}

void Page::GraphicsState_cm(double a, double b, double c, double d, double e, double f) {
    Numbers("cm", {a, b, c, d, e, f});
}

void Page::GraphicsState_w(double width) {
    if (graphicsState_.LineWidth == width) return;
    graphicsState_.LineWidth = width;
    Numbers("w", {width});
}

void Page::GraphicsState_J(std::int64_t cap) {
    if (graphicsState_.LineCap == cap) return;
    graphicsState_.LineCap = cap;
    AddCommand("J", {types::Int{cap}});
}

void Page::GraphicsState_j(std::int64_t join) {
    if (graphicsState_.LineJoin == join) return;
    graphicsState_.LineJoin = join;
    AddCommand("j", {types::Int{join}});
}

void Page::GraphicsState_M(double limit) {
    if (graphicsState_.MiterLimit == limit) return;
    graphicsState_.MiterLimit = limit;
    Numbers("M", {limit});
}

void Page::GraphicsState_d(std::span<const double> array, double phase) {
    auto& s = graphicsState_;
    if (s.DashPhase == phase && SameValues(s.DashArray, array)) return;
    s.DashPhase = phase;
    s.DashArray.assign(array.begin(), array.end());
    std::string& out = Begin();
    out.push_back('[');
    for (std::size_t i = 0; i < array.size(); ++i) {
        if (i > 0) out.push_back(' ');
        AppendNumber(out, array[i]);
    }
    out.append("] ");
    AppendNumber(out, phase);
    out.append(" d");
}

void Page::GraphicsState_ri(std::string_view intent) {
    if (graphicsState_.Intent == intent) return;
    graphicsState_.Intent.assign(intent);
    NameLine(intent, "ri");
}

void Page::GraphicsState_i(double flatness) {
    if (graphicsState_.Flatness == flatness) return;
    graphicsState_.Flatness = flatness;
    Numbers("i", {flatness});
}

// The dictionary may set any of these, so the next request for one is written whatever its value.
void Page::GraphicsState_gs(std::string_view name) {
    auto& s = graphicsState_;
    s.StrokingColor = {};
    s.NonStrokingColor = {};
    s.LineWidth = -1;
    s.LineCap = -1;
    s.LineJoin = -1;
    s.MiterLimit = -1;
    s.Flatness = -1;
    s.Intent = "-";
    NameLine(name, "gs");
}

// XObjects, inline images, marked content, shading ------------------------------------------------

void Page::XObject_Do(types::Reference ref) {
    AddProcSets({types::kProcSetImageB, types::kProcSetImageC, types::kProcSetImageI});
    NameLine(AddXObject(ref), "Do");
}

void Page::InlineImage_BI() { AddCommand("BI"); }
void Page::InlineImage_ID() { AddCommand("ID"); }
void Page::InlineImage_EI() { AddCommand("EI"); }

void Page::MarkedContent_MP(std::string_view tag) { NameLine(tag, "MP"); }
void Page::MarkedContent_DP(std::string_view tag, std::string_view properties) {
    AddCommand("DP", {types::Name(tag), types::Name(properties)});
}
void Page::MarkedContent_BMC(std::string_view tag) { NameLine(tag, "BMC"); }
void Page::MarkedContent_BDC(std::string_view tag, std::string_view properties) {
    AddCommand("BDC", {types::Name(tag), types::Name(properties)});
}
void Page::MarkedContent_EMC() { AddCommand("EMC"); }

void Page::Shading_sh(std::string_view name) { NameLine(name, "sh"); }

// Paths -------------------------------------------------------------------------------------------

void Page::Path_m(double x, double y) { Numbers("m", {x, y}); }
void Page::Path_l(double x, double y) { Numbers("l", {x, y}); }
void Page::Path_c(double x1, double y1, double x2, double y2, double x3, double y3) {
    Numbers("c", {x1, y1, x2, y2, x3, y3});
}
void Page::Path_v(double x2, double y2, double x3, double y3) { Numbers("v", {x2, y2, x3, y3}); }
void Page::Path_y(double x1, double y1, double x3, double y3) { Numbers("y", {x1, y1, x3, y3}); }
void Page::Path_h() { AddCommand("h"); }
void Page::Path_re(double x, double y, double width, double height) { Numbers("re", {x, y, width, height}); }

#define ZV_PAINT(method, op)               \
    void Page::method() {                  \
        AddProcSets({types::kProcSetPDF}); \
        AddCommand(op);                    \
    }
ZV_PAINT(Path_S, "S")
ZV_PAINT(Path_s, "s")
ZV_PAINT(Path_f, "f")
ZV_PAINT(Path_F, "F")
ZV_PAINT(Path_B, "B")
ZV_PAINT(Path_Bstar, "B*")
ZV_PAINT(Path_b, "b")
ZV_PAINT(Path_bstar, "b*")
ZV_PAINT(Path_n, "n")
#undef ZV_PAINT

void Page::Path_fstar() { AddCommand("f*"); }

// Text --------------------------------------------------------------------------------------------

void Page::TextObjects_BT() {
    AddProcSets({types::kProcSetText});
    AddCommand("BT");
}
void Page::TextObjects_ET() { AddCommand("ET"); }

void Page::TextPosition_Td(double tx, double ty) { Numbers("Td", {tx, ty}); }
void Page::TextPosition_TD(double tx, double ty) { Numbers("TD", {tx, ty}); }
void Page::TextPosition_Tm(double a, double b, double c, double d, double e, double f) {
    Numbers("Tm", {a, b, c, d, e, f});
}
void Page::TextPosition_Tstar() { AddCommand("T*"); }

void Page::Show(std::string_view text) {
    if (currFont_ != nullptr)
        types::AppendLiteralString(content_, currFont_->Encode(text));
    else
        types::AppendLiteralString(content_, text);
}

void Page::TextShowing_Tj(std::string_view text) {
    Begin();
    Show(text);
    content_.append(" Tj");
}

void Page::TextShowing_Pos(std::string_view text) {
    Begin();
    Show(text);
    content_.append(" '");
}

void Page::TextShowing_Quot(std::string_view text, double aw, double ac) {
    std::string& out = Begin();
    AppendNumber(out, aw);
    out.push_back(' ');
    AppendNumber(out, ac);
    out.push_back(' ');
    Show(text);
    out.append(" \"");
}

void Page::TextShowing_TJ(const types::Array& elements) {
    std::string& out = Begin();
    out.push_back('[');
    bool first = true;
    for (const Object& e : elements) {
        if (!first) out.push_back(' ');
        first = false;
        if (const auto* s = e.Get<types::String>())
            Show(s->Text());
        else
            e.AppendRawBytes(out);
    }
    out.append("] TJ");
}

void Page::TextState_Tc(double spacing) {
    if (graphicsState_.TextState.Tc == spacing) return;
    graphicsState_.TextState.Tc = spacing;
    Numbers("Tc", {spacing});
}

void Page::TextState_Tw(double spacing) {
    if (graphicsState_.TextState.Tw == spacing) return;
    graphicsState_.TextState.Tw = spacing;
    Numbers("Tw", {spacing});
}

void Page::TextState_Tz(double scaling) {
    if (graphicsState_.TextState.Th == scaling) return;
    graphicsState_.TextState.Th = scaling;
    Numbers("Tz", {scaling});
}

void Page::TextState_TL(double leading) {
    if (graphicsState_.TextState.Tl == leading) return;
    graphicsState_.TextState.Tl = leading;
    Numbers("TL", {leading});
}

void Page::TextState_Tf(FontHandler& font, double size) {
    std::string name = AddFont(font);
    currFont_ = &font;
    auto& ts = graphicsState_.TextState;
    if (ts.Tf == name && ts.Tfs == size) return;
    std::string& out = Begin();
    AppendName(out, name);
    out.push_back(' ');
    AppendNumber(out, size);
    out.append(" Tf");
    ts.Tf = std::move(name);
    ts.Tfs = size;
}

void Page::TextState_Tr(std::int64_t mode) {
    if (graphicsState_.TextState.Tmode == mode) return;
    graphicsState_.TextState.Tmode = mode;
    AddCommand("Tr", {types::Int{mode}});
}

void Page::TextState_Ts(double rise) {
    if (graphicsState_.TextState.Trise == rise) return;
    graphicsState_.TextState.Trise = rise;
    Numbers("Ts", {rise});
}

void Page::Type3Font_d0(double wx, double wy) { Numbers("d0", {wx, wy}); }
void Page::Type3Font_d1(double wx, double wy, double llx, double lly, double urx, double ury) {
    Numbers("d1", {wx, wy, llx, lly, urx, ury});
}

}  // namespace pdfcraft::pdf

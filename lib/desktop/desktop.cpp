#include "lib/desktop/desktop.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <future>

#include "lib/desktop/internal/lines.h"
#include "lib/helpers/rpanic/rpanic.h"

namespace lib::desktop {

namespace {

std::shared_ptr<const Theme>& themeSlot() {
    static std::shared_ptr<const Theme> theme = std::make_shared<Theme>();
    return theme;
}

ImU32 colourU32(std::string_view name) {
    const Colour c = CurrentTheme().ColourOf(name);
    return IM_COL32(c.R, c.G, c.B, c.A);
}

ImVec2 vec(Pos p) { return {p.X, p.Y}; }
Pos add(Pos a, Pos b) { return {a.X + b.X, a.Y + b.Y}; }

Size minOf(const WidgetPtr& w) { return Shown(w) ? w->MinSize() : Size{}; }

void drawAt(const WidgetPtr& w, Pos origin, const Rect& r) {
    if (Shown(w)) w->Draw(add(origin, r.At), r.Is);
}

}  // namespace

// ---- Theme ---------------------------------------------------------------------------------------------

float Theme::SizeOf(std::string_view name) const {
    if (name == "padding") return 6;
    if (name == "separator") return 1;
    if (name == "innerPadding") return 8;
    if (name == "text") return 14;
    if (name == "scrollBar") return 16;
    return 4;
}

Colour Theme::ColourOf(std::string_view name) const {
    if (name == "background") return {242, 242, 242};
    if (name == "foreground") return {33, 33, 33};
    if (name == "hover") return {0, 0, 0, 15};
    if (name == "separator") return {227, 227, 227};
    if (name == "inputBorder") return {200, 200, 200};
    if (name == "selection") return {33, 150, 243, 63};
    if (name == "headerBackground") return {230, 230, 230};
    if (name == "hyperlink") return {33, 150, 243};
    if (name == "focus") return {33, 150, 243, 127};
    return {128, 128, 128};
}

void ApplyStyle(const Theme& theme) {
    ImGui::StyleColorsLight();
    ImGuiStyle& style = ImGui::GetStyle();
    const Colour bg = theme.ColourOf("background");
    style.Colors[ImGuiCol_WindowBg] = ImVec4(bg.R / 255.0f, bg.G / 255.0f, bg.B / 255.0f, bg.A / 255.0f);
    style.Colors[ImGuiCol_ChildBg] = style.Colors[ImGuiCol_WindowBg];
    style.ScrollbarSize = theme.SizeOf("scrollBar");
    style.ScrollbarRounding = theme.SizeOf("scrollBarRadius");
    style.FrameRounding = theme.SizeOf("inputRadius");
    style.ItemSpacing.y = theme.SizeOf("lineSpacing");
    style.WindowPadding = {theme.SizeOf("padding"), theme.SizeOf("padding")};
}

const Theme& CurrentTheme() { return *themeSlot(); }

void SetTheme(std::shared_ptr<const Theme> theme) {
    themeSlot() = theme ? std::move(theme) : std::make_shared<Theme>();
}

// ---- UI thread ------------------------------------------------------------------------------------------

struct UIThread::Item {
    std::function<void()> fn;
    std::promise<bool> done;
};

UIThread::UIThread(bool bindNow) : owner_(bindNow ? std::this_thread::get_id() : std::thread::id{}) {}

void UIThread::Bind() {
    std::lock_guard lock(mu_);
    owner_ = std::this_thread::get_id();
}

bool UIThread::OnUIThread() const {
    std::lock_guard lock(mu_);
    return owner_ == std::this_thread::get_id();
}

bool UIThread::Post(std::function<void()> fn) {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::make_shared<Item>(Item{std::move(fn), {}}));
    return true;
}

bool UIThread::PostAndWait(std::function<void()> fn) {
    std::future<bool> done;
    {
        std::lock_guard lock(mu_);
        if (closed_) return false;
        if (owner_ == std::this_thread::get_id()) {
            // Work the UI thread asks of itself runs now; queueing it would wait forever.
            lib::helpers::rpanic::Handler("UIThread", fn);
            return true;
        }
        auto item = std::make_shared<Item>(Item{std::move(fn), {}});
        done = item->done.get_future();
        queue_.push_back(std::move(item));
    }
    return done.get();
}

std::size_t UIThread::Drain() {
    std::vector<std::shared_ptr<Item>> work;
    {
        std::lock_guard lock(mu_);
        work.swap(queue_);
    }
    for (auto& item : work) {
        lib::helpers::rpanic::Handler("UIThread", item->fn);
        item->done.set_value(true);
    }
    return work.size();
}

void UIThread::Close() {
    std::vector<std::shared_ptr<Item>> dropped;
    {
        std::lock_guard lock(mu_);
        closed_ = true;
        dropped.swap(queue_);
    }
    for (auto& item : dropped) item->done.set_value(false);
}

// ---- MultilineScrollable ------------------------------------------------------------------------------

MultilineScrollable::MultilineScrollable(UIThread& ui, int maxLines, bool scrollToBottom)
    : ui_(ui), maxLines_(maxLines), scrollToBottom_(scrollToBottom) {}

std::shared_ptr<MultilineScrollable> NewMultilineScrollable(UIThread& ui, int maxLines, bool scrollToBottom) {
    return std::make_shared<MultilineScrollable>(ui, maxLines, scrollToBottom);
}

void MultilineScrollable::AddLine(std::string_view text) {
    ui_.PostAndWait([&] { addOnUIThread(text); });
}

void MultilineScrollable::addOnUIThread(std::string_view text) {
    std::size_t n = 0;
    internal::forEachLine(text, [&](std::string_view line) { n += !line.empty(); });
    const std::size_t cap = maxLines_ > 0 ? std::size_t(maxLines_) : 0;
    if (cap == 0 || lines_.size() + n <= cap) {
        internal::forEachLine(text, [&](std::string_view line) {
            if (!line.empty()) lines_.emplace_back(line);
        });
    } else {
        // Over the cap: the kept lines move to the front once, and the dropped ones take the new text
        // in their own buffers, so a full list allocates nothing for ordinary lines.
        std::size_t skip = n > cap ? n - cap : 0;  // new lines that would not stay either
        const std::size_t drop = std::min(lines_.size(), lines_.size() + (n - skip) - cap);
        std::rotate(lines_.begin(), lines_.begin() + std::ptrdiff_t(drop), lines_.end());
        std::size_t at = lines_.size() - drop;
        internal::forEachLine(text, [&](std::string_view line) {
            if (line.empty()) return;
            if (skip > 0) {
                --skip;
                return;
            }
            if (at < lines_.size()) {
                lines_[at].assign(line);
            } else {
                lines_.emplace_back(line);
            }
            ++at;
        });
    }
    std::shared_lock lock(scrollToBottomMux_);
    if (scrollToBottom_) scrollPending_ = true;
}

void MultilineScrollable::SetScrollToBottom(bool follow) {
    std::unique_lock lock(scrollToBottomMux_);
    scrollToBottom_ = follow;
    if (follow) scrollPending_ = true;
}

bool MultilineScrollable::ScrollToBottom() const {
    std::shared_lock lock(scrollToBottomMux_);
    return scrollToBottom_;
}

Size MultilineScrollable::MinSize() const {
    const float line = ImGui::GetTextLineHeightWithSpacing();
    return {ImGui::CalcTextSize("placeholder").x, line};
}

void MultilineScrollable::Draw(Pos at, Size size) {
    if (size.W <= 0 || size.H <= 0) return;
    ImGui::PushID(this);
    ImGui::SetCursorScreenPos(vec(at));
    ImGui::BeginChild("lines", {size.W, size.H}, false, ImGuiWindowFlags_HorizontalScrollbar);
    ImGuiListClipper clipper;
    clipper.Begin(int(lines_.size()));
    while (clipper.Step()) {
        for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) {
            const std::string& l = lines_[std::size_t(i)];
            ImGui::TextUnformatted(l.data(), l.data() + l.size());
        }
    }
    clipper.End();
    if (scrollPending_.exchange(false)) ImGui::SetScrollHereY(1.0f);
    ImGui::EndChild();
    ImGui::PopID();
}

// ---- Border -------------------------------------------------------------------------------------------

std::shared_ptr<BorderContainer> NewOnResizeBorder(WidgetPtr top, WidgetPtr bottom, WidgetPtr left, WidgetPtr right,
                                                   std::function<void(Size)> onResize, std::vector<WidgetPtr> objects) {
    auto c = std::make_shared<BorderContainer>();
    if (objects.size() == 1 && !objects[0]) objects.clear();
    c->Top = std::move(top);
    c->Bottom = std::move(bottom);
    c->Left = std::move(left);
    c->Right = std::move(right);
    c->Objects = std::move(objects);
    c->OnResize = std::move(onResize);
    return c;
}

BorderEdges BorderContainer::edges() const {
    BorderEdges e;
    if (Shown(Top)) e.Top = Top->MinSize();
    if (Shown(Bottom)) e.Bottom = Bottom->MinSize();
    if (Shown(Left)) e.Left = Left->MinSize();
    if (Shown(Right)) e.Right = Right->MinSize();
    return e;
}

Size BorderContainer::MinSize() const {
    Size m;
    for (const auto& o : Objects) {
        if (!Shown(o)) continue;
        const Size s = o->MinSize();
        m = {std::max(m.W, s.W), std::max(m.H, s.H)};
    }
    return borderMinSize(m, edges(), CurrentTheme().SizeOf("padding"));
}

BorderPlacement BorderContainer::Layout(Size size) {
    BorderPlacement p = layoutBorder(size, edges(), CurrentTheme().SizeOf("padding"));
    if (!(size == currentSize_)) {
        currentSize_ = size;
        if (OnResize) OnResize(size);
    }
    return p;
}

void BorderContainer::Draw(Pos at, Size size) {
    const BorderPlacement p = Layout(size);
    if (p.Top) drawAt(Top, at, *p.Top);
    if (p.Bottom) drawAt(Bottom, at, *p.Bottom);
    if (p.Left) drawAt(Left, at, *p.Left);
    if (p.Right) drawAt(Right, at, *p.Right);
    for (const auto& o : Objects) drawAt(o, at, p.Centre);
}

// ---- Padded -------------------------------------------------------------------------------------------

PaddedContainer::PaddedContainer(Paddings paddings, std::vector<WidgetPtr> objects)
    : Padding(paddings), Objects(std::move(objects)) {}

std::shared_ptr<PaddedContainer> NewPadded(WidgetPtr object, float top, float right, float bottom, float left) {
    return std::make_shared<PaddedContainer>(Paddings{top, right, bottom, left},
                                             std::vector<WidgetPtr>{std::move(object)});
}

Size PaddedContainer::MinSize() const {
    // The largest of the visible minimums, taken side by side: what paddedMinSize makes of all of them.
    Size largest;
    for (const auto& o : Objects) {
        if (!Shown(o)) continue;
        const Size s = o->MinSize();
        largest = {std::max(largest.W, s.W), std::max(largest.H, s.H)};
    }
    return paddedMinSize(std::span<const Size>(&largest, 1), CurrentTheme().SizeOf("padding"));
}

void PaddedContainer::Draw(Pos at, Size size) {
    const Rect r = layoutPadded(Padding, size);
    for (const auto& o : Objects) drawAt(o, at, r);
}

// ---- Split --------------------------------------------------------------------------------------------

Split::Split(bool horizontal, WidgetPtr leading, WidgetPtr trailing)
    : Horizontal(horizontal), Leading(std::move(leading)), Trailing(std::move(trailing)) {}

std::shared_ptr<Split> NewSplit(bool horizontal, WidgetPtr leading, WidgetPtr trailing) {
    return std::make_shared<Split>(horizontal, std::move(leading), std::move(trailing));
}

void Split::SetOffset(double offset) {
    if (offset != Offset) Offset = offset;
}

Size Split::sideMin(const WidgetPtr& w) const { return minOf(w); }

SplitPlacement Split::Layout(Size size) const {
    const DividerSizes d = dividerSizes(CurrentTheme().SizeOf("separator"));
    return layoutSplit(Horizontal, Offset, size, sideMin(Leading), sideMin(Trailing), d.Thickness);
}

Size Split::MinSize() const {
    const DividerSizes d = dividerSizes(CurrentTheme().SizeOf("separator"));
    const Size bar = Horizontal ? Size{d.Thickness, d.MinLength} : Size{d.MinLength, d.Thickness};
    // The sides count whether they are visible or not.
    const Size a = Leading ? Leading->MinSize() : Size{};
    const Size b = Trailing ? Trailing->MinSize() : Size{};
    return splitMinSize(Horizontal, a, bar, b);
}

void Split::DragDivider(float delta, bool start) {
    const DividerSizes d = dividerSizes(CurrentTheme().SizeOf("separator"));
    const SplitPlacement p = Layout(size_);
    if (start) dragPos_ = Horizontal ? p.Bar.At.X : p.Bar.At.Y;
    dragPos_ += delta;
    const double free = (Horizontal ? size_.W : size_.H) - d.Thickness;
    if (free <= 0) return;
    const Size a = sideMin(Leading), b = sideMin(Trailing);
    const double o = dragOffset(dragPos_, free, Horizontal ? a.W : a.H, Horizontal ? b.W : b.H);
    SetOffset(o);
}

void Split::Draw(Pos at, Size size) {
    size_ = size;
    const SplitPlacement p = Layout(size);
    drawAt(Leading, at, p.Leading);
    drawAt(Trailing, at, p.Trailing);
    if (p.Bar.Is.W <= 0 || p.Bar.Is.H <= 0) return;
    const Pos bar = add(at, p.Bar.At);
    ImGui::PushID(this);
    ImGui::SetCursorScreenPos(vec(bar));
    ImGui::InvisibleButton("divider", {p.Bar.Is.W, p.Bar.Is.H});
    Hovered = ImGui::IsItemHovered() || ImGui::IsItemActive();
    if (ImGui::IsItemActivated()) DragDivider(0, true);
    if (ImGui::IsItemActive()) {
        const ImVec2 delta = ImGui::GetIO().MouseDelta;
        if ((Horizontal ? delta.x : delta.y) != 0) DragDivider(Horizontal ? delta.x : delta.y, false);
    }
    if (Hovered) ImGui::SetMouseCursor(Horizontal ? ImGuiMouseCursor_ResizeEW : ImGuiMouseCursor_ResizeNS);
    ImGui::PopID();
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(vec(bar), {bar.X + p.Bar.Is.W, bar.Y + p.Bar.Is.H}, colourU32(Hovered ? "hover" : "background"));
    const Rect h = dividerHandle(Horizontal, p.Bar.Is, dividerSizes(CurrentTheme().SizeOf("separator")));
    const Pos hp = add(bar, h.At);
    dl->AddRectFilled(vec(hp), {hp.X + h.Is.W, hp.Y + h.Is.H}, colourU32("foreground"));
}

// ---- Text sizes -----------------------------------------------------------------------------------------

bool TextSize::same(std::string_view text, const void* font, float px, bool rounded) const {
    return font_ != nullptr && font == font_ && px == px_ && rounded == rounded_ && text == text_;
}

void TextSize::keep(std::string_view text, const void* font, float px, bool rounded, Size size) {
    text_.assign(text);
    font_ = font;
    px_ = px;
    rounded_ = rounded;
    size_ = size;
}

Size TextSize::Of(std::string_view text) {
    const ImFont* font = ImGui::GetFont();
    const float px = ImGui::GetFontSize();
    if (same(text, font, px, true)) return size_;
    const ImVec2 s = ImGui::CalcTextSize(text.data(), text.data() + text.size());
    keep(text, font, px, true, {s.x, s.y});
    return size_;
}

Size TextSize::OfAt(std::string_view text, float px) {
    const ImFont* font = ImGui::GetFont();
    if (same(text, font, px, false)) return size_;
    const ImVec2 s = font->CalcTextSizeA(px, 1e9f, 0, text.data(), text.data() + text.size());
    keep(text, font, px, false, {s.x, s.y});
    return size_;
}

// ---- Plain pieces ---------------------------------------------------------------------------------------

std::shared_ptr<Label> NewLabel(std::string text) { return std::make_shared<Label>(std::move(text)); }

Size Label::MinSize() const {
    const Size s = measured_.Of(Text);
    const float pad = CurrentTheme().SizeOf("innerPadding");
    return {s.W + 2 * pad, s.H + 2 * pad};
}

void Label::Draw(Pos at, Size size) {
    if (size.W <= 0 || size.H <= 0) return;
    const float pad = CurrentTheme().SizeOf("innerPadding");
    const ImVec2 min{at.X + pad, at.Y + pad}, max{at.X + size.W - pad, at.Y + size.H};
    const Size s = measured_.Of(Text);  // as MinSize measured it: no measuring again here
    const ImVec2 known{s.W, s.H};
    ImGui::PushStyleColor(ImGuiCol_Text, colourU32("foreground"));
    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), min, max, max.x, max.x, Text.data(),
                              Text.data() + Text.size(), &known);
    ImGui::PopStyleColor();
}

Size Card::MinSize() const {
    const float pad = CurrentTheme().SizeOf("innerPadding");
    const Size c = minOf(Content);
    return {c.W + 2 * pad, c.H + 2 * pad};
}

void Card::Draw(Pos at, Size size) {
    const float pad = CurrentTheme().SizeOf("innerPadding");
    ImDrawList* dl = ImGui::GetWindowDrawList();
    dl->AddRectFilled(vec(at), {at.X + size.W, at.Y + size.H}, IM_COL32(255, 255, 255, 255),
                      CurrentTheme().SizeOf("inputRadius"));
    dl->AddRect(vec(at), {at.X + size.W, at.Y + size.H}, colourU32("inputBorder"),
                CurrentTheme().SizeOf("inputRadius"));
    if (Shown(Content)) Content->Draw({at.X + pad, at.Y + pad}, {size.W - 2 * pad, size.H - 2 * pad});
}

Size Separator::MinSize() const {
    const float s = CurrentTheme().SizeOf("separator");
    return {s, s};
}

void Separator::Draw(Pos at, Size size) {
    ImGui::GetWindowDrawList()->AddRectFilled(vec(at), {at.X + size.W, at.Y + size.H}, colourU32("separator"));
}

Size VBox::MinSize() const {
    Size m;
    for (const auto& o : Objects) {
        if (!Shown(o)) continue;
        const Size s = o->MinSize();
        m = {std::max(m.W, s.W), m.H + s.H};
    }
    return m;
}

void VBox::Draw(Pos at, Size size) {
    float y = 0;
    for (std::size_t i = 0; i < Objects.size(); ++i) {
        if (!Shown(Objects[i])) continue;
        const float h = i + 1 == Objects.size() ? std::max(0.0f, size.H - y) : Objects[i]->MinSize().H;
        Objects[i]->Draw({at.X, at.Y + y}, {size.W, h});
        y += h;
    }
}

namespace {
std::vector<std::optional<Size>> rowMins(const std::vector<WidgetPtr>& objects) {
    std::vector<std::optional<Size>> mins;
    mins.reserve(objects.size());
    for (const auto& o : objects) mins.push_back(Shown(o) ? std::optional<Size>(o->MinSize()) : std::nullopt);
    return mins;
}
}  // namespace

Size StatusBarRow::MinSize() const { return statusBarMinSize(rowMins(Objects), CurrentTheme().SizeOf("padding")); }

void StatusBarRow::Draw(Pos at, Size size) {
    const auto places = layoutStatusBar(size, rowMins(Objects), CurrentTheme().SizeOf("padding"));
    for (std::size_t i = 0; i < Objects.size(); ++i) {
        if (places[i]) drawAt(Objects[i], at, *places[i]);
    }
}

Table::Table(std::vector<Column> columns, std::function<std::size_t()> rows,
             std::function<std::string(std::size_t, std::size_t)> cell)
    : Columns(std::move(columns)), rows_(std::move(rows)), cell_(std::move(cell)) {}

Size Table::MinSize() const {
    const ImVec2 s = ImGui::CalcTextSize("012345678901");
    return {s.x, 2 * ImGui::GetTextLineHeightWithSpacing()};
}

void Table::Draw(Pos at, Size size) {
    if (size.W <= 0 || size.H <= 0 || Columns.empty()) return;
    ImGui::PushID(this);
    ImGui::SetCursorScreenPos(vec(at));
    const ImGuiTableFlags flags = ImGuiTableFlags_ScrollY | ImGuiTableFlags_ScrollX | ImGuiTableFlags_RowBg |
                                  ImGuiTableFlags_BordersInnerV | ImGuiTableFlags_SizingFixedFit;
    if (ImGui::BeginTable("table", int(Columns.size()), flags, {size.W, size.H})) {
        for (const Column& c : Columns)
            ImGui::TableSetupColumn(c.Header.c_str(), ImGuiTableColumnFlags_WidthFixed, c.Width);
        ImGui::TableSetupScrollFreeze(0, 1);
        ImGui::TableHeadersRow();
        ImGuiListClipper clipper;
        clipper.Begin(int(rows_()));
        std::string text;
        while (clipper.Step()) {
            for (int r = clipper.DisplayStart; r < clipper.DisplayEnd; ++r) {
                ImGui::TableNextRow();
                for (std::size_t c = 0; c < Columns.size(); ++c) {
                    ImGui::TableSetColumnIndex(int(c));
                    text = cell_(std::size_t(r), c);
                    if (c == 0) {
                        ImGui::PushID(r);
                        if (ImGui::Selectable("##row", Selected == r, ImGuiSelectableFlags_SpanAllColumns))
                            Selected = r;
                        ImGui::PopID();
                        ImGui::SameLine(0, 0);
                    }
                    const ImVec2 p = ImGui::GetCursorScreenPos();
                    const float w = ImGui::GetContentRegionAvail().x;
                    const float h = ImGui::GetTextLineHeight();
                    ImGui::RenderTextEllipsis(ImGui::GetWindowDrawList(), p, {p.x + w, p.y + h}, p.x + w, p.x + w,
                                              text.data(), text.data() + text.size(), nullptr);
                    ImGui::Dummy({w, h});
                }
            }
        }
        ImGui::EndTable();
    }
    ImGui::PopID();
}

// ---- Screen -------------------------------------------------------------------------------------------

Screen::Screen() {
    IMGUI_CHECKVERSION();
    ImGuiContext* ctx = ImGui::CreateContext();
    ctx_ = ctx;
    ImGuiIO& io = ImGui::GetIO();
    io.IniFilename = nullptr;
    io.LogFilename = nullptr;
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);  // a display backend builds it again; headless needs it built
}

Screen::~Screen() { ImGui::DestroyContext(static_cast<ImGuiContext*>(ctx_)); }

std::size_t Screen::Frame(Size size, Widget& root, const std::function<void()>& extra) {
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(ctx_));
    ImGuiIO& io = ImGui::GetIO();
    io.DisplaySize = {size.W, size.H};
    if (io.DeltaTime <= 0) io.DeltaTime = 1.0f / 60;
    ImGui::NewFrame();
    ImGui::SetNextWindowPos({0, 0});
    ImGui::SetNextWindowSize({size.W, size.H});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_WindowBorderSize, 0);
    ImGui::Begin("##root", nullptr,
                 ImGuiWindowFlags_NoDecoration | ImGuiWindowFlags_NoMove | ImGuiWindowFlags_NoSavedSettings |
                     ImGuiWindowFlags_NoBringToFrontOnFocus | ImGuiWindowFlags_NoScrollWithMouse);
    ImGui::PopStyleVar(2);
    root.Draw({0, 0}, size);
    ImGui::End();
    if (extra) extra();
    ImGui::Render();
    return std::size_t(ImGui::GetDrawData()->TotalVtxCount);
}

}  // namespace lib::desktop

#include "tavro/pkg/gui/widgets/table.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <mutex>

#include "lib/log/log.h"

namespace tavro::gui::widgets {

namespace {

using lib::desktop::CurrentTheme;

ImU32 tableColour(std::string_view name) {
    const lib::desktop::Colour c = CurrentTheme().ColourOf(name);
    return IM_COL32(c.R, c.G, c.B, c.A);
}

bool hasDataKeys(const std::map<std::int64_t, float>& m) { return !m.empty() && m.rbegin()->first >= 0; }

WidgetPtr defaultHeader() {
    auto l = std::make_shared<lib::desktop::Label>("00");
    l->Bold = true;
    return l;
}

void defaultHeaderText(TableCellID id, Widget& w) {
    auto* l = dynamic_cast<lib::desktop::Label*>(&w);
    if (l == nullptr) return;
    if (id.Row < 0) {
        l->Text = columnLetters(id.Col);
    } else {
        l->Text = std::to_string(id.Row + 1);
    }
}

}  // namespace

std::string columnLetters(std::int64_t col) {
    // Bijective base 26, as spreadsheets count: Z is followed by AA, ZZ by AAA.
    if (col < 0) return std::string();
    std::string out;
    for (std::int64_t n = col + 1; n > 0; n = (n - 1) / 26) out.insert(out.begin(), char('A' + (n - 1) % 26));
    return out;
}

// ---- sizes ---------------------------------------------------------------------------------------------

Table::Length_t Table::length() const {
    if (!Length) return {0, 0};
    auto [r, c] = Length();
    return {std::max<std::int64_t>(r, 0), std::max<std::int64_t>(c, 0)};
}

Table::Sizes Table::sizes() const {
    std::shared_lock l(propertyLock_);
    return sizes_;
}

Size Table::CellSize() const { return sizes().cell; }
Size Table::HeaderSize() const { return sizes().header; }

float Table::width(std::int64_t c, const Sizes& s) const {
    auto it = columnWidths_.find(c);
    return it != columnWidths_.end() ? it->second : s.cell.W;
}

float Table::height(std::int64_t r, const Sizes& s) const {
    auto it = rowHeights_.find(r);
    return it != rowHeights_.end() ? it->second : s.cell.H;
}

void Table::measure() {
    WidgetPtr head, cell;
    const bool headers = ShowHeaderRow || ShowHeaderColumn;
    if (headers) head = CreateHeader ? CreateHeader() : defaultHeader();
    if (CreateCell) {
        cell = CreateCell();
    } else {
        lib::log::Error().Msg("Missing CreateCell callback required for Table");
    }
    std::unique_lock l(propertyLock_);
    Sizes& s = sizes_;
    s.padding = CurrentTheme().SizeOf("padding");
    s.header = head ? head->MinSize() : Size{};
    if (auto it = columnWidths_.find(-1); it != columnWidths_.end()) s.header.W = it->second;
    if (auto it = rowHeights_.find(-1); it != rowHeights_.end()) s.header.H = it->second;
    s.cell = cell ? cell->MinSize() : Size{};
    if (headers) s.cell = {std::max(s.cell.W, s.header.W), std::max(s.cell.H, s.header.H)};
    s.stuckXOff = ShowHeaderColumn ? s.header.W : 0;
    s.stuckYOff = ShowHeaderRow ? s.header.H : 0;
    s.stuckWidth = 0;
    for (std::int64_t i = 0; i < StickyColumnCount; ++i) s.stuckWidth += width(i, s) + s.padding;
    s.stuckHeight = 0;
    for (std::int64_t i = 0; i < StickyRowCount; ++i) s.stuckHeight += height(i, s) + s.padding;
}

void Table::SetColumnWidth(std::int64_t col, float w) {
    {
        std::unique_lock l(propertyLock_);
        if (col < 0) {
            if (sizes_.header.W == w) return;
            sizes_.header.W = w;
        }
        auto it = columnWidths_.find(col);
        if (it != columnWidths_.end() && it->second == w) return;
        columnWidths_[col] = w;
    }
    if (OnColumnWidthChanged && col >= 0) OnColumnWidthChanged(col, w);
    Refresh();
}

float Table::GetColumnWidth(std::int64_t col) const {
    std::shared_lock l(propertyLock_);
    return width(col, sizes_);
}

void Table::SetRowHeight(std::int64_t row, float h) {
    {
        std::unique_lock l(propertyLock_);
        if (row < 0) {
            if (sizes_.header.H == h) return;
            sizes_.header.H = h;
        }
        auto it = rowHeights_.find(row);
        if (it != rowHeights_.end() && it->second == h) return;
        rowHeights_[row] = h;
    }
    Refresh();
}

Size Table::MinSize() const {
    const auto [rows, cols] = length();
    (void)rows;
    (void)cols;
    if (!Length) lib::log::Error().Msg("Missing Length callback required for Table");
    const Sizes s = sizes();
    Size m{std::max(s.cell.W, 32.0f), std::max(s.cell.H, 32.0f)};
    if (ShowHeaderRow) m.H += s.header.H + s.padding;
    if (ShowHeaderColumn) m.W += s.header.W + s.padding;
    m.W += s.stuckWidth;
    m.H += s.stuckHeight;
    return m;
}

// ---- geometry ------------------------------------------------------------------------------------------

Size Table::view(const Sizes& s) const {
    return {size_.W - s.stuckXOff - s.stuckWidth, size_.H - s.stuckYOff - s.stuckHeight};
}

float Table::edge(bool cols, std::int64_t i, const Sizes& s) const {
    const std::int64_t stick = cols ? StickyColumnCount : StickyRowCount;
    const auto& stored = cols ? columnWidths_ : rowHeights_;
    const float def = cols ? s.cell.W : s.cell.H;
    const std::int64_t from = i < stick ? 0 : stick;
    if (!hasDataKeys(stored)) return float(i - from) * (def > 0 ? def + s.padding : 0);
    float x = 0;
    for (std::int64_t k = from; k < i; ++k) {
        const float w = cols ? width(k, s) : height(k, s);
        if (w > 0) x += w + s.padding;
    }
    return x;
}

float Table::ColumnEdge(std::int64_t c) const {
    std::shared_lock l(propertyLock_);
    return edge(true, c, sizes_);
}

float Table::RowEdge(std::int64_t r) const {
    std::shared_lock l(propertyLock_);
    return edge(false, r, sizes_);
}

VisibleRange Table::visible(bool cols, const Sizes& s) const {
    const auto [rows, ncols] = length();
    const std::int64_t n = cols ? ncols : rows;
    const std::int64_t stick = std::min(cols ? StickyColumnCount : StickyRowCount, n);
    const float off = cols ? offset_.X : offset_.Y;
    const float len = cols ? view(s).W : view(s).H;
    const float def = cols ? s.cell.W : s.cell.H;
    if (len <= 0 || n <= stick) return {stick, stick, 0};
    const auto& stored = cols ? columnWidths_ : rowHeights_;
    if (!hasDataKeys(stored)) {
        const float p = def + s.padding;
        if (p <= 0) return {stick, n, 0};
        std::int64_t first = std::int64_t(std::floor(off / p));
        std::int64_t end = std::int64_t(std::ceil((off + len) / p));
        first = std::clamp<std::int64_t>(first, 0, std::max<std::int64_t>(n - stick - 1, 0));
        end = std::clamp<std::int64_t>(end, 0, n - stick);
        return {first + stick, std::max(end + stick, first + stick), float(first) * p};
    }
    VisibleRange v{n, n, 0};
    bool found = false;
    float x = 0;
    for (std::int64_t i = stick; i < n; ++i) {
        if (x >= off + len) {
            v.End = i;
            break;
        }
        const float w = cols ? width(i, s) : height(i, s);
        const float span = w > 0 ? w + s.padding : 0;
        if (!found && x + span > off) {
            v.First = i;
            v.FirstEdge = x;
            found = true;
        }
        x += span;
    }
    if (!found) v.First = v.End = n;
    return v;
}

VisibleRange Table::VisibleColumns() const {
    std::shared_lock l(propertyLock_);
    return visible(true, sizes_);
}

VisibleRange Table::VisibleRows() const {
    std::shared_lock l(propertyLock_);
    return visible(false, sizes_);
}

std::int64_t Table::at(bool cols, float p, const Sizes& s) const {
    const auto [rows, ncols] = length();
    const std::int64_t n = cols ? ncols : rows;
    const std::int64_t stick = std::min(cols ? StickyColumnCount : StickyRowCount, n);
    const float stuckOff = cols ? s.stuckXOff : s.stuckYOff;
    const float stuckLen = cols ? s.stuckWidth : s.stuckHeight;
    std::int64_t i = 0, end = stick;
    float x = stuckOff;
    if (p >= stuckOff + stuckLen) {
        const VisibleRange v = visible(cols, s);
        i = v.First;
        end = n;
        x = stuckOff + stuckLen + v.FirstEdge;
        p += cols ? offset_.X : offset_.Y;
    }
    for (; i < end; ++i) {
        const float w = cols ? width(i, s) : height(i, s);
        if (p < x) return -i;
        if (p < x + w) return i;
        x += w + s.padding;
    }
    return kNoCell;
}

std::int64_t Table::columnAt(float x) const {
    std::shared_lock l(propertyLock_);
    return at(true, x, sizes_);
}

std::int64_t Table::rowAt(float y) const {
    std::shared_lock l(propertyLock_);
    return at(false, y, sizes_);
}

std::optional<Rect> Table::marker(const std::optional<TableCellID>& cell) const {
    if (!cell || cell->Row < 0 || cell->Col < 0 || HideSeparators) return std::nullopt;
    const auto [rows, cols] = length();
    std::shared_lock l(propertyLock_);
    const Sizes& s = sizes_;
    const float w2 = s.stuckXOff + s.stuckWidth, h2 = s.stuckYOff + s.stuckHeight;
    const bool stickyCol = cell->Col < StickyColumnCount, stickyRow = cell->Row < StickyRowCount;
    const float x1 = stickyCol ? s.stuckXOff + edge(true, cell->Col, s) : w2 + edge(true, cell->Col, s) - offset_.X;
    const float x2 = x1 + width(cell->Col, s);
    const float y1 = stickyRow ? s.stuckYOff + edge(false, cell->Row, s) : h2 + edge(false, cell->Row, s) - offset_.Y;
    const float y2 = y1 + height(cell->Row, s);
    if (x2 < 0 || x1 > size_.W || y2 < 0 || y1 > size_.H) return std::nullopt;
    const float top = stickyRow ? y1 : std::max(y1, h2);
    float band = 0;
    for (auto it = columnWidths_.lower_bound(0); it != columnWidths_.end() && it->first < cols; ++it)
        band += it->second;
    (void)rows;
    if (band <= 0) return std::nullopt;  // nothing stored: nothing to span
    return Rect{{0, top}, {band, y2 - top}};
}

std::optional<Rect> Table::SelectionMarker() const { return marker(selected_); }

std::optional<Rect> Table::HoverMarker() const {
    return marker(focused_ ? std::optional<TableCellID>(focus_) : hovered_);
}

// ---- cells ---------------------------------------------------------------------------------------------

WidgetPtr Table::take(std::vector<Shown>& old, std::vector<WidgetPtr>& pool, TableCellID id, bool header) {
    auto it = std::lower_bound(old.begin(), old.end(), id, [](const Shown& s, TableCellID k) { return s.id < k; });
    if (it != old.end() && it->id == id && it->obj) return std::move(it->obj);
    if (!pool.empty()) {
        WidgetPtr w = std::move(pool.back());
        pool.pop_back();
        return w;
    }
    WidgetPtr w = header ? (CreateHeader ? CreateHeader() : defaultHeader()) : (CreateCell ? CreateCell() : nullptr);
    if (w && !header) ++made_;
    return w;
}

void Table::refreshCells(TableCellID id) {
    const auto [rows, cols] = length();
    const Sizes s = sizes();
    VisibleRange vc, vr;
    {
        std::shared_lock l(propertyLock_);
        vc = visible(true, s);
        vr = visible(false, s);
    }
    const std::int64_t stickC = std::min(StickyColumnCount, cols), stickR = std::min(StickyRowCount, rows);
    if (rows > stickR && cols > stickC && (vc.First >= vc.End || vr.First >= vr.End)) return;

    const auto eachRow = [&](auto&& fn) {
        for (std::int64_t r = 0; r < stickR; ++r) fn(r);
        for (std::int64_t r = vr.First; r < vr.End; ++r) fn(r);
    };
    const auto eachCol = [&](auto&& fn) {
        for (std::int64_t c = 0; c < stickC; ++c) fn(c);
        for (std::int64_t c = vc.First; c < vc.End; ++c) fn(c);
    };

    // What leaves the view goes to the pool first, so that what comes in reuses it.
    const auto inView = [&](TableCellID id) {
        const bool r = id.Row < stickR || (id.Row >= vr.First && id.Row < vr.End);
        const bool c = id.Col < stickC || (id.Col >= vc.First && id.Col < vc.End);
        return (id.Row < 0 || r) && (id.Col < 0 || c) && id.Row < rows && id.Col < cols;
    };
    for (Shown& o : shown_) {
        if (o.obj && !inView(o.id)) pool_.push_back(std::move(o.obj));
    }
    for (Shown& o : headers_) {
        if (o.obj && !inView(o.id)) headerPool_.push_back(std::move(o.obj));
    }
    spare_.clear();
    if (CreateCell || !pool_.empty() || !shown_.empty()) {
        eachRow([&](std::int64_t r) {
            eachCol([&](std::int64_t c) {
                if (WidgetPtr w = take(shown_, pool_, {r, c}, false)) spare_.push_back({{r, c}, std::move(w)});
            });
        });
    }
    for (Shown& o : shown_) {
        if (o.obj) pool_.push_back(std::move(o.obj));
    }
    shown_.swap(spare_);
    spare_.clear();

    spareHeaders_.clear();
    if (ShowHeaderRow)
        eachCol([&](std::int64_t c) {
            spareHeaders_.push_back({{-1, c}, take(headers_, headerPool_, {-1, c}, true)});
        });
    if (ShowHeaderColumn)
        eachRow([&](std::int64_t r) {
            spareHeaders_.push_back({{r, -1}, take(headers_, headerPool_, {r, -1}, true)});
        });
    for (Shown& o : headers_) {
        if (o.obj) headerPool_.push_back(std::move(o.obj));
    }
    headers_.swap(spareHeaders_);
    spareHeaders_.clear();

    if (!UpdateCell) {
        if (!shown_.empty()) lib::log::Error().Msg("Missing UpdateCell callback required for Table");
    } else {
        for (Shown& o : shown_) {
            if (id == allTableCellsID || id == o.id) UpdateCell(o.id, *o.obj);
        }
    }
    for (Shown& o : headers_) {
        if (!o.obj) continue;
        if (UpdateHeader) {
            UpdateHeader(o.id, *o.obj);
        } else {
            defaultHeaderText(o.id, *o.obj);
        }
    }
}

Widget* Table::CellObject(TableCellID id) const {
    const auto& list = id.Row < 0 || id.Col < 0 ? headers_ : shown_;
    auto it = std::lower_bound(list.begin(), list.end(), id, [](const Shown& s, TableCellID k) { return s.id < k; });
    return it != list.end() && it->id == id ? it->obj.get() : nullptr;
}

void Table::Refresh() {
    if (!drawn_) return;  // the first size measures
    measure();
    refreshCells(allTableCellsID);
}

void Table::RefreshItem(TableCellID id) {
    if (drawn_) refreshCells(id);
}

void Table::Resize(Size size) {
    if (drawn_ && size == size_) return;
    size_ = size;
    if (!drawn_) {
        drawn_ = true;
        measure();
    }
    refreshCells(allTableCellsID);
}

void Table::setOffset(Pos offset) {
    offset.X = std::max(offset.X, 0.0f);
    offset.Y = std::max(offset.Y, 0.0f);
    offset_ = offset;
    scrollPending_ = true;
    refreshCells(allTableCellsID);
}

void Table::ScrolledTo(Pos offset) {
    if (offset == offset_) return;
    offset_ = offset;
    refreshCells(allTableCellsID);
}

// ---- selection and scrolling ---------------------------------------------------------------------------

void Table::Select(TableCellID id) {
    if (!Length) return;
    const auto [rows, cols] = length();
    if (id.Row < 0 || id.Col < 0 || id.Row >= rows || id.Col >= cols) return;
    if (selected_ == id) return;
    if (selected_ && OnUnselected) OnUnselected(*selected_);
    selected_ = id;
    ScrollTo(id);
    if (OnSelected) OnSelected(id);
}

void Table::Unselect(TableCellID id) {
    if (selected_ != id) return;
    selected_.reset();
    if (OnUnselected) OnUnselected(id);
}

void Table::UnselectAll() {
    if (selected_) Unselect(*selected_);
}

void Table::ScrollTo(TableCellID id) {
    if (!Length || !drawn_) return;
    const auto [rows, cols] = length();
    if (rows == 0 || cols == 0) return;
    const std::int64_t row = std::clamp<std::int64_t>(id.Row, 0, rows - 1);
    const std::int64_t col = std::clamp<std::int64_t>(id.Col, 0, cols - 1);
    Pos off = offset_;
    {
        std::shared_lock l(propertyLock_);
        const Sizes& s = sizes_;
        const Size v = view(s);
        // Sticky cells are always in view; the others come in from the side they lie on.
        if (col >= StickyColumnCount) {
            const float x = edge(true, col, s), w = width(col, s);
            if (x < off.X) {
                off.X = x;
            } else if (x + w > off.X + v.W) {
                off.X = x + w - v.W;
            }
        }
        if (row >= StickyRowCount) {
            const float y = edge(false, row, s), h = height(row, s);
            if (y < off.Y) {
                off.Y = y;
            } else if (y + h > off.Y + v.H) {
                off.Y = y + h - v.H;
            }
        }
    }
    if (off != offset_) setOffset(off);
}

void Table::ScrollToTop() { setOffset({offset_.X, 0}); }
void Table::ScrollToLeading() { setOffset({0, offset_.Y}); }

void Table::ScrollToBottom() {
    const auto [rows, cols] = length();
    (void)cols;
    if (rows == 0) return;
    float over = 0;
    {
        std::shared_lock l(propertyLock_);
        over = edge(false, rows - 1, sizes_) + height(rows - 1, sizes_) - view(sizes_).H;
    }
    if (over > 0) setOffset({offset_.X, over});
}

void Table::ScrollToTrailing() {
    const auto [rows, cols] = length();
    (void)rows;
    if (cols == 0) return;
    float over = 0;
    {
        std::shared_lock l(propertyLock_);
        over = edge(true, cols - 1, sizes_) + width(cols - 1, sizes_) - view(sizes_).W;
    }
    if (over > 0) setOffset({over, offset_.Y});
}

// ---- input ---------------------------------------------------------------------------------------------

void Table::Tapped(Pos p) {
    if (p.X < 0 || p.Y < 0 || p.X >= size_.W || p.Y >= size_.H) {
        selected_.reset();
        Refresh();
        return;
    }
    const Sizes s = sizes();
    // The header strips hold no data cells (a point there would read as the gap before cell 0).
    if ((ShowHeaderRow && p.Y < s.header.H) || (ShowHeaderColumn && p.X < s.header.W)) return;
    const std::int64_t col = columnAt(p.X), row = rowAt(p.Y);
    if (col == kNoCell || row == kNoCell || col < 0 || row < 0) return;
    Select({row, col});
    focus_ = {row, col};
    focused_ = true;
}

void Table::MouseMoved(Pos p) {
    const auto [rows, cols] = length();
    const std::int64_t row = rowAt(p.Y), col = columnAt(p.X);
    hovered_ = TableCellID{row, col};
    hoverHeaderCol_ = hoverHeaderRow_ = kNoCell;
    const Sizes s = sizes();
    const bool overHeaderRow = ShowHeaderRow && p.Y < s.header.H;
    const bool overHeaderCol = ShowHeaderColumn && p.X < s.header.W;
    if (overHeaderRow && !overHeaderCol) {
        std::shared_lock l(propertyLock_);
        const float x0 = ShowHeaderColumn ? s.header.W : 0;
        const std::int64_t stick = std::min(StickyColumnCount, cols);
        float x = x0;
        for (std::int64_t i = 0; i < cols; ++i) {
            if (i == stick) x = x0 + s.stuckWidth - offset_.X;  // the scrolling columns
            const float w = width(i, s);
            const float right = x + w;
            if (std::fabs(right - p.X) <= 3.5f) {
                hoverHeaderCol_ = i;
                break;
            }
            if (i >= stick && x > p.X + 3.5f) break;
            x = right + s.padding;
        }
    } else if (overHeaderCol && !overHeaderRow && row < 0) {
        hoverHeaderRow_ = -row - 1;
    }
    if (row < 0 || col < 0 || row >= rows || col >= cols) hovered_.reset();
}

void Table::MouseOut() { hovered_.reset(); }

TableCursor Table::Cursor() const {
    if (hoverHeaderRow_ != kNoCell) return TableCursor::VResize;
    if (hoverHeaderCol_ != kNoCell) return TableCursor::HResize;
    return TableCursor::Default;
}

void Table::MouseDown(Pos p) {
    if (dragCol_ != kNoCell || dragRow_ != kNoCell) return;
    dragStartPos_ = p;
    if (hoverHeaderRow_ != kNoCell) {
        dragRow_ = hoverHeaderRow_;
        std::shared_lock l(propertyLock_);
        dragStartSize_ = height(dragRow_, sizes_);
    } else if (hoverHeaderCol_ != kNoCell) {
        dragCol_ = hoverHeaderCol_;
        std::shared_lock l(propertyLock_);
        dragStartSize_ = width(dragCol_, sizes_);
    }
}

void Table::Dragged(Pos p) {
    const Sizes s = sizes();
    if (dragCol_ != kNoCell) {
        SetColumnWidth(dragCol_, std::max(dragStartSize_ + (p.X - dragStartPos_.X), s.cell.W));
    } else if (dragRow_ != kNoCell) {
        SetRowHeight(dragRow_, std::max(dragStartSize_ + (p.Y - dragStartPos_.Y), s.cell.H));
    }
}

void Table::DragEnd() { dragCol_ = dragRow_ = kNoCell; }

void Table::FocusGained() {
    focused_ = true;
    ScrollTo(focus_);
}

void Table::FocusLost() { focused_ = false; }

void Table::TypedKey(std::string_view name) {
    const auto [rows, cols] = length();
    TableCellID next = focus_;
    if (name == "Down") {
        if (focus_.Row + 1 < rows) ++next.Row;
    } else if (name == "Up") {
        if (focus_.Row > 0) --next.Row;
    } else if (name == "Right") {
        if (focus_.Col + 1 < cols) ++next.Col;
    } else if (name == "Left") {
        if (focus_.Col > 0) --next.Col;
    } else if (name == "Space") {
        Select(focus_);
        return;
    } else {
        return;
    }
    if (next == focus_) return;
    focus_ = next;
    ScrollTo(focus_);
}

// ---- drawing -------------------------------------------------------------------------------------------

void Table::Draw(Pos at, Size size) {
    if (size.W <= 0 || size.H <= 0) return;
    Resize(size);
    ImGui::PushID(this);
    drawFrame(at, size);
    ImGui::PopID();
}

void Table::drawFrame(Pos at, Size size) {
    const auto [rows, cols] = length();
    const Sizes s = sizes();
    const int hc = ShowHeaderColumn ? 1 : 0;
    const int columns = int(std::min<std::int64_t>(cols + hc, IMGUI_TABLE_MAX_COLUMNS - 1));
    if (columns <= 0) return;
    const std::int64_t stickC = std::min(StickyColumnCount, cols), stickR = std::min(StickyRowCount, rows);
    const ImGuiTableFlags flags = ImGuiTableFlags_ScrollX | ImGuiTableFlags_ScrollY | ImGuiTableFlags_SizingFixedFit |
                                  ImGuiTableFlags_NoPadOuterX | ImGuiTableFlags_NoPadInnerX;
    ImGui::SetCursorScreenPos({at.X, at.Y});
    ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, {0, 0});
    ImGui::PushStyleVar(ImGuiStyleVar_ItemSpacing, {0, 0});
    bool overScrollbar = false;
    if (ImGui::BeginTable("##table", columns, flags, {size.W, size.H})) {
        ImGui::TableSetupScrollFreeze(int(std::min<std::int64_t>(hc + stickC, columns - 1)),
                                      (ShowHeaderRow ? 1 : 0) + int(stickR));
        bool uniformRows = true;
        {
            std::shared_lock l(propertyLock_);
            if (hc) ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, std::max(s.header.W, 1.0f));
            for (int c = 0; c < columns - hc; ++c) {
                ImGui::TableSetupColumn("", ImGuiTableColumnFlags_WidthFixed, std::max(width(c, s), 1.0f));
            }
            uniformRows = !hasDataKeys(rowHeights_);
        }
        if (scrollPending_) {
            ImGui::SetScrollX(offset_.X);
            ImGui::SetScrollY(offset_.Y);
            scrollPending_ = false;
        } else {
            ScrolledTo({ImGui::GetScrollX(), ImGui::GetScrollY()});
        }
        const VisibleRange vc = VisibleColumns();
        const std::optional<Rect> sel = SelectionMarker(), hov = HoverMarker();
        const float radius = CurrentTheme().SizeOf("selectionRadius");
        const ImU32 selColour = tableColour("selection"), hovColour = tableColour("hover"),
                    headBG = tableColour("headerBackground");
        bool markedFrozen = false, markedUnfrozen = false;

        const auto drawCells = [&](std::int64_t r, float h) {
            ImGui::TableNextRow(0, h);
            ImGui::TableSetColumnIndex(0);
            bool& marked = r < stickR ? markedFrozen : markedUnfrozen;
            if (!marked) {
                // Under the cells, over the row backgrounds, clipped to the rows' part of the table.
                marked = true;
                ImGui::TablePushBackgroundChannel();
                ImDrawList* dl = ImGui::GetWindowDrawList();
                for (const auto& [m, c] : {std::pair{hov, hovColour}, std::pair{sel, selColour}}) {
                    if (m)
                        dl->AddRectFilled({at.X + m->At.X, at.Y + m->At.Y},
                                          {at.X + m->At.X + m->Is.W, at.Y + m->At.Y + m->Is.H}, c, radius);
                }
                ImGui::TablePopBackgroundChannel();
            }
            if (hc && ImGui::TableSetColumnIndex(0)) {
                ImGui::TableSetBgColor(ImGuiTableBgTarget_CellBg, headBG);
                if (Widget* w = CellObject({r, -1})) {
                    const ImVec2 p = ImGui::GetCursorScreenPos();
                    w->Draw({p.x, p.y}, {s.header.W, h});
                }
            }
            const auto cell = [&](std::int64_t c) {
                if (c + hc >= columns || !ImGui::TableSetColumnIndex(int(c + hc))) return;
                if (Widget* w = CellObject({r, c})) {
                    const ImVec2 p = ImGui::GetCursorScreenPos();
                    w->Draw({p.x, p.y}, {GetColumnWidth(c), h});
                }
            };
            for (std::int64_t c = 0; c < stickC; ++c) cell(c);
            for (std::int64_t c = vc.First; c < vc.End; ++c) cell(c);
        };
        const auto rowHeight = [&](std::int64_t r) {
            std::shared_lock l(propertyLock_);
            return height(r, s);
        };

        if (ShowHeaderRow) {
            ImGui::TableNextRow(ImGuiTableRowFlags_Headers, s.header.H);
            ImGui::TableSetBgColor(ImGuiTableBgTarget_RowBg0, headBG);
            const auto head = [&](std::int64_t c) {
                if (c + hc >= columns || !ImGui::TableSetColumnIndex(int(c + hc))) return;
                if (Widget* w = CellObject({-1, c})) {
                    const ImVec2 p = ImGui::GetCursorScreenPos();
                    w->Draw({p.x, p.y}, {GetColumnWidth(c), s.header.H});
                }
            };
            for (std::int64_t c = 0; c < stickC; ++c) head(c);
            for (std::int64_t c = vc.First; c < vc.End; ++c) head(c);
        }
        for (std::int64_t r = 0; r < stickR; ++r) drawCells(r, rowHeight(r));
        if (uniformRows) {
            const float h = s.cell.H;
            ImGuiListClipper clipper;
            clipper.Begin(int(rows - stickR), h + s.padding);
            while (clipper.Step()) {
                for (int i = clipper.DisplayStart; i < clipper.DisplayEnd; ++i) drawCells(stickR + i, h);
            }
        } else {
            for (std::int64_t r = stickR; r < rows; ++r) drawCells(r, rowHeight(r));
        }

        // Separators over the cell borders, in view only.
        if (!HideSeparators) {
            const float thick = CurrentTheme().SizeOf("separator");
            const ImU32 line = tableColour("separator");
            ImDrawList* dl = ImGui::GetWindowDrawList();
            const ImRect clip = ImGui::GetCurrentWindow()->InnerClipRect;
            dl->PushClipRect(clip.Min, clip.Max, false);
            const float w2 = s.stuckXOff + s.stuckWidth;
            const auto vline = [&](float right) {
                const float x = at.X + right + (s.padding - thick) / 2;
                dl->AddRectFilled({x, at.Y}, {x + thick, at.Y + size.H}, line);
            };
            {
                std::shared_lock l(propertyLock_);
                for (std::int64_t c = 0; c < stickC; ++c) vline(s.stuckXOff + edge(true, c, s) + width(c, s));
                for (std::int64_t c = vc.First; c + 1 < vc.End; ++c) {
                    vline(w2 + edge(true, c, s) - offset_.X + width(c, s));
                }
            }
            dl->PopClipRect();
        }
        overScrollbar = ImGui::IsAnyItemHovered();
        ImGui::EndTable();
    }
    ImGui::PopStyleVar(2);

    // Input: the ImGui pointer and keys as the table's own events.
    const ImGuiIO& io = ImGui::GetIO();
    const Pos p{io.MousePos.x - at.X, io.MousePos.y - at.Y};
    const bool inside = ImGui::IsMouseHoveringRect({at.X, at.Y}, {at.X + size.W, at.Y + size.H}) &&
                        ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) && !overScrollbar;
    if (inside) {
        MouseMoved(p);
        hovering_ = true;
    } else if (hovering_) {
        MouseOut();
        hovering_ = false;
    }
    if (ImGui::IsMouseClicked(0)) {
        if (inside) {
            MouseDown(p);
            pressed_ = true;
            moved_ = false;
        } else if (focused_) {
            FocusLost();
        }
    }
    if (pressed_ && ImGui::IsMouseDragging(0)) {
        moved_ = true;
        Dragged(p);
    }
    if (pressed_ && ImGui::IsMouseReleased(0)) {
        pressed_ = false;
        const bool dragging = dragCol_ != kNoCell || dragRow_ != kNoCell;
        DragEnd();
        if (!dragging && !moved_) Tapped(p);
    }
    if (focused_ && !io.WantTextInput) {
        static constexpr std::pair<ImGuiKey, std::string_view> kKeys[] = {{ImGuiKey_UpArrow, "Up"},
                                                                          {ImGuiKey_DownArrow, "Down"},
                                                                          {ImGuiKey_LeftArrow, "Left"},
                                                                          {ImGuiKey_RightArrow, "Right"},
                                                                          {ImGuiKey_Space, "Space"}};
        for (const auto& [key, name] : kKeys) {
            if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(key))) TypedKey(name);
        }
    }
    if (inside || dragCol_ != kNoCell || dragRow_ != kNoCell) {
        switch (Cursor()) {
            case TableCursor::HResize:
                ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeEW);
                break;
            case TableCursor::VResize:
                ImGui::SetMouseCursor(ImGuiMouseCursor_ResizeNS);
                break;
            case TableCursor::Default:
                break;
        }
    }
}

}  // namespace tavro::gui::widgets

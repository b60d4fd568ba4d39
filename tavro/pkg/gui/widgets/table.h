// table: a virtual grid. The owner gives the number of rows and columns and callbacks that make and
// fill cell objects; the table keeps objects only for the cells in view and recycles the others
// through a pool. It has an optional header row and header column, sticky leading rows and columns,
// stored column widths and row heights (reported on change), a selected cell, a hovered or keyboard
// focused cell, arrow-key moves, scrolling, and column and row resizing by dragging a header divider
// (anywhere within 3.5 units of a column's right edge). The highlights span the row from the table's
// left edge over the sum of the stored column widths.
//
// The geometry and state are a model that runs without a frame: input arrives as calls (Tapped,
// MouseMoved, MouseDown, Dragged, DragEnd, TypedKey, ...), positions in table coordinates. Draw
// feeds ImGui's input into those calls and draws the cells in an ImGui table with a list clipper.
// A table lives on the UI thread; only GetColumnWidth may be called from any task.
//
//   auto t = std::make_shared<widgets::Table>();
//   t->Length = [&] { return std::pair<std::int64_t, std::int64_t>(rows.size(), 2); };
//   t->CreateCell = [] { return lib::desktop::NewLabel("0123456789"); };
//   t->UpdateCell = [&](widgets::TableCellID id, Widget& cell) { static_cast<Label&>(cell).Text = rows[id.Row][id.Col];
//   }; t->ShowHeaderRow = true; t->SetColumnWidth(0, 160); t->OnSelected = [&](widgets::TableCellID id) { chosen =
//   id.Row; };
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "lib/desktop/desktop.h"

namespace tavro::gui::widgets {

using lib::desktop::Pos;
using lib::desktop::Rect;
using lib::desktop::Size;
using lib::desktop::Widget;
using lib::desktop::WidgetPtr;

// A cell: a header cell of the header row has Row -1, one of the header column Col -1.
struct TableCellID {
    std::int64_t Row = 0;
    std::int64_t Col = 0;
    friend bool operator==(const TableCellID&, const TableCellID&) = default;
    friend auto operator<=>(const TableCellID&, const TableCellID&) = default;
};
// Stands for every cell.
inline constexpr TableCellID allTableCellsID{-1, -1};
// "None" in the hover and drag fields.
inline constexpr std::int64_t kNoCell = std::numeric_limits<std::int64_t>::max();

// Returns the default header text of a column: A to Z for 0 to 25, then AA, AB, ...
std::string columnLetters(std::int64_t col);

// The columns (or rows) in view: [First, End) and the left (top) edge of First in the scrolled area.
struct VisibleRange {
    std::int64_t First = 0;
    std::int64_t End = 0;
    float FirstEdge = 0;
    friend bool operator==(const VisibleRange&, const VisibleRange&) = default;
};

// The pointer shape the table asks for.
enum class TableCursor { Default, HResize, VResize };

class Table final : public Widget {
public:
    using Length_t = std::pair<std::int64_t, std::int64_t>;  // rows, columns

    // ---- the owner's settings (a change shows at the next Refresh) ----
    std::function<Length_t()> Length;
    std::function<WidgetPtr()> CreateCell;
    std::function<void(TableCellID, Widget&)> UpdateCell;
    std::function<void(TableCellID)> OnSelected;
    std::function<void(TableCellID)> OnUnselected;
    std::function<void(std::int64_t col, float width)> OnColumnWidthChanged;
    bool ShowHeaderRow = false;
    bool ShowHeaderColumn = false;
    std::function<WidgetPtr()> CreateHeader;                 // null: a bold label
    std::function<void(TableCellID, Widget&)> UpdateHeader;  // null: letters and row numbers
    std::int64_t StickyRowCount = 0;
    std::int64_t StickyColumnCount = 0;
    bool HideSeparators = false;

    Table() = default;

    // ---- sizes ----

    // Stores the column's width (a negative column: the header column's); on a real change of a data
    // column calls OnColumnWidthChanged and refreshes.
    void SetColumnWidth(std::int64_t col, float width);
    // Returns the stored width, else the default cell width. Any task.
    float GetColumnWidth(std::int64_t col) const;
    // Stores the row's height (negative: the header row's) and refreshes on a change.
    void SetRowHeight(std::int64_t row, float height);
    // Return the default cell size and the header cell size as last measured.
    Size CellSize() const;
    Size HeaderSize() const;

    // ---- selection and scrolling ----

    // Selects the cell: nothing without Length, for a cell outside the data, or when it is selected
    // already; else OnUnselected for the old one, then scrolls to it and calls OnSelected.
    void Select(TableCellID id);
    // Clears the selection when it is id (UnselectAll: whatever it is) and calls OnUnselected.
    void Unselect(TableCellID id);
    void UnselectAll();
    // Scrolls so that the cell is in view (sticky cells need no scrolling); nothing before the
    // table has a size.
    void ScrollTo(TableCellID id);
    void ScrollToTop();
    void ScrollToBottom();
    void ScrollToLeading();
    void ScrollToTrailing();
    // Measures again and updates every cell in view; RefreshItem updates only that cell.
    void Refresh();
    void RefreshItem(TableCellID id);

    // ---- input, in table coordinates ----

    void Tapped(Pos at);
    void MouseMoved(Pos at);  // also mouse in
    void MouseOut();
    void MouseDown(Pos at);
    void Dragged(Pos at);
    void DragEnd();
    void FocusGained();
    void FocusLost();
    // "Up", "Down", "Left", "Right" move the focus cell; "Space" selects it.
    void TypedKey(std::string_view name);
    TableCursor Cursor() const;

    // ---- state, for the window and for tests ----

    // Gives the table its size (Draw does so every frame); the first size measures and fills it.
    void Resize(Size size);
    // Sets the scroll offset as the user's scrolling does, and fills the cells now in view.
    void ScrolledTo(Pos offset);
    Pos Offset() const { return offset_; }
    std::optional<TableCellID> Selected() const { return selected_; }
    std::optional<TableCellID> Hovered() const { return hovered_; }
    TableCellID FocusCell() const { return focus_; }
    bool Focused() const { return focused_; }
    std::int64_t HoverHeaderCol() const { return hoverHeaderCol_; }
    std::int64_t HoverHeaderRow() const { return hoverHeaderRow_; }
    // Return the columns and rows in view (scrolling ones only) for the current offset and size.
    VisibleRange VisibleColumns() const;
    VisibleRange VisibleRows() const;
    // Returns the left edge of column c (top edge of row r) in the scrolled area.
    float ColumnEdge(std::int64_t c) const;
    float RowEdge(std::int64_t r) const;
    // Returns the column (row) at x (y) of the table: its number, -i in the gap before column i,
    // kNoCell past the last.
    std::int64_t columnAt(float x) const;
    std::int64_t rowAt(float y) const;
    // Return the selection and hover markers' places in table coordinates; none when hidden.
    std::optional<Rect> SelectionMarker() const;
    std::optional<Rect> HoverMarker() const;
    // Returns the object shown for the cell (header cells with Row or Col -1); null when none.
    Widget* CellObject(TableCellID id) const;
    // Returns how many cell objects are shown, pooled and were ever made.
    std::size_t ShownCells() const { return shown_.size(); }
    std::size_t PooledCells() const { return pool_.size(); }
    std::size_t MadeCells() const { return made_; }

    Size MinSize() const override;
    void Draw(Pos at, Size size) override;

private:
    struct Shown {
        TableCellID id;
        WidgetPtr obj;
    };
    struct Sizes {
        Size cell, header;
        float stuckXOff = 0, stuckYOff = 0, stuckWidth = 0, stuckHeight = 0, padding = 0;
    };

    Length_t length() const;
    void measure();
    // Places the cells and headers in view, then updates those matching id.
    void refreshCells(TableCellID id);
    Sizes sizes() const;
    float width(std::int64_t c, const Sizes& s) const;  // stored or default; under the lock
    float height(std::int64_t r, const Sizes& s) const;
    VisibleRange visible(bool cols, const Sizes& s) const;
    float edge(bool cols, std::int64_t i, const Sizes& s) const;
    std::int64_t at(bool cols, float p, const Sizes& s) const;
    std::optional<Rect> marker(const std::optional<TableCellID>& cell) const;
    Size view(const Sizes& s) const;  // the scrolling area's size
    void setOffset(Pos offset);
    WidgetPtr take(std::vector<Shown>& old, std::vector<WidgetPtr>& pool, TableCellID id, bool header);
    void drawFrame(Pos at, Size size);

    mutable std::shared_mutex propertyLock_;  // the sizes below and the two maps
    Sizes sizes_;
    std::map<std::int64_t, float> columnWidths_;
    std::map<std::int64_t, float> rowHeights_;

    Size size_{};
    bool drawn_ = false;
    Pos offset_{};
    bool scrollPending_ = false;  // offset_ set by the table: Draw hands it to ImGui
    TableCellID focus_{0, 0};
    bool focused_ = false;
    std::optional<TableCellID> selected_, hovered_;
    std::int64_t hoverHeaderCol_ = kNoCell, hoverHeaderRow_ = kNoCell;
    std::int64_t dragCol_ = kNoCell, dragRow_ = kNoCell;
    float dragStartSize_ = 0;
    Pos dragStartPos_{};

    // The cell area: objects in view (sorted by ID), the pools, and a spare list reused per refresh.
    std::vector<Shown> shown_, headers_, spare_, spareHeaders_;
    std::vector<WidgetPtr> pool_, headerPool_;
    std::size_t made_ = 0;
    // Draw's own state.
    bool pressed_ = false, moved_ = false, hovering_ = false;
};

}  // namespace tavro::gui::widgets

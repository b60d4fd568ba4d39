#include "tavro/pkg/gui/widgets/table.h"

#include <gtest/gtest.h>

namespace tavro::gui::widgets {
namespace {

// A cell of a fixed minimum size that keeps the text it was given.
struct FakeCell final : Widget {
    explicit FakeCell(Size m) : min(m) {}
    Size min;
    std::string text;
    Size MinSize() const override { return min; }
    void Draw(Pos, Size) override {}
};

std::string textOf(const Table& t, TableCellID id) {
    auto* c = dynamic_cast<FakeCell*>(t.CellObject(id));
    return c ? c->text : "<none>";
}

// A table of rows × cols cells of 50 × 20 (the theme's padding is 0), sized 200 × 100, with a log of
// its callbacks.
struct Grid {
    std::int64_t rows, cols;
    std::vector<std::string> log;
    int updates = 0;
    Table t;

    Grid(std::int64_t r, std::int64_t c, bool headerRow = false) : rows(r), cols(c) {
        lib::desktop::SetTheme(nullptr);
        t.Length = [this] { return Table::Length_t{rows, cols}; };
        t.CreateCell = [] { return std::make_shared<FakeCell>(Size{50, 20}); };
        t.UpdateCell = [this](TableCellID id, Widget& w) {
            ++updates;
            static_cast<FakeCell&>(w).text = std::to_string(id.Row) + ":" + std::to_string(id.Col);
        };
        t.OnSelected = [this](TableCellID id) {
            log.push_back("sel " + std::to_string(id.Row) + "," + std::to_string(id.Col));
        };
        t.OnUnselected = [this](TableCellID id) {
            log.push_back("unsel " + std::to_string(id.Row) + "," + std::to_string(id.Col));
        };
        t.OnColumnWidthChanged = [this](std::int64_t c, float w) {
            log.push_back("width " + std::to_string(c) + "=" + std::to_string(int(w)));
        };
        t.ShowHeaderRow = headerRow;
        if (headerRow) {
            t.CreateHeader = [] { return std::make_shared<FakeCell>(Size{30, 20}); };
            t.UpdateHeader = [](TableCellID id, Widget& w) { static_cast<FakeCell&>(w).text = columnLetters(id.Col); };
        }
    }
    void show(Size s = {200, 100}) {
        // The default theme pads cells by 6; these grids are laid out without padding, as the window's.
        struct NoPadding final : lib::desktop::Theme {
            float SizeOf(std::string_view name) const override { return name == "padding" ? 0 : Theme::SizeOf(name); }
        };
        lib::desktop::SetTheme(std::make_shared<NoPadding>());
        t.Resize(s);
    }
};

TEST(Table, ColumnLetters) {
    struct Case {
        std::int64_t col;
        const char* want;
    };
    for (const Case& c : std::vector<Case>{{0, "A"},
                                           {25, "Z"},
                                           {26, "AA"},
                                           {51, "AZ"},
                                           {52, "BA"},
                                           {675, "YZ"},
                                           {676, "ZA"},
                                           {701, "ZZ"},
                                           {702, "AAA"}}) {
        EXPECT_EQ(columnLetters(c.col), c.want) << c.col;
    }
}

TEST(Table, VisibleRange) {
    struct Case {
        const char* name;
        std::vector<std::pair<std::int64_t, float>> widths;
        Pos offset;
        VisibleRange wantCols, wantRows;
    };
    for (const Case& c : std::vector<Case>{
             {"start, computed", {}, {0, 0}, {0, 4, 0}, {0, 5, 0}},
             {"scrolled, computed", {}, {60, 30}, {1, 6, 50}, {1, 7, 20}},
             {"scrolled to the end", {}, {450, 1900}, {9, 10, 450}, {95, 100, 1900}},
             // 0: [0,100) 1: [100,130) 2: [130,330): the offset 120 lies in column 1, 330 is past the view.
             {"stored widths", {{0, 100}, {1, 30}, {2, 200}}, {120, 0}, {1, 3, 100}, {0, 5, 0}},
             {"stored widths, start", {{0, 100}, {1, 30}, {2, 200}}, {0, 0}, {0, 3, 0}, {0, 5, 0}},
         }) {
        Grid g(100, 10);
        for (auto [col, w] : c.widths) g.t.SetColumnWidth(col, w);
        g.show();
        g.t.ScrolledTo(c.offset);
        EXPECT_EQ(g.t.VisibleColumns(), c.wantCols) << c.name;
        EXPECT_EQ(g.t.VisibleRows(), c.wantRows) << c.name;
        // Exactly the cells of the range exist, each filled for its own place.
        const VisibleRange vc = c.wantCols, vr = c.wantRows;
        EXPECT_EQ(g.t.ShownCells(), std::size_t((vc.End - vc.First) * (vr.End - vr.First))) << c.name;
        EXPECT_EQ(textOf(g.t, {vr.First, vc.First}), std::to_string(vr.First) + ":" + std::to_string(vc.First))
            << c.name;
        EXPECT_EQ(g.t.CellObject({vr.End, vc.First}), nullptr) << c.name;
    }
}

TEST(Table, CellsAreRecycled) {
    Grid g(1000, 6);
    g.show();
    const std::size_t made = g.t.MadeCells();
    EXPECT_EQ(made, 20u);  // 4 columns × 5 rows
    for (float y = 0; y <= 10000; y += 7) g.t.ScrolledTo({0, y});
    EXPECT_EQ(g.t.MadeCells(), made + 4) << "scrolling makes no cells beyond one row that comes partly into view";
    EXPECT_EQ(g.t.ShownCells() + g.t.PooledCells(), g.t.MadeCells());
    EXPECT_EQ(textOf(g.t, {500, 3}), "500:3");

    // RefreshItem fills only its own cell.
    g.updates = 0;
    g.t.RefreshItem({500, 2});
    EXPECT_EQ(g.updates, 1);
}

TEST(Table, HeadersAndStickyRows) {
    Grid g(100, 10, true);
    g.t.StickyRowCount = 2;
    g.show();
    EXPECT_EQ(g.t.HeaderSize(), (Size{30, 20}));
    EXPECT_EQ(g.t.CellSize(), (Size{50, 20}));  // the larger of cell and header
    EXPECT_EQ(textOf(g.t, {-1, 0}), "A");
    EXPECT_EQ(textOf(g.t, {-1, 3}), "D");
    // Header row 20 and two sticky rows 40 leave 40 of scrolling rows: rows 2 and 3.
    EXPECT_EQ(g.t.VisibleRows(), (VisibleRange{2, 4, 0}));
    EXPECT_EQ(textOf(g.t, {1, 0}), "1:0");
    g.t.ScrolledTo({0, 200});
    EXPECT_EQ(textOf(g.t, {0, 0}), "0:0") << "sticky rows stay";
    EXPECT_EQ(textOf(g.t, {12, 0}), "12:0");
    EXPECT_EQ(g.t.rowAt(70), 12);  // 20 header + 40 sticky, then 200 scrolled
    EXPECT_EQ(g.t.rowAt(25), 0);
}

TEST(Table, HighlightBand) {
    {
        Grid g(100, 3);
        g.show();
        g.t.Select({2, 1});
        EXPECT_FALSE(g.t.SelectionMarker()) << "without stored widths nothing is spanned";
    }
    Grid g(100, 3, true);
    for (auto [c, w] : std::vector<std::pair<int, float>>{{0, 100}, {1, 50}, {2, 80}, {7, 500}})
        g.t.SetColumnWidth(c, w);
    g.show({400, 100});
    g.t.Select({2, 1});
    // From the table's left edge over the three data columns' widths (column 7 is no data column).
    EXPECT_EQ(g.t.SelectionMarker(), (Rect{{0, 60}, {230, 20}}));
    g.t.ScrolledTo({0, 50});  // row 2 now begins at 20 - 10, under the header: cut at the header
    EXPECT_EQ(g.t.SelectionMarker(), (Rect{{0, 20}, {230, 10}}));
    g.t.ScrolledTo({0, 500});
    EXPECT_FALSE(g.t.SelectionMarker()) << "scrolled out of view";
    g.t.MouseMoved({10, 45});
    EXPECT_EQ(g.t.Hovered(), (TableCellID{26, 0}));
    EXPECT_EQ(g.t.HoverMarker(), (Rect{{0, 40}, {230, 20}}));
    g.t.MouseOut();
    EXPECT_FALSE(g.t.HoverMarker());
}

TEST(Table, DividerDrag) {
    Grid g(10, 4, true);
    for (int c = 0; c < 4; ++c) g.t.SetColumnWidth(c, 100);
    g.log.clear();
    g.show({500, 200});
    struct Case {
        Pos at;
        std::int64_t want;
    };
    for (const Case& c : std::vector<Case>{{{103.5f, 5}, 0},
                                           {{96.5f, 5}, 0},
                                           {{103.6f, 5}, kNoCell},
                                           {{201, 5}, 1},
                                           {{150, 5}, kNoCell},
                                           {{100, 30}, kNoCell}}) {
        g.t.MouseMoved(c.at);
        EXPECT_EQ(g.t.HoverHeaderCol(), c.want) << c.at.X << "," << c.at.Y;
        EXPECT_EQ(g.t.Cursor(), c.want == kNoCell ? TableCursor::Default : TableCursor::HResize) << c.at.X;
    }
    g.t.MouseMoved({101, 5});
    g.t.MouseDown({101, 5});
    g.t.Dragged({131, 8});
    EXPECT_EQ(g.t.GetColumnWidth(0), 130);
    g.t.Dragged({131, 9});  // the same width again: not reported
    g.t.Dragged({0, 5});    // never narrower than the default cell
    EXPECT_EQ(g.t.GetColumnWidth(0), 50);
    g.t.DragEnd();
    g.t.Dragged({300, 5});
    EXPECT_EQ(g.t.GetColumnWidth(0), 50) << "no drag after its end";
    g.t.SetColumnWidth(-1, 40);  // the header column's width is no data column's
    EXPECT_EQ(g.log, (std::vector<std::string>{"width 0=130", "width 0=50"}));
}

TEST(Table, SelectionAndTaps) {
    Grid g(10, 4, true);
    g.show();
    g.t.Select({1, 1});
    g.t.Select({1, 1});
    g.t.Select({2, 0});
    g.t.Select({10, 0});  // beyond the rows
    g.t.Select({-1, 0});  // a header
    EXPECT_EQ(g.log, (std::vector<std::string>{"sel 1,1", "unsel 1,1", "sel 2,0"}));
    g.log.clear();
    g.t.Tapped({60, 5});  // the header row
    EXPECT_EQ(g.t.Selected(), (TableCellID{2, 0}));
    g.t.Tapped({60, 45});  // row 1, column 1
    EXPECT_EQ(g.t.Selected(), (TableCellID{1, 1}));
    EXPECT_TRUE(g.t.Focused());
    EXPECT_EQ(g.t.FocusCell(), (TableCellID{1, 1}));
    g.t.Tapped({-5, 45});  // outside: cleared without a callback
    EXPECT_FALSE(g.t.Selected());
    EXPECT_EQ(g.log, (std::vector<std::string>{"unsel 2,0", "sel 1,1"}));
    g.log.clear();
    g.t.Select({3, 3});
    g.t.UnselectAll();
    g.t.Unselect({3, 3});
    EXPECT_EQ(g.log, (std::vector<std::string>{"sel 3,3", "unsel 3,3"}));
}

TEST(Table, Keys) {
    Grid g(3, 2);
    g.show();
    g.t.FocusGained();
    struct Case {
        const char* key;
        TableCellID want;
    };
    for (const Case& c : std::vector<Case>{{"Up", {0, 0}},
                                           {"Left", {0, 0}},
                                           {"Down", {1, 0}},
                                           {"Down", {2, 0}},
                                           {"Down", {2, 0}},
                                           {"Right", {2, 1}},
                                           {"Right", {2, 1}},
                                           {"Tab", {2, 1}},
                                           {"Up", {1, 1}}}) {
        g.t.TypedKey(c.key);
        EXPECT_EQ(g.t.FocusCell(), c.want) << c.key;
    }
    EXPECT_TRUE(g.log.empty());
    g.t.TypedKey("Space");
    EXPECT_EQ(g.log, (std::vector<std::string>{"sel 1,1"}));
}

TEST(Table, ScrollTo) {
    {
        Grid g(100, 10);
        g.t.ScrollTo({50, 0});
        EXPECT_EQ(g.t.Offset(), (Pos{0, 0})) << "not yet drawn";
        g.show();
        g.t.ScrollTo({50, 6});  // bottom and right edges come into view
        EXPECT_EQ(g.t.Offset(), (Pos{150, 920}));
        g.t.ScrollTo({10, 1});  // top and left edges
        EXPECT_EQ(g.t.Offset(), (Pos{50, 200}));
        g.t.ScrollTo({500, 500});  // limited to the last cell
        EXPECT_EQ(g.t.Offset(), (Pos{300, 1900}));
        g.t.ScrollToTop();
        g.t.ScrollToLeading();
        EXPECT_EQ(g.t.Offset(), (Pos{0, 0}));
        g.t.ScrollToBottom();
        g.t.ScrollToTrailing();
        EXPECT_EQ(g.t.Offset(), (Pos{300, 1900}));
    }
    {
        // Header row and two sticky rows: 40 of the 100 scroll.
        Grid g(100, 2, true);
        g.t.StickyRowCount = 2;
        g.show();
        g.t.ScrolledTo({0, 100});
        g.t.ScrollTo({1, 0});  // sticky: in view already
        EXPECT_EQ(g.t.Offset(), (Pos{0, 100}));
        g.t.ScrollTo({2, 0});  // the first scrolling row
        EXPECT_EQ(g.t.Offset(), (Pos{0, 0}));
        g.t.ScrollTo({9, 0});
        EXPECT_EQ(g.t.Offset(), (Pos{0, 120}));
    }
    {
        Grid g(3, 2);
        g.show();
        g.t.ScrollToBottom();  // all rows fit
        g.t.ScrollToTrailing();
        EXPECT_EQ(g.t.Offset(), (Pos{0, 0}));
    }
}

TEST(Table, MissingCallbacks) {
    Table t;
    t.Resize({100, 100});
    t.Select({0, 0});
    t.ScrollTo({0, 0});
    t.TypedKey("Down");
    EXPECT_EQ(t.ShownCells(), 0u);
    EXPECT_FALSE(t.Selected());
    Table noCells;
    noCells.Length = [] { return Table::Length_t{5, 5}; };
    noCells.Resize({100, 100});
    EXPECT_EQ(noCells.ShownCells(), 0u);
    EXPECT_EQ(noCells.CellSize(), (Size{0, 0}));
}

TEST(Table, DrawsHeadless) {
    lib::desktop::Screen screen;
    lib::desktop::SetTheme(nullptr);
    auto t = std::make_shared<Table>();
    std::vector<std::string> texts{"first", "second", "third"};
    t->Length = [&] { return Table::Length_t{std::int64_t(texts.size()), 2}; };
    t->CreateCell = [] { return lib::desktop::NewLabel("0123456789"); };
    t->UpdateCell = [&](TableCellID id, Widget& w) {
        static_cast<lib::desktop::Label&>(w).Text = texts[id.Row] + std::to_string(id.Col);
    };
    t->ShowHeaderRow = true;
    t->SetColumnWidth(0, 120);
    t->SetColumnWidth(1, 80);
    t->Select({1, 0});
    EXPECT_GT(screen.Frame({400, 200}, *t), 0u);
    EXPECT_GT(screen.Frame({400, 200}, *t), 0u);
    auto* head = dynamic_cast<lib::desktop::Label*>(t->CellObject({-1, 1}));
    ASSERT_NE(head, nullptr);
    EXPECT_EQ(head->Text, "B");
    auto* cell = dynamic_cast<lib::desktop::Label*>(t->CellObject({2, 1}));
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->Text, "third1");
    EXPECT_TRUE(t->SelectionMarker());
}

}  // namespace
}  // namespace tavro::gui::widgets

// desktop: the desktop windows' shared widgets on Dear ImGui, kept as plain state that is drawn
// every frame: a capped list of text lines that follows its end, a border layout that reports size
// changes, a layout with four separate paddings, a split with a draggable divider, and the few plain
// pieces the window is made of (labels, cards, separators, tables). Layout arithmetic is a set of pure
// functions below; the widgets only place ImGui regions where those functions say.
//
// Widgets change only on the UI thread: other tasks post work to the UIThread (Post, or PostAndWait
// when they must wait for it), which the frame loop drains once per frame.
//
//   desktop::UIThread ui;
//   auto log = desktop::NewMultilineScrollable(ui, 100, true);
//   auto root = desktop::NewSplit(false, log, desktop::NewLabel("Jobs"));
//   log->AddLine("first\nsecond\n");                 // from any task; waits for the UI thread
//   desktop::Screen screen;                           // an ImGui context without display
//   screen.Frame({1000, 500}, *root);                 // one frame: lays out and draws
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace lib::desktop {

// Sizes and positions in device-independent units.
struct Size {
    float W = 0, H = 0;
    friend bool operator==(const Size&, const Size&) = default;
};
struct Pos {
    float X = 0, Y = 0;
    friend bool operator==(const Pos&, const Pos&) = default;
};
struct Rect {
    Pos At{};
    Size Is{};
    friend bool operator==(const Rect&, const Rect&) = default;
};
struct Colour {
    std::uint8_t R = 0, G = 0, B = 0, A = 255;
    friend bool operator==(const Colour&, const Colour&) = default;
};

// ---- Theme -----------------------------------------------------------------------------------------

// Colours and sizes by name. The window installs its own; the default is the built-in light theme.
class Theme {
public:
    virtual ~Theme() = default;
    // Returns the size of that name ("padding", "separator", "text", ...).
    virtual float SizeOf(std::string_view name) const;
    // Returns the colour of that name ("background", "foreground", "hover", ...) in the light variant.
    virtual Colour ColourOf(std::string_view name) const;
};

// Returns the theme in use (never null).
const Theme& CurrentTheme();
// Sets the current ImGui context's style from the theme: light colours, its background, scroll bar,
// rounding, line spacing and padding.
void ApplyStyle(const Theme& theme);
// Makes theme the one in use; null brings the default back. Call on the UI thread.
void SetTheme(std::shared_ptr<const Theme> theme);

// ---- Layout arithmetic -------------------------------------------------------------------------------

// The divider of a split, from the theme's "separator" size s.
struct DividerSizes {
    float Thickness = 0;        // 2 s
    float MinLength = 0;        // 6 s
    float HandleThickness = 0;  // s / 2
    float HandleLength = 0;     // 4 s
};
// Returns the divider sizes for the separator size s.
DividerSizes dividerSizes(float separator);

struct SplitLengths {
    double Leading = 0, Trailing = 0;
    friend bool operator==(const SplitLengths&, const SplitLengths&) = default;
};
// Returns the two sides' lengths of a split of total length along its direction: the offset is kept
// between what the minimum lengths allow; when they cannot both fit, the leading side gets
// minLeading / (minLeading + minTrailing) of the free length; no free length gives 0 and 0.
SplitLengths computeSplitLengths(double offset, double total, double barThickness, double minLeading,
                                 double minTrailing);
// Returns the offset a drag of the divider to position pos (from the drag's start offset) asks for,
// raised to at least minLeading / free and then lowered to at most 1 - minTrailing / free.
double dragOffset(double pos, double free, double minLeading, double minTrailing);

struct SplitPlacement {
    Rect Leading{}, Bar{}, Trailing{};
    friend bool operator==(const SplitPlacement&, const SplitPlacement&) = default;
};
// Returns where a split of that size places its sides and its bar (minimum sizes of invisible sides
// given as 0 by 0).
SplitPlacement layoutSplit(bool horizontal, double offset, Size size, Size minLeading, Size minTrailing,
                           float barThickness);
// Returns the split's minimum size over leading, bar and trailing.
Size splitMinSize(bool horizontal, Size minLeading, Size minBar, Size minTrailing);
// Returns the handle's place inside a bar of that size.
Rect dividerHandle(bool horizontal, Size bar, const DividerSizes& d);

struct Paddings {
    float T = 0, R = 0, B = 0, L = 0;  // top, right, bottom, left; may be negative
};
// Returns the place of every object of a padded layout of that size.
Rect layoutPadded(const Paddings& p, Size size);
// Returns the padded layout's minimum size: the largest minimum of the visible objects plus twice the
// theme's padding (the layout's own paddings do not enter).
Size paddedMinSize(std::span<const Size> visibleMins, float themePadding);

// The four edges of a border layout: the minimum size of each present and visible edge.
struct BorderEdges {
    std::optional<Size> Top, Bottom, Left, Right;
};
struct BorderPlacement {
    std::optional<Rect> Top, Bottom, Left, Right;
    Rect Centre{};
    friend bool operator==(const BorderPlacement&, const BorderPlacement&) = default;
};
// Returns where a border layout of that size places its edges and its other objects.
BorderPlacement layoutBorder(Size size, const BorderEdges& edges, float padding);
// Returns the border layout's minimum size for the largest minimum of the other visible objects.
Size borderMinSize(Size centreMin, const BorderEdges& edges, float padding);

// Returns the places of a status bar's objects (nullopt for an invisible one) laid out left to right at
// their minimum widths with padding between them; the last, when visible, takes the remaining width.
std::vector<std::optional<Rect>> layoutStatusBar(Size size, std::span<const std::optional<Size>> mins, float padding);
// Returns the status bar's minimum size, which leaves out the last object.
Size statusBarMinSize(std::span<const std::optional<Size>> mins, float padding);

// Returns the text split at every line feed (a carriage return before one stays in the line).
std::vector<std::string_view> splitLines(std::string_view text);

// ---- UI thread ----------------------------------------------------------------------------------------

// The work queue of the UI thread. The thread that made it (unless told not to), or the last one that
// called Bind, is the UI thread; work it posts itself runs at once.
class UIThread {
public:
    explicit UIThread(bool bindNow = true);
    // Makes the calling thread the UI thread.
    void Bind();
    // Returns whether the caller is the UI thread.
    bool OnUIThread() const;
    // Queues fn to run on the UI thread; returns false after Close (fn is dropped).
    bool Post(std::function<void()> fn);
    // Runs fn on the UI thread and waits for it; returns false when it did not run (closed meanwhile).
    bool PostAndWait(std::function<void()> fn);
    // Runs the work queued so far; call on the UI thread. Returns the number of items run.
    std::size_t Drain();
    // Refuses further work and lets every waiter go; queued work is dropped.
    void Close();

private:
    struct Item;
    mutable std::mutex mu_;
    std::thread::id owner_;
    std::vector<std::shared_ptr<Item>> queue_;
    bool closed_ = false;
};

// ---- Widgets -----------------------------------------------------------------------------------------

// A text's size as last measured: it is measured again only when the text, the font or the pixel size
// changed, so layouts that ask for minimum sizes several times a frame measure a text once per change.
// Call on the UI thread inside an ImGui context.
class TextSize {
public:
    // Returns what ImGui::CalcTextSize gives for text in the current font at its current size.
    Size Of(std::string_view text);
    // Returns the unrounded size of text in the current font at px pixels.
    Size OfAt(std::string_view text, float px);

private:
    bool same(std::string_view text, const void* font, float px, bool rounded) const;
    void keep(std::string_view text, const void* font, float px, bool rounded, Size size);
    std::string text_;
    const void* font_ = nullptr;
    float px_ = 0;
    bool rounded_ = false;
    Size size_{};
};

class Widget {
public:
    virtual ~Widget() = default;
    // Returns the smallest size the widget can be drawn at.
    virtual Size MinSize() const = 0;
    // Draws the widget at the screen position with that size (inside an ImGui frame).
    virtual void Draw(Pos at, Size size) = 0;
    bool Visible = true;
};
using WidgetPtr = std::shared_ptr<Widget>;

// Returns whether w is there and visible.
inline bool Shown(const WidgetPtr& w) { return w && w->Visible; }

// A list of text lines with a line cap that can follow its end.
class MultilineScrollable final : public Widget {
public:
    MultilineScrollable(UIThread& ui, int maxLines, bool scrollToBottom);
    // Adds every non-empty line of text (on the UI thread, waiting for it); beyond the cap only the
    // last maxLines lines stay, the kept ones moved once per call. Callable from any task.
    void AddLine(std::string_view text);
    // Sets whether the list follows its end; true scrolls to the end at once.
    void SetScrollToBottom(bool follow);
    // Returns whether the list follows its end.
    bool ScrollToBottom() const;
    // Returns the lines; read on the UI thread.
    const std::vector<std::string>& Lines() const { return lines_; }

    Size MinSize() const override;
    void Draw(Pos at, Size size) override;

private:
    void addOnUIThread(std::string_view text);
    UIThread& ui_;
    const int maxLines_;
    mutable std::shared_mutex scrollToBottomMux_;
    bool scrollToBottom_;
    std::atomic<bool> scrollPending_{false};
    std::vector<std::string> lines_;
};
// Returns a new line list with that cap (0 or less: none) and follow flag.
std::shared_ptr<MultilineScrollable> NewMultilineScrollable(UIThread& ui, int maxLines, bool scrollToBottom);

// A container laid out by the border layout, with a callback on size changes.
class BorderContainer final : public Widget {
public:
    WidgetPtr Top, Bottom, Left, Right;
    std::vector<WidgetPtr> Objects;  // the centre objects
    std::function<void(Size)> OnResize;

    Size MinSize() const override;
    void Draw(Pos at, Size size) override;
    // Lays out at that size and returns the placement; calls OnResize when the size changed.
    BorderPlacement Layout(Size size);

private:
    BorderEdges edges() const;
    Size currentSize_{};
};
// Returns a border container with those edges (each may be null), the resize callback and the centre
// objects; a single null centre object is left out.
std::shared_ptr<BorderContainer> NewOnResizeBorder(WidgetPtr top, WidgetPtr bottom, WidgetPtr left, WidgetPtr right,
                                                   std::function<void(Size)> onResize,
                                                   std::vector<WidgetPtr> objects = {});

// Objects laid out with four separate paddings.
class PaddedContainer final : public Widget {
public:
    PaddedContainer(Paddings paddings, std::vector<WidgetPtr> objects);
    Size MinSize() const override;
    void Draw(Pos at, Size size) override;
    Paddings Padding;
    std::vector<WidgetPtr> Objects;
};
// Returns a padded container of one object with the paddings top, right, bottom, left.
std::shared_ptr<PaddedContainer> NewPadded(WidgetPtr object, float top, float right, float bottom, float left);

// Two objects side by side (horizontal) or one above the other, with a draggable divider between.
class Split final : public Widget {
public:
    Split(bool horizontal, WidgetPtr leading, WidgetPtr trailing);
    // Sets the leading side's share of the free length.
    void SetOffset(double offset);
    // Moves the divider as a drag by delta (screen units along the split) does; start begins a new drag.
    void DragDivider(float delta, bool start);

    Size MinSize() const override;
    void Draw(Pos at, Size size) override;
    // Returns the placement at that size.
    SplitPlacement Layout(Size size) const;

    double Offset = 0.5;
    bool Horizontal;
    WidgetPtr Leading, Trailing;
    bool Hovered = false;  // the mouse is over the divider

private:
    Size sideMin(const WidgetPtr& w) const;
    Size size_{};
    double dragPos_ = 0;
};
// Returns a split of the two objects at offset 0.5.
std::shared_ptr<Split> NewSplit(bool horizontal, WidgetPtr leading, WidgetPtr trailing);

// A line of text; with a sample text, its minimum size is that of the sample and overlong text ends
// in an ellipsis.
class Label final : public Widget {
public:
    explicit Label(std::string text, bool monospace = false) : Text(std::move(text)), Monospace(monospace) {}
    Size MinSize() const override;
    void Draw(Pos at, Size size) override;
    std::string Text;
    bool Monospace;
    bool Bold = false;

private:
    mutable TextSize measured_;
};
std::shared_ptr<Label> NewLabel(std::string text);

// A framed panel around one object.
class Card final : public Widget {
public:
    explicit Card(WidgetPtr content) : Content(std::move(content)) {}
    Size MinSize() const override;
    void Draw(Pos at, Size size) override;
    WidgetPtr Content;
};

// A thin line across (horizontal) or down.
class Separator final : public Widget {
public:
    explicit Separator(bool horizontal = true) : Horizontal(horizontal) {}
    Size MinSize() const override;
    void Draw(Pos at, Size size) override;
    bool Horizontal;
};

// Objects stacked top to bottom, each at its minimum height but the last, which takes the rest.
class VBox final : public Widget {
public:
    explicit VBox(std::vector<WidgetPtr> objects) : Objects(std::move(objects)) {}
    Size MinSize() const override;
    void Draw(Pos at, Size size) override;
    std::vector<WidgetPtr> Objects;
};

// Objects in one row laid out by the status-bar layout.
class StatusBarRow final : public Widget {
public:
    explicit StatusBarRow(std::vector<WidgetPtr> objects) : Objects(std::move(objects)) {}
    Size MinSize() const override;
    void Draw(Pos at, Size size) override;
    std::vector<WidgetPtr> Objects;
};

// A table with a header row and fixed column widths; cells come from a callback, drawn only for the
// visible rows.
class Table final : public Widget {
public:
    struct Column {
        std::string Header;
        float Width = 100;
    };
    Table(std::vector<Column> columns, std::function<std::size_t()> rows,
          std::function<std::string(std::size_t row, std::size_t col)> cell);
    Size MinSize() const override;
    void Draw(Pos at, Size size) override;
    std::vector<Column> Columns;
    int Selected = -1;  // the selected row, -1 without

private:
    std::function<std::size_t()> rows_;
    std::function<std::string(std::size_t, std::size_t)> cell_;
    std::string id_;
};

// ---- Frames -------------------------------------------------------------------------------------------

// An ImGui context. Without a display backend it still lays out and draws into ImGui's draw lists, so
// tests and benchmarks run frames headless; the window wraps a GLFW backend around it.
class Screen {
public:
    Screen();
    ~Screen();
    Screen(const Screen&) = delete;
    Screen& operator=(const Screen&) = delete;
    // Runs one frame at that size: root fills it, then extra draws on top (menus, questions). A display
    // backend calls its NewFrame before and renders ImGui's draw data after. Returns the vertices drawn.
    std::size_t Frame(Size size, Widget& root, const std::function<void()>& extra = {});
    // Returns the ImGui context (an ImGuiContext*), for the display backend.
    void* Context() const { return ctx_; }

private:
    void* ctx_;
};

}  // namespace lib::desktop

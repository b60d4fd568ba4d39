// The layout arithmetic of the widgets: pure functions, no ImGui.
#include <algorithm>

#include "lib/desktop/desktop.h"
#include "lib/desktop/internal/lines.h"

namespace lib::desktop {

DividerSizes dividerSizes(float s) {
    return {.Thickness = 2 * s, .MinLength = 6 * s, .HandleThickness = s / 2, .HandleLength = 4 * s};
}

SplitLengths computeSplitLengths(double offset, double total, double barThickness, double a, double b) {
    const double free = total - barThickness;
    if (free <= 0) return {};
    const double lower = a / free, upper = 1 - b / free;
    double o;
    if (lower <= upper) {
        o = std::min(std::max(offset, lower), upper);
    } else {
        o = a / (a + b);
    }
    return {.Leading = o * free, .Trailing = free - o * free};
}

double dragOffset(double pos, double free, double a, double b) {
    double o = pos / free;
    o = std::max(o, a / free);
    return std::min(o, 1 - b / free);  // when both cannot fit, the trailing side's minimum wins
}

SplitPlacement layoutSplit(bool horizontal, double offset, Size size, Size minLeading, Size minTrailing, float bar) {
    if (horizontal) {
        const SplitLengths l = computeSplitLengths(offset, size.W, bar, minLeading.W, minTrailing.W);
        const float lead = float(l.Leading);
        return {.Leading = {{0, 0}, {lead, size.H}},
                .Bar = {{lead, 0}, {bar, size.H}},
                .Trailing = {{lead + bar, 0}, {float(l.Trailing), size.H}}};
    }
    const SplitLengths l = computeSplitLengths(offset, size.H, bar, minLeading.H, minTrailing.H);
    const float lead = float(l.Leading);
    return {.Leading = {{0, 0}, {size.W, lead}},
            .Bar = {{0, lead}, {size.W, bar}},
            .Trailing = {{0, lead + bar}, {size.W, float(l.Trailing)}}};
}

Size splitMinSize(bool horizontal, Size a, Size bar, Size b) {
    if (horizontal) return {a.W + bar.W + b.W, std::max({a.H, bar.H, b.H})};
    return {std::max({a.W, bar.W, b.W}), a.H + bar.H + b.H};
}

Rect dividerHandle(bool horizontal, Size bar, const DividerSizes& d) {
    if (horizontal) {
        return {{(d.Thickness - d.HandleThickness) / 2, (bar.H - d.HandleLength) / 2},
                {d.HandleThickness, d.HandleLength}};
    }
    return {{(bar.W - d.HandleLength) / 2, (d.Thickness - d.HandleThickness) / 2}, {d.HandleLength, d.HandleThickness}};
}

Rect layoutPadded(const Paddings& p, Size size) { return {{p.L, p.T}, {size.W - p.L - p.R, size.H - p.T - p.B}}; }

Size paddedMinSize(std::span<const Size> mins, float themePadding) {
    Size m;
    for (const Size& s : mins) m = {std::max(m.W, s.W), std::max(m.H, s.H)};
    return {m.W + 2 * themePadding, m.H + 2 * themePadding};
}

BorderPlacement layoutBorder(Size size, const BorderEdges& e, float p) {
    BorderPlacement out;
    float top = 0, bottom = 0, left = 0, right = 0;
    if (e.Top) {
        out.Top = Rect{{0, 0}, {size.W, e.Top->H}};
        top = e.Top->H + p;
    }
    if (e.Bottom) {
        out.Bottom = Rect{{0, size.H - e.Bottom->H}, {size.W, e.Bottom->H}};
        bottom = e.Bottom->H + p;
    }
    const float middle = size.H - top - bottom;
    if (e.Left) {
        out.Left = Rect{{0, top}, {e.Left->W, middle}};
        left = e.Left->W + p;
    }
    if (e.Right) {
        out.Right = Rect{{size.W - e.Right->W, top}, {e.Right->W, middle}};
        right = e.Right->W + p;
    }
    out.Centre = {{left, top}, {size.W - left - right, middle}};
    return out;
}

Size borderMinSize(Size m, const BorderEdges& e, float p) {
    for (const auto& side : {e.Left, e.Right}) {
        if (!side) continue;
        m.W += side->W + p;
        m.H = std::max(m.H, side->H);
    }
    for (const auto& side : {e.Top, e.Bottom}) {
        if (!side) continue;
        m.W = std::max(m.W, side->W);
        m.H += side->H + p;
    }
    return m;
}

std::vector<std::optional<Rect>> layoutStatusBar(Size size, std::span<const std::optional<Size>> mins, float p) {
    std::vector<std::optional<Rect>> out(mins.size());
    float x = 0;
    for (std::size_t i = 0; i < mins.size(); ++i) {
        if (!mins[i]) continue;
        float w = mins[i]->W;
        // The last takes what is left; never less than nothing when the bar is narrower than its objects.
        if (i + 1 == mins.size()) w = std::max(0.0f, size.W - x);
        out[i] = Rect{{x, 0}, {w, size.H}};
        x += w + p;
    }
    return out;
}

Size statusBarMinSize(std::span<const std::optional<Size>> mins, float p) {
    Size m;
    bool first = true;
    for (std::size_t i = 0; i + 1 < mins.size(); ++i) {
        if (!mins[i]) continue;
        m.W += mins[i]->W + (first ? 0 : p);
        m.H = std::max(m.H, mins[i]->H);
        first = false;
    }
    return m;
}

std::vector<std::string_view> splitLines(std::string_view text) {
    std::vector<std::string_view> out;
    internal::forEachLine(text, [&](std::string_view line) { out.push_back(line); });
    return out;
}

}  // namespace lib::desktop

// The layouts of the small widgets: pure functions, no ImGui.
#include <algorithm>
#include <chrono>

#include "eventmodel/datelayout/datelayout.h"
#include "tavro/pkg/gui/widgets/widgets.h"

namespace tavro::gui::widgets {

GroupPlacement groupLayout(float p, Size s) {
    // The content's right and bottom margins stay 8 whatever p is; p moves only its top left corner.
    return {.Frame = {{0, 16}, {s.W, s.H - 18}},
            .Content = {{p + 8, p + 32}, {s.W - 16 - p, s.H - 40 - p}},
            .Title = {{8, 1}, {s.W - 8, 28}}};
}

Size groupMinSize(float p, std::span<const Size> visibleMins, Size contentMin) {
    float w = 0;
    for (const Size& m : visibleMins) w = std::max(w, m.W);
    return {w + 2 * p, contentMin.H + 48 + 2 * p};
}

std::vector<Rect> minWidthBoxLayout(float minWidth, std::span<const Size> childMins) {
    std::vector<Rect> out;
    out.reserve(childMins.size());
    for (const Size& m : childMins) out.push_back({{0, 0}, {std::max(minWidth, m.W), m.H}});
    return out;
}

Size minWidthBoxMinSize(float minWidth, std::span<const Size> visibleMins) {
    Size m;
    for (const Size& c : visibleMins) {
        m = {std::max(m.W, c.W), std::max(m.H, c.H)};
        m.W = std::max(m.W, minWidth);
    }
    return m;
}

Size minWidthButtonMinSize(Size natural, float minWidth) { return {std::max(natural.W, minWidth), natural.H}; }

std::string tidyDate(std::string_view dateFormat, std::string_view text, eventmodel::zone::CivilDate today) {
    const std::string layout = eventmodel::datelayout::FromUserFormat(dateFormat);
    const auto d = eventmodel::datelayout::ParseDate(layout, text);
    const eventmodel::zone::CivilDate use = d ? *d : today;
    return eventmodel::datelayout::FormatDate(layout, use.year, use.month, use.day);
}

}  // namespace tavro::gui::widgets

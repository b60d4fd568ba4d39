// statusbar: the window's bottom line — date and time, product version, memory held, port, task count,
// while timing links are held the cause their passings are refused for, and the last request the web
// server received — and the layout of that row. update refreshes the first five and the cause from the
// clock, the process and the links; a reading task takes request addresses from the web server's
// queue, showing one at most every 10 ms.
//
//   gui::statusBar bar({.text = text, .version = "0.0.0 (dev) dev", .port = 4880, .ui = &ui});
//   auto row = bar.createWidget();            // on the UI thread
//   bar.setRequestChannel(ws.GetRequestChannel());
//   bar.update();                              // from the updater, every second
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/desktop/desktop.h"
#include "lib/helpers/channel/ring.h"

namespace tavro::gui {

using RequestQueue = lib::helpers::channel::Ring<std::string>;

// Returns the text cut or padded with blanks to exactly n characters (code points, not bytes).
std::string fixedLength(std::string_view text, std::size_t n);

// The row's layout: visible objects from the left at their minimum widths with a gap between them; the
// last one's width is what is left beyond all minimum widths (its own included), so it may be zero or
// less, and its minimum never counts for the row's, so the window can be narrower than its text.
struct statusBarLayout {
    std::function<float()> paddingFunc;  // the gap; null: none
    // mins: the minimum size of each object, nullopt for an invisible one.
    lib::desktop::Size MinSize(std::span<const std::optional<lib::desktop::Size>> mins) const;
    // Returns where each object goes (nullopt: invisible) in a row of that size.
    std::vector<std::optional<lib::desktop::Rect>> Layout(
        lib::desktop::Size size, std::span<const std::optional<lib::desktop::Size>> mins) const;
    // Layout into places, which has one entry per object (the frame's own buffer).
    void Layout(lib::desktop::Size size, std::span<const std::optional<lib::desktop::Size>> mins,
                std::span<std::optional<lib::desktop::Rect>> places) const;
};

// Returns the status bar's text for the refusal causes of the local timing links, one per link ("" for
// a link that reads): each distinct cause once, in alphabetical order, joined by ", "; "" when no link
// is held.
std::string refusedText(std::span<const std::string> causes);

// Returns the memory the process holds from the system, in bytes.
std::uint64_t processMemory();
// Returns the number of tasks (threads) alive in the process, at least 1.
std::size_t processTasks();

// Runs the window's updater until sleep answers false: everySecond on every pass, everyTenth as well on
// the first pass and every tenth one after it; sleep is asked for 1 s between two passes.
void updaterLoop(std::stop_token stop, const std::function<bool(std::stop_token, std::chrono::milliseconds)>& sleep,
                 const std::function<void()>& everySecond, const std::function<void()>& everyTenth);

class statusBar {
public:
    struct Options {
        std::function<std::string(std::string_view key)> text;  // the current translation's text
        std::string version;                                    // ProductInfo's String
        int port = 0;
        std::function<std::chrono::system_clock::time_point()> now{};    // null: the system clock
        std::function<std::uint64_t()> memory{};                         // null: processMemory
        std::function<std::size_t()> tasks{};                            // null: processTasks
        lib::desktop::UIThread* ui = nullptr;                            // where labels change
        std::chrono::milliseconds pace = std::chrono::milliseconds(10);  // between two shown requests
        std::function<void()> shown{};  // after an address was handed to the label (wakes the loop)
        // The refusal cause of each local timing link ("" while it reads); null: no links.
        std::function<std::vector<std::string>()> refused{};
    };
    explicit statusBar(Options options);
    ~statusBar();
    statusBar(const statusBar&) = delete;
    statusBar& operator=(const statusBar&) = delete;

    // Makes the six labels, fills them once and returns the row under a separator line. UI thread.
    lib::desktop::WidgetPtr createWidget();
    // Recomputes the first five labels. Any task.
    void update();
    // Starts the reading task on the queue; addresses taken before the labels exist are dropped.
    void setRequestChannel(std::shared_ptr<RequestQueue> queue);

    // Returns the six label texts (time, version, memory, port, routines, last request); UI thread.
    std::vector<std::string> Texts() const;
    // Returns the refusal label's text while it is shown, else ""; UI thread.
    std::string RefusedShown() const;

private:
    void onUI(std::function<void()> fn);
    Options o_;
    std::vector<std::shared_ptr<lib::desktop::Label>> labels_;  // UI thread; empty before createWidget
    // The refusal label and the separator before it, shown only while a link is held; UI thread.
    std::shared_ptr<lib::desktop::Label> refused_;
    std::shared_ptr<lib::desktop::Widget> refusedGap_;
    std::atomic<bool> created_{false};
    std::jthread reader_;
};

}  // namespace tavro::gui

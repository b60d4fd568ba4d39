#include "tavro/pkg/gui/statusbar.h"

#include <imgui.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "eventmodel/datelayout/datelayout.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/helpers/timetext.h"

namespace tavro::gui {

namespace desktop = lib::desktop;

std::string fixedLength(std::string_view text, std::size_t n) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // inside a character
        if (chars == n) return std::string(text.substr(0, i));
        ++chars;
    }
    std::string out(text);
    out.append(n - chars, ' ');
    return out;
}

desktop::Size statusBarLayout::MinSize(std::span<const std::optional<desktop::Size>> mins) const {
    const float gap = paddingFunc ? paddingFunc() : 0;
    desktop::Size m;
    bool first = true;
    for (std::size_t i = 0; i + 1 < mins.size(); ++i) {
        if (!mins[i]) continue;
        m.W += mins[i]->W + (first ? 0 : gap);
        m.H = std::max(m.H, mins[i]->H);
        first = false;
    }
    return m;
}

std::vector<std::optional<desktop::Rect>> statusBarLayout::Layout(
    desktop::Size size, std::span<const std::optional<desktop::Size>> mins) const {
    std::vector<std::optional<desktop::Rect>> out(mins.size());
    Layout(size, mins, out);
    return out;
}

void statusBarLayout::Layout(desktop::Size size, std::span<const std::optional<desktop::Size>> mins,
                             std::span<std::optional<desktop::Rect>> out) const {
    const float gap = paddingFunc ? paddingFunc() : 0;
    float sum = 0;
    int k = 0;
    for (const auto& m : mins) {
        if (!m) continue;
        sum += m->W;
        ++k;
    }
    const float extra = size.W - sum - float(std::max(k - 1, 0)) * gap;
    float x = 0;
    for (std::size_t i = 0; i < mins.size() && i < out.size(); ++i) {
        out[i].reset();
        if (!mins[i]) continue;
        const float w = i + 1 == mins.size() ? extra : mins[i]->W;
        out[i] = desktop::Rect{{x, 0}, {w, size.H}};
        x += w + gap;
    }
}

std::string refusedText(std::span<const std::string> causes) {
    std::vector<std::string_view> distinct;
    for (const auto& c : causes) {
        if (!c.empty()) distinct.push_back(c);
    }
    std::sort(distinct.begin(), distinct.end());
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    return fmt::format("{}", fmt::join(distinct, ", "));
}

std::uint64_t processMemory() {
    // What malloc holds from the system: its heap and its own mappings (released pages are gone).
    const struct mallinfo2 mi = ::mallinfo2();
    std::uint64_t bytes = std::uint64_t(mi.arena) + std::uint64_t(mi.hblkhd);
    if (bytes == 0) {  // a malloc that does not report (sanitizers): the resident pages
        std::ifstream in("/proc/self/statm");
        std::uint64_t size = 0, resident = 0;
        if (in >> size >> resident) bytes = resident * std::uint64_t(::sysconf(_SC_PAGESIZE));
    }
    return bytes;
}

std::size_t processTasks() {
    std::size_t n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator it("/proc/self/task", ec), end; !ec && it != end; it.increment(ec)) ++n;
    return std::max<std::size_t>(n, 1);
}

namespace {

// A label whose text ends in an ellipsis when it is too narrow; its minimum is the ellipsis alone.
class truncatingLabel final : public desktop::Widget {
public:
    explicit truncatingLabel(std::shared_ptr<desktop::Label> label) : label_(std::move(label)) {}
    desktop::Size MinSize() const override {
        const desktop::Size whole = label_->MinSize();
        const desktop::Size dots = dots_.Of("...");
        return {dots.W + 2 * desktop::CurrentTheme().SizeOf("innerPadding"), whole.H};
    }
    void Draw(desktop::Pos at, desktop::Size size) override { label_->Draw(at, size); }

private:
    std::shared_ptr<desktop::Label> label_;
    mutable desktop::TextSize dots_;
};

// The label row: statusBarLayout over its objects.
class statusRow final : public desktop::Widget {
public:
    explicit statusRow(std::vector<desktop::WidgetPtr> objects) : objects_(std::move(objects)) {
        layout_.paddingFunc = [] { return desktop::CurrentTheme().SizeOf("padding"); };
    }
    desktop::Size MinSize() const override { return layout_.MinSize(mins()); }
    void Draw(desktop::Pos at, desktop::Size size) override {
        layout_.Layout(size, mins(), places_);
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            if (!places_[i] || places_[i]->Is.W <= 0) continue;  // a last label with no room left
            objects_[i]->Draw({at.X + places_[i]->At.X, at.Y + places_[i]->At.Y}, places_[i]->Is);
        }
    }

private:
    // The objects' minimum sizes, in a buffer the row keeps from frame to frame.
    std::span<const std::optional<desktop::Size>> mins() const {
        for (std::size_t i = 0; i < objects_.size(); ++i) {
            mins_[i] = desktop::Shown(objects_[i]) ? std::optional(objects_[i]->MinSize()) : std::nullopt;
        }
        return mins_;
    }
    std::vector<desktop::WidgetPtr> objects_;
    statusBarLayout layout_;
    mutable std::vector<std::optional<desktop::Size>> mins_ =
        std::vector<std::optional<desktop::Size>>(objects_.size());
    std::vector<std::optional<desktop::Rect>> places_ = std::vector<std::optional<desktop::Rect>>(objects_.size());
};

std::string timeText(std::chrono::system_clock::time_point now, const std::string& layout) {
    const std::time_t t = std::chrono::system_clock::to_time_t(now);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    return eventmodel::datelayout::FormatDate(layout, tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday) +
           fmt::format(" {:02}:{:02}:{:02}", tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

statusBar::statusBar(Options options) : o_(std::move(options)) {
    if (!o_.text) o_.text = [](std::string_view) { return std::string(); };
    if (!o_.now) o_.now = [] { return std::chrono::system_clock::now(); };
    if (!o_.memory) o_.memory = processMemory;
    if (!o_.tasks) o_.tasks = processTasks;
}

statusBar::~statusBar() {
    reader_.request_stop();
    if (reader_.joinable()) reader_.join();
}

void statusBar::onUI(std::function<void()> fn) {
    if (o_.ui == nullptr || o_.ui->OnUIThread()) {
        fn();
    } else {
        (void)o_.ui->Post(std::move(fn));
    }
}

desktop::WidgetPtr statusBar::createWidget() {
    labels_.clear();
    for (int i = 0; i < 6; ++i) labels_.push_back(desktop::NewLabel(""));
    refused_ = desktop::NewLabel("");
    refused_->Visible = false;
    refusedGap_ = std::make_shared<desktop::Separator>(false);
    refusedGap_->Visible = false;
    created_ = true;
    update();
    std::vector<desktop::WidgetPtr> row;
    for (std::size_t i = 0; i < labels_.size(); ++i) {
        if (i > 0) row.push_back(std::make_shared<desktop::Separator>(false));
        if (i + 1 == labels_.size()) {
            // Just before the last request, which takes what is left: never cut off on a narrow row.
            row.push_back(refusedGap_);
            row.push_back(refused_);
            row.push_back(std::make_shared<truncatingLabel>(labels_[i]));
        } else {
            row.push_back(labels_[i]);
        }
    }
    return std::make_shared<desktop::VBox>(std::vector<desktop::WidgetPtr>{
        std::make_shared<desktop::Separator>(true), std::make_shared<statusRow>(std::move(row))});
}

void statusBar::update() {
    const std::string layout = lib::helpers::GetLayoutDateFormat(o_.text("GEN_DATEFORMAT"));
    std::vector<std::string> texts{
        timeText(o_.now(), layout),
        fmt::format("DU14 v{}", o_.version),
        fixedLength(fmt::format("{} MB", o_.memory() >> 20), 10),
        fmt::format("Port: {}", o_.port),
        fixedLength(fmt::format("{} routines", o_.tasks()), 16),
    };
    std::string refused = o_.refused ? refusedText(o_.refused()) : std::string();
    if (!created_) return;
    onUI([this, texts = std::move(texts), refused = std::move(refused)] {
        for (std::size_t i = 0; i < texts.size() && i < labels_.size(); ++i) labels_[i]->Text = texts[i];
        if (!refused_) return;
        refused_->Visible = refusedGap_->Visible = !refused.empty();
        refused_->Text = refused;
    });
}

void statusBar::setRequestChannel(std::shared_ptr<RequestQueue> queue) {
    reader_ = std::jthread([this, queue = std::move(queue)](std::stop_token stop) {
        lib::helpers::rpanic::Handler("statusBar.requests", [&] {
            while (auto address = queue->Receive(stop)) {
                if (created_) {
                    onUI([this, text = fixedLength(*address, 100)] {
                        if (labels_.size() == 6) labels_[5]->Text = text;
                    });
                    if (o_.shown) o_.shown();
                }
                // At most one address per pace: the label stays readable and the window calm.
                std::mutex mu;
                std::unique_lock l(mu);
                std::condition_variable_any().wait_for(l, stop, o_.pace, [] { return false; });
            }
        });
    });
}

void updaterLoop(std::stop_token stop, const std::function<bool(std::stop_token, std::chrono::milliseconds)>& sleep,
                 const std::function<void()>& everySecond, const std::function<void()>& everyTenth) {
    for (int counter = 0; !stop.stop_requested(); counter = (counter + 1) % 10) {
        everySecond();
        if (counter == 0) everyTenth();
        if (!sleep(stop, std::chrono::seconds(1))) return;
    }
}

std::string statusBar::RefusedShown() const { return refused_ && refused_->Visible ? refused_->Text : std::string(); }

std::vector<std::string> statusBar::Texts() const {
    std::vector<std::string> out;
    for (const auto& l : labels_) out.push_back(l->Text);
    return out;
}

}  // namespace tavro::gui

#include "qelserver/pkg/gui/gui.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <condition_variable>
#include <cstdlib>
#include <future>

#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"
#include "qelserver/pkg/gui/internal/lines.h"
#include "qelserver/pkg/gui/internal/logo.h"
#include "qelserver/pkg/gui/internal/sni.h"

namespace qelserver::gui {

namespace w = widgets;
using server::connections::ConnectionData;

namespace internal {

// Returns false when the stop came before the time was up.
bool sleepFor(std::stop_token stop, std::chrono::nanoseconds d) {
    std::mutex m;
    std::condition_variable_any cv;
    std::unique_lock lock(m);
    cv.wait_for(lock, stop, d, [] { return false; });
    return !stop.stop_requested();
}

class QelTheme final : public w::Theme {
public:
    float SizeOf(std::string_view name) const override {
        static const std::pair<std::string_view, float> sizes[] = {
            {"text", 11},           {"padding", 0},         {"scrollBar", 12},      {"separator", 1},
            {"helperText", 9},      {"iconInline", 18},     {"headingText", 21},    {"lineSpacing", 4},
            {"inputBorder", 1},     {"inputRadius", 4},     {"innerPadding", 4},    {"scrollBarSmall", 3},
            {"subHeadingText", 15}, {"scrollBarRadius", 3}, {"selectionRadius", 3},
        };
        for (const auto& [n, v] : sizes) {
            if (n == name) return v;
        }
        return w::Theme::SizeOf(name);
    }
    w::Colour ColourOf(std::string_view name) const override {
        if (name == "background") return {251, 251, 251, 255};
        return w::Theme::ColourOf(name);
    }
};

// The ImGui style that goes with the theme (light variant).

// Without a tray on the desktop the menu sits in the window, a row of buttons.
class MenuTray final : public Tray, public w::Widget {
public:
    void SetMenu(std::string title, std::vector<Item> items) override {
        title_ = std::move(title);
        items_ = std::move(items);
    }
    void SetTooltip(std::string tooltip) override { tooltip_ = std::move(tooltip); }
    void Quit() override { items_.clear(); }

    w::Size MinSize() const override {
        float wsum = 0;
        for (const Item& i : items_)
            wsum += ImGui::CalcTextSize(i.Label.c_str()).x + 2 * ImGui::GetStyle().FramePadding.x;
        return {wsum, ImGui::GetFrameHeightWithSpacing()};
    }
    void Draw(w::Pos at, w::Size) override {
        ImGui::SetCursorScreenPos({at.X, at.Y});
        for (std::size_t i = 0; i < items_.size(); ++i) {
            if (i) ImGui::SameLine();
            if (ImGui::SmallButton(items_[i].Label.c_str()) && items_[i].OnClick) items_[i].OnClick();
        }
    }

private:
    std::string title_, tooltip_;
    std::vector<Item> items_;
};

class NoTray final : public Tray {
public:
    void SetMenu(std::string, std::vector<Item>) override {}
    void SetTooltip(std::string) override {}
    void Quit() override {}
};

class FixedAnswer final : public MessageBox {
public:
    explicit FixedAnswer(bool yes) : yes_(yes) {}
    bool AskYesNo(std::string_view, std::string_view question) override {
        lib::log::Info().Msgf("%s: answered %s without display", question, yes_ ? "yes" : "no");
        return yes_;
    }

private:
    bool yes_;
};

}  // namespace internal

using internal::FixedAnswer;
using internal::MenuTray;
using internal::NoTray;
using internal::QelTheme;
using internal::sleepFor;

// The question as a modal in the window; the asking task waits for the answer.
class qelWindow::WindowBox final : public MessageBox {
public:
    explicit WindowBox(w::UIThread& ui) : ui_(ui) {}

    bool AskYesNo(std::string_view title, std::string_view question) override {
        auto p = std::make_shared<Pending>();
        p->title = std::string(title) + "##question";
        p->question = question;
        auto answer = p->answer.get_future();
        ui_.Post([this, p] {
            if (pending_) {
                p->answer.set_value(false);  // one question at a time
            } else {
                pending_ = p;
            }
        });
        try {
            return answer.get();
        } catch (const std::future_error&) {
            return false;  // the window went away before the question was shown
        }
    }

    // Draws the open question; on the UI thread.
    void Draw() {
        if (!pending_) return;
        if (!opened_) {
            ImGui::OpenPopup(pending_->title.c_str());
            opened_ = true;
        }
        if (ImGui::BeginPopupModal(pending_->title.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) {
            ImGui::TextUnformatted(pending_->question.c_str());
            int answer = -1;
            if (ImGui::Button("Yes")) answer = 1;
            ImGui::SameLine();
            if (ImGui::Button("No")) answer = 0;
            if (answer >= 0) {
                ImGui::CloseCurrentPopup();
                finish(answer == 1);
            }
            ImGui::EndPopup();
        }
    }

    // Answers an open question with no; on the UI thread.
    void Cancel() {
        if (pending_) finish(false);
    }

private:
    struct Pending {
        std::string title, question;
        std::promise<bool> answer;
    };
    void finish(bool yes) {
        pending_->answer.set_value(yes);
        pending_.reset();
        opened_ = false;
    }
    w::UIThread& ui_;
    std::shared_ptr<Pending> pending_;
    bool opened_ = false;
};

struct qelWindow::Elements {
    struct StatusBar {
        std::shared_ptr<w::Label> clock, version, memory, port, tasks;
        w::WidgetPtr bar;
    } statusbar;
    struct FilesTable {
        std::shared_ptr<w::Table> table;
        std::shared_ptr<w::Label> heading;
        std::vector<events::FileItem> rows;
        w::WidgetPtr section;
    } files;
    struct ConnectionsTable {
        std::shared_ptr<w::Table> table;
        std::shared_ptr<w::Label> heading;
        std::vector<ConnectionData> rows;
        w::WidgetPtr section;
    } connections;
    std::shared_ptr<w::MultilineScrollable> log, jobs;
    std::shared_ptr<MenuTray> menu;
    w::WidgetPtr ui;
    std::shared_ptr<WindowBox> box;
};

void SetActivationPolicy(int) {}

std::shared_ptr<const w::Theme> NewQelTheme() { return std::make_shared<QelTheme>(); }

qelWindow::qelWindow(WindowOptions options) : options_(std::move(options)), elements_(std::make_unique<Elements>()) {}

qelWindow::~qelWindow() {
    ui_.Close();
    std::jthread asker;
    {
        std::lock_guard lock(askerMu_);
        asker = std::move(asker_);
    }
}

Result<void> qelWindow::Init(std::shared_ptr<lib::helpers::logwriter::ChannelWriter> log,
                             server::connections::Connections& connections, events::Registry& registry,
                             std::string version) {
    lib::helpers::rpanic::Handler("mw.Init", [&] {
        guiLogWriter_ = std::move(log);
        connections_ = &connections;
        registry_ = &registry;
        version_ = std::move(version);
        auto& s = elements_->statusbar;
        s.clock = w::NewLabel(internal::ClockText(std::chrono::system_clock::now()));
        s.version = w::NewLabel("QEL v" + version_);
        s.memory = w::NewLabel(internal::MemoryText(internal::ProcessMemory()));
        s.port = w::NewLabel("Listening on Port " + std::to_string(connections.Port()));
        s.tasks = w::NewLabel(internal::TasksText(internal::ProcessTasks()));
        auto sep = [] { return std::make_shared<w::Separator>(false); };
        s.bar = std::make_shared<w::VBox>(
            std::vector<w::WidgetPtr>{std::make_shared<w::Separator>(true),
                                      std::make_shared<w::StatusBarRow>(std::vector<w::WidgetPtr>{
                                          s.clock, sep(), s.version, sep(), s.memory, sep(), s.port, sep(), s.tasks})});
    });
    return {};
}

void qelWindow::makeUI() {
    Elements& e = *elements_;
    if (e.ui) return;
    auto section = [](std::string heading, std::shared_ptr<w::Label>& label, const std::shared_ptr<w::Table>& table) {
        label = w::NewLabel(std::move(heading));
        label->Bold = true;
        return w::NewOnResizeBorder(w::NewPadded(label, 0, -6, 0, -6), nullptr, nullptr, nullptr, nullptr,
                                    {std::make_shared<w::Card>(table)});
    };
    e.files.table = std::make_shared<w::Table>(
        std::vector<w::Table::Column>{{"ID", 60}, {"Since", 100}, {"EventName", 100}, {"FileName", 100}, {"Path", 400}},
        [&e] { return e.files.rows.size(); },
        [&e](std::size_t r, std::size_t c) { return internal::FileCell(e.files.rows[r], c); });
    e.connections.table = std::make_shared<w::Table>(
        std::vector<w::Table::Column>{
            {"ID", 40}, {"Host", 100}, {"Name", 100}, {"Jobs", 80}, {"Since", 80}, {"File", 80}},
        [&e] { return e.connections.rows.size(); },
        [&e](std::size_t r, std::size_t c) { return internal::ConnectionCell(e.connections.rows[r], c); });
    e.files.section = w::NewPadded(section("Events", e.files.heading, e.files.table), 0, 4, 8, 0);
    e.connections.section =
        w::NewPadded(section("Connections", e.connections.heading, e.connections.table), 0, 0, 8, 4);
    auto tables = w::NewSplit(true, e.files.section, e.connections.section);

    e.log = w::NewMultilineScrollable(ui_, 100, true);
    e.jobs = w::NewMultilineScrollable(ui_, 100, true);
    auto logPane = w::NewOnResizeBorder(w::NewLabel("Log"), nullptr, nullptr, nullptr, nullptr,
                                        {w::NewPadded(std::make_shared<w::Card>(e.log), 0, 0, 4, 0)});
    auto jobsPane = w::NewOnResizeBorder(w::NewLabel("Jobs"), nullptr, nullptr, nullptr, nullptr,
                                         {w::NewPadded(std::make_shared<w::Card>(e.jobs), 4, 0, 8, 0)});
    auto lists = w::NewSplit(false, logPane, jobsPane);
    auto all = w::NewSplit(false, tables, lists);
    all->SetOffset(0.35);
    auto padded = w::NewPadded(all, 0, 10, 0, 10);
    w::WidgetPtr content = w::NewOnResizeBorder(nullptr, e.statusbar.bar, nullptr, nullptr, [](w::Size) {}, {padded});
    if (e.menu) content = w::NewOnResizeBorder(e.menu, nullptr, nullptr, nullptr, nullptr, {content});
    e.ui = content;
}

std::shared_ptr<w::MultilineScrollable> qelWindow::LogList() const { return elements_->log; }

std::shared_ptr<w::MultilineScrollable> qelWindow::JobList() const { return elements_->jobs; }

void qelWindow::RefreshFiles(std::vector<events::FileItem> rows) {
    ui_.PostAndWait([&] { elements_->files.rows = std::move(rows); });
}

void qelWindow::RefreshConnections(std::vector<ConnectionData> rows) {
    ui_.PostAndWait([&] { elements_->connections.rows = std::move(rows); });
}

std::size_t qelWindow::Frame(w::Screen& screen, w::Size size) {
    makeUI();
    frames_.fetch_add(1, std::memory_order_relaxed);
    return screen.Frame(size, *elements_->ui, [this] {
        if (elements_->box) elements_->box->Draw();
    });
}

void qelWindow::ShowMainWindow() {
    ui_.Post([this] {
        if (window_) {
            auto* win = static_cast<GLFWwindow*>(window_);
            glfwRestoreWindow(win);
            glfwShowWindow(win);
        }
        std::unique_lock lock(visibleMux_);
        visible_ = true;
    });
}

void qelWindow::HideMainWindow() {
    ui_.Post([this] {
        // Without a tray a hidden window could never come back: it goes to the task bar instead.
        if (window_ && desktopTray_) glfwHideWindow(static_cast<GLFWwindow*>(window_));
        if (window_ && !desktopTray_) glfwIconifyWindow(static_cast<GLFWwindow*>(window_));
        std::unique_lock lock(visibleMux_);
        visible_ = false;
    });
}

bool qelWindow::IsVisible() const {
    std::shared_lock lock(visibleMux_);
    return visible_;
}

bool qelWindow::ask() {
    // The question in the window needs the window in sight, also when the tray asked for it.
    if (elements_->box && box_ == elements_->box) ShowMainWindow();
    return box_->AskYesNo(kTitle, kQuitQuestion);
}

void qelWindow::quitApp() {
    HideMainWindow();
    ui_.Post([this] { running_ = false; });
    std::call_once(trayQuit_, [this] { ui_.Post([this] { tray_->Quit(); }); });
}

void qelWindow::Quit() {
    ui_.Post([this] {
        std::lock_guard lock(askerMu_);
        if (asking_.exchange(true)) return;  // a question is already under way
        // The question waits for an answer that the UI thread draws, so it is asked from a task of its own.
        asker_ = std::jthread([this] {
            if (registry_ == nullptr || registry_->GetEventCount() == 0 || ask()) quitApp();
            asking_ = false;
        });
    });
}

void qelWindow::watchQuit(lib::helpers::channel::Channel<int>& signals, std::stop_token stop) {
    while (signals.Receive(stop)) {
        if (!sleepFor(stop, options_.quitDelay)) return;
        if (registry_ != nullptr && registry_->GetEventCount() > 0) {
            if (!ask()) {
                // Signals that came while the question was open are ignored; the next one asks again.
                while (signals.TryReceive()) {
                }
                continue;
            }
        } else {
            lib::log::Info().Msg("Connections all closed.");
        }
        quitApp();
        return;
    }
}

void qelWindow::updateTablesAndStatus(std::stop_token stop) {
    if (!sleepFor(stop, options_.startDelay)) return;
    auto& s = elements_->statusbar;
    for (std::int64_t c = 1;; ++c) {
        if (!sleepFor(stop, options_.statusStep)) return;
        switch (internal::RefreshStep(c, IsVisible())) {
            case internal::Refresh::Files:
                RefreshFiles(registry_ ? registry_->GetFiles() : std::vector<events::FileItem>{});
                break;
            case internal::Refresh::Connections:
                RefreshConnections(connections_ ? connections_->GetConnections() : std::vector<ConnectionData>{});
                break;
            case internal::Refresh::Status:
                ui_.Post([&s, text = internal::MemoryText(internal::ProcessMemory())]() mutable {
                    s.memory->Text = std::move(text);
                });
                ui_.PostAndWait([&s, text = internal::TasksText(internal::ProcessTasks())]() mutable {
                    s.tasks->Text = std::move(text);
                });
                break;
            case internal::Refresh::Nothing:
                break;
        }
        ui_.PostAndWait([&s, text = internal::ClockText(std::chrono::system_clock::now())]() mutable {
            s.clock->Text = std::move(text);
        });
    }
}

void qelWindow::updateLists(std::stop_token stop) {
    if (!sleepFor(stop, options_.startDelay) || connections_ == nullptr) return;
    auto jobs = connections_->GetJobInfoChannel();
    std::mutex mu;
    std::string logBuffer, jobBuffer;
    // Ends on the window's stop and as soon as either queue is closed (shutdown).
    std::stop_source ended;
    std::stop_callback onStop(stop, [&] { ended.request_stop(); });
    std::jthread logReader;
    if (guiLogWriter_) {
        logReader = std::jthread([&] {
            while (auto record = guiLogWriter_->GetChannel().Receive(ended.get_token())) {
                std::lock_guard lock(mu);
                internal::AppendLogEntry(logBuffer, *record);  // a record that is not JSON is skipped
            }
            ended.request_stop();
        });
    }
    std::jthread jobReader([&] {
        while (auto job = jobs->Receive(ended.get_token())) {
            if (!*job) continue;
            std::lock_guard lock(mu);
            internal::AppendJobEntry(jobBuffer, **job);
        }
        ended.request_stop();
    });
    std::string logText, jobText;
    while (sleepFor(ended.get_token(), options_.listTick)) {
        {
            std::lock_guard lock(mu);
            logText.swap(logBuffer);
            jobText.swap(jobBuffer);
        }
        if (!logText.empty()) {
            internal::RemoveNUL(logText);
            elements_->log->AddLine(logText);
            logText.clear();
        }
        if (!jobText.empty()) {
            elements_->jobs->AddLine(jobText);
            jobText.clear();
        }
    }
}

void qelWindow::runHeadless() {
    while (running_) {
        ui_.Drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ui_.Drain();
}

bool qelWindow::openWindow(bool shown, const internal::Image& logo) {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, shown ? GLFW_TRUE : GLFW_FALSE);
    GLFWwindow* win = glfwCreateWindow(1000, 500, std::string(kTitle).c_str(), nullptr, nullptr);
    if (win == nullptr) return false;
    if (!logo.rgba.empty()) {
        GLFWimage icon{logo.width, logo.height, const_cast<unsigned char*>(logo.rgba.data())};
        glfwSetWindowIcon(win, 1, &icon);
    }
    window_ = win;
    return true;
}

void qelWindow::runWindow() {
    auto* win = static_cast<GLFWwindow*>(window_);
    glfwMakeContextCurrent(win);
    glfwSwapInterval(1);
    using GLViewport = void (*)(int, int, int, int);
    using GLClearColor = void (*)(float, float, float, float);
    using GLClear = void (*)(unsigned);
    auto viewport = reinterpret_cast<GLViewport>(glfwGetProcAddress("glViewport"));
    auto clearColor = reinterpret_cast<GLClearColor>(glfwGetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<GLClear>(glfwGetProcAddress("glClear"));
    constexpr unsigned kColorBufferBit = 0x00004000;

    {
        w::Screen screen;
        w::ApplyStyle(w::CurrentTheme());
        ImGui_ImplGlfw_InitForOpenGL(win, true);
        ImGui_ImplOpenGL3_Init("#version 130");
        glfwSetWindowUserPointer(win, this);
        glfwSetWindowCloseCallback(win, [](GLFWwindow* wnd) {
            glfwSetWindowShouldClose(wnd, GLFW_FALSE);
            lib::log::Debug().Msg("Closing main window");
            static_cast<qelWindow*>(glfwGetWindowUserPointer(wnd))->HideMainWindow();
        });
        glfwSetWindowIconifyCallback(win, [](GLFWwindow* wnd, int iconified) {
            auto* self = static_cast<qelWindow*>(glfwGetWindowUserPointer(wnd));
            std::unique_lock lock(self->visibleMux_);
            self->visible_ = iconified == 0;
        });
        while (running_) {
            glfwWaitEventsTimeout(0.05);
            ui_.Drain();
            if (!running_) break;
            int fw = 0, fh = 0, ww = 0, wh = 0;
            glfwGetFramebufferSize(win, &fw, &fh);
            glfwGetWindowSize(win, &ww, &wh);
            if (ww <= 0 || wh <= 0) continue;
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            Frame(screen, {float(ww), float(wh)});
            viewport(0, 0, fw, fh);
            const w::Colour bg = w::CurrentTheme().ColourOf("background");
            clearColor(bg.R / 255.0f, bg.G / 255.0f, bg.B / 255.0f, 1);
            clear(kColorBufferBit);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            glfwSwapBuffers(win);
        }
        if (elements_->box) elements_->box->Cancel();
        ui_.Drain();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
    }
    window_ = nullptr;
    glfwDestroyWindow(win);
}

void qelWindow::RunGUI(lib::helpers::channel::Channel<int>& signals) {
    ui_.Bind();
    running_ = true;
    const char* display = std::getenv("DISPLAY");
    const bool glfw = !options_.headless && display != nullptr && *display != 0 && glfwInit() == GLFW_TRUE;
    internal::Image logo;
    if (auto l = internal::Logo()) {
        logo = std::move(*l);
    } else {
        lib::log::Error().Msgf("Error loading the logo: %v", l.error().Text());
    }
    // With a tray on the desktop the window starts hidden and is shown from there.
    if (glfw) desktopTray_ = internal::NewStatusNotifierTray(logo, [this] { ShowMainWindow(); });
    const bool windowed = glfw && openWindow(desktopTray_ == nullptr, logo);
    if (!windowed && desktopTray_) {
        desktopTray_->Quit();
        desktopTray_.reset();
    }

    std::map<std::string, std::string, std::less<>> texts;
    if (auto t = internal::LoadTranslations(internal::LocaleLanguage()); t) {
        texts = std::move(*t);
    } else {
        lib::log::Error().Msgf("Error loading translations: %v", t.error().Text());
    }
    auto tr = [&](std::string_view key) {
        const auto it = texts.find(key);
        return it == texts.end() ? std::string(key) : it->second;
    };
    w::SetTheme(NewQelTheme());

    if (desktopTray_) {
        tray_ = desktopTray_;
        elements_->box = std::make_shared<WindowBox>(ui_);
    } else if (windowed) {
        elements_->menu = std::make_shared<MenuTray>();
        tray_ = elements_->menu;
        elements_->box = std::make_shared<WindowBox>(ui_);
    } else {
        tray_ = std::make_shared<NoTray>();
    }
    box_ = options_.messageBox ? options_.messageBox
           : elements_->box    ? std::shared_ptr<MessageBox>(elements_->box)
                               : std::make_shared<FixedAnswer>(options_.headlessAnswer);
    tray_->SetMenu(std::string(kTitle),
                   {{tr("Show"), [this] { ShowMainWindow(); }, false}, {"Quit", [this] { Quit(); }, true}});
    tray_->SetTooltip(std::string(kTitle));
    SetActivationPolicy(1);
    makeUI();
    {
        // Without a tray there is nothing to show a hidden window from, so the window starts shown.
        std::unique_lock lock(visibleMux_);
        visible_ = windowed && !desktopTray_;
    }

    std::stop_source stop;
    {
        std::jthread tables([this, t = stop.get_token()] {
            lib::helpers::rpanic::Handler("updateTablesAndStatus", [&] { updateTablesAndStatus(t); });
        });
        std::jthread lists(
            [this, t = stop.get_token()] { lib::helpers::rpanic::Handler("updateLists", [&] { updateLists(t); }); });
        std::jthread watcher([this, &signals, t = stop.get_token()] {
            lib::helpers::rpanic::Handler("watchQuit", [&] { watchQuit(signals, t); });
        });
        if (windowed) {
            runWindow();
        } else {
            runHeadless();
        }
        // The application has stopped: the stop signal ends the updaters and the watcher.
        stop.request_stop();
        ui_.Close();
    }
    std::jthread asker;
    {
        std::lock_guard lock(askerMu_);
        asker = std::move(asker_);
    }
    asker = {};
    if (glfw) glfwTerminate();
}

}  // namespace qelserver::gui

#include "tavro/pkg/gui/gui.h"

#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <backends/imgui_impl_opengl3.h>
#include <imgui.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>

#include "lib/helpers/files.h"
#include "lib/helpers/resources/resources.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/qelbase/qelconn/qelconn.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/newfile/newfile.h"
#include "tavro/pkg/gui/aboutwnd/aboutwnd.h"
#include "tavro/pkg/gui/internal/icons.h"
#include "tavro/pkg/gui/widgets/widgets.h"
#include "tavro/pkg/sessions/sessions.h"
#include "tavro/pkg/translator/translator.h"
#include "tavro/pkg/webserver/webserver.h"

extern char** environ;

namespace tavro::gui {

namespace fs = std::filesystem;
namespace desktop = lib::desktop;
namespace log = lib::log;

// ---- Log file and version ------------------------------------------------------------------------------

std::string LogFileNameFor(const std::string& executable, const std::string& dataDir, int port) {
    // stem() drops only a real extension: "tavro" stays "tavro", "TAVRO.exe" becomes "TAVRO".
    std::string name = fs::path(executable).stem().string();
    if (name.empty()) name = "tavro";
    if (port != 0 && port != 80) name += "_" + std::to_string(port);
    return (fs::path(dataDir) / (name + ".log")).string();
}

std::string LogFileName(int port) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return LogFileNameFor(ec ? std::string() : self.string(), lib::helpers::resources::DynamicDir(), port);
}

lib::version::ProductInfo loadVersionInfoFrom(const std::string& path, const lib::version::ProductInfo& fallback) {
    const lib::version::ProductInfo& def = fallback;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        // Without an update site nothing compares versions: the missing file is expected then.
        (DefaultSiteHost().empty() ? log::Info() : log::Warn()).Msg("Could not find release information.");
        return def;
    }
    lib::version::ReleaseInfo info;
    const Error readErr = lib::version::LoadReleaseInfo(path, true, info);
    if (readErr) log::Error().Err(readErr, "Error loading release information.");
    lib::version::ProductInfo out = def;
    if (auto beta = info.GetLatest("ra-zodaveduv", "beta")) {
        out = *beta;
    } else if (auto stable = info.GetLatest("ra-zodaveduv", "stable")) {
        out = *stable;
    }
    if (out.Tag.Major == 0 && out.Tag.Minor == 0 && out.Tag.Patch == 0) {
        if (readErr) {
            log::Error().Err(readErr, "Release information is empty.");
        } else {
            log::Info().Msg("Release information is empty.");
        }
    }
    return out;
}

lib::version::ProductInfo loadVersionInfo(const lib::version::ProductInfo& fallback) {
    return loadVersionInfoFrom((fs::path("..") / "Resources" / "release.dat").string(), fallback);
}

std::string demoFileFor(std::string_view lang) {
    if (lang == "de") return "Demo3de.qel";
    if (lang == "fr") return "Demo3fr.qel";
    return "Demo3en.qel";
}

std::string DefaultSiteHost() { return lib::zvbase::Current().WebsiteHost; }

using lib::helpers::ReplaceAll;

// ---- Update check --------------------------------------------------------------------------------------

UpdateCheck canBeUpdated(const lib::version::ProductInfo& installed, const std::vector<lib::version::Product>& list) {
    lib::version::ReleaseInfo info{list};
    auto latest = info.GetLatest(installed.Name, installed.Channel);
    if (!latest) {
        log::Warn().Msgf("There is no release info for your product [%s] and channel [%s] available.",
                         installed.Name.c_str(), installed.Channel.c_str());
        return {.newer = false, .version = {}, .err = latest.error()};
    }
    log::Debug().Msgf("Latest version on channel %s is %s.", installed.Channel.c_str(), latest->Tag.String().c_str());
    if (installed.Channel == "beta") {
        lib::version::Tag stable{};
        if (auto s = info.GetLatest(installed.Name, "stable")) {
            log::Debug().Msgf("Latest version on channel %s is %s.", "stable", s->Tag.String().c_str());
            stable = s->Tag;
        } else {
            log::Warn().Msgf("There is no release info for your product [%s] and channel [%s] available.",
                             installed.Name.c_str(), installed.Channel.c_str());
        }
        if (stable.GreaterAs(installed.Tag)) return {.newer = true, .version = stable.String(), .err = {}};
    }
    if (latest->Tag.GreaterAs(installed.Tag)) return {.newer = true, .version = latest->Tag.String(), .err = {}};
    return {.newer = false, .version = installed.Tag.String(), .err = {}};
}

// ---- Dialogs -------------------------------------------------------------------------------------------

namespace {

// The dialog program: the first "zenity" of the search path, as the desktop runs its helpers ("" when
// there is none).
std::string zenityPath() {
    const char* path = std::getenv("PATH");
    std::string_view dirs = path ? path : "/usr/bin:/bin";
    while (!dirs.empty()) {
        const std::size_t colon = dirs.find(':');
        const std::string_view dir = dirs.substr(0, colon);
        dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
        if (dir.empty()) continue;  // never the working folder
        std::string candidate = std::string(dir) + "/zenity";
        if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    }
    return {};
}

// The zenity processes on screen. A program has one window: when it quits, its dialogs' Close ends
// them all (answered No or cancelled), and none starts after.
struct ZenityChildren {
    std::mutex mu;
    std::vector<pid_t> running;
    bool closed = false;
};

ZenityChildren& zenityChildren() {
    static auto* const children = new ZenityChildren;  // never destroyed: a task may still wait on one
    return *children;
}

// Starts zenity with the arguments, its standard output to `out` when that is not -1, as the desktop
// starts a helper: the quit signals this program blocks, and those a script's background start left
// ignored, are back to their defaults, so that a Ctrl-C at the terminal ends the dialog too. Returns
// the process, or -1 with the reason in `err` (ECANCELED once the dialogs are closed).
pid_t spawnZenity(std::vector<std::string>& args, int out, int& err) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (out != -1) posix_spawn_file_actions_adddup2(&fa, out, 1);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    for (int sig : {SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGPIPE}) sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    ZenityChildren& children = zenityChildren();
    {
        // Started and listed under the lock, so that a Close at the same time cannot miss it.
        std::lock_guard l(children.mu);
        err = children.closed ? ECANCELED : ::posix_spawn(&pid, args[0].c_str(), &fa, &attr, argv.data(), environ);
        if (err == 0) children.running.push_back(pid);
    }
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&fa);
    return err == 0 ? pid : -1;
}

// Waits until the dialog ends; returns its exit code, -1 when it did not exit (as when Close ended it).
int waitZenity(pid_t pid) {
    // Waited for without reaping first: Close may signal it until it is off the list, and a reaped
    // process's number could already be another's.
    siginfo_t info{};
    while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
    }
    ZenityChildren& children = zenityChildren();
    {
        std::lock_guard l(children.mu);
        std::erase(children.running, pid);
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool zenityClosed() {
    std::lock_guard l(zenityChildren().mu);
    return zenityChildren().closed;
}

class ZenityDialogs final : public Dialogs {
public:
    void Error(const std::string& title, const std::string& message) override { run("--error", title, message); }
    void Info(const std::string& title, const std::string& message) override { run("--info", title, message); }
    bool Question(const std::string& title, const std::string& message) override {
        return run("--question", title, message) == 0;
    }
    void Close() override {
        ZenityChildren& children = zenityChildren();
        std::lock_guard l(children.mu);
        children.closed = true;
        for (pid_t pid : children.running) ::kill(pid, SIGTERM);
    }

private:
    // The texts go as single arguments and --no-markup, so nothing in them is read as markup or code.
    static int run(const char* kind, const std::string& title, const std::string& message) {
        const std::string zenity = zenityPath();
        if (zenity.empty()) return -1;
        std::vector<std::string> args{zenity, kind, "--no-markup", "--title=" + title, "--text=" + message};
        int err = 0;
        const pid_t pid = spawnZenity(args, -1, err);
        return pid < 0 ? -1 : waitZenity(pid);
    }
};

}  // namespace

FileChoice zenityFileDialog(bool save, const std::string& title, const std::string& proposed,
                            const std::string& filter) {
    const std::string zenity = zenityPath();
    if (zenity.empty()) return {.err = lib::log::errors::New("no file dialog: zenity is not installed")};
    std::vector<std::string> args{zenity, "--file-selection", "--title=" + title,
                                  "--file-filter=" + filter + " | *.qel"};
    if (save) {
        args.insert(args.end(), {"--save", "--confirm-overwrite"});
        if (!proposed.empty()) args.push_back("--filename=" + proposed);
    }
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return {.err = lib::log::errors::New(std::string("file dialog: ") + std::strerror(errno))};
    int rc = 0;
    const pid_t pid = spawnZenity(args, out[1], rc);
    ::close(out[1]);
    std::string path;
    if (pid >= 0) {
        char buf[4096];
        for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) != 0;) {
            if (n < 0) {
                if (errno == EINTR) continue;
                break;
            }
            path.append(buf, static_cast<std::size_t>(n));
        }
    }
    ::close(out[0]);
    if (rc == ECANCELED) return {};  // the window is quitting
    if (pid < 0) return {.err = lib::log::errors::New(std::string("file dialog: ") + std::strerror(rc))};
    const int code = waitZenity(pid);
    if (code == 1 || (code == -1 && zenityClosed())) return {};  // cancelled, or ended by the window's quit
    if (code != 0) return {.err = lib::log::errors::New("file dialog failed")};
    while (!path.empty() && path.back() == '\n') path.pop_back();
    if (path.empty()) return {};
    return {.path = std::move(path), .ok = true};
}

std::shared_ptr<Dialogs> NewZenityDialogs() {
    if (zenityPath().empty()) return nullptr;
    return std::make_shared<ZenityDialogs>();
}

namespace {

// Other threads wake the run loop only while GLFW is up: the loop clears this under the lock before
// it shuts GLFW down, so no post can meet glfwTerminate.
std::mutex gWakeMu;
bool gWakeLive = false;
// The loop draws only when something happened: work drained, a wake, or input (then a few frames more,
// which ImGui needs to settle hover and clicks). Idle, it sleeps.
std::atomic<std::uint64_t> gWakes{0};
std::atomic<bool> gInput{false};

// Wakes the loop for a frame of its own (dialogs, screenshots, menu changes).
void wakeLoop() {
    ++gWakes;
    std::lock_guard l(gWakeMu);
    if (gWakeLive) glfwPostEmptyEvent();
}

// Wakes the loop to run posted work, which draws a frame by itself.
void nudgeLoop() {
    std::lock_guard l(gWakeMu);
    if (gWakeLive) glfwPostEmptyEvent();
}

// Notes input for the loop; installed before ImGui's callbacks, which call it after their own.
void noteInput(GLFWwindow*) { gInput = true; }

void setWakeLive(bool live) {
    std::lock_guard l(gWakeMu);
    gWakeLive = live;
}

}  // namespace

bool ModalDialogs::ask(std::string title, std::string message, bool yesNo) {
    auto a = std::make_shared<Ask>();
    a->title = std::move(title);
    a->message = std::move(message);
    a->yesNo = yesNo;
    auto answer = a->answer.get_future();
    {
        std::lock_guard l(mu_);
        if (closed_) return false;
        waiting_.push_back(a);
    }
    wakeLoop();
    return answer.get();
}

void ModalDialogs::Error(const std::string& title, const std::string& message) { (void)ask(title, message, false); }
void ModalDialogs::Info(const std::string& title, const std::string& message) { (void)ask(title, message, false); }
bool ModalDialogs::Question(const std::string& title, const std::string& message) { return ask(title, message, true); }

void ModalDialogs::Draw() {
    std::shared_ptr<Ask> a;
    {
        std::lock_guard l(mu_);
        if (waiting_.empty()) return;
        a = waiting_.front();
    }
    // The title only names the popup; the ID keeps two dialogs of one title apart.
    const std::string id = a->title + "##dialog" + std::to_string(reinterpret_cast<std::uintptr_t>(a.get()));
    if (!a->opened) {
        ImGui::OpenPopup(id.c_str());
        a->opened = true;
    }
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Appearing, {0.5f, 0.5f});
    if (!ImGui::BeginPopupModal(id.c_str(), nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
    ImGui::TextUnformatted(a->message.c_str());
    int answer = -1;
    if (a->yesNo) {
        if (ImGui::Button("Yes")) answer = 1;
        ImGui::SameLine();
        if (ImGui::Button("No")) answer = 0;
    } else if (ImGui::Button("OK")) {
        answer = 1;
    }
    if (answer >= 0) {
        ImGui::CloseCurrentPopup();
        {
            std::lock_guard l(mu_);
            waiting_.pop_front();
        }
        a->answer.set_value(answer == 1);
    }
    ImGui::EndPopup();
}

void ModalDialogs::Close() {
    std::deque<std::shared_ptr<Ask>> left;
    {
        std::lock_guard l(mu_);
        closed_ = true;
        left.swap(waiting_);
    }
    for (auto& a : left) a->answer.set_value(false);
}

// ---- Theme ---------------------------------------------------------------------------------------------

float tavroTheme::SizeOf(std::string_view name) const {
    // Every widget asks several times a frame: the names asked most come first, and the length and the
    // last letter sort out the others before any comparison of texts.
    static constexpr std::pair<std::string_view, float> kSizes[] = {
        {"innerPadding", 6}, {"padding", 0},         {"separator", 1},
        {"text", 12},        {"subHeadingText", 16}, {"SizeNameSmallText", 10},
        {"inputRadius", 4},  {"selectionRadius", 3}, {"lineSpacing", 4},
        {"scrollBar", 12},   {"scrollBarSmall", 3},  {"scrollBarRadius", 3},
        {"inputBorder", 1},  {"iconInline", 18},     {"helperText", 10},
        {"headingText", 22},
    };
    for (const auto& [n, v] : kSizes) {
        if (n.size() == name.size() && n.back() == name.back() && n == name) return v;
    }
    return desktop::Theme::SizeOf(name);
}

desktop::Colour tavroTheme::ColourOf(std::string_view name) const {
    if (name == "background") return {251, 251, 251, 255};
    if (name == "disabled") return {0, 0, 0, 95};
    if (name == "gray") return {255, 255, 255, 220};
    return desktop::Theme::ColourOf(name);
}

namespace {

constexpr const char* kFont = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// DejaVu Sans at the theme's text size, with Latin-1 and Latin Extended-A ("Français", "Dansk", the
// no-break space of file names) and the ellipsis; ImGui's own font when it is missing.
void loadFont(float size) {
    ImGuiIO& io = ImGui::GetIO();
    static const ImWchar kRanges[] = {0x0020, 0x017F, 0x2026, 0x2026, 0};
    std::error_code ec;
    if (fs::exists(kFont, ec)) {
        io.Fonts->Clear();
        io.Fonts->AddFontFromFileTTF(kFont, size, nullptr, kRanges);
    }
    unsigned char* pixels = nullptr;
    int w = 0, h = 0;
    io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
}

}  // namespace

void prepareScreen(desktop::Screen& screen) {
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(screen.Context()));
    desktop::ApplyStyle(desktop::CurrentTheme());
    loadFont(desktop::CurrentTheme().SizeOf("text"));
}

// ---- Window --------------------------------------------------------------------------------------------

tavroWindow::tavroWindow(WindowOptions options) : options_(std::move(options)) {
    if (!options_.dialogs) options_.dialogs = NewZenityDialogs();
    if (!options_.dialogs) options_.dialogs = std::make_shared<ModalDialogs>();
    modals_ = std::dynamic_pointer_cast<ModalDialogs>(options_.dialogs);  // the run loop draws them
    if (!options_.sleep) options_.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
    if (!options_.openFile) {
        options_.openFile = [this](const std::string& path) -> Result<void> {
            if (!localSession_) return std::unexpected(lib::log::errors::New("no local session"));
            auto c = localSession_->GetEventConnFileName(path, false);
            if (!c) return std::unexpected(c.error());
            return {};
        };
    }
    if (!options_.openDemo) {
        options_.openDemo = [this](const std::string& path) -> Result<void> {
            actions_->FileOpenByName(path, false);  // reports its own errors, lists the file
            return {};
        };
    }
    if (!options_.updaterSleep) {
        options_.updaterSleep = [](std::stop_token stop, std::chrono::milliseconds d) {
            std::mutex mu;
            std::unique_lock l(mu);
            std::condition_variable_any().wait_for(l, stop, d, [] { return false; });
            return !stop.stop_requested();
        };
    }
    if (!options_.openURL) options_.openURL = widgets::OpenURL;
    newVersion_ = std::make_shared<widgets::TapLabel>();
    newVersion_->Visible = false;
    newVersion_->Bold = true;
    newVersion_->SetColorName("hyperlink");
    newVersion_->Open = options_.openURL;
    if (!options_.siteHost.empty()) newVersion_->SetURL(siteURL("/fw/software/download.php"));
    if (!options_.connections) {
        options_.connections = [this] { return localSession_ ? localSession_->GetEventConns() : files::Conns(); };
    }
    files_ = std::make_unique<files>(files::Options{
        .connections = options_.connections,
        .text = [this](std::string_view key) { return Text(key); },
        .lang =
            [this] {
                auto t = translation_.load();
                return t ? t->Name() : std::string();
            },
        .reconnect = [this] { return settings_.Get().ForwardingReconnect; },
        // A task of its own: the updater that found it never waits for the user.
        .showError =
            [this](const std::string& message) {
                runTask([this, message] { options_.dialogs->Error(Text("YVK_MAIN_CAPTION"), message); });
            },
        .now = {},
        .refresh = {},
        .ui = &ui_,
    });
    if (!options_.fileDialog) {
        options_.fileDialog = [this](bool save, const std::string& title, const std::string& proposed) {
            return zenityFileDialog(save, title, proposed, Text("GEN_LBL_QEL"));
        };
    }
    actions_ = std::make_unique<fileActions>(fileActions::Options{
        .table = files_.get(),
        .text = [this](std::string_view key) { return Text(key); },
        .lang =
            [this] {
                auto t = translation_.load();
                return t ? t->Name() : std::string();
            },
        .port = 80,
        .open = [this](const std::string& path, bool newFile) -> Result<fileActions::Conn> {
            if (!localSession_) return std::unexpected(lib::log::errors::New("no local session"));
            return localSession_->GetEventConnFileName(path, newFile);
        },
        .close =
            [this](const std::string& fileName) {
                return localSession_ ? localSession_->CloseFilename(fileName) : Error();
            },
        .dialogs = options_.dialogs,
        .fileDialog = options_.fileDialog,
        .eventsDir = lib::helpers::resources::DynamicDir().empty()
                         ? std::string()
                         : (fs::path(lib::helpers::resources::DynamicDir()) / "Events").string(),
        .openURL = options_.openURL,
        .settings = &settings_,
        .newFileSettings =
            [this] {
                auto t = translation_.load();
                return newfilewnd::GetNewFileSettings(
                    [this](std::shared_ptr<newfilewnd::Dialog> d) {
                        ShowModal([d] {
                            d->Draw();
                            return d->Open();
                        });
                    },
                    {.text = [this](std::string_view key) { return Text(key); },
                     .lang = t ? t->Name() : std::string(),
                     .today = {}});
            },
        .configure = [this](const fileActions::Conn& conn, const newfilewnd::NewEventSettings& s) -> Error {
            auto defaults = conn->NewFile.Load();
            auto t = translation_.load();
            if (!defaults || !t) return lib::log::errors::New("file not open", lib::log::errors::ErrNo{400});
            if (auto err = defaults->Configure(s.Template, s.EventName, s.EventDate, s.Country, s.Mode, s.Laps, *t))
                return err;
            // A country of several zones: the one chosen replaces the one the defaults proposed.
            if (s.TimeZone.empty()) return {};
            auto client = conn->QELClient();
            if (!client) return lib::log::errors::New("file not open", lib::log::errors::ErrNo{400});
            return client->Settings().SaveValue("EventTimeZone", eventmodel::variant::RString(s.TimeZone));
        },
        .showInput =
            [this](inputbox::Options o) {
                // The answer works with the event server and may ask the user: never in a frame.
                o.callback = [this, cb = std::move(o.callback)](std::string text, bool ok) {
                    runTask([cb, text = std::move(text), ok] { cb(text, ok); });
                };
                auto box = inputbox::ShowStringInput(std::move(o));
                ShowModal([box] {
                    box->Draw();
                    return box->Open();
                });
            },
        .enableControls = [this] { enableControls(); },
        .lastFilesAdd = [this](const std::string& path) { menu_->lastFilesAdd(path); },
        .now = {},
    });
    online_ = std::make_unique<onlineActions>(onlineActions::Options{
        .table = files_.get(),
        .actions = actions_.get(),
        .text = [this](std::string_view key) { return Text(key); },
        .lang =
            [this] {
                auto t = translation_.load();
                return t ? t->Name() : std::string();
            },
        .dialogs = options_.dialogs,
        .settings = &settings_,
        .server = options_.onlineServer.empty() ? DefaultOnlineHost() : options_.onlineServer,
        .port = options_.onlinePort,
        .trustedRootsPEM = options_.onlineRootsPEM,
        .showLogin =
            [this](loginwnd::Options o) {
                if (!o.run) o.run = [this](std::function<void()> fn) { runTask(std::move(fn)); };
                auto d = loginwnd::ShowLogin(std::move(o));
                ShowModal([d] {
                    d->Draw();
                    return d->Open();
                });
            },
        .selectEvent =
            [this](selecteventwnd::Options o) {
                auto d = selecteventwnd::SelectEvent(std::move(o));
                ShowModal([d] {
                    d->Draw();
                    return d->Open();
                });
            },
        .run = [this](std::function<void()> fn) { runTask(std::move(fn)); },
        .newVersion = [this] { return newVersionAvailable(); },
        .openDownload = [this] { return options_.openURL(siteURL("/fw/software/download")); },
        .closeWindow = [this] { Close(); },
    });
    // The menu's actions that wait for dialogs or the event server run in tasks of their own.
    const auto task = [this](void (fileActions::*op)()) {
        return [this, op] { runTask([this, op] { (actions_.get()->*op)(); }); };
    };
    menu_ = std::make_unique<menu>(menu::Options{
        .text = [this](std::string_view key) { return Text(key); },
        .lang =
            [this] {
                auto t = translation_.load();
                return t ? t->Name() : std::string();
            },
        .settings = &settings_,
        .commands =
            {
                .FileNew = [this] { FileNew(); },
                .FileOpen = task(&fileActions::FileOpen),
                .FileCopy = task(&fileActions::FileCopy),
                .FileExplorer = task(&fileActions::FileExplorer),
                .FileClose = task(&fileActions::FileClose),
                .LiveBackupStartLocal = task(&fileActions::LiveBackupStartLocal),
                .LiveBackupStartExtern = task(&fileActions::LiveBackupStartExtern),
                .LiveBackupStop = task(&fileActions::LiveBackupStop),
                .OnlineCheckoutFile = [this] { online_->OnlineCheckoutFile(); },
                .OnlineCheckinFile = [this] { online_->OnlineCheckinFile(); },
                .OnlineForwardingStart = [this] { online_->OnlineForwardingStart(); },
                .OnlineForwardingStop = [this] { online_->OnlineForwardingStop(); },
                .UploadCopy = [this] { online_->UploadCopy(); },
                .RemoveOnlineLink = [this] { online_->RemoveOnlineLink(); },
                .HelpAbout = [this] { HelpAbout(); },
                .HelpCheckUpdate = [this] { HelpCheckUpdate(); },
                .HelpOpenWebsite = [this] { HelpOpenWebsite(); },
                .SettingsNewAccessKey = [this] { runTask([this] { SettingsNewAccessKey(); }); },
                .FileOpenByName =
                    [this](const std::string& path, bool clearCheckedIn) {
                        runTask([this, path, clearCheckedIn] { actions_->FileOpenByName(path, clearCheckedIn); });
                    },
                .SelectLang = [this](const std::string& code, bool initial) { SelectLang(code, initial); },
            },
        .refresh = [] { wakeLoop(); },
    });
    if (!options_.eventServer) {
        options_.eventServer = [this]() -> std::shared_ptr<lib::qelbase::qelconn::Child> {
            return localSession_ ? localSession_->QELProcess() : nullptr;
        };
    }
}

tavroWindow::~tavroWindow() {
    updater_ = {};
    options_.dialogs->Close();
    JoinTasks();
}

Result<void> tavroWindow::Init(std::string version, int port, std::shared_ptr<sessions::Session> localSession,
                               webserver::WebServer& ws, std::function<bool()> confirmClose) {
    auto r = InitWith(std::move(version), port, std::move(localSession), &ws.GetTranslator(), std::move(confirmClose));
    lib::helpers::rpanic::Handler("tvw.Init", [&] {
        if (!status_) makeStatusBar(zvVersion_, port_);  // InitWith broke off early
        status_->setRequestChannel(ws.GetRequestChannel());
    });
    return r;
}

Result<void> tavroWindow::InitWith(std::string version, int port, std::shared_ptr<sessions::Session> localSession,
                                   translator::Translator* translator, std::function<bool()> confirmClose) {
    lib::helpers::rpanic::Handler("tvw.Init", [&] {
        settings_.load();  // over the defaults, DHCP true among them
        localSession_ = std::move(localSession);
        translator_ = translator;
        zvVersion_ = loadVersionInfo(options_.product);
        wsVersion_ = std::move(version);
        port_ = port;
        actions_->SetPort(port);
        makeStatusBar(zvVersion_, port);
        confirmClose_ = std::move(confirmClose);
        SelectLang(settings_.Get().Language, true);
        // Once at start, on every channel: a newer version shows its link above the status bar.
        if (options_.siteHost.empty()) log::Info().Msg(std::string(kSiteNotConfigured) + ": no update check");
        if (online_ && online_->Server().empty())
            log::Info().Msg(std::string(kOnlineNotConfigured) + ": no check-out, check-in or forwarding");
        if (!options_.siteHost.empty()) {
            runTask([this] {
                const UpdateCheck r = newVersionAvailable();
                if (!r.newer) return;
                newVersion_->SetText(ReplaceAll(Text("YVK_MSG_UPDATE2"), "[v]", r.version));
                ui_.Post([this] { newVersion_->Visible = true; });
            });
        }
    });
    return {};
}

std::string tavroWindow::Text(std::string_view key) const {
    auto t = translation_.load();
    return t ? t->GetItem(key) : std::string();
}

void tavroWindow::SelectLang(const std::string& code, bool initial) {
    // Stored first, so a language whose translation files are missing is still kept.
    (void)settings_.Change([&](settingsstore::Settings& s) { s.Language = code; });
    if (translator_) {
        auto t = translator_->GetOrLoadTranslation(code, true);
        // The cleaned code as loaded: an empty code keeps the default rather than emptying it.
        translator_->SetDefaultLang(t->Name());
        translation_.store(std::move(t));
    }
    if (!initial) {
        files_->setLabels();
        menu_->setLabels();
        if (links_) links_->setLabels();
        ui_.Post([this] {
            if (title_) title_->Text = Text("YVK_MAIN_CAPTION");
        });
    }
}

void tavroWindow::ErrMsgBox(const Error& err) { options_.dialogs->Error(Text("YVK_MAIN_CAPTION"), err.Text()); }

void tavroWindow::InfoMsgBox(const std::string& text) { options_.dialogs->Info(Text("YVK_MAIN_CAPTION"), text); }

void tavroWindow::runTask(std::function<void()> fn) {
    std::lock_guard l(tasksMu_);
    tasks_.emplace_back([fn = std::move(fn)] { lib::helpers::rpanic::Handler("tavroWindow", fn); });
}

void tavroWindow::JoinTasks() {
    for (;;) {
        std::vector<std::jthread> tasks;
        {
            std::lock_guard l(tasksMu_);
            tasks.swap(tasks_);
        }
        if (tasks.empty()) return;
        tasks.clear();  // joins
    }
}

void tavroWindow::startHandling(bool withDisplay) {
    bool opened = false;
    for (const std::string& f : options_.files) {
        if (auto ok = options_.openFile(f); !ok) {
            ErrMsgBox(ok.error());
        } else {
            opened = true;
        }
    }
    if (opened) files_->update(true);
    if (settings_.Get().FirstStartDone || opened || !withDisplay) return;
    options_.sleep(std::chrono::milliseconds(400));
    // Saved before the question, so it never comes again whatever the answer.
    (void)settings_.Change([](settingsstore::Settings& s) { s.FirstStartDone = true; });
    if (!options_.files.empty()) return;
    if (!options_.dialogs->Question(Text("YVK_MAIN_CAPTION"), Text("YVK_MSGDEMOb"))) return;
    auto t = translation_.load();
    const std::string demo = demoFileFor(t ? t->Name() : std::string());
    std::error_code ec;
    const std::string from = (fs::current_path(ec) / demo).string();
    const std::string to = (fs::path(lib::helpers::resources::DynamicDir()) / demo).string();
    if (auto copied = lib::helpers::CopyFile(from, to); !copied) {
        log::Error().Err(copied.error(), "Could not copy demo file to dynamic dir");
        return;
    }
    if (auto ok = options_.openDemo(to); !ok) {
        ErrMsgBox(ok.error());
        return;
    }
    files_->update(true);
}

void tavroWindow::UserClose() {
    if (closing_.exchange(true)) return;  // one close sequence at a time
    runTask([this] {
        closeSequence();
        closing_ = false;
    });
}

void tavroWindow::closeSequence() {
    if (confirmClose_ && confirmClose_() &&
        !options_.dialogs->Question(Text("YVK_MAIN_CAPTION"), Text("YVK_MAIN_SUREQUIT"))) {
        return;
    }
    (void)DHCPStartStop(false);
    // Through the started child's handle: the signal cannot reach a process that took its PID later.
    if (auto child = options_.eventServer()) {
        if (!child->Quit()) {
            log::Warn().Msgf("Error terminating QEL process with pid %d: %s", child->PID(), "the process has ended");
        }
    }
    quit();
}

void tavroWindow::Close() { quit(); }

void tavroWindow::quit() {
    quit_ = true;
    wakeLoop();
}

std::future<bool> tavroWindow::Screenshot(std::string path) {
    std::lock_guard l(shotMu_);
    shots_.emplace_back(std::move(path), std::promise<bool>());
    auto f = shots_.back().second.get_future();
    wakeLoop();
    return f;
}

void tavroWindow::makeStatusBar(const lib::version::ProductInfo& version, int port) {
    status_ = std::make_unique<statusBar>(statusBar::Options{
        .text = [this](std::string_view key) { return Text(key); },
        .version = version.String(),
        .port = port,
        .now = {},
        .memory = {},
        .tasks = {},
        .ui = &ui_,
        .pace = std::chrono::milliseconds(10),
        .shown = [] { nudgeLoop(); },
        .refused = options_.refused,
    });
}

void tavroWindow::enableControls() {
    const int index = files_->SelectIndex();
    const files::Conns list = files_->EventList();
    menu_->enableControls(index >= 0 && std::size_t(index) < list.size() ? list[std::size_t(index)] : nullptr);
    if (links_) links_->enableControls(index >= 0);
}

void tavroWindow::startUpdaters() {
    updater_ = std::jthread([this](std::stop_token stop) {
        lib::helpers::rpanic::Handler("tavroWindow.updater", [&] {
            updaterLoop(
                stop, options_.updaterSleep,
                [this] {
                    status_->update();
                    nudgeLoop();
                },
                [this] {
                    files_->update(false);
                    enableControls();
                    if (links_) links_->update();
                    nudgeLoop();
                });
        });
    });
}

desktop::WidgetPtr tavroWindow::makeUI() {
    // Holds the caption the run loop titles the window with.
    title_ = desktop::NewLabel(Text("YVK_MAIN_CAPTION"));
    if (!status_) makeStatusBar(zvVersion_, port_);
    auto statusRow = status_->createWidget();
    menu_->create();
    menu_->lastFilesFill();
    auto files = files_->create();
    links_ = std::make_unique<linkBar>(linkBar::Options{
        .port = port_,
        .servesOthers = servesOthers(options_.listen),
        .text = [this](std::string_view key) { return Text(key); },
        .openURL = options_.openURL,
        .openEvent = [this] { runTask([this] { actions_->OpenCurrentEvent(); }); },
        .netConns = {},
        .ui = &ui_,
        .browserImage = websiteTexture_,
        .eventImage = qelTexture_,
        .accessKey = options_.accessKey,
    });
    auto links = links_->create();
    runTask([this] { links_->update(); });
    auto bottom = std::make_shared<desktop::VBox>(std::vector<desktop::WidgetPtr>{newVersion_, statusRow});
    auto centre = desktop::NewOnResizeBorder(nullptr, desktop::NewPadded(links, 5, 10, 10, 10), nullptr, nullptr, {},
                                             {desktop::NewPadded(files, 10, 10, 0, 10)});
    auto root = desktop::NewOnResizeBorder(nullptr, bottom, nullptr, nullptr, {}, {centre});
    belowMenu_ = std::make_shared<desktop::PaddedContainer>(desktop::Paddings{}, std::vector<desktop::WidgetPtr>{root});
    overlay_ = [this] { drawOverlay(); };
    return root;
}

std::size_t tavroWindow::drawFrame(desktop::Screen& screen, desktop::Size size) {
    if (!belowMenu_) return 0;
    ImGui::SetCurrentContext(static_cast<ImGuiContext*>(screen.Context()));
    belowMenu_->Padding.T = ImGui::GetFrameHeight();  // the main menu bar's height
    return screen.Frame(size, *belowMenu_, overlay_);
}

void tavroWindow::drawOverlay() {
    menu_->Draw();
    {
        std::lock_guard l(aboutMu_);
        for (auto& a : abouts_) a->Draw();
        std::erase_if(abouts_, [](const auto& a) { return !a->Open(); });  // closed by the user
    }
    {
        std::vector<std::function<bool()>> shown;
        {
            std::lock_guard l(modalMu_);
            shown = shownModals_;
        }
        std::vector<bool> open;
        for (auto& draw : shown) open.push_back(draw());
        std::lock_guard l(modalMu_);
        std::size_t i = 0;
        std::erase_if(shownModals_, [&](const auto&) { return i < open.size() && !open[i++]; });
    }
    if (modals_) modals_->Draw();
}

void tavroWindow::ShowModal(std::function<bool()> draw) {
    {
        std::lock_guard l(modalMu_);
        shownModals_.push_back(std::move(draw));
    }
    wakeLoop();
}

void tavroWindow::FileNew() {
    // The new event's defaults (template, country, mode, laps) are written by the caller's defaults
    // step once it exists; this creates and lists the file.
    runTask([this] { (void)actions_->FileNew(); });
}

std::string tavroWindow::siteURL(std::string_view path) const {
    std::string base = options_.siteHost;
    while (base.ends_with('/')) base.pop_back();
    if (base.find("://") == std::string::npos) base = "https://" + base;
    return base + std::string(path);
}

UpdateCheck tavroWindow::canBeUpdated(const std::vector<lib::version::Product>& list) const {
    return gui::canBeUpdated(zvVersion_, list);
}

UpdateCheck tavroWindow::newVersionAvailable() {
    log::Debug().Msgf("You're running product [%s] version [%s] on channel [%s].", zvVersion_.Name.c_str(),
                      zvVersion_.Tag.String().c_str(), zvVersion_.Channel.c_str());
    if (options_.siteHost.empty())
        return {.newer = false, .version = {}, .err = lib::log::errors::New(std::string(kSiteNotConfigured))};
    auto list = lib::version::RequestReleaseInfo(lib::version::ReleasesURL(options_.siteHost));
    if (!list) return {.newer = false, .version = {}, .err = list.error()};
    return canBeUpdated(*list);
}

void tavroWindow::HelpCheckUpdate() {
    runTask([this] {
        const std::string caption = Text("YVK_MAIN_CAPTION");
        if (options_.siteHost.empty()) {
            options_.dialogs->Info(caption, std::string(kSiteNotConfigured));
            return;
        }
        if (zvVersion_.Channel == "dev" || zvVersion_.Hash == "dev") {
            options_.dialogs->Info(caption, "You're on dev channel. Manual update check will be skipped.");
            return;
        }
        const UpdateCheck r = newVersionAvailable();
        if (r.err) {
            options_.dialogs->Error(caption, Text("YVK_MSG_CHECKUPDATEFAILED"));  // the log has the reason
            return;
        }
        if (!r.newer) {
            options_.dialogs->Info(caption, Text("YVK_MSG_NOUPDATE"));
            return;
        }
        if (!options_.dialogs->Question(caption, ReplaceAll(Text("YVK_MSG_UPDATE"), "[v]", r.version))) return;
        if (auto err = options_.openURL(siteURL("/fw/software/download"))) {
            ErrMsgBox(err);
            return;
        }
        Close();  // to install: no close sequence, the event server is not signalled
    });
}

void tavroWindow::SettingsNewAccessKey() {
    if (!options_.renewAccessKey) return;
    if (auto r = options_.renewAccessKey(); !r) {
        lib::log::Error().Err(r.error(), "error making a new organiser access key");
        return;
    }
    lib::log::Info().Msg("new organiser access key made: the sessions of the old one have ended");
    if (links_) links_->update();
}

void tavroWindow::HelpOpenWebsite() {
    runTask([this] {
        if (options_.siteHost.empty()) {
            options_.dialogs->Info(Text("YVK_MAIN_CAPTION"), std::string(kSiteNotConfigured));
            return;
        }
        if (auto err = options_.openURL(siteURL("/"))) ErrMsgBox(err);
    });
}

void tavroWindow::HelpAbout() {
    auto texture = texture_;
    auto about = aboutwnd::NewAboutWindow({
        .text = [this](std::string_view key) { return Text(key); },
        .productVersion = zvVersion_.String(),
        .webServerVersion = wsVersion_,
        .siteHost = options_.siteHost,
        .headerFile = "www/graphics/zelvar14white.svg",
        .texture = texture
                       ? std::function<std::uintptr_t(const aboutwnd::Pixels&)>(
                             [texture](const aboutwnd::Pixels& p) { return texture(p.width, p.height, p.rgba.data()); })
                       : nullptr,
        .openURL = options_.openURL,
    });
    about->Show();
    std::lock_guard l(aboutMu_);
    abouts_.push_back(std::move(about));
}

std::vector<std::shared_ptr<aboutwnd::AboutWindow>> tavroWindow::AboutWindows() {
    std::lock_guard l(aboutMu_);
    return abouts_;
}

namespace {

void writePNG(const std::string& path, int w, int h, std::promise<bool>& done) {
    using GLReadPixels = void (*)(int, int, int, int, unsigned, unsigned, void*);
    auto readPixels = reinterpret_cast<GLReadPixels>(glfwGetProcAddress("glReadPixels"));
    constexpr unsigned kRGBA = 0x1908, kUnsignedByte = 0x1401;
    std::vector<unsigned char> rgba(std::size_t(w) * std::size_t(h) * 4);
    readPixels(0, 0, w, h, kRGBA, kUnsignedByte, rgba.data());
    done.set_value(internal::WritePNG(path, w, h, rgba, true));
}

}  // namespace

bool tavroWindow::runWindow(lib::helpers::channel::Channel<int>& signals) {
    glfwWindowHint(GLFW_CONTEXT_VERSION_MAJOR, 3);
    glfwWindowHint(GLFW_CONTEXT_VERSION_MINOR, 0);
    glfwWindowHint(GLFW_VISIBLE, GLFW_TRUE);
    GLFWwindow* win = glfwCreateWindow(800, 420, Text("YVK_MAIN_CAPTION").c_str(), nullptr, nullptr);
    if (win == nullptr) return false;
    const internal::Image icon = internal::QelIcon();
    if (!icon.rgba.empty()) {
        GLFWimage img{icon.width, icon.height, const_cast<unsigned char*>(icon.rgba.data())};
        glfwSetWindowIcon(win, 1, &img);
    }
    glfwMakeContextCurrent(win);
    glfwSwapInterval(1);
    using GLViewport = void (*)(int, int, int, int);
    using GLClearColor = void (*)(float, float, float, float);
    using GLClear = void (*)(unsigned);
    auto viewport = reinterpret_cast<GLViewport>(glfwGetProcAddress("glViewport"));
    auto clearColor = reinterpret_cast<GLClearColor>(glfwGetProcAddress("glClearColor"));
    auto clear = reinterpret_cast<GLClear>(glfwGetProcAddress("glClear"));
    constexpr unsigned kColorBufferBit = 0x00004000;

    windowed_ = true;
    setWakeLive(true);
    // The signal waiter never touches GLFW beyond waking the loop.
    std::jthread waiter([this, &signals](std::stop_token st) {
        while (!st.stop_requested() && !quit_) {
            if (signals.ReceiveFor(std::chrono::milliseconds(200))) {
                quit_ = true;
                wakeLoop();
            }
        }
    });
    {
        desktop::Screen screen;
        prepareScreen(screen);
        glfwSetMouseButtonCallback(win, [](GLFWwindow* w, int, int, int) { noteInput(w); });
        glfwSetScrollCallback(win, [](GLFWwindow* w, double, double) { noteInput(w); });
        glfwSetKeyCallback(win, [](GLFWwindow* w, int, int, int, int) { noteInput(w); });
        glfwSetCharCallback(win, [](GLFWwindow* w, unsigned) { noteInput(w); });
        glfwSetWindowFocusCallback(win, [](GLFWwindow* w, int) { noteInput(w); });
        glfwSetCursorEnterCallback(win, [](GLFWwindow* w, int) { noteInput(w); });
        glfwSetCursorPosCallback(win, [](GLFWwindow* w, double, double) { noteInput(w); });
        glfwSetWindowRefreshCallback(win, noteInput);
        glfwSetFramebufferSizeCallback(win, [](GLFWwindow* w, int, int) { noteInput(w); });
        ImGui_ImplGlfw_InitForOpenGL(win, true);
        ImGui_ImplOpenGL3_Init("#version 130");
        glfwSetWindowUserPointer(win, this);
        glfwSetWindowCloseCallback(win, [](GLFWwindow* wnd) {
            // The close button starts the close sequence; only its end closes the window.
            glfwSetWindowShouldClose(wnd, GLFW_FALSE);
            static_cast<tavroWindow*>(glfwGetWindowUserPointer(wnd))->UserClose();
        });
        texture_ = [](int w, int h, const unsigned char* rgba) -> std::uintptr_t {
            using GenTextures = void (*)(int, unsigned*);
            using BindTexture = void (*)(unsigned, unsigned);
            using TexParameteri = void (*)(unsigned, unsigned, int);
            using TexImage2D = void (*)(unsigned, int, int, int, int, int, unsigned, unsigned, const void*);
            constexpr unsigned kTexture2D = 0x0DE1, kMinFilter = 0x2801, kMagFilter = 0x2800, kLinear = 0x2601;
            constexpr unsigned kRGBA = 0x1908, kUnsignedByte = 0x1401;
            unsigned id = 0;
            reinterpret_cast<GenTextures>(glfwGetProcAddress("glGenTextures"))(1, &id);
            reinterpret_cast<BindTexture>(glfwGetProcAddress("glBindTexture"))(kTexture2D, id);
            auto param = reinterpret_cast<TexParameteri>(glfwGetProcAddress("glTexParameteri"));
            param(kTexture2D, kMinFilter, int(kLinear));
            param(kTexture2D, kMagFilter, int(kLinear));
            reinterpret_cast<TexImage2D>(glfwGetProcAddress("glTexImage2D"))(kTexture2D, 0, int(kRGBA), w, h, 0, kRGBA,
                                                                             kUnsignedByte, rgba);
            return id;
        };
        for (auto [image, slot] :
             {std::pair{internal::QelIcon(), &qelTexture_}, std::pair{internal::WebsiteIcon(), &websiteTexture_}}) {
            if (!image.rgba.empty()) *slot = texture_(image.width, image.height, image.rgba.data());
        }
        (void)makeUI();
        std::string shownTitle = Text("YVK_MAIN_CAPTION");  // the title the window was made with
        startUpdaters();
        runTask([this] { startHandling(true); });
        constexpr int kSettleFrames = 4;
        int settle = kSettleFrames;
        std::uint64_t wakesSeen = gWakes.load();
        while (!quit_) {
            glfwWaitEventsTimeout(settle > 0 ? 1.0 / 60 : 1.0);
            const std::size_t drained = ui_.Drain();
            if (gInput.exchange(false) || gWakes.load() != wakesSeen) settle = kSettleFrames;
            wakesSeen = gWakes.load();
            if (settle == 0 && drained == 0) continue;  // nothing happened: no frame
            if (settle > 0) --settle;
            int fw = 0, fh = 0, ww = 0, wh = 0;
            glfwGetFramebufferSize(win, &fw, &fh);
            glfwGetWindowSize(win, &ww, &wh);
            if (ww <= 0 || wh <= 0) continue;
            if (title_ && title_->Text != shownTitle) {
                shownTitle = title_->Text;
                glfwSetWindowTitle(win, shownTitle.c_str());
            }
            ImGui_ImplOpenGL3_NewFrame();
            ImGui_ImplGlfw_NewFrame();
            drawFrame(screen, {float(ww), float(wh)});
            viewport(0, 0, fw, fh);
            const desktop::Colour bg = desktop::CurrentTheme().ColourOf("background");
            clearColor(bg.R / 255.0f, bg.G / 255.0f, bg.B / 255.0f, 1);
            clear(kColorBufferBit);
            ImGui_ImplOpenGL3_RenderDrawData(ImGui::GetDrawData());
            ++frames_;
            {
                std::lock_guard l(shotMu_);
                for (auto& [path, done] : shots_) writePNG(path, fw, fh, done);
                shots_.clear();
            }
            glfwSwapBuffers(win);
        }
        updater_ = {};  // stops and joins: it posts to the UI thread, which goes next
        windowed_ = false;
        setWakeLive(false);
        texture_ = nullptr;
        options_.dialogs->Close();
        ui_.Close();
        ImGui_ImplOpenGL3_Shutdown();
        ImGui_ImplGlfw_Shutdown();
    }
    waiter.request_stop();
    glfwDestroyWindow(win);
    {
        std::lock_guard l(shotMu_);
        for (auto& [path, done] : shots_) done.set_value(false);
        shots_.clear();
    }
    return true;
}

void tavroWindow::RunGUI(lib::helpers::channel::Channel<int>& signals) {
    ui_.Bind();
    desktop::SetTheme(std::make_shared<tavroTheme>());
    const char* display = std::getenv("DISPLAY");
    const bool wanted = !options_.headless && display != nullptr && *display != 0;
    // A display that is set but gives no window is said once, with the toolkit's reason: the program
    // then runs on without one, which a user would otherwise take for a hang.
    glfwSetErrorCallback(
        [](int code, const char* text) { log::Warn().Msgf("window toolkit error %#x: %s", code, text ? text : ""); });
    const bool glfw = wanted && glfwInit() == GLFW_TRUE;
    if (glfw) {
        const bool ran = runWindow(signals);
        glfwTerminate();
        if (ran) {
            JoinTasks();
            return;
        }
    }
    if (wanted) log::Warn().Msgf("no window on display %s: running without one", display);
    // Window-less: the files are still opened, while the demo question waits for a start with a
    // display; the first signal (or Close) ends it.
    runTask([this] { startHandling(false); });
    while (!quit_) {
        if (signals.ReceiveFor(std::chrono::milliseconds(100))) break;
        ui_.Drain();
    }
    options_.dialogs->Close();
    ui_.Close();
    JoinTasks();
}

}  // namespace tavro::gui

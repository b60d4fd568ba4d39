#include "tavro/pkg/gui/fileactions.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <filesystem>

#include "eventmodel/variant/variant.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "lib/qelbase/job/job.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/gui/gui.h"

namespace tavro::gui {

namespace fs = std::filesystem;
namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;

namespace {

// Cuts s to at most n bytes without splitting a UTF-8 sequence.
std::string_view cutAtCharacter(std::string_view s, std::size_t n) {
    if (s.size() <= n) return s;
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    return s.substr(0, n);
}

}  // namespace

std::string eventURL(int port, std::string_view eventID, std::string_view lang) {
    std::string url = "http://localhost";
    if (port != 80) url += ":" + std::to_string(port);
    url += "/_";
    url += eventID;
    url += "/?lang=";
    url += lang;
    return url;
}

std::string proposedFileName(std::string_view defaultName) {
    const std::string safe = lib::helpers::ValidFileName(defaultName);
    return std::string(cutAtCharacter(safe, 100)) + ".qel";
}

std::string withQelExtension(std::string path) {
    if (!lib::helpers::ToLower(path).ends_with(".qel")) path += ".qel";
    return path;
}

std::string backupTarget(std::string_view fileName, std::chrono::system_clock::time_point at) {
    std::string base = lib::helpers::ValidFileName(fs::path(std::string(fileName)).filename().string());
    if (base.ends_with(".qel")) base.resize(base.size() - 4);
    const std::time_t t = std::chrono::system_clock::to_time_t(at);
    std::tm tm{};
    ::localtime_r(&t, &tm);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d_%H%M%S", &tm);
    return "C:\\zv_Backup\\" + base + "_Backup_" + stamp + ".qel";
}

bool sameFile(const std::string& a, const std::string& b) {
    std::error_code ec;
    if (fs::equivalent(a, b, ec)) return true;
    // A file that does not exist yet can still be the same path in another spelling.
    const fs::path ca = fs::weakly_canonical(a, ec), cb = fs::weakly_canonical(b, ec);
    return !ec && ca == cb;
}

fileActions::fileActions(Options o) : o_(std::move(o)) {
    if (!o_.text) o_.text = [](std::string_view) { return std::string(); };
    if (!o_.lang) o_.lang = [] { return std::string("en"); };
    if (!o_.enableControls) o_.enableControls = [] {};
    if (!o_.lastFilesAdd) o_.lastFilesAdd = [](const std::string&) {};
    if (!o_.now) o_.now = [] { return std::chrono::system_clock::now(); };
}

fileActions::Conn fileActions::selected() const {
    if (!o_.table) return nullptr;
    const int i = o_.table->SelectIndex();
    const auto list = o_.table->EventList();
    if (i < 0 || static_cast<std::size_t>(i) >= list.size()) return nullptr;
    return list[static_cast<std::size_t>(i)];
}

void fileActions::error(const std::string& message) {
    if (o_.dialogs) o_.dialogs->Error(o_.text("YVK_MAIN_CAPTION"), message);
}
void fileActions::info(const std::string& message) {
    if (o_.dialogs) o_.dialogs->Info(o_.text("YVK_MAIN_CAPTION"), message);
}

void fileActions::OpenCurrentEvent() {
    if (auto c = selected()) OpenUrl(eventURL(o_.port, c->EventID(), o_.lang()));
}

void fileActions::OpenUrl(const std::string& url) {
    if (!url.starts_with("http://") && !url.starts_with("https://") && !url.starts_with("/")) {
        error("invalid URL: " + url);
        return;
    }
    if (!o_.openURL) return;
    if (auto err = o_.openURL(url)) error(err.Text());
}

void fileActions::closeEventConn(const Conn& conn) {
    if (!conn) return;
    if (o_.close) {
        if (auto err = o_.close(conn->FileName())) {
            error("error closing event");
            return;
        }
    }
    if (o_.table) o_.table->update(false);
    o_.enableControls();
}

FileChoice fileActions::getFileNameFromDialog(bool save, std::string_view defaultName) {
    std::error_code ec;
    const fs::path cwd = fs::current_path(ec);
    FileChoice c;
    if (o_.fileDialog) {
        std::string proposed = proposedFileName(defaultName);
        // New files go to the data folder's event folder, not wherever the program was started.
        if (save && !o_.eventsDir.empty()) {
            fs::create_directories(o_.eventsDir, ec);
            if (ec) lib::log::Warn().Msgf("cannot make the event folder %s: %s", o_.eventsDir, ec.message());
            proposed = (fs::path(o_.eventsDir) / proposed).string();
        }
        c = save ? o_.fileDialog(true, o_.text("GEN_FILEDIALOG_SAVE"), proposed)
                 : o_.fileDialog(false, o_.text("GEN_FILEDIALOG_OPEN"), "");
    }
    if (!cwd.empty()) fs::current_path(cwd, ec);
    if (!c.ok) {
        if (c.err) error(c.err.Text());
        return {};
    }
    if (save) c.path = withQelExtension(std::move(c.path));
    return c;
}

std::pair<newfilewnd::NewEventSettings, bool> fileActions::FileNew() {
    if (!o_.newFileSettings) return {};
    auto [s, ok] = o_.newFileSettings();
    if (!ok) return {};
    const FileChoice file = getFileNameFromDialog(true, s.EventName);
    if (!file.ok) return {};
    // The defaults go only into a file made now: never over an open event or an existing file.
    std::error_code ec;
    bool taken = fs::exists(file.path, ec);
    if (o_.table) {
        for (const auto& c : o_.table->EventList()) taken = taken || (c && sameFile(c->FileName(), file.path));
    }
    if (taken) {
        error(o_.text("YVK_MSG_FILEEXISTS").empty() ? "the file exists or is open: " + file.path
                                                    : o_.text("YVK_MSG_FILEEXISTS") + " (" + file.path + ")");
        return {};
    }
    if (!o_.open) return {};
    auto conn = o_.open(file.path, true);
    if (!conn) {
        error(conn.error().Text());
        return {};
    }
    if (o_.configure) {
        if (auto err = o_.configure(*conn, s)) error(err.Text());
    }
    if (o_.table) o_.table->update(false);
    o_.enableControls();
    o_.lastFilesAdd(file.path);
    return {std::move(s), true};
}

void fileActions::FileOpen() {
    const FileChoice file = getFileNameFromDialog(false, "");
    if (file.ok) FileOpenByName(file.path, false);
}

void fileActions::FileOpenByName(const std::string& path, bool clearCheckedIn) {
    if (!o_.open) return;
    auto conn = o_.open(path, false);
    if (!conn) {
        error(conn.error().Text());
        return;
    }
    auto& settings = (*conn)->Client().Settings();
    auto checkedIn = settings.GetValue("CheckedIn");
    if (!checkedIn) {
        lib::log::Error().Err(checkedIn.error(), "error getting CheckedIn flag");
    } else if (variant::ToBool(*checkedIn)) {
        if (!clearCheckedIn) {
            std::string id;
            if (auto portal = settings.GetValue("PortalID")) {
                id = variant::ToString(*portal);
            } else {
                lib::log::Error().Err(portal.error(), "error reading PortalID");
            }
            const bool yes = o_.dialogs && o_.dialogs->Question(o_.text("YVK_MAIN_CAPTION"),
                                                                lib::helpers::ReplaceAll(
                                                                    o_.text("YVK_MSG_OPENCHECKEDIN"), "[EventID]", id));
            if (!yes) {
                closeEventConn(*conn);
                return;
            }
        }
        if (auto err = settings.SaveValue("CheckedIn", variant::RBool(false))) {
            lib::log::Error().Err(err, "error setting CheckedIn flag to false");
        }
    }
    if (o_.table) o_.table->update(true);
    o_.enableControls();
    o_.lastFilesAdd(path);
}

void fileActions::FileCopy() {
    auto c = selected();
    if (!c) return;
    const FileChoice file = getFileNameFromDialog(true, "");
    if (!file.ok) return;
    if (sameFile(file.path, c->FileName())) {
        error("You cannot use the same file as source and as backup!");
        return;
    }
    auto body = c->Client().File().GetFile(false, false, "");
    if (!body) {
        error(body.error().Text());
        return;
    }
    // Event files are data: never executable, and private like the window's other files.
    const int fd = ::open(file.path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) {
        error(file.path + ": " + std::strerror(errno));
        return;
    }
    char buf[64 * 1024];
    std::string failed;
    while (failed.empty()) {
        auto n = (*body)->Read(buf);
        if (!n) {
            failed = n.error().Text();
            break;
        }
        if (*n == 0) {
            if ((*body)->End()) break;
            continue;
        }
        for (std::size_t off = 0; off < *n;) {
            const ssize_t w = ::write(fd, buf + off, *n - off);
            if (w < 0) {
                if (errno == EINTR) continue;
                failed = file.path + ": " + std::strerror(errno);
                break;
            }
            off += static_cast<std::size_t>(w);
        }
    }
    if (::close(fd) != 0 && failed.empty()) failed = file.path + ": " + std::strerror(errno);
    if (!failed.empty()) {
        error(failed);
        return;
    }
    FileOpenByName(file.path, true);
}

void fileActions::FileClose() {
    if (auto c = selected()) closeEventConn(c);
}

void fileActions::FileExplorer() {
    auto c = selected();
    if (!c || !o_.openURL) return;
    // The file browser opens the file's folder; its outcome is not checked.
    (void)o_.openURL(fs::path(c->FileName()).parent_path().string());
}

void fileActions::LiveBackupStartLocal() {
    auto c = selected();
    if (!c) return;
    const FileChoice file = getFileNameFromDialog(true, "");
    if (!file.ok) return;
    if (sameFile(file.path, c->FileName())) {
        error("You cannot use the same file as source and as backup!");
        return;
    }
    std::error_code ec;
    if (fs::exists(file.path, ec) && !fs::remove(file.path, ec)) {
        error(file.path + ": " + ec.message());
        return;
    }
    if (auto err = c->Client().Backup().Start("localhost", file.path)) {
        error(o_.text("YVK_MSG_BACKUPERROR"));
        return;
    }
    o_.enableControls();
    info(o_.text("YVK_MSG_BACKUPSTARTED"));
}

void fileActions::LiveBackupStartExtern() {
    auto c = selected();
    if (!c || !o_.showInput) return;
    const std::string initial = o_.settings ? o_.settings->Get().LiveBackupServer : "";
    o_.showInput({.title = lib::helpers::ReplaceAll(o_.text("YVK_MNUFILE_LIVEBACKUP1"), "&", ""),
                  .prompt = o_.text("YVK_MSG_BACKUPENTERIP"),
                  .initial = initial,
                  .text = o_.text,
                  .callback = [this, c](std::string host, bool ok) {
                      if (!ok) return;
                      if (o_.settings)
                          (void)o_.settings->Change([&](settingsstore::Settings& s) { s.LiveBackupServer = host; });
                      const std::string target = backupTarget(c->FileName(), o_.now());
                      if (auto err = c->Client().Backup().Start(host, target)) {
                          error(o_.text("YVK_MSG_BACKUPERROR"));
                          return;
                      }
                      o_.enableControls();
                      info(o_.text("YVK_MSG_BACKUPSTARTED") + " (" + target + ")");
                  }});
}

void fileActions::LiveBackupStop() {
    auto c = selected();
    if (!c) return;
    if (auto err = c->Client().Backup().Stop()) {
        error(err.Text());
        return;
    }
    o_.enableControls();
}

}  // namespace tavro::gui

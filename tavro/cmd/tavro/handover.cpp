#include "tavro/cmd/tavro/handover.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>

#include "lib/helpers/hash.h"
#include "lib/helpers/resources/resources.h"
#include "lib/log/log.h"

namespace tavro::cmd::tavro {

namespace errors = lib::log::errors;
namespace resources = lib::helpers::resources;
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kIPCTemp = "TAVRO.dat.tmp";
// The running instance claims a hand-over file by renaming it, so a newer one written meanwhile stays.
constexpr std::string_view kIPCClaimed = "TAVRO.dat.open";

bool sameInstance(const Process& p, const Process& self) {
    return p.pid != self.pid && p.uid == self.uid && p.exeDev == self.exeDev && p.exeIno == self.exeIno;
}

std::string inDataDir(std::string_view name) { return (fs::path(resources::DynamicDir()) / name).string(); }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The paths of the record, or nothing when it is not {"files": null or an array of texts}.
std::optional<std::vector<std::string>> parseRecord(std::string_view json, std::string& why) {
    auto doc = nlohmann::json::parse(json, nullptr, false);
    if (doc.is_discarded() || !doc.is_object()) {
        why = "not a JSON object";
        return std::nullopt;
    }
    std::vector<std::string> files;
    const auto it = doc.find("files");
    if (it == doc.end() || it->is_null()) return files;
    if (!it->is_array()) {
        why = "\"files\" is not an array";
        return std::nullopt;
    }
    for (const auto& f : *it) {
        if (!f.is_string()) {
            why = "\"files\" holds a value that is not a text";
            return std::nullopt;
        }
        files.push_back(f.get<std::string>());
    }
    return files;
}

}  // namespace

bool isRunning(const std::vector<Process>& processes, const Process& self) {
    for (const auto& p : processes) {
        if (sameInstance(p, self)) return true;
    }
    return false;
}

Result<Process> selfProcess() {
    struct stat st;
    if (::stat("/proc/self/exe", &st) != 0) return std::unexpected(errors::FromErrno(errno, "stat /proc/self/exe"));
    return Process{::getpid(), ::getuid(), st.st_dev, st.st_ino};
}

void scanProcesses(dev_t exeDev, ino_t exeIno, const std::function<bool(const Process&)>& visit) {
    DIR* dir = ::opendir("/proc");
    if (dir == nullptr) return;
    const int dfd = ::dirfd(dir);
    std::string exe;
    while (const dirent* e = ::readdir(dir)) {
        const char* name = e->d_name;
        if (*name < '1' || *name > '9') continue;
        exe.assign(name);
        exe += "/exe";
        struct stat st;
        // Other users' executables cannot be looked at: one failed stat each.
        if (::fstatat(dfd, exe.c_str(), &st, 0) != 0 || st.st_dev != exeDev || st.st_ino != exeIno) continue;
        Process p{pid_t(std::atoi(name)), 0, st.st_dev, st.st_ino};
        // The folder's owner is the process's user.
        if (::fstatat(dfd, name, &st, 0) != 0) continue;
        p.uid = st.st_uid;
        if (!visit(p)) break;
    }
    ::closedir(dir);
}

bool isRunning() {
    auto self = selfProcess();
    if (!self) return false;
    bool found = false;
    scanProcesses(self->exeDev, self->exeIno, [&](const Process& p) {
        found = sameInstance(p, *self);
        return !found;
    });
    return found;
}

Result<void> forwardEventOpen(const std::vector<std::string>& args) {
    lib::log::Debug().Msg("Forwarding Event Open");
    (void)resources::Remove(kIPCFile);
    nlohmann::json files = nullptr;
    for (const auto& a : args) {
        if (a.empty() || !exists(a)) continue;
        // The running instance has a working folder of its own.
        std::error_code ec;
        const fs::path abs = fs::absolute(a, ec);
        files.push_back(ec ? a : abs.lexically_normal().string());
    }
    std::string json;
    try {
        json = nlohmann::json{{"files", files}}.dump();
    } catch (const std::exception& ex) {
        return std::unexpected(errors::WithMsg(errors::FromException(ex), "failed to marshall ipc data"));
    }
    lib::log::Debug().String("data", json).Msg("Sending IPC message");
    if (auto w = resources::Write(kIPCTemp, lib::helpers::EncodeBase64(json), 0600); !w) {
        return std::unexpected(errors::WithMsg(w.error(), "failed to store ipc data"));
    }
    if (::rename(inDataDir(kIPCTemp).c_str(), inDataDir(kIPCFile).c_str()) != 0) {
        const int e = errno;
        (void)resources::Remove(kIPCTemp);
        return std::unexpected(errors::WithMsg(errors::FromErrno(e, "rename"), "failed to store ipc data"));
    }
    return {};
}

Result<void> openLocalEvent(sessions::Session& session, const std::string& path) {
    if (path.empty()) return std::unexpected(errors::New("no event file given"));
    if (!exists(path)) return std::unexpected(errors::New("event file not found"));
    if (!session.GetEventConnFileName(path, false)) return std::unexpected(errors::New("failed to open event file"));
    return {};
}

void pollIPC(sessions::Session& local) {
    const std::string file = inDataDir(kIPCFile);
    if (!exists(file)) return;
    lib::log::Debug().Msg("Starting opening event.");
    const std::string claimed = inDataDir(kIPCClaimed);
    if (::rename(file.c_str(), claimed.c_str()) != 0) {
        lib::log::Error().Err(errors::FromErrno(errno, "rename " + file), "failed to open ipc file");
        return;
    }
    [&] {
        auto content = resources::Read(kIPCClaimed);
        if (!content) {
            lib::log::Error().Err(content.error(), "failed to open ipc file");
            return;
        }
        auto json = lib::helpers::DecodeBase64(*content);
        if (!json) {
            lib::log::Error().Err(errors::New("illegal base64 data"), "failed to decode ipc file");
            return;
        }
        std::string why;
        auto files = parseRecord(*json, why);
        if (!files) {
            lib::log::Error().Err(errors::New(why), "failed to unmarshall ipc data");
            lib::log::Info().Msg(why);
            return;
        }
        for (const auto& path : *files) {
            if (auto ok = openLocalEvent(local, path); !ok) {
                lib::log::Error().String("file", path).Err(ok.error(), "opening event from ipc failed");
            }
        }
        lib::log::Debug().Msg("Finished opening event.");
    }();
    if (auto r = resources::Remove(kIPCClaimed); !r) lib::log::Error().Err(r.error(), "removing ipc file failed");
}

std::shared_ptr<lib::helpers::dofrequently::DoFrequently> startIPCService(std::shared_ptr<sessions::Session> local) {
    lib::log::Debug().Msg("Starting IPC Service (file)");
    (void)resources::Remove(kIPCFile);
    (void)resources::Remove(kIPCClaimed);
    return lib::helpers::dofrequently::NewDoFrequently([local = std::move(local)] { pollIPC(*local); },
                                                       std::chrono::seconds(1));
}

}  // namespace tavro::cmd::tavro

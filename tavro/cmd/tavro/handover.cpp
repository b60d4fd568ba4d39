#include "tavro/cmd/tavro/handover.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <thread>

#include "lib/helpers/hash.h"
#include "lib/helpers/resources/resources.h"
#include "lib/log/log.h"

namespace tavro::cmd::tavro {

namespace errors = lib::log::errors;
namespace resources = lib::helpers::resources;
namespace fs = std::filesystem;

namespace {

// The running instance claims a hand-over file by renaming it, so the start sees it taken.
constexpr std::string_view kClaimed = ".open";

std::string inDataDir(std::string_view name) { return (fs::path(resources::DynamicDir()) / name).string(); }

bool exists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

// The process ID in "TAVRO.<pid>.<suffix>", or 0 for any other name.
pid_t writerOf(std::string_view name, std::string_view suffix) {
    constexpr std::string_view prefix = "TAVRO.";
    if (!name.starts_with(prefix) || !name.ends_with(suffix) || name.size() <= prefix.size() + suffix.size()) return 0;
    const std::string_view digits = name.substr(prefix.size(), name.size() - prefix.size() - suffix.size());
    if (digits.size() > 9 || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return 0;
    return pid_t(std::stol(std::string(digits)));
}

std::string handOverName(pid_t pid) { return "TAVRO." + std::to_string(pid) + ".dat"; }
std::string answerName(pid_t pid) { return "TAVRO." + std::to_string(pid) + ".done"; }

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

// Takes one hand-over file: opens its files in the session; returns the answer's lines (the failures).
std::vector<std::string> takeFile(sessions::Session& local, const std::string& claimed) {
    std::vector<std::string> failed;
    auto content = resources::Read(claimed);
    if (!content) {
        lib::log::Error().Err(content.error(), "failed to open ipc file");
        failed.push_back("failed to open ipc file: " + content.error().Text());
        return failed;
    }
    auto json = lib::helpers::DecodeBase64(*content);
    if (!json) {
        lib::log::Error().Err(errors::New("illegal base64 data"), "failed to decode ipc file");
        failed.push_back("failed to decode ipc file");
        return failed;
    }
    std::string why;
    auto files = parseRecord(*json, why);
    if (!files) {
        lib::log::Error().Err(errors::New(why), "failed to unmarshall ipc data");
        lib::log::Info().Msg(why);
        failed.push_back("failed to unmarshall ipc data: " + why);
        return failed;
    }
    for (const auto& path : *files) {
        if (auto ok = openLocalEvent(local, path); !ok) {
            lib::log::Error().String("file", path).Err(ok.error(), "opening event from ipc failed");
            failed.push_back(path + ": " + ok.error().Text());
        }
    }
    lib::log::Debug().Msg("Finished opening event.");
    return failed;
}

}  // namespace

Result<InstanceLock> InstanceLock::Take() {
    const std::string path = inDataDir(kInstanceLock);
    if (resources::DynamicDir().empty()) return std::unexpected(errors::New("no data folder"));
    InstanceLock lock;
    lock.fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (lock.fd_ < 0) return std::unexpected(errors::FromErrno(errno, "open " + path));
    if (::flock(lock.fd_, LOCK_EX | LOCK_NB) != 0) {
        const int e = errno;
        ::close(std::exchange(lock.fd_, -1));
        if (e == EWOULDBLOCK) return lock;
        return std::unexpected(errors::FromErrno(e, "flock " + path));
    }
    return lock;
}

InstanceLock& InstanceLock::operator=(InstanceLock&& o) noexcept {
    if (this != &o) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);
}

Result<std::string> writeHandOver(const std::vector<std::string>& args) {
    lib::log::Debug().Msg("Forwarding Event Open");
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
    const std::string name = handOverName(::getpid());
    (void)resources::Remove(answerName(::getpid()));  // of a process that had this ID before
    if (auto w = resources::Write(name, lib::helpers::EncodeBase64(json), 0600); !w) {
        return std::unexpected(errors::WithMsg(w.error(), "failed to store ipc data"));
    }
    return name;
}

Result<void> awaitAnswer(const std::string& name, HandOverLimits limits) {
    const std::string file = inDataDir(name);
    const pid_t pid = writerOf(name, ".dat");
    const std::string answer = answerName(pid);
    const auto start = std::chrono::steady_clock::now();
    auto waitFor = [&](const std::function<bool()>& done, std::chrono::milliseconds limit) {
        while (!done()) {
            if (std::chrono::steady_clock::now() - start >= limit) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    };
    if (!waitFor([&] { return !exists(file); }, limits.take)) {
        (void)resources::Remove(name);  // nobody will take it now
        return std::unexpected(errors::New("the running instance did not take the event files"));
    }
    if (!waitFor([&] { return exists(inDataDir(answer)); }, limits.take + limits.answer)) {
        return std::unexpected(errors::New("the running instance did not answer"));
    }
    auto text = resources::Read(answer);
    (void)resources::Remove(answer);
    if (!text) return std::unexpected(errors::WithMsg(text.error(), "the running instance did not answer"));
    if (text->empty()) return {};
    std::string lines = *text;
    while (!lines.empty() && lines.back() == '\n') lines.pop_back();
    return std::unexpected(errors::New("opening event from ipc failed: " + lines));
}

Result<void> forwardEventOpen(const std::vector<std::string>& args, HandOverLimits limits) {
    auto name = writeHandOver(args);
    if (!name) return std::unexpected(name.error());
    return awaitAnswer(*name, limits);
}

Result<void> openLocalEvent(sessions::Session& session, const std::string& path) {
    if (path.empty()) return std::unexpected(errors::New("no event file given"));
    if (!exists(path)) return std::unexpected(errors::New("event file not found"));
    if (!session.GetEventConnFileName(path, false)) return std::unexpected(errors::New("failed to open event file"));
    return {};
}

void pollIPC(sessions::Session& local) {
    // The older single file first, then each start's in the order they were written.
    std::vector<std::pair<fs::file_time_type, std::string>> waiting;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(resources::DynamicDir(), ec)) {
        const std::string name = e.path().filename().string();
        if (name != kIPCFile && writerOf(name, ".dat") == 0) continue;
        std::error_code tec;
        const auto written = name == kIPCFile ? fs::file_time_type::min() : e.last_write_time(tec);
        waiting.emplace_back(written, name);
    }
    std::sort(waiting.begin(), waiting.end());
    for (const auto& [written, name] : waiting) {
        lib::log::Debug().Msg("Starting opening event.");
        const std::string claimed = name + std::string(kClaimed);
        if (::rename(inDataDir(name).c_str(), inDataDir(claimed).c_str()) != 0) {
            lib::log::Error().Err(errors::FromErrno(errno, "rename " + inDataDir(name)), "failed to open ipc file");
            continue;
        }
        const std::vector<std::string> failed = takeFile(local, claimed);
        if (const pid_t pid = writerOf(name, ".dat"); pid != 0) {
            std::string text;
            for (const auto& line : failed) text += line + "\n";
            if (auto w = resources::Write(answerName(pid), text, 0600); !w) {
                lib::log::Error().Err(w.error(), "answering the hand-over failed");
            }
        }
        if (auto r = resources::Remove(claimed); !r) lib::log::Error().Err(r.error(), "removing ipc file failed");
    }
}

std::shared_ptr<lib::helpers::dofrequently::DoFrequently> startIPCService(std::shared_ptr<sessions::Session> local) {
    lib::log::Debug().Msg("Starting IPC Service (file)");
    // Left from before: the older single file and whatever a start that ended wrote or was answered.
    // A start still waiting keeps its file: it may have written it while this instance started.
    (void)resources::Remove(kIPCFile);
    (void)resources::Remove(std::string(kIPCFile) + std::string(kClaimed));
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(resources::DynamicDir(), ec)) {
        const std::string name = e.path().filename().string();
        pid_t pid = 0;
        for (const std::string suffix : {".dat", ".dat.open", ".done"}) {
            if (pid == 0) pid = writerOf(name, suffix);
        }
        if (pid != 0 && ::kill(pid, 0) != 0 && errno == ESRCH) (void)resources::Remove(name);
    }
    return lib::helpers::dofrequently::NewDoFrequently([local = std::move(local)] { pollIPC(*local); },
                                                       std::chrono::seconds(1));
}

}  // namespace tavro::cmd::tavro

#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <thread>

#include "lib/log/log.h"
#include "lib/qelbase/qelconn/qelconn.h"

extern char** environ;

namespace lib::qelbase::qelconn {

namespace fs = std::filesystem;
namespace job = lib::qelbase::job;

Child::Child(int pid, int pidfd) : pid_(pid), pidfd_(pidfd), ended_(std::make_shared<std::atomic<bool>>(false)) {
    // The reaper: an ended child leaves no zombie behind.
    std::thread([pid, ended = ended_] {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        ended->store(true);
    }).detach();
}

Child::~Child() {
    if (pidfd_ >= 0) ::close(pidfd_);
}

bool Child::Alive() const { return !ended_->load(); }

bool Child::Quit() const {
    if (ended_->load()) return false;
    // Through the pidfd the signal can only reach this child, even if its PID was taken again.
    if (pidfd_ >= 0) return ::syscall(SYS_pidfd_send_signal, pidfd_, SIGQUIT, nullptr, 0) == 0;
    return ::kill(pid_, SIGQUIT) == 0;
}

bool Child::WaitEnded(std::chrono::milliseconds limit) const {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!ended_->load()) {
        if (std::chrono::steady_clock::now() >= until) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

std::vector<std::string> DefaultServerCandidates() {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return {};
    const fs::path dir = self.parent_path();
    std::vector<std::string> out{(dir / "QELServer2").string()};
#ifndef NDEBUG
    // Build tree: <build>/tavro/cmd/tavro/tavro beside <build>/qelserver/cmd/qelserver2/QELServer2.
    out.push_back(
        (dir / ".." / ".." / ".." / "qelserver" / "cmd" / "qelserver2" / "QELServer2").lexically_normal().string());
#endif
    return out;
}

errors::Result<std::shared_ptr<Child>> QELConn::execQELServer() {
    const auto candidates = autoStart_.Candidates.empty() ? DefaultServerCandidates() : autoStart_.Candidates;
    if (candidates.empty()) return std::unexpected(errors::ErrNotExist());
    lib::log::Info().Msgf("looking for QELServer2 at %s", candidates[0]);
    std::string found;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::error_code ec;
        if (fs::is_regular_file(candidates[i], ec)) {
            found = candidates[i];
            if (i == 0) lib::log::Info().Msgf("starting QELServer2 at %s", found);
            break;
        }
        if (i + 1 < candidates.size())
            lib::log::Info().Msgf("QELServer2 not found at %s, trying other locations", candidates[i]);
    }
    if (found.empty()) return std::unexpected(errors::ErrNotExist());
    char* argv[] = {found.data(), nullptr};
    pid_t pid = 0;
    if (const int rc = ::posix_spawn(&pid, found.c_str(), nullptr, nullptr, argv, environ); rc != 0) {
        return std::unexpected(errors::FromErrno(rc, "starting " + found));
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    return std::make_shared<Child>(pid, pidfd);
}

errors::Result<std::shared_ptr<Child>> QELConn::startConnect(const std::string& path) {
    std::string host = "127.0.0.1";
    const bool named = path.starts_with("\\\\");
    if (named) {
        const auto end = path.find('\\', 2);
        host = path.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    }
    // A server started without a port option listens on the fallback when the system keeps 1023 back.
    const int fallback = autoStart_.Port == job::kDefaultPort ? job::kFallbackPort : 0;
    auto err = Connect(host, autoStart_.Port, fallback);
    if (!err) {
        if (named && host != "127.0.0.1" && !autoStart_.JobKey.empty()) {
            if (auto lerr = LoginAuthToken(autoStart_.JobKey, "")) {
                (void)Close();
                return std::unexpected(lerr);
            }
        }
        return std::shared_ptr<Child>{};
    }
    if (!autoStart_.Start) return std::unexpected(errors::WithErrNo(err, 503));
    if (host != "127.0.0.1") return std::unexpected(err);
    auto child = execQELServer();
    if (!child) return std::unexpected(err);
    std::this_thread::sleep_for(autoStart_.Wait);
    if (auto err2 = Connect(host, autoStart_.Port, fallback)) return std::unexpected(err2);
    return *child;
}

namespace {
errors::Result<QELConn::Started> finish(QELConn& conn, errors::Result<std::string> id, std::shared_ptr<Child> child) {
    if (!id) {
        (void)conn.Close();
        return std::unexpected(id.error());
    }
    QELConn::Started s{.EventID = std::move(*id), .PID = child ? child->PID() : 0, .Process = std::move(child)};
    return s;
}
}  // namespace

errors::Result<QELConn::Started> QELConn::StartConnectOpen(const std::string& path) {
    auto child = startConnect(path);
    if (!child) return std::unexpected(child.error());
    return finish(*this, FileOpenByFileName(path), std::move(*child));
}

errors::Result<QELConn::Started> QELConn::StartConnectNew(const std::string& path, bool replace) {
    auto child = startConnect(path);
    if (!child) return std::unexpected(child.error());
    return finish(*this, FileNew(path, replace), std::move(*child));
}

}  // namespace lib::qelbase::qelconn

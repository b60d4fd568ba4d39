#include "tavro/pkg/event/gen/renderpdf/renderpdf.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <thread>

#include "lib/helpers/files.h"

extern char** environ;

namespace tavro::event::gen::renderpdf {

namespace errors = lib::log::errors;

namespace {

std::mutex toolMu;
std::unique_ptr<Tool> installed;  // guarded by toolMu; null: the default

Tool defaultTool() {
    Tool t;
    if (const char* v = std::getenv("ZV_MUTOOL"); v != nullptr && *v != 0) t.path = v;
    return t;
}

// A private folder for one call's files, removed with everything in it when the object goes.
class WorkDir {
public:
    static Result<WorkDir> Make() {
        const char* env = std::getenv("TMPDIR");
        std::string tmpl = (env != nullptr && *env != 0 ? std::string(env) : std::string("/tmp")) + "/zv-render-XXXXXX";
        if (::mkdtemp(tmpl.data()) == nullptr) return std::unexpected(errors::FromErrno(errno, "mkdtemp " + tmpl));
        return WorkDir(std::move(tmpl));
    }
    WorkDir(WorkDir&& o) noexcept : path_(std::move(o.path_)) { o.path_.clear(); }
    WorkDir& operator=(WorkDir&&) = delete;
    ~WorkDir() {
        if (path_.empty()) return;
        std::error_code ec;  // a failed removal changes no answer
        std::filesystem::remove_all(path_, ec);
    }
    std::string File(std::string_view name) const { return path_ + "/" + std::string(name); }

private:
    explicit WorkDir(std::string p) : path_(std::move(p)) {}
    std::string path_;
};

// Waits for the child; kills it once the limit has passed. Returns its wait status, or the error.
Result<int> waitLimited(pid_t pid, std::chrono::milliseconds limit, bool& killed) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    for (;;) {
        int status = 0;
        const pid_t r = ::waitpid(pid, &status, WNOHANG);
        if (r == pid) {
            if (pidfd >= 0) ::close(pidfd);
            return status;
        }
        if (r < 0 && errno != EINTR) {
            const int e = errno;
            if (pidfd >= 0) ::close(pidfd);
            return std::unexpected(errors::FromErrno(e, "wait"));
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            // Through the pidfd the signal reaches this child only, never a process that took its PID.
            if (pidfd >= 0)
                ::syscall(SYS_pidfd_send_signal, pidfd, SIGKILL, nullptr, 0);
            else
                ::kill(pid, SIGKILL);
            killed = true;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            if (pidfd >= 0) ::close(pidfd);
            return status;
        }
        if (pidfd >= 0) {
            pollfd p{pidfd, POLLIN, 0};
            ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left.count(), 1000)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(5)));
        }
    }
}

// Runs the tool with the arguments, standard streams on /dev/null; an error unless it exits with 0.
Result<void> run(const Tool& tool, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(tool.path.c_str()));
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const bool search = tool.path.find('/') == std::string::npos;
    const int rc = search ? ::posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ)
                          : ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    if (rc != 0) return std::unexpected(errors::Foreign("exec: \"" + tool.path + "\": " + std::strerror(rc)));
    bool killed = false;
    auto status = waitLimited(pid, tool.timeout, killed);
    if (!status) return std::unexpected(status.error());
    if (killed) {
        return std::unexpected(
            errors::Foreign("\"" + tool.path + "\" killed after " + std::to_string(tool.timeout.count()) + " ms"));
    }
    if (WIFSIGNALED(*status))
        return std::unexpected(errors::Foreign(std::string("signal: ") + ::strsignal(WTERMSIG(*status))));
    if (!WIFEXITED(*status) || WEXITSTATUS(*status) != 0) {
        return std::unexpected(errors::Foreign("exit status " + std::to_string(WEXITSTATUS(*status))));
    }
    return {};
}

Result<std::string> renderIn(const WorkDir& dir, const std::string& pdf, std::int64_t page, std::int64_t resolution,
                             std::int64_t width, std::int64_t height) {
    const std::string out = dir.File("page.png");
    if (auto ok = run(CurrentTool(), DrawArguments(out, pdf, page, resolution, width, height)); !ok) {
        return std::unexpected(ok.error());
    }
    auto png = lib::helpers::ReadFile(out);
    // An empty file is no picture: the tool stopped before it drew.
    if (png && png->empty()) return std::unexpected(errors::Foreign("\"" + CurrentTool().path + "\" wrote no image"));
    return png;
}

}  // namespace

Tool CurrentTool() {
    std::lock_guard l(toolMu);
    if (installed) return *installed;
    static const Tool fromEnvironment = defaultTool();
    return fromEnvironment;
}

void SetTool(Tool tool) {
    std::lock_guard l(toolMu);
    installed = std::make_unique<Tool>(std::move(tool));
}

std::vector<std::string> DrawArguments(const std::string& out, const std::string& pdf, std::int64_t page,
                                       std::int64_t resolution, std::int64_t width, std::int64_t height) {
    std::vector<std::string> args{"draw", "-o", out};
    if (resolution != 0) args.insert(args.end(), {"-r", std::to_string(resolution)});
    if (width != 0) args.insert(args.end(), {"-w", std::to_string(width)});
    if (height != 0) args.insert(args.end(), {"-h", std::to_string(height)});
    args.push_back(pdf);
    args.push_back(std::to_string(page));
    return args;
}

Result<std::string> RenderFile(const std::string& path, std::int64_t page, std::int64_t resolution, std::int64_t width,
                               std::int64_t height) {
    auto dir = WorkDir::Make();
    if (!dir) return std::unexpected(dir.error());
    return renderIn(*dir, path, page, resolution, width, height);
}

Result<std::string> RenderBytes(std::string_view pdf, std::int64_t page, std::int64_t resolution, std::int64_t width,
                                std::int64_t height) {
    auto dir = WorkDir::Make();
    if (!dir) return std::unexpected(dir.error());
    const std::string in = dir->File("input.pdf");
    if (auto ok = lib::helpers::WriteNewFile(in, pdf, 0600); !ok) return std::unexpected(ok.error());
    return renderIn(*dir, in, page, resolution, width, height);
}

}  // namespace tavro::event::gen::renderpdf

// stresstest: the built event server run as a child on a temporary folder and a free loopback port,
// spoken to by the real client, for the tests that kill it in the middle of writes and load its job
// port. Included by this package's tests only.
//
//   ServerChild server(dir.Path());
//   ASSERT_TRUE(server.WaitListening());     // the port is known from here on
//   auto conn = Connect(server.Port());       // a QELConn, connected
//   server.Kill();                            // SIGKILL, reaped
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "lib/qelbase/qelconn/qelconn.h"
#include "lib/testsupport/ports.h"
#include "lib/testsupport/testsupport.h"

namespace qelserver::stresstest {

namespace fs = std::filesystem;

// Returns a port on 127.0.0.1 that nobody holds right now, below the system's range of ports for
// outgoing connections where one is free (so no client's connection takes it before the server binds).
inline int FreeLoopbackPort() {
    int low = 32768, high = 60999;
    std::ifstream("/proc/sys/net/ipv4/ip_local_port_range") >> low >> high;
    const int from = 10000, to = low > from + 1000 ? low : 50000;
    std::mt19937 rng{std::random_device{}()};
    for (;;) {
        const int p = from + int(rng() % unsigned(to - from));
        if (lib::testsupport::CanBindLoopback(p)) return p;
    }
}

// Returns the whole number in the environment variable, or def when it is unset or no number.
inline int EnvInt(const char* name, int def) {
    const char* v = std::getenv(name);
    if (!v || !*v) return def;
    char* end = nullptr;
    const long n = std::strtol(v, &end, 10);
    return *end == 0 && n > 0 ? int(n) : def;
}

class ServerChild {
public:
    // Starts the program in dir (its home, data and log folders inside it) on a free port; its output
    // goes to dir/server<port>.out.
    explicit ServerChild(const fs::path& dir) : dir_(dir) { spawn(FreeLoopbackPort()); }
    ~ServerChild() { Kill(); }
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    int Port() const { return port_; }
    pid_t PID() const { return pid_; }

    // Returns once the job port takes connections; fails when the program ended first (with the end
    // of its output) or did not listen within a minute (a loaded machine starts a sanitizer build slowly).
    // A port that another process took between the probe and the program's bind is given up for
    // another one, a few times.
    testing::AssertionResult WaitListening() {
        for (int attempt = 1;; ++attempt) {
            bool ended = false;
            auto up = lib::testsupport::WaitUntil(
                [&] {
                    ended = ::waitpid(pid_, nullptr, WNOHANG) != 0;
                    return ended || holdsListener();
                },
                "the event server listening", std::chrono::minutes(1));
            if (!ended) return up;
            pid_ = -1;
            const std::string tail = outputTail();
            if (attempt < 5 && tail.find("Address already in use") != std::string::npos) {
                spawn(FreeLoopbackPort());
                continue;
            }
            return testing::AssertionFailure() << "the event server ended at start:\n" << tail;
        }
    }

    // Kills the program at once (SIGKILL) and reaps it.
    void Kill() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        pid_ = -1;
    }

    // Returns what the program wrote so far.
    std::string Output() const {
        std::string text;
        // A versioned build sends its standard error into the crash log of its data folder.
        for (const fs::path& f : {out_, dir_ / "data" / "zelvar" / "QEL" / "crash_QEL.log"}) {
            std::ifstream in(f, std::ios::binary);
            text.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        return text;
    }

    // Returns the program's resident memory in KiB (0 when it cannot be read).
    std::int64_t ResidentKiB() const {
        std::ifstream in("/proc/" + std::to_string(pid_) + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
        return 0;
    }

private:
    void spawn(int port) {
        port_ = port;
        out_ = dir_ / ("server" + std::to_string(port) + ".out");
        const std::string out = out_.string();
        const std::string p = std::to_string(port);
        const std::string logDir = (dir_ / "logs").string();
        const std::string home = dir_.string();
        const std::string data = (dir_ / "data").string();
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd >= 0) {
                ::dup2(fd, 1);
                ::dup2(fd, 2);
            }
            if (::chdir(home.c_str()) != 0) ::_exit(126);
            ::setenv("HOME", home.c_str(), 1);
            ::setenv("XDG_DATA_HOME", data.c_str(), 1);
            ::unsetenv("DISPLAY");
            ::unsetenv("WAYLAND_DISPLAY");
            ::unsetenv("CRMSYSTEMAPIKEY");
            const char* argv[] = {QELSERVER2_PATH, "--port",       p.c_str(),    "--logDir",
                                  logDir.c_str(),  "--workingDir", home.c_str(), nullptr};
            ::execv(QELSERVER2_PATH, const_cast<char* const*>(argv));
            ::_exit(127);
        }
    }

    // Returns whether the program itself holds a socket listening on its port (another process may
    // hold the port).
    bool holdsListener() const {
        std::vector<std::string> inodes;
        char port[8];
        std::snprintf(port, sizeof port, ":%04X", unsigned(port_));
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line);  // the column names
            while (std::getline(in, line)) {
                std::istringstream row(line);
                std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
                row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
                if (state == "0A" && local.ends_with(port)) inodes.push_back("socket:[" + inode + "]");
            }
        }
        if (inodes.empty()) return false;
        std::error_code ec;
        for (fs::directory_iterator fd("/proc/" + std::to_string(pid_) + "/fd", ec), end; !ec && fd != end;
             fd.increment(ec)) {
            std::error_code unreadable;  // a descriptor closed meanwhile
            const fs::path target = fs::read_symlink(fd->path(), unreadable);
            if (!unreadable && std::find(inodes.begin(), inodes.end(), target.string()) != inodes.end()) return true;
        }
        return false;
    }

    std::string outputTail() const {
        const std::string text = Output();
        return text.size() > 4000 ? text.substr(text.size() - 4000) : text;
    }

    fs::path dir_;
    int port_ = 0;
    fs::path out_;
    pid_t pid_ = -1;
};

// Returns a client connected to the job port on 127.0.0.1 (null when it cannot connect).
inline std::unique_ptr<lib::qelbase::qelconn::QELConn> Connect(int port, std::string name) {
    auto conn = std::make_unique<lib::qelbase::qelconn::QELConn>();
    conn->SetConnName(std::move(name));
    if (conn->Connect("127.0.0.1", port, 0)) return nullptr;
    return conn;
}

// Returns the body of an answer as text, or the answer's error.
inline lib::log::errors::Result<std::string> Text(lib::qelbase::qelconn::Answer a) {
    if (a.Err) return std::unexpected(a.Err);
    if (!a.Body) return std::string();
    return lib::qelbase::qelconn::ReadAll(*a.Body);
}

// Adds passings of random bibs (1..500) at the finish for the time, a batch of batchSize() every
// 100 ms, their times counting up from 3600; returns how many, or the first job's error.
template <class BatchSize>
lib::log::errors::Result<std::int64_t> AddPassingsFor(lib::qelbase::qelconn::QELConn& passer, std::chrono::seconds time,
                                                      std::mt19937& rng, BatchSize batchSize) {
    std::int64_t passings = 0;
    const auto until = std::chrono::steady_clock::now() + time;
    for (auto next = std::chrono::steady_clock::now(); next < until; next += std::chrono::milliseconds(100)) {
        std::this_thread::sleep_until(next);
        const int batch = batchSize();
        std::string body = "[";
        for (int i = 0; i < batch; ++i) {
            body += (i > 0 ? "," : "") + std::string(R"({"Bib":)") + std::to_string(rng() % 500 + 1) +
                    R"(,"TimingPoint":"Finish","Time":)" + std::to_string(3600 + passings + i) + "}";
        }
        body += "]";
        if (auto r = Text(passer.Exec("times/add", body)); !r) return std::unexpected(r.error());
        passings += batch;
    }
    return passings;
}

}  // namespace qelserver::stresstest

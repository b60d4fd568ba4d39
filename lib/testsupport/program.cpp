#include "lib/testsupport/program.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <random>
#include <string>

#include "lib/testsupport/ports.h"
#include "lib/testsupport/testsupport.h"

namespace lib::testsupport {

namespace {

// The variables QELServer2 and tavro take settings from: a person's own must not reach a test's program.
constexpr const char* kSettings[] = {"DISPLAY",         "WAYLAND_DISPLAY", "PORT",
                                     "DATAPATH",        "WORKDIR",         "TRANSLATIONS",
                                     "FONTDIR",         "HOSTNAME",        "VQEL",
                                     "VQELPORT",        "EVENTLOG",        "ADMINUSERAPIKEY",
                                     "CRMSYSTEMAPIKEY", "DBSERVER",        "DBUSER",
                                     "DBPASS",          "DBNAME",          "LISTEN",
                                     "HOSTS",           "NEWACCESSKEY",    "TAVRO_DEBUG_LEVEL",
                                     "HTTPIDLETIMEOUT", "HTTPBODYTIMEOUT", "HTTPMAXCONNS",
                                     "HTTPTHREADS",     "SETTINGSDIR",     "WORKINGDIR",
                                     "LOGDIR",          "LISTENADDRESS",   "JOBKEY",
                                     "JOBMAXFRAMEMB",   "JOBIDLETIMEOUT",  "JOBMAXPERADDRESS",
                                     "JOBMAXREMOTE"};

}  // namespace

Program::Program(ProgramSetup setup) : setup_(std::move(setup)) {
    if (setup_.out.empty()) setup_.out = setup_.home / "out.txt";
}

void Program::Start() {
    Kill();
    std::vector<const char*> argv = {setup_.exe.c_str()};
    for (const std::string& a : setup_.args) argv.push_back(a.c_str());
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ != 0) return;
    const int fd = ::open(setup_.out.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(setup_.home.c_str()) != 0) ::_exit(126);
    ::setenv("HOME", setup_.home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (setup_.home / setup_.dataHome).c_str(), 1);
    for (const char* var : kSettings) ::unsetenv(var);
    for (const auto& [k, v] : setup_.env) ::setenv(k.c_str(), v.c_str(), 1);
    ::execv(setup_.exe.c_str(), const_cast<char* const*>(argv.data()));
    ::_exit(127);
}

void Program::Kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

int Program::Stop(int sig) {
    if (pid_ <= 0) return -1;
    if (sig != 0) ::kill(pid_, sig);
    int status = 0;
    const bool ended = WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; }, "the program ending",
                                 std::chrono::seconds(60));
    if (!ended) return -1;
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool Program::Ended() {
    if (pid_ <= 0) return true;
    if (::waitpid(pid_, nullptr, WNOHANG) == 0) return false;
    pid_ = -1;
    return true;
}

std::string Program::Output(std::size_t tail) const {
    std::ifstream in(setup_.out, std::ios::binary);
    std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    return text.size() > tail ? text.substr(text.size() - tail) : text;
}

testing::AssertionResult Program::Says(const std::string& text) const {
    return WaitUntil([&] { return Output().find(text) != std::string::npos; }, text, std::chrono::seconds(60));
}

namespace {

// Holds the port among the tests of this computer for as long as this process lives: another test
// process picks it no more between its probe and its program's bind (the abstract socket's name goes
// with the process, also when it is killed). Without a socket the probe alone decides.
bool reserve(int port) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return true;
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    const std::string name = "zv-test-port-" + std::to_string(port);
    std::memcpy(a.sun_path + 1, name.data(), name.size());
    const auto size = socklen_t(offsetof(sockaddr_un, sun_path) + 1 + name.size());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&a), size) != 0) {
        ::close(fd);
        return false;
    }
    return true;  // the descriptor stays open until the process ends
}

}  // namespace

int FreePort(std::initializer_list<int> alsoFreeAt) {
    static std::mutex mu;
    static std::mt19937 rng{std::random_device{}()};
    for (;;) {
        std::lock_guard lock(mu);
        const int p = 20000 + int(rng() % 12000u);
        bool free = CanBindLoopback(p) && reserve(p);
        for (int offset : alsoFreeAt) free = free && CanBindLoopback(p + offset) && reserve(p + offset);
        if (free) return p;
    }
}

}  // namespace lib::testsupport

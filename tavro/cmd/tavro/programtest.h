// programtest: the built programs as children of a test, on a temporary home. Tests only.
//
//   Program prog(dir.Path(), {"-port", std::to_string(freePort())});
//   ASSERT_TRUE(prog.Says("Listening on port ")) << prog.Output();
#pragma once

#include <curl/curl.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "lib/testsupport/ports.h"
#include "lib/testsupport/testsupport.h"

namespace tavro::cmd::tavro {

// Returns a port of 20000 to 31999 that loopback can bind now: below the range Linux picks client
// ports from (32768 up), so that the many connections of a test cannot take it before the program
// binds it.
inline int freePort() {
    std::mt19937 rng{std::random_device{}()};
    for (;;) {
        const int p = 20000 + int(rng() % 12000);
        if (lib::testsupport::CanBindLoopback(p)) return p;
    }
}

// The built program as a child on a temporary home, its standard output and error in "out.txt"; the
// variables of its options are cleared, the timing API's port is a free one (never the 35401 of a
// person's own tavro), then `env` set.
class Program {
public:
    Program(const std::filesystem::path& dir, const std::vector<std::string>& args, const std::vector<std::string>& env = {},
            const char* exe = TAVRO_PATH, const char* out = "out.txt")
        : out_(dir / out) {
        std::vector<const char*> argv = {exe};
        for (const std::string& a : args) argv.push_back(a.c_str());
        argv.push_back(nullptr);
        const std::string timingPort = "ZV_TIMING_PORT=" + std::to_string(freePort());
        pid_ = ::fork();
        if (pid_ == 0) {
            const int fd = ::open(out_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
            if (fd < 0 || ::dup2(fd, 1) < 0 || ::dup2(fd, 2) < 0 || ::chdir(dir.c_str()) != 0) ::_exit(126);
            ::setenv("HOME", dir.c_str(), 1);
            ::setenv("XDG_DATA_HOME", (dir / "share").c_str(), 1);
            for (const char* var : {"DISPLAY", "WAYLAND_DISPLAY", "PORT", "DATAPATH", "WORKDIR", "TRANSLATIONS", "FONTDIR",
                                    "HOSTNAME", "VQEL", "VQELPORT", "EVENTLOG", "ADMINUSERAPIKEY", "CRMSYSTEMAPIKEY",
                                    "DBSERVER", "DBUSER", "DBPASS", "DBNAME", "LISTEN", "HOSTS", "NEWACCESSKEY", "TAVRO_DEBUG_LEVEL",
                                    "HTTPIDLETIMEOUT", "HTTPBODYTIMEOUT", "HTTPMAXCONNS", "HTTPTHREADS"})
                ::unsetenv(var);
            // The tests follow the program's steps by its debug lines; a test may ask for another level.
            ::setenv("TAVRO_DEBUG_LEVEL", "debug", 1);
            ::putenv(const_cast<char*>(timingPort.c_str()));
            for (const std::string& e : env) ::putenv(const_cast<char*>(e.c_str()));
            ::execv(exe, const_cast<char* const*>(argv.data()));
            ::_exit(127);
        }
    }
    ~Program() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // Returns the exit code once the program ended (after the signal, when one is given); -1 when it
    // did not end normally in time.
    int Wait(int sig = 0) {
        if (sig != 0) ::kill(pid_, sig);
        int status = 0;
        const bool ended = lib::testsupport::WaitUntil([&] { return ::waitpid(pid_, &status, WNOHANG) == pid_; },
                                                       "the program ending", std::chrono::seconds(60));
        if (!ended) return -1;
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    pid_t PID() const { return pid_; }
    std::string Output() const {
        std::ifstream in(out_, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    // Waits until the output holds the text.
    testing::AssertionResult Says(const std::string& text) const {
        return lib::testsupport::WaitUntil([&] { return Output().find(text) != std::string::npos; }, text,
                                           std::chrono::seconds(60));
    }

private:
    std::filesystem::path out_;
    pid_t pid_ = -1;
};

// Returns the status of a GET through libcurl, 0 when no answer came.
inline long get(int port, const std::string& path) {
    CURL* c = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char*, size_t n, size_t m, void*) { return n * m; });
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return status;
}

// Returns the status and body of a GET (or, with a body, a POST) through libcurl within the limit;
// status 0 when no answer came.
inline std::pair<long, std::string> httpExchange(int port, const std::string& path, const std::string* post, long seconds) {
    CURL* c = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    std::string body;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (post != nullptr) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, post->c_str());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(post->size()));
    }
    curl_easy_setopt(c, CURLOPT_TIMEOUT, seconds);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &body);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* out) {
        static_cast<std::string*>(out)->append(p, n * m);
        return n * m;
    });
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return {status, std::move(body)};
}

inline std::pair<long, std::string> getBody(int port, const std::string& path) { return httpExchange(port, path, nullptr, 60); }
inline std::pair<long, std::string> postBody(int port, const std::string& path, const std::string& body) {
    return httpExchange(port, path, &body, 120);
}

// Returns the text of the PDF as pdftotext reads it ("" when it is none).
inline std::string pdfText(const lib::testsupport::TempDir& dir, const std::string& name, const std::string& pdf) {
    if (!dir.Write(name + ".pdf", pdf)) return {};
    return lib::testsupport::CommandOutput("pdftotext -layout '" + dir.File(name + ".pdf") + "' -").value_or("");
}

}  // namespace tavro::cmd::tavro

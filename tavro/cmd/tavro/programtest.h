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

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/program.h"
#include "lib/testsupport/testsupport.h"

namespace tavro::cmd::tavro {

inline int freePort() { return lib::testsupport::FreePort(); }

// Makes the event file on the event server at the port and returns its event ID; "" (a failure of the
// test) when it could not.
inline std::string newEvent(int qelPort, const std::string& file) {
    auto client = lib::qelbase::qelclient::NewQELClient();
    client->SetAutoStart({.Port = qelPort});
    auto started = client->StartConnectNew(file, false);
    if (!started) {
        ADD_FAILURE() << "new event " << file << ": " << started.error().Text();
        return {};
    }
    (void)client->Close();
    return started->EventID;
}

// The built program (tavro unless another is named) started on a temporary home whose data home is
// "share", its standard output and error in `out` of the folder; the timing API's port is a free one
// (never the 35401 of a person's own tavro) and the debug lines are on (the tests follow the program's
// steps by them), then `env` ("NAME=value") is set.
class Program : public lib::testsupport::Program {
public:
    Program(const std::filesystem::path& dir, const std::vector<std::string>& args,
            const std::vector<std::string>& env = {}, const char* exe = TAVRO_PATH, const char* out = "out.txt")
        : lib::testsupport::Program(setupOf(dir, args, env, exe, out)) {
        Start();
    }
    // Returns the exit code once the program ended (after the signal, when one is given); -1 when it
    // did not end normally in time.
    int Wait(int sig = 0) { return Stop(sig); }

private:
    static lib::testsupport::ProgramSetup setupOf(const std::filesystem::path& dir,
                                                  const std::vector<std::string>& args,
                                                  const std::vector<std::string>& env, const char* exe,
                                                  const char* out) {
        lib::testsupport::ProgramSetup s{.exe = exe, .args = args, .home = dir, .dataHome = "share", .out = dir / out};
        s.env = {{"TAVRO_DEBUG_LEVEL", "debug"}, {"ZV_TIMING_PORT", std::to_string(freePort())}};
        for (const std::string& e : env) {
            const auto eq = e.find('=');
            s.env.emplace_back(e.substr(0, eq), eq == std::string::npos ? std::string() : e.substr(eq + 1));
        }
        return s;
    }
};

// Returns the status of a GET through libcurl, 0 when no answer came.
inline long get(int port, const std::string& path) {
    CURL* c = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + path;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char*, size_t n, size_t m, void*) { return n * m; });
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return status;
}

// Returns the status and body of a GET (or, with a body, a POST) through libcurl within the limit;
// status 0 when no answer came.
inline std::pair<long, std::string> httpExchange(int port, const std::string& path, const std::string* post,
                                                 long seconds) {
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
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* out) {
            static_cast<std::string*>(out)->append(p, n * m);
            return n * m;
        });
    long status = 0;
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(c);
    return {status, std::move(body)};
}

inline std::pair<long, std::string> getBody(int port, const std::string& path) {
    return httpExchange(port, path, nullptr, 60);
}
inline std::pair<long, std::string> postBody(int port, const std::string& path, const std::string& body) {
    return httpExchange(port, path, &body, 120);
}

// Returns the text of the PDF as pdftotext reads it ("" when it is none).
inline std::string pdfText(const lib::testsupport::TempDir& dir, const std::string& name, const std::string& pdf) {
    if (!dir.Write(name + ".pdf", pdf)) return {};
    return lib::testsupport::CommandOutput("pdftotext -layout '" + dir.File(name + ".pdf") + "' -").value_or("");
}

}  // namespace tavro::cmd::tavro

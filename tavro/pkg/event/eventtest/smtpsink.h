// smtpsink: a real SMTP server for tests (aiosmtpd, Debian python3-aiosmtpd) on 127.0.0.1 at a free
// port; each message it receives is read back as a JSON summary (envelope "from"/"to", "headers",
// "bodyType", "body", "attachments"), as a mail reader sees it. Tests only.
//
//   eventtest::SMTPSink sink("../eventtest/testdata/smtpsink.py");   // the script, from the test's folder
//   ASSERT_GT(sink.Port(), 0);
//   ... send through 127.0.0.1:sink.Port() ...
//   EXPECT_EQ(sink.Messages()[0]["headers"]["subject"], "Your start");
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <vector>

#include "lib/testsupport/testsupport.h"

namespace tavro::event::eventtest {

class SMTPSink {
public:
    // Starts the server of the script (a path from the test's working folder); Port() is 0 when it
    // did not start.
    explicit SMTPSink(const std::string& script) : dir_("smtpsink") {
        int fds[2];
        if (pipe(fds) != 0) throw std::runtime_error("pipe");
        pid_ = fork();
        if (pid_ == 0) {
            dup2(fds[1], 1);
            close(fds[0]);
            execl("/usr/bin/python3", "python3", script.c_str(), dir_.Path().c_str(), nullptr);
            _exit(127);
        }
        close(fds[1]);
        std::string line;
        char ch = 0;
        while (read(fds[0], &ch, 1) == 1 && ch != '\n') line += ch;
        close(fds[0]);
        port_ = std::atoi(line.c_str());
    }
    ~SMTPSink() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    SMTPSink(const SMTPSink&) = delete;
    SMTPSink& operator=(const SMTPSink&) = delete;

    // Returns the port the server listens on.
    int Port() const { return port_; }
    // Returns the messages received so far, in order.
    std::vector<nlohmann::json> Messages() const {
        std::vector<nlohmann::json> out;
        for (int i = 1;; ++i) {
            std::ifstream in(dir_.File(std::to_string(i) + ".json"));
            if (!in) return out;
            out.push_back(nlohmann::json::parse(in));
        }
    }

private:
    lib::testsupport::TempDir dir_;
    pid_t pid_ = -1;
    int port_ = 0;
};

}  // namespace tavro::event::eventtest

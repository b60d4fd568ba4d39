// Desktop fixtures for tests that meet the program as a user does: a virtual X display (Xvfb), a
// private session bus, a test of this executable run in a child process on them, and a page loaded in
// headless Chromium. Each skips cleanly when its program is not installed (Available).
//
//   lib::testsupport::VirtualDisplay x;                      // Xvfb on a display number it picks
//   ASSERT_TRUE(x.Started()) << x.Error();
//   EXPECT_TRUE(lib::testsupport::RunTestInChild("Window.DISABLED_OnTheDisplay", {{"DISPLAY", x.Display()}}));
//   std::string dom = lib::testsupport::DumpDOM(dir, "http://127.0.0.1:" + port + "/", "start");
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace lib::testsupport {

class TempDir;

// How long a child test or a browser may take: they start whole programs under the sanitizers.
inline constexpr std::chrono::milliseconds kChildLimit = std::chrono::seconds(120);

// A child process that is stopped (SIGTERM) and reaped at destruction unless it was reaped before.
struct Child {
    pid_t pid = -1;
    Child() = default;
    explicit Child(pid_t p) : pid(p) {}
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
};

// An Xvfb server on a display number of its own choosing (no clash with other tests), ready once
// constructed, kept as it is while clients come and go; stopped at destruction.
class VirtualDisplay {
public:
    VirtualDisplay();
    // Returns whether /usr/bin/Xvfb is installed.
    static bool Available();
    // Returns whether the server runs; Error says why not.
    bool Started() const { return !display_.empty(); }
    const std::string& Error() const { return error_; }
    // Returns the DISPLAY value, ":N".
    const std::string& Display() const { return display_; }

private:
    Child server_;
    std::string display_;
    std::string error_;
};

// A private dbus-daemon session bus; stopped at destruction.
class SessionBus {
public:
    SessionBus();
    // Returns whether /usr/bin/dbus-daemon is installed.
    static bool Available();
    // Returns the DBUS_SESSION_BUS_ADDRESS value, or "" when the bus did not start.
    const std::string& Address() const { return address_; }

private:
    Child daemon_;
    std::string address_;
};

// Runs the (usually DISABLED_) test of this executable named by filter in a child process with the
// environment changes (an empty value unsets the variable) and leak checks off (graphics drivers keep
// memory to the end); success when it exits 0 within the limit.
testing::AssertionResult RunTestInChild(std::string_view filter,
                                        const std::vector<std::pair<std::string, std::string>>& env,
                                        std::chrono::milliseconds limit = kChildLimit);

// Returns whether /usr/bin/chromium is installed.
bool ChromiumAvailable();
// Returns what headless Chromium's --dump-dom prints for the address (http:// or file://) once its
// scripts ran, "" when it did not run; its profile and standard error ("chromium-<name>.log") go to dir.
// A wrapper runs it ("ip netns exec tablet": inside a network namespace of the test).
std::string DumpDOM(const TempDir& dir, const std::string& url, const std::string& name,
                    const std::string& wrapper = {});

}  // namespace lib::testsupport

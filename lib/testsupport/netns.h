// netns: "another computer" for a test: a network namespace of the test's own, joined to this one by a
// veth pair on a /30 that no interface of this computer is on. Namespace and links carry the process ID
// in their names; they go at destruction, and whatever a killed test process left (a namespace or a
// link of this fixture whose process is gone) is removed when the next one is set up. Needs root.
//
//   lib::testsupport::OtherComputer tablet;
//   ASSERT_EQ(tablet.Error(), "");
//   ASSERT_EQ(tablet.Connect(), "");                       // addresses appear only now
//   int status = tablet.Inside([&] { return get("http://" + tablet.HereAddress() + ":4880/"); });
//   run(tablet.Wrapper() + " chromium ...");             // a program whose sockets are the tablet's
#pragma once

#include <future>
#include <string>

namespace lib::testsupport {

class OtherComputer {
public:
    // Makes the namespace (without a link yet); Error() says why when it could not.
    OtherComputer();
    ~OtherComputer();
    OtherComputer(const OtherComputer&) = delete;
    OtherComputer& operator=(const OtherComputer&) = delete;

    // Returns "" when the namespace was made, else why not.
    const std::string& Error() const { return error_; }
    // Joins the namespace to this computer by the veth pair and gives both ends their addresses;
    // returns "" or the failed command with its output.
    std::string Connect();
    // Returns this computer's address on the pair and the other computer's (dotted IPv4).
    const std::string& HereAddress() const { return here_; }
    const std::string& ThereAddress() const { return there_; }
    // Returns the namespace's name ("ip netns" knows it by it).
    const std::string& Name() const { return name_; }
    // Returns the command prefix that runs a program inside the namespace ("ip netns exec <name>").
    std::string Wrapper() const { return "ip netns exec " + name_; }

    // Runs fn on a thread of its own inside the namespace, so every socket it opens is the other
    // computer's; returns what fn returns. Throws std::runtime_error when the namespace cannot be entered.
    template <class F>
    auto Inside(F fn) {
        return std::async(std::launch::async,
                          [this, fn = std::move(fn)]() mutable {
                              enter();
                              return fn();
                          })
            .get();
    }

private:
    void enter() const;  // moves the calling thread into the namespace

    std::string error_, name_, hereLink_, thereLink_, here_, there_;
    bool made_ = false;
};

}  // namespace lib::testsupport

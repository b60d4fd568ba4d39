// linkstate: how a driver's own link to its device (a decoder's TCP connection, a box's serial port, a
// timing system's gRPC channel) has been holding, told the same way by every driver: its state, the
// drops and the reconnects, and the lines the device sent that nobody took. The drivers feed a
// LinkMonitor; the devices answer shows its LinkState beside each link, and the log says when the
// link drops, when it becomes unstable and what was left out, each cause once a minute at most (the
// throttle of lib/log), with the count of what the minute left out.
//
//   types::LinkMonitor link("192.168.1.20");
//   link.Up();                                   // connected
//   link.Dropped("the decoder closed the connection");
//   link.Up();                                   // a reconnect
//   link.LeftOut("decoder line not read", line);
//   types::LinkState s = link.State();           // {"unstable", 1, 1, 1} after 3 drops in 2 minutes
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/throttle.h"

namespace timing::devices::types {

// Where a driver's link stands. JSON (AppendJSON): "State", "Reconnects", "Drops", "LinesLeftOut".
struct LinkState {
    std::string State{};            // "connected", "disconnected" or "unstable"; empty: no link of its own
    std::int64_t Reconnects = 0;    // links made again after a drop
    std::int64_t Drops = 0;         // links the device or the network ended
    std::int64_t LinesLeftOut = 0;  // lines the device sent that were not taken, of every cause
};

// Appends the state's JSON object, or null for a driver without a link of its own.
void AppendJSON(std::string& out, const LinkState& s);

// Follows one driver's link. Safe for several tasks.
class LinkMonitor {
public:
    // A link that dropped this often within the window is unstable until the drops age out of it.
    static constexpr int kUnstableDrops = 3;
    static constexpr std::chrono::seconds kUnstableWindow{120};
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // device: the name the log lines carry.
    explicit LinkMonitor(
        std::string device, Clock now = [] { return std::chrono::steady_clock::now(); });

    // The link is made; after a drop that is a reconnect.
    void Up();
    // The device or the network ended the link (why: what the driver saw). Logged once a minute at
    // most, with the drops and reconnects so far; the first drop that makes the link unstable is
    // logged as that.
    void Dropped(std::string_view why);
    // The driver closed the link itself (an idle decoder between polls): neither a drop nor, when it is
    // made again, a reconnect.
    void Closed();
    // Counts n lines of the device that were not taken for the cause, and logs the line: the first of
    // each cause, then one a minute, each with the count of lines left out since the last one logged.
    void LeftOut(std::string_view cause, std::string_view line, std::int64_t n = 1);
    // Returns the state now.
    LinkState State() const;

private:
    struct Cause {
        std::string name;
        std::int64_t count = 0;
        std::int64_t logged = 0;  // count when the last line went out
    };
    // The drops within the window before now (under mu_).
    int recentDrops(std::chrono::steady_clock::time_point now) const;

    const std::string device_;
    const Clock now_;
    lib::log::Throttle throttle_;
    mutable std::mutex mu_;
    bool up_ = false;
    bool dropped_ = false;  // the link's last end was a drop
    std::int64_t reconnects_ = 0;
    std::int64_t drops_ = 0;
    std::int64_t leftOut_ = 0;
    std::int64_t dropsLogged_ = 0;  // drops when the last drop line went out
    // The times of the last kUnstableDrops drops, oldest first.
    std::vector<std::chrono::steady_clock::time_point> lastDrops_;
    std::vector<Cause> causes_;  // a driver's few causes; past kMaxCauses they count as one
};

}  // namespace timing::devices::types

// watcher: the discovery of timing devices, which fills the device lists of the registry's users.
//
// A Watcher runs five tasks for the life of the process: the proxy status lists of the proxy users
// (every 5 s), the serial ports (every 2 s), the decoder broadcasts on UDP 3601 and the timing-system
// broadcasts on UDP 3603 (reopened 2 s after an end), and the tag reader (every 5 s). Local devices go
// to the local user (user 0), and only while that user exists; proxy-reached devices to the user the
// proxy reported them for. A task's failures are logged as warnings, from the fifth in a row as errors.
//
//   auto devices = timing::devices::NewDevices(true, proxy, {.watchers = watcher::Factory()});
//   devices->Register("192.168.1.20");        // a decoder on TCP 3601 or a timing system on TCP 443
//
// Ports, intervals, the clock and the detectors are options with the protocol's defaults, so tests
// run passes by hand against loopback stand-ins.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "lib/log/errors/errors.h"
#include "timing/pkg/devices/devices.h"
#include "timing/pkg/devices/types/calbrix/calbrix.h"
#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/onlinedecoder/proxy.h"
#include "timing/pkg/devices/types/usbbox/usbbox.h"
#include "timing/pkg/devices/users/users.h"

namespace timing::devices::watcher {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;
using DevicePtr = std::shared_ptr<types::Device>;

// The decoder alive text that begins a decoder's broadcast.
inline constexpr std::string_view kAliveText = "#ZV;ALIVE;ZVSYS0";
// The receive buffers of the two broadcasts; longer datagrams are cut.
inline constexpr std::size_t kDecoderBuffer = 1024;
inline constexpr std::size_t kCalbrixBuffer = 4096;
// A failing task logs warnings for this many failures in a row, errors from then on.
inline constexpr int kWarningsBeforeErrors = 4;
// The name of the tag reader device.
inline constexpr std::string_view kTagReaderName = "Marlune";

// The five tasks.
enum class Task { kProxyLists, kSerialPorts, kDecoderBroadcasts, kCalbrixBroadcasts, kTagReader };

// How discovery finds devices. Each defaults to the driver's own detection with the options below.
struct Detectors {
    // A decoder at the address: from an alive text, or probed on TCP when the payload is empty.
    std::function<DevicePtr(const std::string& ip, std::string_view payload)> decoder{};
    // A timing system at the address: from a status payload, or probed on TCP 443 when it is empty.
    std::function<DevicePtr(const std::string& ip, std::string_view payload)> calbrix{};
    // The serial port paths of the computer.
    std::function<Result<std::vector<std::string>>()> listPorts{};
    // A USB box on the port path.
    std::function<DevicePtr(const std::string& port)> serial{};
    // Marks a device found on a serial port disconnected (its port is gone).
    std::function<void(types::Device& device)> setDisconnected{};
    // The tag reader.
    std::function<DevicePtr()> tagReader{};
};

struct Options {
    int decoderPort = 3601;
    int calbrixPort = 3603;
    std::chrono::nanoseconds proxyInterval = std::chrono::seconds(5);
    std::chrono::nanoseconds serialInterval = std::chrono::seconds(2);
    std::chrono::nanoseconds broadcastInterval = std::chrono::seconds(2);
    std::chrono::nanoseconds tagReaderInterval = std::chrono::seconds(5);
    // Before each serial probe, and between probes of one port that found no box.
    std::chrono::nanoseconds probeDelay = std::chrono::seconds(2);
    std::chrono::nanoseconds reprobeAfter = std::chrono::seconds(30);
    std::chrono::nanoseconds statusListLimit = std::chrono::seconds(20);
    // The clock of the port map and of the proxy devices; the wait before a probe (empty: a real sleep).
    std::shared_ptr<const types::Clock> clock = types::SystemClock();
    std::function<void(std::chrono::nanoseconds)> sleep{};
    // The tasks to start.
    std::vector<Task> tasks{Task::kProxyLists, Task::kSerialPorts, Task::kDecoderBroadcasts, Task::kCalbrixBroadcasts,
                            Task::kTagReader};
    // The drivers' options.
    types::decoder::Options decoders{};
    types::calbrix::Options calbrixes{};
    types::usbbox::Options boxes{};
    types::onlinedecoder::Options proxyDevices{};
    Detectors detectors{};
};

class Watcher final : public ::timing::devices::Watcher {
public:
    // Use NewWatcher.
    Watcher(std::shared_ptr<users::List> users, Options options);
    // Stops the tasks and waits for them (the program's watcher lives until the process ends).
    ~Watcher() override;
    Watcher(const Watcher&) = delete;
    Watcher& operator=(const Watcher&) = delete;

    // Runs a proxy pass for all users and returns its error; then starts a serial pass and a
    // tag-reader pass on a task of their own (none while the last one still runs): a serial probe
    // waits and may take seconds, and a device list asked for meanwhile answers at once.
    Error ForceFind() override;
    // Makes the user known and asks the proxy for that one device, online or not.
    Error ForceFindOnlineDevice(std::int64_t userID, std::string_view custMD5, std::string_view deviceID) override;
    // Looks for a decoder (TCP 3601), then a timing system (TCP 443) at the address for the local user.
    // Errors: "offline devices not supported" without the local user; "no device found" (404) when
    // neither check found one nor had one of that name.
    Error RegisterIP(std::string_view ip) override;

    // ---- the passes ----
    // Listen for broadcasts until the local user is gone (no error), a receive fails or stop is asked.
    Error DecoderBroadcastPass(std::stop_token stop);
    Error CalbrixBroadcastPass(std::stop_token stop);
    // Probe the serial ports that need it (not while another part holds them) and mark the boxes of
    // vanished ports disconnected.
    Error SerialPass();
    // Looks for the tag reader unless the local user has it.
    Error TagReaderPass();
    // Runs the user pass of every user that has not expired; the error of the last failing one.
    Error ProxyPass();
    // Asks the proxy for the user's statuses (all devices, or those named) and takes each; a failed list
    // closes the user's proxy link.
    Error UserPass(users::User& user, bool onlineOnly, std::span<const std::string> deviceIDs);
    // Takes one status of the proxy's list: makes the device, updates it, or drops it when its customer
    // changed.
    void ProcessEntry(const std::shared_ptr<users::User>& user, std::string_view type, std::string_view json);

private:
    std::shared_ptr<users::User> localUser() const;
    // Returns whether the list has (or now got) a device of that name.
    bool check(users::User& user, const std::string& name, const std::function<DevicePtr()>& detect);
    Error broadcastPass(std::stop_token stop, int port, std::size_t buffer,
                        const std::function<DevicePtr(const std::string&, std::string_view)>& detect);
    void run(std::stop_token stop, std::string_view message, std::chrono::nanoseconds interval, bool passFirst,
             const std::function<Error(std::stop_token)>& pass);
    void pause(std::chrono::nanoseconds d) const;

    const std::shared_ptr<users::List> userList_;
    Options opt_;
    mutable std::shared_mutex portsLastCheckedMux_;
    std::map<std::string, eventmodel::zone::Reading> portsLastChecked_;
    std::vector<std::jthread> tasks_;
    std::mutex localPassMux_;
    std::atomic<bool> localPassRunning_{false};
    std::jthread localPass_;  // the local passes of ForceFind; joined before the members go
};

// Returns a new watcher over the users list with its tasks started (see Watcher).
std::shared_ptr<Watcher> NewWatcher(std::shared_ptr<users::List> users, Options options = {});
// Returns the registry's factory of watchers with these options.
WatcherFactory Factory(Options options = {});

// Counts a task's failures in a row: warnings for the first four, errors from the fifth; a success
// starts the count anew.
class FailureLog {
public:
    // Logs err with the message (nothing and a reset for an empty err).
    void Log(const Error& err, std::string_view message);
    int Failures() const { return failures_; }

private:
    int failures_ = 0;
};

}  // namespace timing::devices::watcher

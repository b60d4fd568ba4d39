// devices: the device registry of the local timing service: every timing device it can use, kept per
// owning user (a customer of the device proxy; user 0 for the devices on this computer and network),
// and the discovery that fills the users' device lists.
//
//   auto devices = timing::devices::NewDevices(true, "proxy.example:8111");
//   auto users = timing::devices::users::FromCustMD5s(settings.CustMD5s);
//   types::DeviceMap entries = devices->List(users, startDay, eventZone);   // the local user's last
//   auto dev = devices->Get("192.168.1.20", users);                         // "device unknown" (400)
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"
#include "timing/pkg/devices/types/types.h"
#include "timing/pkg/devices/users/users.h"

namespace timing::devices {

using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

// The port of the device proxy's service.
inline constexpr int kProxyPort = 8111;

// The discovery of devices over a users list: it fills the local user's list with the devices found on
// this computer and network, and each proxy user's with the devices the proxy reports.
class Watcher {
public:
    virtual ~Watcher() = default;
    // Runs one pass of proxy, serial and USB discovery now.
    virtual Error ForceFind() = 0;
    // Looks up one device of one proxy user now.
    virtual Error ForceFindOnlineDevice(std::int64_t userID, std::string_view custMD5, std::string_view deviceID) = 0;
    // Looks for a device at the address and registers it by hand.
    virtual Error RegisterIP(std::string_view ip) = 0;
};

// Makes the discovery over the users list.
using WatcherFactory = std::function<std::shared_ptr<Watcher>(std::shared_ptr<users::List>)>;

struct Options {
    // The users' options; without proxy clients they get the device-proxy client (TLS, or plain HTTP/2
    // with the setting ZV_DEVICE_PROXY_PLAINTEXT).
    users::Options users{};
    // Discovery; empty: none is built in yet, and nothing is found.
    WatcherFactory watchers{};
};

class Devices {
public:
    // A registry of no users for the proxy at proxyAddress (host and port); with offlineDevices the local
    // user joins every lookup. The users' expiry sweep starts; discovery waits for its first use.
    Devices(bool offlineDevices, std::string proxyAddress, Options options = {});

    // Returns the entries of the devices of the users (and the local user, last, with offline devices),
    // expired ones left out; of two devices of one name the later user's wins. A lookup that adds a user
    // runs a discovery pass first. startDay and loc go to each device's DeviceEntryData.
    types::DeviceMap List(std::span<const users::Data> users, std::optional<eventmodel::zone::Time> startDay,
                          std::optional<eventmodel::zone::Location> loc);
    // Returns the device of that name of the first of the users (and the local user) that has one,
    // expired or not; "device unknown" (code 400, the name in the field "device") when none has.
    Result<std::shared_ptr<types::Device>> Get(std::string_view name, std::span<const users::Data> users);
    // Hand the address, or one pass, or one device lookup to the discovery.
    Error Register(std::string_view ip);
    // Returns the addresses registered with success so far, in their order.
    std::vector<std::string> Registered() const;
    Error ForceFind();
    Error ForceFindDevice(std::int64_t userID, std::string_view custMD5, std::string_view deviceID);
    // Return the number of devices in all device lists (expired ones not swept yet included) and of users.
    std::size_t Count() const { return users_->DeviceCount(); }
    std::size_t UsersCount() const { return users_->Count(); }
    // Returns the discovery, made on the first call.
    ::timing::devices::Watcher& Watcher();
    // Does nothing: sweeps and discovery run for the life of the process.
    void Close() {}

    // Returns the users list.
    users::List& Users() { return *users_; }
    bool OfflineDevices() const { return offlineDevices_; }
    const std::string& ProxyAddress() const { return users_->GRPCServer(); }

private:
    // Adds the local user when offline devices are on, makes the users known and runs a discovery pass
    // when one was added; returns the users to look at, in order.
    std::vector<users::Data> lookup(std::span<const users::Data> users);

    const std::shared_ptr<users::List> users_;
    const WatcherFactory watchers_;
    std::shared_ptr<::timing::devices::Watcher> watcher_;
    std::once_flag createWatcher_;
    const bool offlineDevices_;
    mutable std::mutex registeredMux_;
    std::vector<std::string> registered_;
};

// Returns a new registry (see Devices).
std::shared_ptr<Devices> NewDevices(bool offlineDevices, std::string proxyAddress, Options options = {});

}  // namespace timing::devices

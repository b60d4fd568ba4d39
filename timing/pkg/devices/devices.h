// devices: the device layer of the local timing service, as far as the web server's start-up makes it:
// the registry of device users, with offline devices allowed or not and the address of the device
// proxy's service. The drivers and the registry's expiry come with the device layer itself.
//
//   auto devices = timing::devices::NewDevices(true, "proxy.example:8111");
#pragma once

#include <memory>
#include <string>

namespace timing::devices {

// The port of the device proxy's service.
inline constexpr int kProxyPort = 8111;

class Devices {
public:
    Devices(bool allowOffline, std::string proxyAddress)
        : allowOffline_(allowOffline), proxyAddress_(std::move(proxyAddress)) {}

    // Returns whether devices that are not online may be used.
    bool AllowOffline() const { return allowOffline_; }
    // Returns the device proxy's address (host, ":", port).
    const std::string& ProxyAddress() const { return proxyAddress_; }

private:
    bool allowOffline_;
    std::string proxyAddress_;
};

// Returns the device registry with no device users.
std::shared_ptr<Devices> NewDevices(bool allowOffline, std::string proxyAddress);

}  // namespace timing::devices

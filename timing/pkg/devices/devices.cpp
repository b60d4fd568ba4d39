#include "timing/pkg/devices/devices.h"

#include <algorithm>

#include "devices/zvsp/rpcli/rpcli.h"
#include "lib/log/log.h"
#include "lib/zvbase/settings.h"

namespace timing::devices {

namespace errors = ::lib::log::errors;

namespace {

// Stands in while discovery is not built into the program: it finds nothing.
class NoDiscovery final : public Watcher {
public:
    Error ForceFind() override { return {}; }
    Error ForceFindOnlineDevice(std::int64_t, std::string_view, std::string_view) override { return {}; }
    Error RegisterIP(std::string_view ip) override {
        return errors::New("device discovery is not available", errors::Fields{{"ip", std::string(ip)}});
    }
};

// The users reach the proxy through its client unless the caller gives other clients.
users::Options withProxyClients(users::Options o) {
    if (!o.rpcClients) {
        o.rpcClients = ::devices::zvsp::rpcli::Factory(
            {.plaintext = ::lib::zvbase::Current().DeviceProxyPlaintext, .clock = o.clock});
    }
    return o;
}

}  // namespace

Devices::Devices(bool offlineDevices, std::string proxyAddress, Options options)
    : users_(std::make_shared<users::List>(std::move(proxyAddress), withProxyClients(std::move(options.users)))),
      watchers_(std::move(options.watchers)),
      offlineDevices_(offlineDevices) {}

std::shared_ptr<Devices> NewDevices(bool offlineDevices, std::string proxyAddress, Options options) {
    return std::make_shared<Devices>(offlineDevices, std::move(proxyAddress), std::move(options));
}

::timing::devices::Watcher& Devices::Watcher() {
    std::call_once(createWatcher_, [this] {
        watcher_ = watchers_ ? watchers_(users_) : nullptr;
        if (!watcher_) watcher_ = std::make_shared<NoDiscovery>();
    });
    return *watcher_;
}

std::vector<users::Data> Devices::lookup(std::span<const users::Data> users) {
    std::vector<users::Data> all(users.begin(), users.end());
    if (offlineDevices_) all.push_back(users::Data{0, ""});
    if (users_->AddUsers(all)) {
        if (auto err = Watcher().ForceFind()) ::lib::log::Warn().Err(err, "error finding devices after AddUsers");
    }
    return all;
}

types::DeviceMap Devices::List(std::span<const users::Data> users, std::optional<eventmodel::zone::Time> startDay,
                               std::optional<eventmodel::zone::Location> loc) {
    types::DeviceMap out;
    for (const users::Data& d : lookup(users)) {
        auto user = users_->GetUser(d.UserID);
        if (!user) continue;
        for (const auto& device : user->DeviceList().Get()) {
            types::DeviceEntryData e = device->DeviceEntryData(startDay, loc);
            std::string name = e.Name;
            // Lists hand their devices out in name order mostly: the end is then the place of the next one.
            out.insert_or_assign(out.end(), std::move(name), std::move(e));
        }
    }
    return out;
}

Result<std::shared_ptr<types::Device>> Devices::Get(std::string_view name, std::span<const users::Data> users) {
    for (const users::Data& d : lookup(users)) {
        auto user = users_->GetUser(d.UserID);
        if (!user) continue;
        if (auto device = user->DeviceList().GetByName(name)) return device;
    }
    return std::unexpected(
        errors::New("device unknown", errors::ErrNo{400}, errors::Fields{{"device", std::string(name)}}));
}

Error Devices::Register(std::string_view ip) {
    // A device registered before any list was read goes to the local user, who must exist by then.
    if (offlineDevices_) {
        const users::Data local[] = {users::Data{0, ""}};
        (void)users_->AddUsers(local);
    }
    if (auto err = Watcher().RegisterIP(ip)) return err;
    std::lock_guard lock(registeredMux_);
    if (std::find(registered_.begin(), registered_.end(), ip) == registered_.end()) registered_.emplace_back(ip);
    return {};
}

std::vector<std::string> Devices::Registered() const {
    std::lock_guard lock(registeredMux_);
    return registered_;
}

Error Devices::ForceFind() { return Watcher().ForceFind(); }

Error Devices::ForceFindDevice(std::int64_t userID, std::string_view custMD5, std::string_view deviceID) {
    return Watcher().ForceFindOnlineDevice(userID, custMD5, deviceID);
}

}  // namespace timing::devices

#include "timing/pkg/devices/devices.h"

namespace timing::devices {

std::shared_ptr<Devices> NewDevices(bool allowOffline, std::string proxyAddress) {
    return std::make_shared<Devices>(allowOffline, std::move(proxyAddress));
}

}  // namespace timing::devices

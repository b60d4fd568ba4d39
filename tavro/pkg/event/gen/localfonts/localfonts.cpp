#include "tavro/pkg/event/gen/localfonts/localfonts.h"

#include <mutex>

namespace tavro::event::gen::localfonts {

namespace {
std::mutex mu;
std::string dir, instanceID;
}  // namespace

void StartOnline(std::string fontDir, std::string instance) {
    std::lock_guard lock(mu);
    dir = std::move(fontDir);
    instanceID = std::move(instance);
}

std::string FontDir() {
    std::lock_guard lock(mu);
    return dir;
}

std::string Instance() {
    std::lock_guard lock(mu);
    return instanceID;
}

}  // namespace tavro::event::gen::localfonts

#include "tavro/pkg/gui/gui.h"

#include <filesystem>

#include "lib/helpers/resources/resources.h"

namespace tavro::gui {

namespace fs = std::filesystem;

std::string LogFileNameFor(const std::string& executable, const std::string& dataDir, int port) {
    // stem() drops only a real extension: "tavro" stays "tavro", "TAVRO.exe" becomes "TAVRO".
    std::string name = fs::path(executable).stem().string();
    if (name.empty()) name = "tavro";
    if (port != 0 && port != 80) name += "_" + std::to_string(port);
    return (fs::path(dataDir) / (name + ".log")).string();
}

std::string LogFileName(int port) {
    std::error_code ec;
    const fs::path self = fs::read_symlink("/proc/self/exe", ec);
    return LogFileNameFor(ec ? std::string() : self.string(), lib::helpers::resources::DynamicDir(), port);
}

Result<void> tavroWindow::Init(std::string version, int port, std::shared_ptr<sessions::Session> localSession,
                               webserver::WebServer& ws, std::function<bool()> busy) {
    version_ = std::move(version);
    port_ = port;
    localSession_ = std::move(localSession);
    ws_ = &ws;
    busy_ = std::move(busy);
    return {};
}

void tavroWindow::RunGUI(lib::helpers::channel::Channel<int>& signals) { (void)signals.Receive(); }

}  // namespace tavro::gui

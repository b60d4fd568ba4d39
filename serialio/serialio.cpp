#include "serialio/serialio.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>

#include "serialio/internal/list.h"

namespace serialio {

std::string_view CodeText(PortErrorCode code) {
    switch (code) {
        case PortErrorCode::PortBusy:
            return "Serial port busy";
        case PortErrorCode::PortNotFound:
            return "Serial port not found";
        case PortErrorCode::InvalidSerialPort:
            return "Invalid serial port";
        case PortErrorCode::PermissionDenied:
            return "Permission denied";
        case PortErrorCode::InvalidSpeed:
            return "Port speed invalid or not supported";
        case PortErrorCode::InvalidDataBits:
            return "Port data bits invalid or not supported";
        case PortErrorCode::InvalidParity:
            return "Port parity invalid or not supported";
        case PortErrorCode::InvalidStopBits:
            return "Port stop bits invalid or not supported";
        case PortErrorCode::ErrorEnumeratingPorts:
            return "Could not enumerate serial ports";
        case PortErrorCode::PortClosed:
            return "Port has been closed";
        case PortErrorCode::FunctionNotImplemented:
            return "Function not implemented";
    }
    return "Other error";
}

std::string PortError::EncodedErrorString() const { return std::string(CodeText(code_)); }

std::string PortError::Error() const {
    std::string out = EncodedErrorString();
    if (causedBy_) out += ": " + causedBy_.Text();
    return out;
}

bool PortError::Equals(const ErrorObject& other) const {
    const auto* o = dynamic_cast<const PortError*>(&other);
    return o && o->code_ == code_ && o->causedBy_ == causedBy_;
}

errors::Error NewPortError(PortErrorCode code, errors::Error causedBy) {
    return errors::Error(std::make_shared<const PortError>(code, std::move(causedBy)));
}

std::optional<PortErrorCode> CodeOf(const errors::Error& err) {
    for (errors::Error e = err; e; e = e.Unwrap()) {
        if (const auto* p = dynamic_cast<const PortError*>(e.Object())) return p->Code();
    }
    return std::nullopt;
}

namespace {

std::mutex settingsMu;
std::optional<std::string> portsFolder;

std::mutex heldMu;
std::map<std::string, int, std::less<>> held;

}  // namespace

std::string PortsFolder() {
    std::lock_guard l(settingsMu);
    if (!portsFolder) {
        const char* v = std::getenv("ZV_SERIAL_PORTS_DIR");
        portsFolder = v ? v : "";
    }
    return *portsFolder;
}

void SetPortsFolder(std::string folder) {
    std::lock_guard l(settingsMu);
    portsFolder = std::move(folder);
}

namespace internal {

void Hold(const std::string& path) {
    std::lock_guard l(heldMu);
    ++held[path];
}

void Release(const std::string& path) {
    std::lock_guard l(heldMu);
    auto it = held.find(path);
    if (it != held.end() && --it->second <= 0) held.erase(it);
}

namespace fs = std::filesystem;

namespace {
// Sorted entries of a folder that are not folders themselves, through the filter.
template <class Keep>
errors::Error addEntries(const std::string& dir, Keep keep, std::vector<std::string>& out) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return errors::FromErrorCode(ec, "reading " + dir);
    std::vector<std::string> names;
    for (const auto& entry : it) {
        std::error_code statEc;
        if (entry.is_directory(statEc)) continue;
        const std::string name = entry.path().filename().string();
        if (keep(name)) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    for (const auto& n : names) out.push_back((fs::path(dir) / n).string());
    return {};
}
}  // namespace

errors::Result<std::vector<std::string>> ListPorts(const std::string& devDir, const std::string& sysDir,
                                                   const std::string& extraDir) {
    std::vector<std::string> out;
#ifdef __APPLE__
    (void)sysDir;
    auto keep = [](const std::string& name) { return name.starts_with("cu.") || name.starts_with("tty."); };
#else
    auto keep = [&](const std::string& name) {
        std::string_view rest;
        for (std::string_view prefix : {"ttyUSB", "ttyACM", "ttyS"}) {
            if (name.starts_with(prefix)) rest = std::string_view(name).substr(prefix.size());
        }
        if (rest.empty() || rest.find_first_not_of("0123456789") != std::string_view::npos) return false;
        // Every ttyS of the kernel exists as a node; only those with a device behind them are ports.
        if (name.starts_with("ttyS")) {
            std::error_code ec;
            return fs::exists(fs::path(sysDir) / name / "device", ec);
        }
        return true;
    };
#endif
    if (auto err = addEntries(devDir, keep, out)) return std::unexpected(err);
    if (!extraDir.empty()) {
        if (auto err = addEntries(
                extraDir, [](const std::string&) { return true; }, out))
            return std::unexpected(err);
    }
    return out;
}

}  // namespace internal

errors::Result<std::vector<std::string>> GetPortsList() {
    return internal::ListPorts("/dev", "/sys/class/tty", PortsFolder());
}

std::vector<std::string> HeldPorts() {
    std::lock_guard l(heldMu);
    std::vector<std::string> out;
    for (const auto& [path, n] : held) out.push_back(path);
    return out;
}

bool IsHeld(std::string_view portName) {
    std::lock_guard l(heldMu);
    return held.find(portName) != held.end();
}

}  // namespace serialio

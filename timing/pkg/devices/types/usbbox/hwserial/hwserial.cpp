#include "timing/pkg/devices/types/usbbox/hwserial/hwserial.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <shared_mutex>
#include <thread>

#include "lib/log/log.h"
#include "magiconn/portconn.h"

namespace timing::devices::types::usbbox::hwserial {

// Config.

template <class F>
Config& Config::change(F f) {
    std::lock_guard l(state_->mu);
    f(state_->v);
    return *this;
}

Config& Config::Baud(int rate) {
    return change([&](Values& v) { v.mode.BaudRate = rate; });
}
Config& Config::Parity(serialio::Parity parity) {
    return change([&](Values& v) { v.mode.Parity = parity; });
}
Config& Config::DataBits(int bits) {
    return change([&](Values& v) { v.mode.DataBits = bits; });
}
Config& Config::StopBits(serialio::StopBits bits) {
    return change([&](Values& v) { v.mode.StopBits = bits; });
}
Config& Config::DisableDTR(bool disable) {
    return change([&](Values& v) { v.mode.DisableDTR = disable; });
}
Config& Config::DTR(bool on) {
    return change([&](Values& v) { v.dtr = on; });
}
Config& Config::RTS(bool on) {
    return change([&](Values& v) { v.rts = on; });
}

std::string Config::Port() const {
    std::lock_guard l(state_->mu);
    return state_->v.port;
}

Config::Values Config::Get() const {
    std::lock_guard l(state_->mu);
    return state_->v;
}

Config NewConfig(std::string port) {
    auto state = std::make_shared<Config::State>();
    state->v.port = std::move(port);
    state->v.mode = serialio::Mode{.BaudRate = 0,
                                   .DataBits = 8,
                                   .Parity = serialio::Parity::None,
                                   .StopBits = serialio::StopBits::One,
                                   .DisableDTR = true};
    return Config(std::move(state));
}

// The ways to ports.

namespace {

std::mutex portsMu;

Ports& currentPorts() {
    static Ports ports{
        .Open = [](const std::string& path,
                   const serialio::Mode& mode) -> errors::Result<std::shared_ptr<serialio::Port>> {
            auto port = serialio::Open(path, mode);
            if (!port) return std::unexpected(port.error());
            return std::shared_ptr<serialio::Port>(std::move(*port));
        },
        .List = [] { return serialio::GetPortsList(); },
    };
    return ports;
}

Ports ports() {
    std::lock_guard l(portsMu);
    return currentPorts();
}

}  // namespace

Ports SetPorts(Ports p) {
    std::lock_guard l(portsMu);
    return std::exchange(currentPorts(), std::move(p));
}

errors::Result<std::shared_ptr<serialio::Port>> OpenPort(const std::string& path, const serialio::Mode& mode) {
    return ports().Open(path, mode);
}

// Names and listing.

namespace {

void removeAll(std::string& s, std::string_view what) {
    for (auto i = s.find(what); i != std::string::npos; i = s.find(what, i)) s.erase(i, what.size());
}

bool equalFold(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    }
    return true;
}

}  // namespace

std::string PortName(std::string_view path) {
    // A link in the ports folder is named by its file name, like a port of the system's.
    if (const std::string folder = serialio::PortsFolder(); !folder.empty() && path.starts_with(folder + "/")) {
        path.remove_prefix(folder.size() + 1);
    }
    std::string name(path);
    removeAll(name, "/dev/cu.");
    removeAll(name, "/dev/tty.");
    // A "/" would break the routes and the backup file names that carry the name.
    if (name.starts_with("/dev/")) name.erase(0, 5);
    return name;
}

errors::Result<std::vector<std::string>> ListPorts() {
    auto all = ports().List();
    if (!all) return std::unexpected(errors::Wrap(all.error()));
    std::vector<std::string> kept, names;
    for (const auto& path : *all) {
        const std::string name = PortName(path);
        if (std::find(names.begin(), names.end(), name) != names.end()) continue;
        if (equalFold(name, "Bluetooth") || equalFold(name, "Wireless")) continue;
        kept.push_back(path);
        names.push_back(name);
    }
    return kept;
}

// Connections.

namespace {

class connection;

// The connections open now, by port name.
class ConnectionList {
public:
    void Set(const std::string& name, std::shared_ptr<connection> c) {
        std::unique_lock l(mutex);
        conns[name] = std::move(c);
    }
    void Remove(const std::string& name) {
        std::unique_lock l(mutex);
        conns.erase(name);
    }
    std::pair<std::shared_ptr<connection>, bool> Get(const std::string& name) const {
        std::shared_lock l(mutex);
        auto it = conns.find(name);
        if (it == conns.end()) return {nullptr, false};
        return {it->second, true};
    }

    std::map<std::string, std::shared_ptr<connection>> conns;
    mutable std::shared_mutex mutex;
};

ConnectionList& list() {
    static ConnectionList l;
    return l;
}

errors::Result<std::shared_ptr<magiconn::Conn>> openFunc(const magiconn::ConfigParams& params) {
    const auto* config = std::any_cast<Config>(&params);
    if (!config) return std::unexpected(errors::New("invalid openParams given"));
    const Config::Values v = config->Get();
    auto port = ports().Open(v.port, v.mode);
    if (!port) return std::unexpected(errors::WithMsgf(port.error(), "tried connecting to port %s", v.port));
    return magiconn::NewPortConn(std::move(*port), v.port);
}

errors::Error configFunc(magiconn::Conn& conn, const magiconn::ConfigParams& params) {
    const auto* config = std::any_cast<Config>(&params);
    if (!config) return errors::New("invalid ConfigParams given");
    serialio::Port* port = magiconn::PortOf(conn);
    if (!port) return errors::New("connection is not of type serial.Port");
    const Config::Values v = config->Get();
    if (auto err = port->SetMode(v.mode)) return errors::Wrap(err);
    if (auto err = port->SetDTR(v.dtr)) return errors::Wrap(err);
    if (auto err = port->SetRTS(v.rts)) return errors::Wrap(err);
    return {};
}

class connection final : public Connection, public std::enable_shared_from_this<connection> {
public:
    explicit connection(Config config) : adapter_(openFunc, configFunc, config), config_(std::move(config)) {
        adapter_.SetLineTermination("\n");
        adapter_.EnableEOFLine();
    }

    const Config& OwnConfig() const { return config_; }

    errors::Error ChangeConfig(Config config) override { return adapter_.ChangeConfig(std::move(config)); }
    errors::Error Close() override {
        auto err = adapter_.Close();
        unlist();  // at once, not only when the watch gets to it
        return err;
    }
    errors::Result<std::any> ExecSpecialFunc(std::any params, magiconn::SpecialFunction fn) override {
        return adapter_.ExecSpecialFunc(std::move(params), std::move(fn));
    }
    Config GetConfig() override {
        const std::any held = adapter_.GetConfig();
        if (const auto* c = std::any_cast<Config>(&held)) return *c;
        return config_;
    }
    std::string GetPort() const override { return config_.Port(); }
    std::string GetPortName() const override { return PortName(GetPort()); }
    int Hook(std::shared_ptr<magiconn::LineQueue> queue) override { return adapter_.Hook(std::move(queue)); }

    errors::Error Open() override {
        // Subscribed before opening, so no change to "closed" after the open goes unseen.
        auto changes = adapter_.GetStatusChannel();
        if (auto err = adapter_.Open(config_)) return err;
        regConnection(std::move(changes));
        return {};
    }

    magiconn::Answer SendCmd(std::string_view cmd) override { return adapter_.SendCmd(cmd); }
    errors::Result<std::string> SendCmdOL(std::string_view cmd) override { return adapter_.SendCmdOL(cmd); }
    void SetConfig(Config config) override { adapter_.SetConfig(std::move(config)); }
    errors::Error SetConn(std::shared_ptr<magiconn::Conn> conn) override { return adapter_.SetConn(std::move(conn)); }
    void SetTrim() override { adapter_.SetTrim(); }
    std::pair<bool, int> Status() const override { return adapter_.Status(); }
    std::pair<int, bool> Unhook(const std::shared_ptr<magiconn::LineQueue>& queue) override {
        return adapter_.Unhook(queue);
    }
    errors::Error Write(std::string_view bytes) override { return adapter_.Write(bytes); }
    magiconn::ConnAdapter& Adapter() override { return adapter_; }

private:
    void regConnection(std::shared_ptr<magiconn::StatusQueue> changes) {
        auto& l = list();
        const std::string name = GetPortName();
        std::unique_lock lock(l.mutex);
        l.conns[name] = shared_from_this();
        if (watching_) return;  // the running watch sees the next close
        watching_ = true;
        // Detached: it holds the connection while the port is open and ends at its close.
        std::thread([self = shared_from_this(), changes = std::move(changes), name] {
            self->watch(*changes, name);
        }).detach();
    }

    // Removes the listing when the port is closed now; returns whether it is. The caller holds the
    // list's lock.
    bool unlistLocked(const std::string& name) {
        // The state now, not the one queued: an open after a close keeps the listing.
        if (adapter_.IsOpen()) return false;
        auto& conns = list().conns;
        auto it = conns.find(name);
        // Another connection may have been listed for the port since.
        if (it != conns.end() && it->second.get() == this) conns.erase(it);
        return true;
    }

    void unlist() {
        std::unique_lock lock(list().mutex);
        (void)unlistLocked(GetPortName());
    }

    void watch(magiconn::StatusQueue& changes, const std::string& name) {
        for (;;) {
            {
                std::unique_lock lock(list().mutex);
                if (unlistLocked(name)) {
                    watching_ = false;
                    return;
                }
            }
            if (!changes.Receive()) return;
        }
    }

    magiconn::ConnAdapter adapter_;
    const Config config_;
    bool watching_ = false;  // under the list's lock
};

}  // namespace

std::shared_ptr<Connection> New(Config config) {
    const std::string name = PortName(config.Port());
    if (auto [listed, found] = list().Get(name); found) {
        if (listed->OwnConfig().Get().mode.BaudRate != config.Get().mode.BaudRate) {
            if (auto err = listed->ChangeConfig(config))
                lib::log::Error().Err(err, "failed applying serial configuration");
        }
        return listed;
    }
    return std::make_shared<connection>(std::move(config));
}

}  // namespace timing::devices::types::usbbox::hwserial

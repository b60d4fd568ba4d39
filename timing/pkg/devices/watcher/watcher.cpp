#include "timing/pkg/devices/watcher/watcher.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <set>
#include <utility>

#include "devices/ferolin/ferolin.h"
#include "devices/zvsp/rpcli/rpcli.h"
#include "lib/log/log.h"
#include "serialio/serialio.h"
#include "timing/pkg/devices/types/calbrixonline/calbrixonline.h"
#include "timing/pkg/devices/types/ferolin/ferolin.h"
#include "timing/pkg/devices/types/marlune/marlune.h"
#include "timing/pkg/devices/types/onlinedecoder/onlinedecoder.h"
#include "timing/pkg/devices/types/usbbox/hwserial/hwserial.h"

namespace timing::devices::watcher {

namespace errors = ::lib::log::errors;
namespace zone = ::eventmodel::zone;
namespace record = ::eventmodel::record;
namespace hwserial = types::usbbox::hwserial;

namespace {

// How often a listening pass looks whether it should stop.
constexpr int kStopCheckMs = 200;

// A UDP socket closed with the object.
class UdpSocket {
public:
    ~UdpSocket() {
        if (fd_ >= 0) ::close(fd_);
    }
    int fd() const { return fd_; }

    // Binds the port on every local address: IPv6 and IPv4 where the system has IPv6, else IPv4.
    static Result<std::unique_ptr<UdpSocket>> Listen(int port) {
        auto s = std::make_unique<UdpSocket>();
        s->fd_ = ::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s->fd_ >= 0) {
            int off = 0;
            ::setsockopt(s->fd_, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
            sockaddr_in6 a{};
            a.sin6_family = AF_INET6;
            a.sin6_addr = in6addr_any;
            a.sin6_port = htons(static_cast<std::uint16_t>(port));
            if (::bind(s->fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return s;
            if (errno != EAFNOSUPPORT && errno != EADDRNOTAVAIL) {
                return std::unexpected(errors::FromErrno(errno, "listen udp :" + std::to_string(port)));
            }
            ::close(s->fd_);
        }
        s->fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (s->fd_ < 0) return std::unexpected(errors::FromErrno(errno, "listen udp :" + std::to_string(port)));
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        if (::bind(s->fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
            return std::unexpected(errors::FromErrno(errno, "listen udp :" + std::to_string(port)));
        }
        return s;
    }

private:
    int fd_ = -1;
};

// Returns the sender's address as text: IPv4 dotted (also when it came mapped into IPv6), else IPv6.
std::string addressText(const sockaddr_storage& from) {
    char buf[INET6_ADDRSTRLEN] = {};
    if (from.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(from);
        ::inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf);
        return buf;
    }
    const auto& a = reinterpret_cast<const sockaddr_in6&>(from);
    if (IN6_IS_ADDR_V4MAPPED(&a.sin6_addr)) {
        ::inet_ntop(AF_INET, &a.sin6_addr.s6_addr[12], buf, sizeof buf);
    } else {
        ::inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf);
    }
    return buf;
}

// Returns the detectors with the drivers' own for those not given.
Detectors withDefaults(Detectors d, const Options& o) {
    if (!d.decoder) {
        d.decoder = [opt = o.decoders](const std::string& ip, std::string_view payload) -> DevicePtr {
            return types::decoder::Detect(ip, payload, opt);
        };
    }
    if (!d.calbrix) {
        d.calbrix = [opt = o.calbrixes](const std::string& ip, std::string_view payload) -> DevicePtr {
            return types::calbrix::Detect(ip, payload, opt);
        };
    }
    if (!d.listPorts) d.listPorts = [] { return hwserial::ListPorts(); };
    if (!d.serial) {
        d.serial = [opt = o.boxes](const std::string& port) -> DevicePtr {
            return types::usbbox::DetectSerial(port, opt);
        };
    }
    if (!d.setDisconnected) {
        d.setDisconnected = [](types::Device& device) {
            if (auto* box = dynamic_cast<types::usbbox::Box*>(&device)) box->SetDisconnected();
        };
    }
    if (!d.tagReader) d.tagReader = []() -> DevicePtr { return types::marlune::Detect(); };
    return d;
}

// The driver kind of a proxy entry: how its status reads, names the device, makes it and updates it.
template <class Status, class Driver>
void takeStatus(const std::shared_ptr<users::User>& user, std::string_view json, const char* unreadable,
                const char* kindName, const std::function<std::string(const Status&)>& nameOf,
                const std::function<std::int64_t(const Status&)>& customerOf,
                const std::function<std::shared_ptr<Driver>(const std::string&)>& make,
                const std::function<void(Driver&, Status)>& update) {
    Status status;
    if (auto r = record::ReadJSON(json, status); !r) {
        lib::log::Warn().Customer(user->UserID()).Err(r.error(), unreadable);
        return;
    }
    const std::string name = nameOf(status);
    list::List& devices = user->DeviceList();
    DevicePtr device = devices.GetByName(name);
    if (!device) {
        device = make(name);
        devices.AddItem(device);
    }
    auto* driver = dynamic_cast<Driver*>(device.get());
    if (driver == nullptr) {
        lib::log::Warn().DeviceID(name).Msgf("Device %s not registered as %s", name, kindName);
        return;
    }
    const std::int64_t customer = customerOf(status);
    if (driver->CustNo() != customer) {
        lib::log::Warn().DeviceID(name).Msgf("CustomerID of %s changed from %d to %d", name, driver->CustNo(),
                                             customer);
        driver->StopAllStreams();
        devices.RemoveItem(name);
        return;
    }
    update(*driver, std::move(status));
}

}  // namespace

// ---- failures ----

void FailureLog::Log(const Error& err, std::string_view message) {
    if (!err) {
        failures_ = 0;
        return;
    }
    ++failures_;
    if (failures_ > kWarningsBeforeErrors) {
        lib::log::Error().Err(err, message);
    } else {
        lib::log::Warn().Err(err, message);
    }
}

// ---- the watcher ----

Watcher::Watcher(std::shared_ptr<users::List> users, Options options)
    : userList_(std::move(users)), opt_(std::move(options)) {
    opt_.detectors = withDefaults(std::move(opt_.detectors), opt_);
    if (!opt_.proxyDevices.clock) opt_.proxyDevices.clock = opt_.clock;
    for (Task t : opt_.tasks) {
        switch (t) {
            case Task::kProxyLists:
                tasks_.emplace_back([this](std::stop_token st) {
                    run(st, "error finding online devices", opt_.proxyInterval, false,
                        [this](std::stop_token) { return ProxyPass(); });
                });
                break;
            case Task::kSerialPorts:
                tasks_.emplace_back([this](std::stop_token st) {
                    run(st, "error finding serial devices", opt_.serialInterval, true,
                        [this](std::stop_token) { return SerialPass(); });
                });
                break;
            case Task::kDecoderBroadcasts:
                tasks_.emplace_back([this](std::stop_token st) {
                    run(st, "error listening for decoder broadcast", opt_.broadcastInterval, false,
                        [this](std::stop_token s) { return DecoderBroadcastPass(s); });
                });
                break;
            case Task::kCalbrixBroadcasts:
                tasks_.emplace_back([this](std::stop_token st) {
                    run(st, "error listening for Calbrix broadcast", opt_.broadcastInterval, false,
                        [this](std::stop_token s) { return CalbrixBroadcastPass(s); });
                });
                break;
            case Task::kTagReader:
                tasks_.emplace_back([this](std::stop_token st) {
                    run(st, "error finding hid devices", opt_.tagReaderInterval, false,
                        [this](std::stop_token) { return TagReaderPass(); });
                });
                break;
        }
    }
}

Watcher::~Watcher() {
    for (auto& t : tasks_) t.request_stop();
    tasks_.clear();
    std::lock_guard lock(localPassMux_);
    if (localPass_.joinable()) localPass_.join();
}

std::shared_ptr<Watcher> NewWatcher(std::shared_ptr<users::List> users, Options options) {
    return std::make_shared<Watcher>(std::move(users), std::move(options));
}

WatcherFactory Factory(Options options) {
    return [options](std::shared_ptr<users::List> users) -> std::shared_ptr<::timing::devices::Watcher> {
        return NewWatcher(std::move(users), options);
    };
}

void Watcher::run(std::stop_token stop, std::string_view message, std::chrono::nanoseconds interval, bool passFirst,
                  const std::function<Error(std::stop_token)>& pass) {
    FailureLog failures;
    std::mutex mu;
    std::condition_variable_any cv;
    const auto wait = [&] {
        std::unique_lock lock(mu);
        return !cv.wait_for(lock, stop, interval, [] { return false; }) && !stop.stop_requested();
    };
    for (;;) {
        if (!passFirst && !wait()) return;
        failures.Log(pass(stop), message);
        if (passFirst && !wait()) return;
    }
}

void Watcher::pause(std::chrono::nanoseconds d) const {
    if (opt_.sleep) {
        opt_.sleep(d);
    } else {
        std::this_thread::sleep_for(d);
    }
}

std::shared_ptr<users::User> Watcher::localUser() const { return userList_->GetUser(0); }

bool Watcher::check(users::User& user, const std::string& name, const std::function<DevicePtr()>& detect) {
    list::List& devices = user.DeviceList();
    if (devices.GetByName(name)) return true;
    DevicePtr found = detect();
    if (!found) return false;
    if (devices.GetByName(found->Name())) {
        // Another detection added one of that name meanwhile: this one's link and tasks end.
        found->Close();
        return true;
    }
    devices.AddItem(std::move(found));
    return true;
}

// ---- broadcasts ----

Error Watcher::broadcastPass(std::stop_token stop, int port, std::size_t bufferSize,
                             const std::function<DevicePtr(const std::string&, std::string_view)>& detect) {
    if (!localUser()) return {};
    auto sock = UdpSocket::Listen(port);
    if (!sock) return sock.error();
    std::vector<char> buffer(bufferSize);
    for (;;) {
        pollfd p{(*sock)->fd(), POLLIN, 0};
        const int ready = ::poll(&p, 1, kStopCheckMs);
        if (stop.stop_requested()) return {};
        if (ready < 0) {
            if (errno == EINTR) continue;
            return errors::FromErrno(errno, "read udp");
        }
        if (ready == 0) continue;
        sockaddr_storage from{};
        socklen_t fromLen = sizeof from;
        const ssize_t n =
            ::recvfrom((*sock)->fd(), buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN) continue;
            return errors::FromErrno(errno, "read udp");
        }
        auto user = localUser();
        if (!user) return {};
        const std::string ip = addressText(from);
        const std::string_view payload(buffer.data(), static_cast<std::size_t>(n));
        (void)check(*user, ip, [&] { return detect(ip, payload); });
    }
}

Error Watcher::DecoderBroadcastPass(std::stop_token stop) {
    return broadcastPass(std::move(stop), opt_.decoderPort, kDecoderBuffer, opt_.detectors.decoder);
}

Error Watcher::CalbrixBroadcastPass(std::stop_token stop) {
    return broadcastPass(std::move(stop), opt_.calbrixPort, kCalbrixBuffer, opt_.detectors.calbrix);
}

Error Watcher::RegisterIP(std::string_view ipText) {
    auto user = localUser();
    if (!user) return errors::New("offline devices not supported");
    const std::string ip(ipText);
    const bool decoder = check(*user, ip, [&] { return opt_.detectors.decoder(ip, ""); });
    const bool calbrix = check(*user, ip, [&] { return opt_.detectors.calbrix(ip, ""); });
    if (!decoder && !calbrix) return errors::New("no device found", errors::ErrNo{404}, errors::Fields{{"ip", ip}});
    return {};
}

// ---- serial ports and the tag reader ----

Error Watcher::SerialPass() {
    auto user = localUser();
    if (!user) return {};
    auto ports = opt_.detectors.listPorts();
    if (!ports) return errors::WithMsg(ports.error(), "could not list serial ports");
    list::List& devices = user->DeviceList();
    const zone::Reading now = opt_.clock->Now();
    std::vector<std::jthread> probes;
    for (const std::string& path : *ports) {
        // A port that an exporter or a serial timer holds open is theirs: no probe writes into it.
        if (serialio::IsHeld(path)) continue;
        {
            std::shared_lock lock(portsLastCheckedMux_);
            auto it = portsLastChecked_.find(path);
            if (it != portsLastChecked_.end() && it->second.Until(now) < opt_.reprobeAfter) continue;
        }
        {
            std::unique_lock lock(portsLastCheckedMux_);
            portsLastChecked_[path] = now;
        }
        const std::string name = hwserial::PortName(path);
        if (devices.GetByName(name)) continue;
        probes.emplace_back([this, user, path, name] {
            pause(opt_.probeDelay);
            (void)check(*user, name, [&] { return opt_.detectors.serial(path); });
        });
    }
    probes.clear();  // every probe has ended before the vanished ports are looked at

    const std::set<std::string> present(ports->begin(), ports->end());
    std::unique_lock lock(portsLastCheckedMux_);
    for (auto it = portsLastChecked_.begin(); it != portsLastChecked_.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        if (DevicePtr box = devices.GetByName(hwserial::PortName(it->first))) opt_.detectors.setDisconnected(*box);
        it = portsLastChecked_.erase(it);
    }
    return {};
}

Error Watcher::TagReaderPass() {
    auto user = localUser();
    if (!user) return {};
    (void)check(*user, std::string(kTagReaderName), [&] { return opt_.detectors.tagReader(); });
    return {};
}

// ---- the proxy ----

Error Watcher::ProxyPass() {
    Error last;
    for (const auto& user : userList_->GetUsers()) {
        if (user->IsExpired()) continue;
        if (Error err = UserPass(*user, true, {})) last = std::move(err);
    }
    return last;
}

Error Watcher::UserPass(users::User& user, bool onlineOnly, std::span<const std::string> deviceIDs) {
    if (user.UserID() == 0) return {};
    auto conn = types::onlinedecoder::ProxyClient(user);
    if (!conn) return conn.error();
    auto list = (*conn)->GetStatusList(::devices::zvsp::rpcli::WithTimeout(opt_.statusListLimit), user.UserID(),
                                       onlineOnly, deviceIDs);
    if (!list) {
        lib::log::Warn().Customer(user.UserID()).Err(list.error(), "GetStatusList failed, closing grpc connection");
        user.CloseRPCConn();
        return {};
    }
    auto self = userList_->GetUser(user.UserID());
    if (!self) return {};
    for (const auto& entry : *list) ProcessEntry(self, entry.Type.Text(), entry.Data);
    return {};
}

void Watcher::ProcessEntry(const std::shared_ptr<users::User>& user, std::string_view type, std::string_view json) {
    const types::onlinedecoder::Options& devOpt = opt_.proxyDevices;
    if (type == ::devices::kOnlineDecoder) {
        using Driver = types::onlinedecoder::OnlineDecoder;
        using Status = ::devices::decoder::Status;
        takeStatus<Status, Driver>(
            user, json, "error unmarshalling decoder status", "OnlineDecoder",
            [](const Status& s) { return s.DecoderID; }, [](const Status& s) { return s.Customer; },
            [&](const std::string& name) { return types::onlinedecoder::New(name, user, devOpt); },
            [&](Driver& d, Status s) { d.UpdateStatus(opt_.clock->Now(), std::move(s)); });
    } else if (type == ::devices::kFerolin) {
        using Driver = types::ferolin::Ferolin;
        using Status = ::devices::ferolin::Status;
        takeStatus<Status, Driver>(
            user, json, "error unmarshalling ferolin status", "Ferolin", [](const Status& s) { return s.FerolinID; },
            [](const Status& s) { return s.Customer; },
            [&](const std::string& name) { return types::ferolin::New(name, user, devOpt); },
            [&](Driver& d, Status s) { d.UpdateStatus(opt_.clock->Now(), std::move(s)); });
    } else if (type == ::devices::kCalbrix) {
        using Driver = types::calbrixonline::CalbrixOnline;
        using Status = ::devices::calbrix::StatusData;
        takeStatus<Status, Driver>(
            user, json, "error unmarshalling decoder status", "CalbrixOnline",
            [](const Status& s) { return s.System.DeviceID; }, [](const Status& s) { return s.Customer; },
            [&](const std::string& name) { return types::calbrixonline::New(name, user, devOpt); },
            [&](Driver& d, Status s) { d.UpdateStatus(std::move(s)); });
    }
}

// ---- forced passes ----

Error Watcher::ForceFind() {
    if (Error err = ProxyPass()) return err;
    std::lock_guard lock(localPassMux_);
    if (localPassRunning_.load()) return {};
    if (localPass_.joinable()) localPass_.join();
    localPassRunning_.store(true);
    localPass_ = std::jthread([this] {
        Error err = SerialPass();
        if (!err) err = TagReaderPass();
        if (err) lib::log::Warn().Err(err, "error finding devices on this computer");
        localPassRunning_.store(false);
    });
    return {};
}

Error Watcher::ForceFindOnlineDevice(std::int64_t userID, std::string_view custMD5, std::string_view deviceID) {
    const users::Data data{userID, std::string(custMD5)};
    userList_->AddUsers(std::span<const users::Data>(&data, 1));
    auto user = userList_->GetUser(userID);
    if (!user) return errors::New("user unexpectedly not found");
    const std::string id(deviceID);
    return UserPass(*user, false, std::span<const std::string>(&id, 1));
}

}  // namespace timing::devices::watcher

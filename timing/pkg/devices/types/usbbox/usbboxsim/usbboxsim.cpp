#include "timing/pkg/devices/types/usbbox/usbboxsim/usbboxsim.h"

#include <algorithm>
#include <charconv>

#include "lib/gofmt/gofmt.h"

namespace timing::devices::types::usbbox::usbboxsim {

using serialio::serialiotest::RecordingPort;
namespace errors = lib::log::errors;

// ---- RecordingPorts ----

RecordingPorts::RecordingPorts() {
    saved_ = hwserial::SetPorts(hwserial::Ports{
        .Open = [this](const std::string& path,
                       const serialio::Mode& mode) -> errors::Result<std::shared_ptr<serialio::Port>> {
            auto port = RecordingPort::Open(path, mode);
            if (!port) return std::unexpected(port.error());
            std::shared_ptr<RecordingPort> shared(std::move(*port));
            std::lock_guard l(mu_);
            auto& entry = opened_[path];
            entry.first = shared;
            ++entry.second;
            return shared;
        },
        .List = [] { return serialio::GetPortsList(); },
    });
}

RecordingPorts::~RecordingPorts() { hwserial::SetPorts(std::move(saved_)); }

std::shared_ptr<RecordingPort> RecordingPorts::Last(const std::string& path) const {
    std::lock_guard l(mu_);
    auto it = opened_.find(path);
    return it == opened_.end() ? nullptr : it->second.first;
}

int RecordingPorts::Opens(const std::string& path) const {
    std::lock_guard l(mu_);
    auto it = opened_.find(path);
    return it == opened_.end() ? 0 : it->second.second;
}

// ---- Emulator ----

namespace {

std::string hex(std::int64_t v) { return lib::gofmt::Sprintf("%x", v); }
std::string hex2(std::int64_t v) { return lib::gofmt::Sprintf("%02x", v); }

std::optional<std::int64_t> readHex(std::string_view s) {
    std::int64_t v = 0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 16);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

std::string field(const std::string& line, int n) {
    std::size_t start = 0;
    for (int i = 0; i < n; ++i) {
        start = line.find(';', start);
        if (start == std::string::npos) return {};
        ++start;
    }
    return line.substr(start, line.find(';', start) - start);
}

}  // namespace

Emulator::Emulator() {
    info_ = {{1, 0x7b}, {2, 0x19}, {3, 2},    {4, 0x28},      {5, 0x0e10},
             {7, 1},    {8, 0x55}, {9, 0x15}, {0x0a, 0x1388}, {0x0b, 0}};
    conf_ = {{3, 1}, {5, 2}, {6, 0}, {7, 0}, {8, 0x50}};
    server_ = std::jthread([this](std::stop_token stop) { serve(stop); });
}

Emulator::~Emulator() {
    server_.request_stop();
    server_.join();
}

void Emulator::SetInfo(int index, std::int64_t v) {
    std::lock_guard l(mu_);
    info_[index] = v;
}
void Emulator::SetConf(int index, std::int64_t v) {
    std::lock_guard l(mu_);
    conf_[index] = v;
}
std::int64_t Emulator::Conf(int index) const {
    std::lock_guard l(mu_);
    auto it = conf_.find(index);
    return it == conf_.end() ? 0 : it->second;
}
void Emulator::SetInfoWord(std::string word) {
    std::lock_guard l(mu_);
    infoWord_ = std::move(word);
}
void Emulator::SetEpochRef(std::int64_t seconds, std::uint64_t tick) {
    std::lock_guard l(mu_);
    epochSeconds_ = seconds;
    epochTick_ = tick;
}
void Emulator::SetTickAtSet(std::uint64_t tick) {
    std::lock_guard l(mu_);
    tickAtSet_ = tick;
}
void Emulator::SetTick(std::uint64_t tick) {
    std::lock_guard l(mu_);
    tick_ = tick;
}
void Emulator::SetBeacons(std::vector<std::string> lines) {
    std::lock_guard l(mu_);
    beacons_ = std::move(lines);
}
void Emulator::SetNextNumber(std::int64_t no) {
    std::lock_guard l(mu_);
    nextNumber_ = no;
}
std::int64_t Emulator::AddPassing(std::string line) {
    std::lock_guard l(mu_);
    const std::int64_t no = nextNumber_++;
    memory_[no] = std::move(line);
    return no;
}
void Emulator::SetPassing(std::int64_t no, std::string line) {
    std::lock_guard l(mu_);
    memory_[no] = std::move(line);
    nextNumber_ = std::max(nextNumber_, no + 1);
}
void Emulator::DropBelow(std::int64_t no) {
    std::lock_guard l(mu_);
    memory_.erase(memory_.begin(), memory_.lower_bound(no));
}
void Emulator::SetBatch(int n) {
    std::lock_guard l(mu_);
    batch_ = n;
}
void Emulator::SetForgetful(bool on) {
    std::lock_guard l(mu_);
    forgetful_ = on;
}
void Emulator::Once(const std::string& prefix, std::vector<std::string> lines) {
    std::lock_guard l(mu_);
    once_.emplace_back(prefix, std::move(lines));
}
void Emulator::SetDelay(const std::string& prefix, std::chrono::milliseconds delay) {
    std::lock_guard l(mu_);
    delays_[prefix] = delay;
}
void Emulator::SetSilent(bool silent) {
    std::lock_guard l(mu_);
    silent_ = silent;
}
void Emulator::Unplug() {
    {
        std::lock_guard l(mu_);
        unplug_ = true;
    }
    // The serving task closes the device side; wait until it has.
    std::unique_lock l(mu_);
    unplugged_.wait_for(l, std::chrono::seconds(10), [&] { return masterClosed_; });
}

std::vector<Received> Emulator::Commands() const {
    std::lock_guard l(mu_);
    return received_;
}
int Emulator::Count(const std::string& prefix) const { return static_cast<int>(CommandsWith(prefix).size()); }
std::vector<std::string> Emulator::CommandsWith(const std::string& prefix) const {
    std::lock_guard l(mu_);
    std::vector<std::string> out;
    for (const Received& r : received_) {
        if (r.command.starts_with(prefix)) out.push_back(r.command);
    }
    return out;
}
void Emulator::ClearCommands() {
    std::lock_guard l(mu_);
    received_.clear();
}

void Emulator::serve(std::stop_token stop) {
    while (!stop.stop_requested()) {
        {
            std::lock_guard l(mu_);
            if (unplug_) {
                pty_.CloseMaster();
                masterClosed_ = true;
                unplugged_.notify_all();
                return;
            }
        }
        auto line = pty_.ReadLine(std::chrono::milliseconds(20));
        if (!line) continue;
        std::string cmd = *line;
        while (!cmd.empty() && (cmd.back() == '\n' || cmd.back() == '\r')) cmd.pop_back();
        std::chrono::milliseconds delay{0};
        bool silent;
        std::optional<std::vector<std::string>> scripted;
        {
            std::lock_guard l(mu_);
            received_.push_back(Received{cmd, std::chrono::steady_clock::now()});
            silent = silent_;
            for (const auto& [prefix, d] : delays_) {
                if (cmd.starts_with(prefix)) delay = d;
            }
            for (auto it = once_.begin(); it != once_.end(); ++it) {
                if (cmd.starts_with(it->first)) {
                    scripted = std::move(it->second);
                    once_.erase(it);
                    break;
                }
            }
        }
        if (silent) continue;
        std::vector<std::string> lines = scripted ? std::move(*scripted) : answer(cmd);
        if (lines.empty()) continue;
        if (delay.count() > 0) {
            const auto until = std::chrono::steady_clock::now() + delay;
            while (!stop.stop_requested() && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::string out;
        for (const std::string& l : lines) out += l + "\r\n";
        out += "\r\n";
        (void)pty_.Write(out);
    }
}

std::vector<std::string> Emulator::answer(const std::string& cmd) {
    std::lock_guard l(mu_);
    const auto semi = cmd.find(';');
    const std::string word = cmd.substr(0, semi);
    const std::string arg = semi == std::string::npos ? std::string() : cmd.substr(semi + 1);
    if (word == "ASCII") return {"ASCII;00"};
    if (word == "INFOGET" || word == "CONFGET") {
        auto index = readHex(arg);
        if (!index) return {"COMMANDNOTEXISTING"};
        const auto& values = word == "INFOGET" ? info_ : conf_;
        auto it = values.find(int(*index));
        const std::int64_t v = it == values.end() ? 0 : it->second;
        return {(word == "INFOGET" ? infoWord_ : word) + ";" + arg, hex2(*index) + ";" + hex(v)};
    }
    if (word == "CONFSET") {
        const auto p = readHex(field(cmd, 1));
        const auto v = readHex(field(cmd, 2));
        if (!p || !v) return {"CONFSET;01"};
        if (*p < 0x80) conf_[int(*p)] = *v;
        return {"CONFSET;00", field(cmd, 1) + ";" + field(cmd, 2)};
    }
    if (word == "EPOCHREFGET") return {"EPOCHREFGET", hex(epochSeconds_) + ";" + hex(std::int64_t(epochTick_))};
    if (word == "EPOCHREFSET") {
        auto s = readHex(arg);
        if (!s) return {"EPOCHREFSET;01"};
        epochSeconds_ = *s;
        epochTick_ = tickAtSet_;
        return {"EPOCHREFSET", hex(epochSeconds_) + ";" + hex(std::int64_t(epochTick_))};
    }
    if (word == "TIMESTAMPGET") return {"TIMESTAMPGET", hex(std::int64_t(tick_))};
    if (word == "PASSINGINFOGET") {
        if (memory_.empty()) return {"PASSINGINFOGET", "0;0;0;0;0"};
        const auto tickOf = [](const std::string& line) { return readHex(field(line, 2)).value_or(0); };
        const auto& [firstNo, firstLine] = *memory_.begin();
        const auto& [lastNo, lastLine] = *memory_.rbegin();
        return {"PASSINGINFOGET", hex(std::int64_t(memory_.size())) + ";" + hex(firstNo) + ";" +
                                      hex(tickOf(firstLine)) + ";" + hex(lastNo) + ";" + hex(tickOf(lastLine))};
    }
    if (word == "PASSINGGET") {
        auto n = readHex(arg);
        if (!n) return {"PASSINGGET;01"};
        if (forgetful_) memory_.erase(memory_.begin(), memory_.lower_bound(*n));
        return passingGet(*n);
    }
    if (word == "BEACONGET") {
        std::vector<std::string> out{"BEACONGET;00", hex(std::int64_t(beacons_.size()))};
        out.insert(out.end(), beacons_.begin(), beacons_.end());
        return out;
    }
    return {"COMMANDNOTEXISTING"};
}

std::vector<std::string> Emulator::passingGet(std::int64_t n) {
    // Served from the first stored number at or above n, as many in a row as the batch allows.
    auto it = memory_.lower_bound(n);
    if (it == memory_.end()) return {"PASSINGGET;00", hex(n) + ";0"};
    const std::int64_t first = it->first;
    std::vector<std::string> lines;
    for (std::int64_t expect = first; it != memory_.end() && it->first == expect && int(lines.size()) < batch_;
         ++it, ++expect) {
        lines.push_back(it->second);
    }
    std::vector<std::string> out{"PASSINGGET;00", hex(first) + ";" + hex(std::int64_t(lines.size()))};
    out.insert(out.end(), lines.begin(), lines.end());
    return out;
}

}  // namespace timing::devices::types::usbbox::usbboxsim

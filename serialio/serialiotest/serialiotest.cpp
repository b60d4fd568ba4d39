#include "serialio/serialiotest/serialiotest.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace serialio::serialiotest {

PtyPair::PtyPair() {
    char name[256] = {};
    termios raw{};
    ::cfmakeraw(&raw);
    if (::openpty(&master_, &slave_, name, &raw, nullptr) != 0) throw std::runtime_error("openpty failed");
    ::fcntl(master_, F_SETFD, FD_CLOEXEC);
    ::fcntl(slave_, F_SETFD, FD_CLOEXEC);
    path_ = name;
}

PtyPair::~PtyPair() {
    CloseMaster();
    if (slave_ >= 0) ::close(slave_);
}

bool PtyPair::Write(std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t n = ::write(master_, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        bytes.remove_prefix(std::size_t(n));
    }
    return true;
}

std::optional<std::string> PtyPair::ReadLine(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        if (auto lf = pending_.find('\n'); lf != std::string::npos) {
            std::string line = pending_.substr(0, lf + 1);
            pending_.erase(0, lf + 1);
            return line;
        }
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, int(left.count())) <= 0) continue;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) return std::nullopt;
        pending_.append(buf, std::size_t(n));
    }
}

std::string PtyPair::ReadAvailable() {
    for (;;) {
        pollfd p{master_, POLLIN, 0};
        if (::poll(&p, 1, 0) <= 0 || !(p.revents & POLLIN)) break;
        char buf[4096];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n <= 0) break;
        pending_.append(buf, std::size_t(n));
    }
    return std::exchange(pending_, {});
}

termios PtyPair::PortSettings() const {
    termios t{};
    ::tcgetattr(slave_ >= 0 ? slave_ : master_, &t);
    return t;
}

void PtyPair::CloseMaster() {
    if (master_ >= 0) ::close(master_);
    master_ = -1;
    // The kept port side would hold the terminal up; a device that is gone leaves nothing behind.
    if (slave_ >= 0) ::close(slave_);
    slave_ = -1;
}

errors::Result<std::unique_ptr<RecordingPort>> RecordingPort::Open(const std::string& path, const Mode& mode) {
    Mode plain = mode;
    plain.DisableDTR = false;
    auto port = serialio::Open(path, plain);
    if (!port) return std::unexpected(port.error());
    std::unique_ptr<RecordingPort> rec(new RecordingPort(std::move(*port)));
    rec->modes_.push_back(mode);
    if (mode.DisableDTR) (void)rec->record(LineChange::DTR, false);
    return rec;
}

std::vector<LineChange> RecordingPort::Lines() const {
    std::lock_guard l(mu_);
    return lines_;
}

std::vector<Mode> RecordingPort::Modes() const {
    std::lock_guard l(mu_);
    return modes_;
}

errors::Result<ModemStatusBits> RecordingPort::GetModemStatusBits() {
    // The lines a null-modem cable would loop back: DTR to DSR and DCD, RTS to CTS.
    std::lock_guard l(mu_);
    return ModemStatusBits{.CTS = rts_, .DSR = dtr_, .RI = false, .DCD = dtr_};
}

errors::Error RecordingPort::SetMode(const Mode& mode) {
    if (auto err = port_->SetMode(mode)) return err;
    std::lock_guard l(mu_);
    modes_.push_back(mode);
    return {};
}

errors::Error RecordingPort::record(LineChange::Line line, bool on) {
    // A closed port refuses the lines as a real one does.
    if (auto bits = port_->GetModemStatusBits(); !bits && CodeOf(bits.error()) == PortErrorCode::PortClosed) {
        return bits.error();
    }
    std::lock_guard l(mu_);
    lines_.push_back({line, on, std::chrono::steady_clock::now()});
    (line == LineChange::DTR ? dtr_ : rts_) = on;
    return {};
}

}  // namespace serialio::serialiotest

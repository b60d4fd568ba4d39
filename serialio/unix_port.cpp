// The termios implementation of Port.
#include <fcntl.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <shared_mutex>
#include <utility>

#include "serialio/internal/list.h"
#include "serialio/serialio.h"
#include "serialio/unixutils/unixutils.h"

namespace serialio {

namespace {

std::optional<speed_t> baudrate(int rate) {
    switch (rate) {
        case 0:
            return B9600;
        case 50:
            return B50;
        case 75:
            return B75;
        case 110:
            return B110;
        case 134:
            return B134;
        case 150:
            return B150;
        case 200:
            return B200;
        case 300:
            return B300;
        case 600:
            return B600;
        case 1200:
            return B1200;
        case 1800:
            return B1800;
        case 2400:
            return B2400;
        case 4800:
            return B4800;
        case 9600:
            return B9600;
        case 19200:
            return B19200;
        case 38400:
            return B38400;
        case 57600:
            return B57600;
        case 115200:
            return B115200;
        case 230400:
            return B230400;
        default:
            return std::nullopt;
    }
}

std::optional<tcflag_t> databits(int bits) {
    switch (bits) {
        case 0:
        case 8:
            return CS8;
        case 7:
            return CS7;
        case 6:
            return CS6;
        case 5:
            return CS5;
        default:
            return std::nullopt;
    }
}

errors::Error sysErr() { return errors::FromErrno(errno); }

void makeRaw(termios& t) {
    t.c_cflag |= CREAD | CLOCAL;
    t.c_cflag &= ~tcflag_t(CRTSCTS);
    t.c_lflag &= ~tcflag_t(ICANON | ECHO | ECHOE | ECHOK | ECHONL | ECHOCTL | ECHOPRT | ECHOKE | ISIG | IEXTEN);
    t.c_iflag &=
        ~tcflag_t(IXON | IXOFF | IXANY | INPCK | IGNPAR | PARMRK | ISTRIP | IGNBRK | BRKINT | INLCR | IGNCR | ICRNL);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

class UnixPort final : public Port {
public:
    UnixPort(int handle, std::string path) : handle_(handle), path_(std::move(path)) { internal::Hold(path_); }
    ~UnixPort() override { (void)Close(); }

    errors::Error OpenPipe() { return closeSignal_.Open(); }

    errors::Error Close() override {
        std::uint32_t was = 1;
        if (!opened_.compare_exchange_strong(was, 0)) return {};
        internal::Release(path_);
        (void)::ioctl(handle_, TIOCNXCL);
        // Readers leave before the descriptor goes, so none can read a file that later gets its number.
        if (closeSignal_.ReadFD() >= 0) (void)closeSignal_.Write(std::string_view("\0", 1));
        std::unique_lock lock(closeLock_);
        if (::close(handle_) != 0) return sysErr();
        if (closeSignal_.ReadFD() < 0) return {};
        return closeSignal_.Close();
    }

    errors::Result<ModemStatusBits> GetModemStatusBits() override {
        if (!isOpen()) return std::unexpected(closed());
        int bits = 0;
        if (::ioctl(handle_, TIOCMGET, &bits) != 0) return std::unexpected(sysErr());
        return ModemStatusBits{.CTS = (bits & TIOCM_CTS) != 0,
                               .DSR = (bits & TIOCM_DSR) != 0,
                               .RI = (bits & TIOCM_RNG) != 0,
                               .DCD = (bits & TIOCM_CAR) != 0};
    }

    errors::Result<bool> WaitReadable(std::chrono::nanoseconds limit) override {
        std::shared_lock lock(closeLock_);
        return waitLocked(limit);
    }

    errors::Result<std::size_t> Read(std::span<char> buf) override {
        std::shared_lock lock(closeLock_);
        for (;;) {
            auto ready = waitLocked(std::chrono::nanoseconds(-1));
            if (!ready) return std::unexpected(ready.error());
            const ssize_t n = ::read(handle_, buf.data(), buf.size());
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                // The close pipe was written after the wait saw the port readable.
                if (!isOpen()) return std::unexpected(closed());
                return std::unexpected(sysErr());
            }
            return std::size_t(n);
        }
    }

    errors::Error ResetInputBuffer() override { return flush(TCIFLUSH); }
    errors::Error ResetOutputBuffer() override { return flush(TCOFLUSH); }
    errors::Error SetDTR(bool on) override { return setLine(TIOCM_DTR, on); }
    errors::Error SetRTS(bool on) override { return setLine(TIOCM_RTS, on); }

    errors::Error SetMode(const Mode& mode) override {
        if (!isOpen()) return closed();
        termios t{};
        if (::tcgetattr(handle_, &t) != 0) return sysErr();
        const auto speed = baudrate(mode.BaudRate);
        if (!speed) return NewPortError(PortErrorCode::InvalidSpeed);
        ::cfsetispeed(&t, *speed);
        ::cfsetospeed(&t, *speed);
        switch (mode.Parity) {
            case Parity::None:
                t.c_cflag &= ~tcflag_t(PARENB | PARODD);
                t.c_iflag &= ~tcflag_t(INPCK);
                break;
            case Parity::Odd:
                t.c_cflag |= PARENB | PARODD;
                t.c_iflag |= INPCK;
                break;
            case Parity::Even:
                t.c_cflag |= PARENB;
                t.c_cflag &= ~tcflag_t(PARODD);
                t.c_iflag |= INPCK;
                break;
            default:
                return NewPortError(PortErrorCode::InvalidParity);
        }
        const auto size = databits(mode.DataBits);
        if (!size) return NewPortError(PortErrorCode::InvalidDataBits);
        t.c_cflag = (t.c_cflag & ~tcflag_t(CSIZE)) | *size;
        switch (mode.StopBits) {
            case StopBits::One:
                t.c_cflag &= ~tcflag_t(CSTOPB);
                break;
            case StopBits::Two:
                t.c_cflag |= CSTOPB;
                break;
            default:
                return NewPortError(PortErrorCode::InvalidStopBits);
        }
        if (::tcsetattr(handle_, TCSANOW, &t) != 0) return sysErr();
        return {};
    }

    errors::Result<std::size_t> Write(std::string_view bytes) override {
        if (!isOpen()) return std::unexpected(closed());
        const ssize_t n = ::write(handle_, bytes.data(), bytes.size());
        if (n < 0) return std::unexpected(sysErr());
        return std::size_t(n);
    }

private:
    bool isOpen() const { return opened_.load() == 1; }
    static errors::Error closed() { return NewPortError(PortErrorCode::PortClosed); }

    // Waits for the port or the close pipe; the caller holds closeLock_ shared.
    errors::Result<bool> waitLocked(std::chrono::nanoseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            if (!isOpen()) return std::unexpected(closed());
            const int pipeFD = closeSignal_.ReadFD();
            auto left = limit < std::chrono::nanoseconds::zero() ? limit : deadline - std::chrono::steady_clock::now();
            if (limit >= std::chrono::nanoseconds::zero() && left < std::chrono::nanoseconds::zero()) left = {};
            const auto set = unixutils::NewFDSet({handle_, pipeFD});
            auto ready = unixutils::Select(set, std::nullopt, set, left);
            if (!ready) {
                if (errno == EINTR) continue;
                return std::unexpected(ready.error());
            }
            if (ready->IsReadable(pipeFD) || (ready->errors && ready->errors->contains(pipeFD))) {
                return std::unexpected(closed());
            }
            if (ready->IsReadable(handle_) || (ready->errors && ready->errors->contains(handle_))) return true;
            if (limit >= std::chrono::nanoseconds::zero() && std::chrono::steady_clock::now() >= deadline) return false;
        }
    }

    errors::Error flush(int queue) {
        if (!isOpen()) return closed();
        if (::tcflush(handle_, queue) != 0) return sysErr();
        return {};
    }

    errors::Error setLine(int line, bool on) {
        if (!isOpen()) return closed();
        int bits = 0;
        if (::ioctl(handle_, TIOCMGET, &bits) != 0) return sysErr();
        bits = on ? (bits | line) : (bits & ~line);
        if (::ioctl(handle_, TIOCMSET, &bits) != 0) return sysErr();
        return {};
    }

    const int handle_;
    const std::string path_;
    std::shared_mutex closeLock_;
    unixutils::Pipe closeSignal_;
    std::atomic<std::uint32_t> opened_{1};
};

}  // namespace

errors::Result<std::unique_ptr<Port>> Open(const std::string& portName, const Mode& mode) {
    const int fd = ::open(portName.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == EBUSY) return std::unexpected(NewPortError(PortErrorCode::PortBusy));
        if (errno == EACCES) return std::unexpected(NewPortError(PortErrorCode::PermissionDenied));
        return std::unexpected(errors::FromErrno(errno, "open " + portName));
    }
    auto port = std::make_unique<UnixPort>(fd, portName);
    auto fail = [&](errors::Error cause) -> errors::Result<std::unique_ptr<Port>> {
        (void)port->Close();
        return std::unexpected(NewPortError(PortErrorCode::InvalidSerialPort, std::move(cause)));
    };
    if (port->SetMode(mode)) return fail({});
    termios t{};
    if (::tcgetattr(fd, &t) != 0) return fail({});
    makeRaw(t);
    if (::tcsetattr(fd, TCSANOW, &t) != 0) return fail({});
    if (const int flags = ::fcntl(fd, F_GETFL); flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    (void)::ioctl(fd, TIOCEXCL);
    if (mode.DisableDTR) {
        if (auto err = port->SetDTR(false)) return fail(err);
    }
    if (auto err = port->OpenPipe()) return fail(err);
    return std::unique_ptr<Port>(std::move(port));
}

}  // namespace serialio

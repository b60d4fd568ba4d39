#include "magiconn/portconn.h"

namespace magiconn {

namespace {

class PortConn final : public Conn {
public:
    PortConn(std::shared_ptr<serialio::Port> port, std::string name) : port_(std::move(port)), name_(std::move(name)) {}

    errors::Error Close() override { return port_->Close(); }
    errors::Result<std::size_t> Read(std::span<char> buf) override {
        auto n = port_->Read(buf);
        if (n && *n == 0 && !buf.empty()) {
            return std::unexpected(name_.empty() ? errors::New("serial device gone")
                                                 : errors::Errorf("serial device %s gone", name_));
        }
        return n;
    }
    errors::Result<std::size_t> Write(std::string_view bytes) override { return port_->Write(bytes); }
    errors::Result<bool> WaitReadable(std::chrono::nanoseconds limit) override { return port_->WaitReadable(limit); }
    errors::Error DiscardInput() override { return port_->ResetInputBuffer(); }

    serialio::Port& Port() { return *port_; }

private:
    std::shared_ptr<serialio::Port> port_;
    std::string name_;
};

}  // namespace

std::shared_ptr<Conn> NewPortConn(std::shared_ptr<serialio::Port> port, std::string portName) {
    return std::make_shared<PortConn>(std::move(port), std::move(portName));
}

serialio::Port* PortOf(Conn& conn) {
    auto* p = dynamic_cast<PortConn*>(&conn);
    return p ? &p->Port() : nullptr;
}

}  // namespace magiconn

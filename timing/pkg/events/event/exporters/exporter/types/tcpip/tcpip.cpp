#include "timing/pkg/events/event/exporters/exporter/types/tcpip/tcpip.h"

#include <sys/socket.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace timing::events::event::exporters::exporter::types::tcpip {

namespace asio = boost::asio;
namespace errors = ::lib::log::errors;
using asio::ip::tcp;

namespace {

class SocketConn final : public Conn {
public:
    SocketConn(std::unique_ptr<asio::io_context> ctx, tcp::socket s) : ctx_(std::move(ctx)), s_(std::move(s)) {}

    Error WriteAll(std::string_view bytes) override {
        std::lock_guard lock(writeMu_);
        boost::system::error_code ec;
        asio::write(s_, asio::buffer(bytes.data(), bytes.size()), ec);
        if (ec) return errors::Foreign("write tcp: " + ec.message());
        return {};
    }

    Result<std::size_t> ReadSome(std::span<char> buffer) override {
        boost::system::error_code ec;
        const std::size_t n = s_.read_some(asio::buffer(buffer.data(), buffer.size()), ec);
        if (ec == asio::error::eof) return 0;
        if (ec) return std::unexpected(errors::Foreign("read tcp: " + ec.message()));
        return n;
    }

    // The plain system call: it runs beside a read and a write of other tasks on the same socket.
    void Shutdown() override { ::shutdown(s_.native_handle(), SHUT_RDWR); }

private:
    std::unique_ptr<asio::io_context> ctx_;
    tcp::socket s_;
    std::mutex writeMu_;
};

// Host and port of "host:port" or "[v6]:port".
std::pair<std::string, std::string> splitHostPort(std::string_view address) {
    const auto colon = address.rfind(':');
    if (colon == std::string_view::npos) return {std::string(address), ""};
    std::string_view host = address.substr(0, colon);
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {std::string(host), std::string(address.substr(colon + 1))};
}

}  // namespace

Result<std::shared_ptr<Conn>> Dial(const std::string& address, std::chrono::milliseconds limit) {
    const auto fail = [&](std::string_view reason) {
        return std::unexpected(errors::Foreign("dial tcp " + address + ": " + std::string(reason)));
    };
    auto [host, port] = splitHostPort(address);
    if (port.empty()) return fail("missing port in address");
    auto ctx = std::make_unique<asio::io_context>();
    tcp::socket s(*ctx);
    boost::system::error_code result = asio::error::timed_out;
    tcp::resolver resolver(*ctx);
    resolver.async_resolve(host, port, [&](const boost::system::error_code& ec, tcp::resolver::results_type endpoints) {
        if (ec) {
            result = ec;
            return;
        }
        asio::async_connect(s, endpoints,
                            [&](const boost::system::error_code& ec2, const tcp::endpoint&) { result = ec2; });
    });
    ctx->run_for(limit);
    if (!ctx->stopped()) {
        ctx->stop();
        return fail("i/o timeout");
    }
    if (result) return fail(result.message());
    boost::system::error_code ignored;
    s.set_option(tcp::no_delay(true), ignored);
    ctx->restart();
    return std::make_shared<SocketConn>(std::move(ctx), std::move(s));
}

Error API::CheckConn() {
    if (connected_) return {};
    std::lock_guard lock(connMutex_);
    if (connected_) return {};
    auto c = Dial(addr_);
    if (!c) return errors::Wrap(c.error(), errors::ErrNo{422});
    conn_ = std::move(*c);
    connected_ = true;
    return {};
}

Result<std::string> API::Send(const ExporterMessage& message) {
    if (auto err = CheckConn()) return std::unexpected(err);
    std::shared_ptr<Conn> c;
    {
        std::lock_guard lock(connMutex_);
        c = conn_;
    }
    if (!c) return std::unexpected(errors::New("tcpip connection closed"));
    if (auto err = c->WriteAll(message.Data.Data)) {
        c->Shutdown();
        std::lock_guard lock(connMutex_);
        if (conn_ == c) {
            conn_.reset();
            connected_ = false;
        }
        return std::unexpected(errors::Wrap(err));
    }
    return message.Data.Data;
}

Error API::Close() {
    std::lock_guard lock(connMutex_);
    if (conn_) conn_->Shutdown();
    conn_.reset();
    connected_ = false;
    return {};
}

Result<std::shared_ptr<API>> New(std::string address) {
    if (auto err = CheckAddress(address)) return std::unexpected(err);
    auto api = std::make_shared<API>(std::move(address));
    if (auto err = api->CheckConn()) return std::unexpected(err);
    return api;
}

}  // namespace timing::events::event::exporters::exporter::types::tcpip

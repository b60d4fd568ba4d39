#include "lib/qelbase/qelconn/internal/stream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

namespace lib::qelbase::qelconn {

namespace asio = boost::asio;
namespace errors = lib::log::errors;
using asio::ip::tcp;

namespace {

class TCPStream final : public Stream {
 public:
  TCPStream(std::unique_ptr<asio::io_context> ctx, tcp::socket s) : ctx_(std::move(ctx)), s_(std::move(s)) {}
  errors::Result<std::size_t> ReadSome(std::span<char> out) override {
    boost::system::error_code ec;
    const std::size_t n = s_.read_some(asio::buffer(out.data(), out.size()), ec);
    if (ec == asio::error::eof) return 0;
    if (ec) return std::unexpected(errors::Foreign(ec.message()));
    return n;
  }
  errors::Error WriteAll(std::span<const char> data) override {
    boost::system::error_code ec;
    asio::write(s_, asio::buffer(data.data(), data.size()), ec);
    return ec ? errors::Foreign(ec.message()) : errors::Error{};
  }
  errors::Error Shutdown() override {
    boost::system::error_code ec;
    s_.shutdown(tcp::socket::shutdown_both, ec);
    if (ec && ec != asio::error::not_connected) return errors::Foreign(ec.message());
    return {};
  }

 private:
  std::unique_ptr<asio::io_context> ctx_;
  tcp::socket s_;
};

}  // namespace

errors::Result<std::unique_ptr<Stream>> DialTCP(const std::string& host, int port, std::chrono::milliseconds limit) {
  auto ctx = std::make_unique<asio::io_context>();
  tcp::socket s(*ctx);
  boost::system::error_code result = asio::error::timed_out;
  tcp::resolver resolver(*ctx);
  tcp::resolver::results_type endpoints;
  resolver.async_resolve(host, std::to_string(port), [&](const boost::system::error_code& ec, tcp::resolver::results_type r) {
    if (ec) {
      result = ec;
      return;
    }
    endpoints = std::move(r);
    asio::async_connect(s, endpoints, [&](const boost::system::error_code& ec2, const tcp::endpoint&) { result = ec2; });
  });
  ctx->run_for(limit);
  if (!ctx->stopped()) {
    ctx->stop();
    result = asio::error::timed_out;
  }
  if (result) return std::unexpected(errors::Foreign(result.message()));
  s.set_option(tcp::no_delay(true));
  ctx->restart();
  return std::make_unique<TCPStream>(std::move(ctx), std::move(s));
}

}  // namespace lib::qelbase::qelconn

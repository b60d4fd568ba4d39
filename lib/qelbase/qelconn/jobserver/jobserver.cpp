#include "lib/qelbase/qelconn/jobserver/jobserver.h"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <stdexcept>

namespace lib::qelbase::qelconn::jobserver {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace internal {

class TCPSession final : public Session {
 public:
  explicit TCPSession(tcp::socket s) : s_(std::move(s)) {}
  bool Write(std::string_view bytes) override {
    std::lock_guard l(mu_);
    boost::system::error_code ec;
    asio::write(s_, asio::buffer(bytes.data(), bytes.size()), ec);
    return !ec;
  }
  void Break() override { ::shutdown(s_.native_handle(), SHUT_RDWR); }
  tcp::socket& Socket() { return s_; }

 private:
  std::mutex mu_;
  tcp::socket s_;
};

}  // namespace internal

using internal::TCPSession;

struct JobServer::Impl {
  asio::io_context ctx;
  tcp::acceptor acceptor{ctx};
  Script script;
  std::thread acceptThread;
  mutable std::mutex mu;
  std::vector<std::shared_ptr<TCPSession>> sessions;
  std::vector<std::thread> threads;
  std::vector<std::string> heads;
};

Script EchoScript() {
  return [](const Job& j, Session& s) { s.Answer(j.Job.Respond(0, j.Job.ParamOr(0))); };
}

JobServer::JobServer(Script script, int port) : impl_(std::make_unique<Impl>()) {
  impl_->script = std::move(script);
  boost::system::error_code ec;
  const tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), static_cast<unsigned short>(port));
  impl_->acceptor.open(ep.protocol(), ec);
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(64, ec);
  if (ec) throw std::runtime_error("job server: " + ec.message());
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->acceptThread = std::thread([this] {
    for (;;) {
      boost::system::error_code aec;
      tcp::socket s = impl_->acceptor.accept(aec);
      if (aec) return;
      s.set_option(tcp::no_delay(true), aec);
      ++connections_;
      auto session = std::make_shared<TCPSession>(std::move(s));
      std::lock_guard l(impl_->mu);
      impl_->sessions.push_back(session);
      impl_->threads.emplace_back([this, session] {
        lib::qelbase::job::FrameReader reader([&](std::span<char> out) -> lib::log::errors::Result<std::size_t> {
          boost::system::error_code rec;
          const std::size_t n = session->Socket().read_some(asio::buffer(out.data(), out.size()), rec);
          if (rec) return 0;
          return n;
        });
        for (;;) {
          auto req = reader.ReadRequest();
          if (!req) return;
          {
            std::lock_guard hl(impl_->mu);
            std::string head = "/" + std::to_string(req->Job.Category) + "/" + std::to_string(req->Job.SubCategory);
            head += " JobID=" + std::to_string(req->Job.ClientJobID);
            if (!req->Job.AuthToken.empty()) head += " Authorization=" + req->Job.AuthToken;
            for (const auto& p : req->Job.Param) head += " Param=" + p;
            impl_->heads.push_back(std::move(head));
          }
          impl_->script(*req, *session);
        }
      });
    }
  });
}

JobServer::~JobServer() {
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  impl_->acceptThread.join();
  {
    std::lock_guard l(impl_->mu);
    for (auto& s : impl_->sessions) s->Break();
  }
  for (auto& t : impl_->threads) t.join();
}

std::vector<std::string> JobServer::Heads() const {
  std::lock_guard l(impl_->mu);
  return impl_->heads;
}

int FreePort() {
  asio::io_context ctx;
  tcp::acceptor a(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
  return a.local_endpoint().port();
}

}  // namespace lib::qelbase::qelconn::jobserver

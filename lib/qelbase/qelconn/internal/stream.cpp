#include "lib/qelbase/qelconn/internal/stream.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>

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
    // The plain system call: it runs beside a read and a write of other threads on the same socket.
    errors::Error Shutdown() override {
        if (::shutdown(s_.native_handle(), SHUT_RDWR) != 0 && errno != ENOTCONN)
            return errors::Foreign(std::strerror(errno));
        return {};
    }
    int PollFd() const override { return const_cast<tcp::socket&>(s_).native_handle(); }

private:
    std::unique_ptr<asio::io_context> ctx_;
    tcp::socket s_;
};

}  // namespace

errors::Result<std::pair<std::unique_ptr<asio::io_context>, tcp::socket>> dialSocket(const std::string& host, int port,
                                                                                     std::chrono::milliseconds limit) {
    auto ctx = std::make_unique<asio::io_context>();
    tcp::socket s(*ctx);
    boost::system::error_code result = asio::error::timed_out;
    tcp::resolver resolver(*ctx);
    tcp::resolver::results_type endpoints;
    resolver.async_resolve(
        host, std::to_string(port), [&](const boost::system::error_code& ec, tcp::resolver::results_type r) {
            if (ec) {
                result = ec;
                return;
            }
            endpoints = std::move(r);
            asio::async_connect(s, endpoints,
                                [&](const boost::system::error_code& ec2, const tcp::endpoint&) { result = ec2; });
        });
    ctx->run_for(limit);
    if (!ctx->stopped()) {
        ctx->stop();
        result = asio::error::timed_out;
    }
    if (result) return std::unexpected(errors::Foreign(result.message()));
    s.set_option(tcp::no_delay(true));
    ctx->restart();
    return std::pair{std::move(ctx), std::move(s)};
}

errors::Result<std::unique_ptr<Stream>> DialTCP(const std::string& host, int port, std::chrono::milliseconds limit) {
    auto d = dialSocket(host, port, limit);
    if (!d) return std::unexpected(d.error());
    return std::make_unique<TCPStream>(std::move(d->first), std::move(d->second));
}

namespace {

std::string sslError(std::string_view what) {
    std::string out(what);
    if (const unsigned long e = ERR_get_error(); e != 0) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        out += ": ";
        out += buf;
    }
    ERR_clear_error();
    return out;
}

// One SSL object for the receiver's reads and the senders' writes: every OpenSSL call runs under mu_
// on a non-blocking socket, and waiting for the socket happens outside the lock.
class TLSStream final : public Stream {
public:
    TLSStream(std::unique_ptr<asio::io_context> ctx, tcp::socket s, SSL_CTX* sslCtx, SSL* ssl)
        : ctx_(std::move(ctx)), s_(std::move(s)), sslCtx_(sslCtx), ssl_(ssl) {}
    ~TLSStream() override {
        SSL_free(ssl_);
        SSL_CTX_free(sslCtx_);
    }
    errors::Result<std::size_t> ReadSome(std::span<char> out) override {
        for (;;) {
            int n = 0, err = 0;
            {
                std::lock_guard l(mu_);
                n = SSL_read(ssl_, out.data(), static_cast<int>(std::min<std::size_t>(out.size(), 1 << 30)));
                if (n <= 0) err = SSL_get_error(ssl_, n);
            }
            if (n > 0) return std::size_t(n);
            if (err == SSL_ERROR_ZERO_RETURN || shut_) return 0;
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                waitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
                continue;
            }
            if (err == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return 0;
            return std::unexpected(errors::New(sslError("TLS read")));
        }
    }
    errors::Error WriteAll(std::span<const char> data) override {
        while (!data.empty()) {
            if (shut_) return errors::New("connection closed");
            int n = 0, err = 0;
            {
                std::lock_guard l(mu_);
                n = SSL_write(ssl_, data.data(), static_cast<int>(std::min<std::size_t>(data.size(), 1 << 30)));
                if (n <= 0) err = SSL_get_error(ssl_, n);
            }
            if (n > 0) {
                data = data.subspan(std::size_t(n));
                continue;
            }
            if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
                waitFor(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT);
                continue;
            }
            return errors::New(sslError("TLS write"));
        }
        return {};
    }
    errors::Error Shutdown() override {
        shut_ = true;
        ::shutdown(s_.native_handle(), SHUT_RDWR);
        return {};
    }

private:
    void waitFor(short events) {
        pollfd p{.fd = s_.native_handle(), .events = events, .revents = 0};
        ::poll(&p, 1, 100);
    }
    std::unique_ptr<asio::io_context> ctx_;
    tcp::socket s_;
    SSL_CTX* sslCtx_;
    SSL* ssl_;
    std::mutex mu_;
    std::atomic<bool> shut_{false};
};

}  // namespace

errors::Result<std::unique_ptr<Stream>> DialTLS(const std::string& host, int port, std::chrono::milliseconds limit,
                                                const std::string& extraRootsPEM) {
    // OpenSSL writes with write(2): a peer that went away must give an error, not end the process.
    static std::once_flag noSigPipe;
    std::call_once(noSigPipe, [] { std::signal(SIGPIPE, SIG_IGN); });
    auto d = dialSocket(host, port, limit);
    if (!d) return std::unexpected(d.error());
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (!ctx) return std::unexpected(errors::New(sslError("TLS context")));
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_verify_paths(ctx);
    if (!extraRootsPEM.empty()) {
        BIO* bio = BIO_new_mem_buf(extraRootsPEM.data(), static_cast<int>(extraRootsPEM.size()));
        X509_STORE* store = SSL_CTX_get_cert_store(ctx);
        while (X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr)) {
            X509_STORE_add_cert(store, cert);
            X509_free(cert);
        }
        ERR_clear_error();
        BIO_free(bio);
    }
    SSL* ssl = SSL_new(ctx);
    const int fd = d->second.native_handle();
    SSL_set_fd(ssl, fd);
    boost::system::error_code ec;
    (void)asio::ip::make_address(host, ec);
    const bool isIP = !ec;
    if (isIP) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str());
    } else {
        SSL_set_tlsext_host_name(ssl, host.c_str());
        SSL_set1_host(ssl, host.c_str());
    }
    // The socket is non-blocking (the dial left it so, and the stream wants it): the handshake waits
    // on it within the dial limit.
    d->second.non_blocking(true, ec);
    const auto until = std::chrono::steady_clock::now() + limit;
    int rc = 0;
    while ((rc = SSL_connect(ssl)) != 1) {
        const int err = SSL_get_error(ssl, rc);
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if ((err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE) || left.count() <= 0) break;
        pollfd p{.fd = fd, .events = short(err == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), .revents = 0};
        ::poll(&p, 1, int(left.count()));
    }
    if (rc != 1) {
        const long verify = SSL_get_verify_result(ssl);
        std::string msg = verify != X509_V_OK ? std::string("certificate: ") + X509_verify_cert_error_string(verify)
                                              : sslError("TLS handshake");
        ERR_clear_error();
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        return std::unexpected(errors::New(msg));
    }
    return std::make_unique<TLSStream>(std::move(d->first), std::move(d->second), ctx, ssl);
}

}  // namespace lib::qelbase::qelconn

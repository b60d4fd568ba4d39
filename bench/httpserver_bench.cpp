// A request answered over a kept TLS connection by the HTTP server, its TLS session held in memory
// and driven by whichever thread has the connection (BM_TLSRequest), beside a bare OpenSSL server on
// the same certificate, with a thread of its own per connection reading and writing the socket
// (BM_BareTLSRequest), in the same run. One client each; the answer's size is the argument.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/support/process.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/httpserver/testtls.h"

namespace {

namespace httpserver = lib::zvweb::httpserver;
namespace testtls = lib::zvweb::testtls;

constexpr std::string_view kRequest = "GET /answer HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";

std::string body(std::size_t size) {
    std::string b(size, 'x');
    for (std::size_t i = 0; i < size; i += 7) b[i] = char('a' + i % 26);
    return b;
}

int connectTo(int port) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(std::uint16_t(port));
    ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
    const int on = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0) std::abort();
    return fd;
}

// A client over one kept TLS connection: asks, and returns the body of the answer.
class Client {
public:
    explicit Client(int port) : fd_(connectTo(port)), ssl_(SSL_new(testtls::Client())) {
        SSL_set_fd(ssl_, fd_);
        if (SSL_connect(ssl_) != 1) std::abort();
    }
    ~Client() {
        SSL_free(ssl_);
        ::close(fd_);
    }
    const std::string& Ask() {
        std::size_t n = 0;
        if (SSL_write_ex(ssl_, kRequest.data(), kRequest.size(), &n) != 1) std::abort();
        got_.clear();
        std::size_t end = std::string::npos, length = 0;
        char buf[16384];
        while (end == std::string::npos || got_.size() < end + length) {
            if (SSL_read_ex(ssl_, buf, sizeof buf, &n) != 1) std::abort();
            got_.append(buf, n);
            if (end == std::string::npos && (end = got_.find("\r\n\r\n")) != std::string::npos) {
                const auto at = got_.find("Content-Length: ");
                if (at == std::string::npos || at > end) std::abort();
                length = std::stoul(got_.substr(at + 16));
                end += 4;
            }
        }
        got_.erase(0, end);
        return got_;
    }

private:
    int fd_;
    SSL* ssl_;
    std::string got_;
};

// The baseline: OpenSSL on a blocking socket, a thread per connection, the same answer's bytes.
class BareServer {
public:
    explicit BareServer(std::string answer) : answer_(std::move(answer)), ctx_(SSL_CTX_new(TLS_server_method())) {
        BIO* cert = BIO_new_mem_buf(testtls::Server().certChainPEM.data(), int(testtls::Server().certChainPEM.size()));
        BIO* key = BIO_new_mem_buf(testtls::Server().keyPEM.data(), int(testtls::Server().keyPEM.size()));
        X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
        EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
        if (SSL_CTX_use_certificate(ctx_, x) != 1 || SSL_CTX_use_PrivateKey(ctx_, k) != 1) std::abort();
        X509_free(x);
        EVP_PKEY_free(k);
        BIO_free(cert);
        BIO_free(key);
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        ::inet_pton(AF_INET, "127.0.0.1", &sa.sin_addr);
        socklen_t len = sizeof sa;
        if (::bind(listener_, reinterpret_cast<sockaddr*>(&sa), len) != 0 || ::listen(listener_, 16) != 0) std::abort();
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&sa), &len);
        port_ = ntohs(sa.sin_port);
        accept_ = std::thread([this] {
            for (;;) {
                const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd < 0) return;
                links_.emplace_back([this, fd] { serve(fd); });
            }
        });
    }
    ~BareServer() {
        ::shutdown(listener_, SHUT_RDWR);
        accept_.join();
        for (auto& t : links_) t.join();
        ::close(listener_);
        SSL_CTX_free(ctx_);
    }
    int Port() const { return port_; }

private:
    void serve(int fd) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        SSL* ssl = SSL_new(ctx_);
        SSL_set_fd(ssl, fd);
        std::string in;
        char buf[4096];
        std::size_t n = 0;
        if (SSL_accept(ssl) == 1) {
            while (SSL_read_ex(ssl, buf, sizeof buf, &n) == 1) {
                in.append(buf, n);
                for (std::size_t end; (end = in.find("\r\n\r\n")) != std::string::npos;) {
                    in.erase(0, end + 4);
                    if (SSL_write_ex(ssl, answer_.data(), answer_.size(), &n) != 1) break;
                }
            }
        }
        SSL_free(ssl);
        ::close(fd);
    }

    std::string answer_;
    SSL_CTX* ctx_;
    int listener_ = -1;
    int port_ = 0;
    std::thread accept_;
    std::vector<std::thread> links_;  // only the accept thread adds, before the destructor joins
};

// The HTTP server over TLS answering the body.
class Served {
public:
    explicit Served(std::string answer)
        : answer_(std::move(answer)),
          server_({.tls = testtls::Server()}, [this](httpserver::ResponseWriter& w, httpserver::Request&) {
              w.Headers().Set("Content-Type", "text/plain");
              w.Headers().Set("Content-Length", std::to_string(answer_.size()));
              (void)w.Write(answer_);
          }) {
        if (!server_.Listen()) std::abort();
        run_ = std::thread([this] { (void)server_.Run(); });
    }
    ~Served() {
        server_.Close();
        run_.join();
    }
    int Port() const { return server_.Port(); }

private:
    std::string answer_;
    httpserver::Server server_;
    std::thread run_;
};

void measure(benchmark::State& state, int port, const std::string& want) {
    Client client(port);
    if (client.Ask() != want) state.SkipWithError("the answer differs");
    for (auto _ : state) benchmark::DoNotOptimize(client.Ask().size());
    state.SetBytesProcessed(std::int64_t(state.iterations()) * std::int64_t(want.size()));
}

void BM_TLSRequest(benchmark::State& state) {
    bench::support::LogFrom(lib::log::Level::Error);
    const std::string want = body(std::size_t(state.range(0)));
    Served served(want);
    measure(state, served.Port(), want);
}

void BM_BareTLSRequest(benchmark::State& state) {
    const std::string want = body(std::size_t(state.range(0)));
    BareServer bare("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(want.size()) +
                    "\r\n\r\n" + want);
    measure(state, bare.Port(), want);
}

BENCHMARK(BM_TLSRequest)->Arg(64)->Arg(16 << 10)->Arg(256 << 10)->UseRealTime();
BENCHMARK(BM_BareTLSRequest)->Arg(64)->Arg(16 << 10)->Arg(256 << 10)->UseRealTime();

}  // namespace

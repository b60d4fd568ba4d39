// The window's upload of an event file to the online event server: sendUpload of a 50 MB body (the
// sending task, the 250 ms progress poll and the answer) on a logged-in TLS connection, beside the same
// request frame written on a plain OpenSSL socket to the same scripted server and its answer read
// back by hand.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>

#include "bench/support/process.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "tavro/pkg/gui/online.h"

namespace {

namespace jobserver = lib::qelbase::qelconn::jobserver;

// The online event server as far as an upload goes: every job answered 0, the bytes of bodies counted.
struct Fake {
    Fake()
        : ca(jobserver::MakeTestCA({"IP:127.0.0.1"})),
          server(
              [this](const jobserver::Job& j, jobserver::Session& s) {
                  received += j.Job.DataBytes.size();
                  s.Answer(j.Job.Respond(0, ""));
              },
              ca.Server) {}
    jobserver::TestCA ca;
    std::atomic<std::uint64_t> received{0};
    jobserver::JobServer server;
};

Fake& fake() {
    static Fake f;
    return f;
}

const std::string& body() {
    static const std::string b = [] {
        std::string s(50u << 20, '\0');
        std::uint32_t x = 12345;
        for (char& c : s) {
            x = x * 1103515245u + 12345u;
            c = static_cast<char>(x >> 24);
        }
        return s;
    }();
    return b;
}

// A blocking TLS client of OpenSSL alone, trusting the fake's CA.
class BareTLS {
public:
    BareTLS(int port, const std::string& caPEM) {
        ctx_ = SSL_CTX_new(TLS_client_method());
        SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
        BIO* bio = BIO_new_mem_buf(caPEM.data(), static_cast<int>(caPEM.size()));
        X509* ca = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        X509_STORE_add_cert(SSL_CTX_get_cert_store(ctx_), ca);
        X509_free(ca);
        BIO_free(bio);
        fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) throw std::runtime_error("connect");
        ssl_ = SSL_new(ctx_);
        SSL_set_fd(ssl_, fd_);
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), "127.0.0.1");
        if (SSL_connect(ssl_) != 1) throw std::runtime_error("handshake");
    }
    ~BareTLS() {
        SSL_free(ssl_);
        SSL_CTX_free(ctx_);
        ::close(fd_);
    }
    void WriteAll(std::string_view s) {
        while (!s.empty()) {
            const int n = SSL_write(ssl_, s.data(), static_cast<int>(std::min<std::size_t>(s.size(), 1 << 20)));
            if (n <= 0) throw std::runtime_error("write");
            s.remove_prefix(static_cast<std::size_t>(n));
        }
    }
    // Reads one answer frame; returns its result code.
    long ReadAnswer() {
        std::string head;
        char c;
        while (!head.ends_with("\r\n\r\n")) {
            if (SSL_read(ssl_, &c, 1) != 1) throw std::runtime_error("read");
            head += c;
        }
        auto number = [&](std::string_view name) {
            const auto at = head.find(name);
            return at == std::string::npos ? 0L : std::stol(head.substr(at + name.size()));
        };
        std::string rest(static_cast<std::size_t>(number("Content-Length:")), '\0');
        for (std::size_t got = 0; got < rest.size();) {
            const int n = SSL_read(ssl_, rest.data() + got, static_cast<int>(rest.size() - got));
            if (n <= 0) throw std::runtime_error("read");
            got += static_cast<std::size_t>(n);
        }
        return number("Result:");
    }

private:
    SSL_CTX* ctx_ = nullptr;
    SSL* ssl_ = nullptr;
    int fd_ = -1;
};

std::string frame(std::int64_t jobID) {
    return "POST /16/1 HTTP/1.1\r\nContent-Length:" + std::to_string(body().size()) +
           "\r\nJobID:" + std::to_string(jobID) + "\r\nParam0:2\r\n\r\n" + body();
}

void BM_UploadFile50MB(benchmark::State& state) {
    bench::support::LogFrom(lib::log::Level::Error);
    auto& f = fake();
    auto qel = lib::qelbase::qelclient::NewQELClient();
    qel->AddTrustedRootPEM(f.ca.CAPEM);
    if (qel->ConnectTLS("127.0.0.1", f.server.Port())) {
        state.SkipWithError("connect");
        return;
    }
    // Both sides give the server the same body and get the same answer.
    const auto before = f.received.load();
    auto once = tavro::gui::sendUpload(*qel, true, body(), {});
    BareTLS bare(f.server.Port(), f.ca.CAPEM);
    bare.WriteAll(frame(1));
    const long bareResult = bare.ReadAnswer();
    if (!once || *once != 0 || bareResult != 0 || f.received.load() - before != 2 * body().size()) {
        state.SkipWithError("the upload and the bare frames differ");
        return;
    }
    for (auto _ : state) {
        auto r = tavro::gui::sendUpload(*qel, true, body(), {});
        benchmark::DoNotOptimize(r);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
    (void)qel->Close();
}
BENCHMARK(BM_UploadFile50MB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_BareTLSFrames(benchmark::State& state) {
    auto& f = fake();
    BareTLS bare(f.server.Port(), f.ca.CAPEM);
    std::int64_t id = 0;
    for (auto _ : state) {
        // The frame is made anew each time, as the client does.
        bare.WriteAll(frame(++id));
        benchmark::DoNotOptimize(bare.ReadAnswer());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body().size()));
}
BENCHMARK(BM_BareTLSFrames)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

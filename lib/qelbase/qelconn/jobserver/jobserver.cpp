#include "lib/qelbase/qelconn/jobserver/jobserver.h"

#include <sys/socket.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <csignal>
#include <stdexcept>

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace lib::qelbase::qelconn::jobserver {

namespace asio = boost::asio;
using asio::ip::tcp;

namespace internal {

class TCPSession final : public Session {
public:
    explicit TCPSession(tcp::socket s) : s_(std::move(s)) {}
    ~TCPSession() override {
        if (ssl_) SSL_free(ssl_);
    }
    // Makes the session speak TLS; returns false when the handshake fails.
    bool Accept(SSL_CTX* ctx) {
        ssl_ = SSL_new(ctx);
        SSL_set_fd(ssl_, s_.native_handle());
        if (SSL_accept(ssl_) == 1) return true;
        ERR_clear_error();
        return false;
    }
    bool Write(std::string_view bytes) override {
        std::lock_guard l(mu_);
        if (ssl_) {
            while (!bytes.empty()) {
                const int n = SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size()));
                if (n <= 0) return false;
                bytes.remove_prefix(std::size_t(n));
            }
            return true;
        }
        boost::system::error_code ec;
        asio::write(s_, asio::buffer(bytes.data(), bytes.size()), ec);
        return !ec;
    }
    std::size_t Read(std::span<char> out) {
        if (ssl_) {
            const int n = SSL_read(ssl_, out.data(), static_cast<int>(out.size()));
            return n > 0 ? std::size_t(n) : 0;
        }
        boost::system::error_code ec;
        const std::size_t n = s_.read_some(asio::buffer(out.data(), out.size()), ec);
        return ec ? 0 : n;
    }
    void Break() override { ::shutdown(s_.native_handle(), SHUT_RDWR); }

private:
    std::mutex mu_;
    tcp::socket s_;
    SSL* ssl_ = nullptr;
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
    SSL_CTX* tls = nullptr;
    ~Impl() {
        if (tls) SSL_CTX_free(tls);
    }
};

Script EchoScript() {
    return [](const Job& j, Session& s) { s.Answer(j.Job.Respond(0, j.Job.ParamOr(0))); };
}

JobServer::JobServer(Script script, int port) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    start(port);
}

JobServer::JobServer(Script script, TLSIdentity tls) : impl_(std::make_unique<Impl>()) {
    impl_->script = std::move(script);
    std::signal(SIGPIPE, SIG_IGN);  // a client that gave up must not end the test process
    impl_->tls = SSL_CTX_new(TLS_server_method());
    BIO* cert = BIO_new_mem_buf(tls.CertPEM.data(), static_cast<int>(tls.CertPEM.size()));
    BIO* key = BIO_new_mem_buf(tls.KeyPEM.data(), static_cast<int>(tls.KeyPEM.size()));
    X509* x = PEM_read_bio_X509(cert, nullptr, nullptr, nullptr);
    EVP_PKEY* k = PEM_read_bio_PrivateKey(key, nullptr, nullptr, nullptr);
    const bool ok = x && k && SSL_CTX_use_certificate(impl_->tls, x) == 1 && SSL_CTX_use_PrivateKey(impl_->tls, k) == 1;
    X509_free(x);
    EVP_PKEY_free(k);
    BIO_free(cert);
    BIO_free(key);
    if (!ok) throw std::runtime_error("job server: unusable TLS identity");
    start(0);
}

void JobServer::start(int port) {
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
            if (impl_->tls && !session->Accept(impl_->tls)) continue;
            std::lock_guard l(impl_->mu);
            impl_->sessions.push_back(session);
            impl_->threads.emplace_back([this, session] {
                lib::qelbase::job::FrameReader reader(
                    [&](std::span<char> out) -> lib::log::errors::Result<std::size_t> { return session->Read(out); });
                for (;;) {
                    auto req = reader.ReadRequest();
                    if (!req) return;
                    {
                        std::lock_guard hl(impl_->mu);
                        std::string head =
                            "/" + std::to_string(req->Job.Category) + "/" + std::to_string(req->Job.SubCategory);
                        head += " JobID=" + std::to_string(req->Job.ForeignID);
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

namespace {

EVP_PKEY* newKey() { return EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256"); }

std::string pem(X509* x) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_X509(b, x);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, std::size_t(n));
    BIO_free(b);
    return out;
}

std::string pem(EVP_PKEY* k) {
    BIO* b = BIO_new(BIO_s_mem());
    PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long n = BIO_get_mem_data(b, &data);
    std::string out(data, std::size_t(n));
    BIO_free(b);
    return out;
}

X509* newCert(EVP_PKEY* key, const char* cn, X509* issuer, EVP_PKEY* issuerKey, long serial) {
    X509* x = X509_new();
    X509_set_version(x, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
    X509_gmtime_adj(X509_getm_notBefore(x), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x), 24 * 3600);
    X509_set_pubkey(x, key);
    X509_NAME* name = X509_get_subject_name(x);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
    return x;
    (void)issuerKey;
}

void addExt(X509* x, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer ? issuer : x, x, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("test CA: extension");
    X509_add_ext(x, ext, -1);
    X509_EXTENSION_free(ext);
}

}  // namespace

TestCA MakeTestCA(const std::vector<std::string>& names) { return MakeTestCA(names, TestCAOptions{}); }

TestCA MakeTestCA(const std::vector<std::string>& names, const TestCAOptions& options) {
    EVP_PKEY* caKey = newKey();
    EVP_PKEY* key = newKey();
    if (!caKey || !key) throw std::runtime_error("test CA: key");
    X509* ca = newCert(caKey, "Test CA", nullptr, nullptr, 1);
    addExt(ca, nullptr, NID_basic_constraints, "critical,CA:TRUE");
    addExt(ca, nullptr, NID_key_usage, "critical,keyCertSign,cRLSign");
    X509_sign(ca, caKey, EVP_sha256());
    X509* issuer = options.SelfSigned ? nullptr : ca;
    EVP_PKEY* issuerKey = options.SelfSigned ? key : caKey;
    X509* leaf = newCert(key, options.CommonName.c_str(), issuer, issuerKey, 2);
    std::string san;
    for (const auto& n : names) {
        if (!san.empty()) san += ",";
        san += n.starts_with("IP:") ? n : "DNS:" + n;
    }
    if (!san.empty()) addExt(leaf, issuer, NID_subject_alt_name, san);
    addExt(leaf, issuer, NID_basic_constraints, "CA:FALSE");
    X509_sign(leaf, issuerKey, EVP_sha256());
    TestCA out{.CAPEM = pem(ca), .Server = {.CertPEM = pem(leaf), .KeyPEM = pem(key)}};
    X509_free(ca);
    X509_free(leaf);
    EVP_PKEY_free(caKey);
    EVP_PKEY_free(key);
    return out;
}

int FreePort() {
    asio::io_context ctx;
    tcp::acceptor a(ctx, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    return a.local_endpoint().port();
}

}  // namespace lib::qelbase::qelconn::jobserver

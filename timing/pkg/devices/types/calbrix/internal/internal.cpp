#include "timing/pkg/devices/types/calbrix/internal/internal.h"

#include "lib/log/log.h"

#include <charconv>
#include <limits>
#include <mutex>
#include <vector>

#include <fmt/format.h>
#include <grpc/support/log.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/security/tls_certificate_provider.h>
#include <grpcpp/security/tls_certificate_verifier.h>
#include <grpcpp/security/tls_credentials_options.h>
#include <grpcpp/support/channel_arguments.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

namespace timing::devices::types::calbrix::internal {

namespace errors = ::lib::log::errors;
namespace gx = grpc::experimental;

namespace {

std::string opensslError() {
    const unsigned long e = ERR_get_error();
    ERR_clear_error();
    if (e == 0) return "unknown error";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
}

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// Returns the certificates of a PEM text in order; an error for one that does not parse.
Result<std::vector<X509Ptr>> parseChain(std::string_view pem) {
    std::vector<X509Ptr> out;
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    if (bio == nullptr) return std::unexpected(errors::New("x509: out of memory"));
    for (;;) {
        X509* x = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
        if (x == nullptr) {
            const unsigned long e = ERR_peek_last_error();
            // The end of the text reads as "no start line"; anything else is a certificate that does not parse.
            if (ERR_GET_REASON(e) == PEM_R_NO_START_LINE && !out.empty()) {
                ERR_clear_error();
                break;
            }
            BIO_free(bio);
            if (ERR_GET_REASON(e) == PEM_R_NO_START_LINE) {
                ERR_clear_error();
                return std::unexpected(errors::New("x509: no certificate presented"));
            }
            return std::unexpected(errors::New("x509: malformed certificate: " + opensslError()));
        }
        out.emplace_back(x);
    }
    BIO_free(bio);
    return out;
}

class Verifier final : public gx::ExternalCertificateVerifier {
public:
    explicit Verifier(std::function<Error(std::string_view)> verify) : verify_(std::move(verify)) {}

    bool Verify(gx::TlsCustomVerificationCheckRequest* request, std::function<void(grpc::Status)>,
                grpc::Status* syncStatus) override {
        grpc::string_ref chain = request->peer_cert_full_chain();
        if (chain.empty()) chain = request->peer_cert();
        const Error err = verify_(std::string_view(chain.data(), chain.size()));
        *syncStatus = err ? grpc::Status(grpc::StatusCode::UNAUTHENTICATED, err.Text()) : grpc::Status::OK;
        return true;
    }
    void Cancel(gx::TlsCustomVerificationCheckRequest*) override {}

private:
    std::function<Error(std::string_view)> verify_;
};

// gRPC's own log, into ours. Devices are reached by address and their certificates name no host, so
// the TLS layer's note that the host name matched nothing, made on every handshake, is dropped.
void grpcLog(gpr_log_func_args* args) {
    const std::string_view msg = args->message != nullptr ? args->message : "";
    if (msg.find("No match found for server name") != std::string_view::npos) return;
    if (args->severity == GPR_LOG_SEVERITY_ERROR) {
        lib::log::Error()
            .String("file", args->file != nullptr ? args->file : "")
            .Int("line", args->line)
            .Msg(std::string("grpc: ").append(msg));
    } else {
        lib::log::Debug().Msg(std::string("grpc: ").append(msg));
    }
}

}  // namespace

// ---- roots ----

Result<std::shared_ptr<const Roots>> Roots::Parse(std::string_view pem) {
    auto certs = parseChain(pem);
    if (!certs) return std::unexpected(errors::WithMsg(certs.error(), "reading the timing-system CA"));
    std::shared_ptr<Roots> r(new Roots());
    r->pem_ = std::string(pem);
    r->store_ = X509_STORE_new();
    if (r->store_ == nullptr) return std::unexpected(errors::New("x509: out of memory"));
    for (const X509Ptr& c : *certs) {
        if (X509_STORE_add_cert(r->store_, c.get()) != 1)
            return std::unexpected(errors::New("x509: adding the timing-system CA: " + opensslError()));
    }
    return std::shared_ptr<const Roots>(std::move(r));
}

Roots::~Roots() {
    if (store_ != nullptr) X509_STORE_free(store_);
}

Result<std::string> Roots::Verify(std::string_view chainPEM) const {
    auto certs = parseChain(chainPEM);
    if (!certs) return std::unexpected(certs.error());
    STACK_OF(X509)* intermediates = sk_X509_new_null();
    for (std::size_t i = 1; i < certs->size(); ++i) sk_X509_push(intermediates, (*certs)[i].get());
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    X509* leaf = (*certs)[0].get();
    int ok = ctx != nullptr && X509_STORE_CTX_init(ctx, store_, leaf, intermediates) == 1 ? 1 : 0;
    std::string reason;
    if (ok == 1) {
        X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
        ok = X509_verify_cert(ctx);
        if (ok != 1) reason = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
    } else {
        reason = opensslError();
    }
    if (ctx != nullptr) X509_STORE_CTX_free(ctx);
    sk_X509_free(intermediates);
    if (ok != 1) return std::unexpected(errors::New("x509: certificate verify failed: " + reason));

    X509_NAME* subject = X509_get_subject_name(leaf);
    const int at = X509_NAME_get_index_by_NID(subject, NID_commonName, -1);
    if (at < 0) return std::string();
    const ASN1_STRING* cn = X509_NAME_ENTRY_get_data(X509_NAME_get_entry(subject, at));
    unsigned char* utf8 = nullptr;
    const int n = ASN1_STRING_to_UTF8(&utf8, cn);
    if (n < 0) return std::unexpected(errors::New("x509: common name does not read"));
    std::string out(reinterpret_cast<const char*>(utf8), static_cast<std::size_t>(n));
    OPENSSL_free(utf8);
    return out;
}

// ---- channel ----

std::shared_ptr<Link> Dial(const std::string& target, const std::shared_ptr<const Roots>& roots,
                           std::function<Error(std::string_view)> verify) {
    static std::once_flag logOnce;
    std::call_once(logOnce, [] { gpr_set_log_function(grpcLog); });
    gx::TlsChannelCredentialsOptions tls;
    tls.set_certificate_provider(std::make_shared<gx::StaticDataCertificateProvider>(roots->PEM()));
    tls.watch_root_certs();
    // The chain is checked by the TLS layer against the roots and again by our verifier, which also
    // takes the device's ID; devices are reached by address, so no host name is checked.
    tls.set_verify_server_certs(true);
    tls.set_check_call_host(false);
    tls.set_certificate_verifier(gx::ExternalCertificateVerifier::Create<Verifier>(std::move(verify)));
    grpc::ChannelArguments args;
    args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, 10'000);
    args.SetInt(GRPC_ARG_KEEPALIVE_TIMEOUT_MS, 7'000);
    args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 0);
    args.SetInt(GRPC_ARG_INITIAL_RECONNECT_BACKOFF_MS, 1'000);
    args.SetInt(GRPC_ARG_MAX_RECONNECT_BACKOFF_MS, 10'000);
    args.SetInt(GRPC_ARG_MIN_RECONNECT_BACKOFF_MS, 20'000);  // the least time one attempt is given
    auto link = std::make_shared<Link>();
    link->channel = grpc::CreateCustomChannel(target, gx::TlsCredentials(tls), args);
    // Connecting now: a broadcast device whose channel is not ready counts as gone.
    link->channel->GetState(true);
    link->client = ::calbrix::proto::NewTimingSystemClient(link->channel);
    return link;
}

// ---- passing calls ----

bool PassingCall::Write(const ::calbrix::proto::PassingRequest& req) {
    std::lock_guard lock(writeMu);
    if (halfClosed) return false;
    return rw->Write(req);
}

void PassingCall::CloseSend() {
    std::lock_guard lock(writeMu);
    if (halfClosed) return;
    halfClosed = true;
    rw->WritesDone();
}

void PassingCall::Cancel() {
    // Cancelled first: a Write blocked on a device that reads nothing returns and frees the lock.
    life.ctx.TryCancel();
    CloseSend();
}

// ---- probe ----

bool ProbeTCP(const std::string& host, int port, std::chrono::nanoseconds limit) {
    namespace asio = boost::asio;
    using asio::ip::tcp;
    asio::io_context io;
    tcp::resolver resolver(io);
    tcp::socket socket(io);
    bool connected = false;
    resolver.async_resolve(
        host, std::to_string(port), [&](const boost::system::error_code& ec, tcp::resolver::results_type r) {
            if (ec) return;
            asio::async_connect(socket, r,
                                [&](const boost::system::error_code& ec2, const tcp::endpoint&) { connected = !ec2; });
        });
    io.run_for(std::chrono::duration_cast<std::chrono::milliseconds>(limit));
    boost::system::error_code ignored;
    socket.close(ignored);
    return connected;
}

// ---- numbers ----

::eventmodel::record::Timestamp stampOf(const google::protobuf::Timestamp& utc, std::int32_t offset) {
    if (utc.nanos() >= 0 && utc.nanos() < 1'000'000'000) return {utc.seconds(), utc.nanos(), offset};
    std::int64_t sec = utc.seconds() + utc.nanos() / 1'000'000'000;
    std::int32_t ns = utc.nanos() % 1'000'000'000;
    if (ns < 0) {
        ns += 1'000'000'000;
        --sec;
    }
    return {sec, ns, offset};
}

std::int64_t InputPort(std::string_view input) {
    std::string_view s = input.substr(0, input.find('-'));
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);  // a plus sign reads, as the device's own reader takes it
    if (s.empty() || s.front() == '+' || (input.front() == '+' && s.front() == '-')) return 0;
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    return ec == std::errc{} && end == s.data() + s.size() ? v : 0;
}

}  // namespace timing::devices::types::calbrix::internal

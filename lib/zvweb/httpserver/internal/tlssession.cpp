#include "lib/zvweb/httpserver/internal/tlssession.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

namespace lib::zvweb::httpserver::internal {

TLSSession::TLSSession(SSL_CTX* ctx) {
    SSL* ssl = SSL_new(ctx);
    if (ssl == nullptr) return;
    in_ = BIO_new(BIO_s_mem());
    out_ = BIO_new(BIO_s_mem());
    if (in_ == nullptr || out_ == nullptr) {
        BIO_free(in_);
        BIO_free(out_);
        SSL_free(ssl);
        ERR_clear_error();
        return;
    }
    // Empty means "not yet", never the end: the socket tells the end.
    BIO_set_mem_eof_return(in_, -1);
    BIO_set_mem_eof_return(out_, -1);
    SSL_set_bio(ssl, in_, out_);
    SSL_set_accept_state(ssl);
    ssl_ = ssl;
}

TLSSession::~TLSSession() {
    if (ssl_ != nullptr) SSL_free(ssl_);
}

bool TLSSession::Feed(std::string_view raw) {
    if (failed_ || ssl_ == nullptr) return false;
    while (!raw.empty()) {
        std::size_t n = 0;
        if (BIO_write_ex(in_, raw.data(), raw.size(), &n) != 1 || n == 0) {
            failed_ = true;
            ERR_clear_error();
            return false;
        }
        raw.remove_prefix(n);
    }
    return true;
}

std::ptrdiff_t TLSSession::Read(char* into, std::size_t size) {
    if (closed_ || failed_ || ssl_ == nullptr) return -1;
    if (size == 0) return 0;
    ERR_clear_error();
    std::size_t n = 0;
    const int r = SSL_read_ex(ssl_, into, size, &n);
    const int err = r == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_, r);
    drain();
    switch (err) {
        case SSL_ERROR_NONE:
            return std::ptrdiff_t(n);
        case SSL_ERROR_WANT_READ:
            return 0;
        case SSL_ERROR_ZERO_RETURN:
            closed_ = true;
            return -1;
        default:
            failed_ = true;
            ERR_clear_error();
            return -1;
    }
}

bool TLSSession::Seal(std::string_view plain) {
    if (closed_ || failed_ || ssl_ == nullptr || !SSL_is_init_finished(ssl_)) return false;
    while (!plain.empty()) {
        ERR_clear_error();
        std::size_t n = 0;
        if (SSL_write_ex(ssl_, plain.data(), plain.size(), &n) != 1) {
            failed_ = true;
            ERR_clear_error();
            drain();
            return false;
        }
        plain.remove_prefix(n);
    }
    drain();
    return true;
}

bool TLSSession::Buffered() const {
    return ssl_ != nullptr && (SSL_has_pending(ssl_) == 1 || BIO_ctrl_pending(in_) > 0);
}

void TLSSession::drain() {
    while (const std::size_t pending = BIO_ctrl_pending(out_)) {
        const std::size_t at = output_.size();
        output_.resize(at + pending);
        std::size_t n = 0;
        if (BIO_read_ex(out_, output_.data() + at, pending, &n) != 1) n = 0;
        output_.resize(at + n);
        if (n == 0) break;
    }
}

}  // namespace lib::zvweb::httpserver::internal

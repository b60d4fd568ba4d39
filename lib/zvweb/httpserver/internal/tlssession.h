// tlssession: one TLS link of the server, held in memory. The peer's raw bytes go in and come out as
// plaintext; plaintext goes in and comes out sealed, as raw bytes to send. It never touches the
// socket, so that whichever thread has the connection at the time drives it (the waiter through the
// handshake and while a request arrives, a handler thread in its exchange, the I/O side while an
// answer goes out) and none waits on the peer.
//
//   TLSSession t(ctx);
//   t.Feed(received);                        // bytes read from the socket
//   n = t.Read(buf, sizeof buf);              // > 0: plaintext; 0: more bytes needed; < 0: ended
//   send(fd, t.Output()...); t.Output().erase(0, sent);   // handshake answers, alerts, records
//   t.Seal("HTTP/1.1 200 OK\r\n...");         // appended to Output()
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

using SSL = struct ssl_st;
using SSL_CTX = struct ssl_ctx_st;
using BIO = struct bio_st;

namespace lib::zvweb::httpserver::internal {

class TLSSession {
public:
    // A server side session of the context (certificate, application protocols); Valid() tells
    // whether one could be made.
    explicit TLSSession(SSL_CTX* ctx);
    ~TLSSession();
    TLSSession(const TLSSession&) = delete;
    TLSSession& operator=(const TLSSession&) = delete;

    bool Valid() const { return ssl_ != nullptr; }
    // Takes raw bytes received from the peer; returns false once the session has failed.
    bool Feed(std::string_view raw);
    // Reads up to size bytes of plaintext, going on with the handshake first; returns the count, 0
    // when more raw bytes are needed, -1 when the link ended (Closed: the peer closed it in order;
    // else a bad handshake or record).
    std::ptrdiff_t Read(char* into, std::size_t size);
    // Seals the plaintext into records appended to Output(); returns false once the session has
    // failed or before its handshake is done.
    bool Seal(std::string_view plain);
    // The raw bytes to send, in the order they must go; the caller removes what went out.
    std::string& Output() { return output_; }
    // Returns whether bytes wait inside: plaintext not read yet, or raw bytes not yet opened.
    bool Buffered() const;
    bool Closed() const { return closed_; }

private:
    // Moves what the library wrote for the peer to the output.
    void drain();

    SSL* ssl_ = nullptr;
    BIO* in_ = nullptr;   // owned by ssl_
    BIO* out_ = nullptr;  // owned by ssl_
    std::string output_;
    bool failed_ = false, closed_ = false;
};

}  // namespace lib::zvweb::httpserver::internal

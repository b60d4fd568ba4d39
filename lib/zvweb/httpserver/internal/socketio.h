// socketio: one exchange's request body as the handler reads it off the link (SocketBody) and its
// answer as the handler writes it (SocketWriter), which leaves what a slow client does not take yet to
// the pacer.
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio/buffer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <array>
#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/log/log.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/httpserver/internal/conn.h"
#include "lib/zvweb/httpserver/internal/fdstream.h"
#include "lib/zvweb/httpserver/internal/link.h"
#include "lib/zvweb/httpserver/internal/pacer.h"

namespace lib::zvweb::httpserver::internal {

namespace errors = lib::log::errors;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using eventmodel::record::EqualFoldASCII;
using Parser = http::request_parser<http::buffer_body>;

// Body bytes are gathered up to this size before they go out as one chunk.
constexpr std::size_t kWriteBuffer = 16 * 1024;
// What is read of a body the handler left unread before the connection is kept for the next request.
constexpr std::int64_t kMaxDrain = 256 * 1024;
// How long such a rest may pause before the connection is closed instead.
constexpr std::chrono::milliseconds kDrainPause{100};

inline bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

template <class Stream>
class SocketBody final : public Body {
public:
    // continued: "100 Continue" went out already.
    SocketBody(Stream& socket, boost::beast::flat_buffer& buffer, Parser& parser, const Request& req, bool continued)
        : socket_(socket), buffer_(buffer), parser_(parser), req_(req), continued_(continued) {}

    Result<std::size_t> Read(std::span<char> out) override {
        if (parser_.is_done() || out.empty()) return std::size_t(0);
        if (req_.contentLength > req_.maxBodyBytes || read_ > req_.maxBodyBytes) return tooLarge();
        if (!continued_) {
            continued_ = true;
            if (req_.version == 11 && EqualFoldASCII(req_.header.Get("Expect"), "100-continue")) {
                boost::system::error_code ec;
                asio::write(socket_, asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
            }
        }
        // One byte past the cap tells a body over it from one that ends there.
        const std::size_t want = std::size_t(std::min<std::int64_t>(std::int64_t(out.size()), req_.maxBodyBytes + 1 - read_));
        const std::size_t n = readSome(out.data(), want);
        if (failed_) {
            const bool stalled = ec_ == asio::error::timed_out;
            if (stalled && !refused_) LogRefusal(req_.remoteAddr, 408, "request body too slow");
            refused_ = true;
            if (stalled) return std::unexpected(errors::New("request body too slow", errors::ErrNo{408}));
            return std::unexpected(errors::WithMsg(errors::FromErrorCode(ec_), "reading body"));
        }
        read_ += std::int64_t(n);
        if (read_ > req_.maxBodyBytes) return tooLarge();
        return n;
    }

    // Reads and drops what is left of the body, up to a limit and only while it comes at once;
    // returns whether the body ended. A refused or broken body is not read on.
    bool Drain() {
        if (refused_ || failed_) return false;
        socket_.SetLimit(kDrainPause);
        char scratch[8192];
        std::int64_t left = kMaxDrain;
        while (!parser_.is_done() && left > 0) {
            const std::size_t n = readSome(scratch, sizeof scratch);
            if (failed_) return false;
            left -= std::int64_t(n);
        }
        return parser_.is_done();
    }

private:
    Result<std::size_t> tooLarge() {
        if (!refused_) LogRefusal(req_.remoteAddr, 413, "request body too large");
        refused_ = true;
        return std::unexpected(ErrBodyTooLarge());
    }
    std::size_t readSome(char* data, std::size_t size) {
        auto& body = parser_.get().body();
        body.data = data;
        body.size = size;
        boost::system::error_code ec;
        while (!parser_.is_done() && body.size == size) {
            http::read(socket_, buffer_, parser_, ec);
            if (ec == http::error::need_buffer) ec = {};
            if (ec) {
                ec_ = ec;
                failed_ = true;
                break;
            }
        }
        return size - body.size;
    }

    Stream& socket_;
    boost::beast::flat_buffer& buffer_;
    Parser& parser_;
    const Request& req_;
    std::int64_t read_ = 0;
    bool continued_;
    bool failed_ = false;
    bool refused_ = false;
    boost::system::error_code ec_;
};

template <class Stream>
class SocketWriter final : public ResponseWriter {
public:
    // conn: the connection whose outgoing bytes (sealed over TLS) wait, up to the bound and within its
    // budget, for the I/O side to send what a slow client has not taken yet.
    SocketWriter(Stream& socket, const Request& req, const std::string& name, Conn& conn, std::size_t bound)
        : socket_(socket), req_(req), name_(name), head_(req.method == "HEAD"), conn_(&conn), bound_(bound) {}

    Header& Headers() override { return header_; }
    void WriteHeader(int status) override {
        if (status_ != 0) return;
        if (status < 100 || status > 999) status = 500;
        setStatus(status);
    }
    Result<std::size_t> Write(std::string_view bytes) override {
        if (hijacked_) return std::unexpected(ErrClientGone());
        if (aborted_ || failed_) return std::unexpected(gone());
        if (status_ == 0) setStatus(200);
        if (bytes.empty()) return std::size_t(0);
        if (!bodyAllowed(status_) || head_) return bytes.size();
        if (buffer_.empty() && bytes.size() >= kWriteBuffer) {
            if (auto r = send(bytes, false); !r) return std::unexpected(r.error());
            return bytes.size();
        }
        buffer_.append(bytes);
        if (buffer_.size() >= kWriteBuffer) {
            if (auto r = Flush(); !r) return std::unexpected(r.error());
        }
        return bytes.size();
    }
    Result<void> Flush() override {
        if (aborted_ || failed_) return std::unexpected(gone());
        if (status_ == 0) setStatus(200);
        std::string pending;
        pending.swap(buffer_);
        auto r = send(pending, false);
        pending.clear();
        buffer_.swap(pending);
        return r;
    }
    bool Started() const override { return status_ != 0 || hijacked_; }
    int Hijack() override {
        // The taker would speak on the descriptor past the TLS session.
        if (socket_.Encrypted() || hijacked_ || aborted_ || failed_ || status_ != 0 || dripNext_) return -1;
        const int fd = ::dup(socket_.native_handle());
        if (fd >= 0) hijacked_ = true;
        return fd;
    }
    std::shared_ptr<void> Hold() override {
        if (!hijacked_ || !hold_) return nullptr;
        return hold_();
    }
    // Sets what Hold asks the server for.
    void SetHold(std::function<std::shared_ptr<void>()> hold) { hold_ = std::move(hold); }
    bool Drip(std::chrono::milliseconds every, std::function<bool(std::string&)> next) override {
        if (aborted_ || failed_ || head_ || dripNext_) return false;
        if (status_ == 0) setStatus(200);
        if (!bodyAllowed(status_)) return false;
        dripEvery_ = every;
        dripNext_ = std::move(next);
        return true;
    }
    // Sends what is written so far for a dripped answer; returns its entry for the pacer (the
    // connection unset), or nothing when the link failed or the answer is not dripped.
    std::optional<internal::Pacer::Entry> TakeDrip() {
        if (!dripNext_ || aborted_ || failed_) return std::nullopt;
        if (!Flush()) return std::nullopt;
        internal::Pacer::Entry e;
        e.pending = std::exchange(conn_->outgoing, {});
        e.every = dripEvery_;
        e.next = std::move(dripNext_);
        e.chunked = chunked_;
        return e;
    }
    void Abort() override {
        if (aborted_) return;
        aborted_ = true;
        shutdownLink(socket_);
    }
    int Status() const override { return status_; }
    // Returns whether the answer was aborted or the link failed.
    bool Broken() const { return aborted_ || failed_; }

    // Completes the answer after the handler; returns whether the connection may serve another request.
    bool Finish() {
        if (aborted_ || failed_ || hijacked_) return false;
        if (status_ == 0) setStatus(200);
        if (!headerSent_) {
            std::string body;
            body.swap(buffer_);
            if (!send(body, true)) return false;
        } else {
            if (!buffer_.empty() && !Flush()) return false;
            if (chunked_ && !writeRaw("0\r\n\r\n")) return false;
        }
        if (declared_ >= 0 && written_ < declared_ && bodyAllowed(status_) && !head_) {
            lib::log::Debug().String("request", req_.target).Msgf("%s: handler wrote %d of %d declared bytes", name_, written_, declared_);
            return false;
        }
        return !close_;
    }

private:
    // The header goes out as it is when the status is set; later changes have no effect.
    void setStatus(int status) {
        status_ = status;
        fixed_ = render(header_);
    }
    Error gone() const { return aborted_ ? ErrClientGone() : failure_; }

    // Sends the header first when it has not gone out (final: data is the whole body), then data.
    // One gathered write: the body is not copied, a large answer passes without a block per write.
    Result<void> send(std::string_view data, bool final) {
        std::string head;
        if (!headerSent_) {
            head = header(final ? std::int64_t(data.size()) : -1);
            headerSent_ = true;
        }
        if (!bodyAllowed(status_) || head_) data = {};
        char size[24];
        std::string_view sizeLine, end;
        if (!data.empty()) {
            if (declared_ >= 0 && written_ + std::int64_t(data.size()) > declared_) {
                lib::log::Debug().String("request", req_.target).Msgf("%s: handler wrote more than the declared %d bytes", name_, declared_);
                Abort();
                return std::unexpected(errors::New("wrote more than the declared Content-Length"));
            }
            written_ += std::int64_t(data.size());
            if (chunked_) {
                sizeLine = std::string_view(size, std::size_t(std::snprintf(size, sizeof size, "%zx\r\n", data.size())));
                end = "\r\n";
            }
        }
        if (head.empty() && data.empty()) return {};
        const std::array<asio::const_buffer, 4> parts{asio::buffer(head), asio::buffer(sizeLine.data(), sizeLine.size()),
                                                      asio::buffer(data.data(), data.size()), asio::buffer(end.data(), end.size())};
        if (!writeAll(parts)) return std::unexpected(failure_);
        return {};
    }

    bool writeRaw(std::string_view data) { return writeAll(asio::buffer(data.data(), data.size())); }
    // Returns whether n more bytes may wait for the client, within the bound and the budget of all
    // answers, and takes them.
    bool keep(std::size_t n) {
        if (conn_->outgoing.size() + n > bound_ || !conn_->answers->Reserve(std::int64_t(n))) return false;
        conn_->outgoingReserved += std::int64_t(n);
        return true;
    }
    template <class Buffers>
    bool writeAll(const Buffers& data) {
        boost::system::error_code ec;
        if (std::string wire; !socket_.Encrypted()) {
            writeWire(data, ec);
        } else if (socket_.Seal(data, wire)) {
            writeWire(asio::buffer(wire), ec);
        } else {
            ec = asio::error::connection_reset;
        }
        if (ec) {
            failed_ = true;
            failure_ = errors::New("client disconnected: " + ec.message());
            return false;
        }
        return true;
    }

    // Sends bytes as they go on the link: behind bytes still waiting, or what the client does not take
    // now, kept for the I/O side while they fit, else this thread waits for the client.
    template <class Buffers>
    void writeWire(const Buffers& data, boost::system::error_code& ec) {
        std::string& out = conn_->outgoing;
        const std::size_t size = asio::buffer_size(data);
        if (!out.empty() && !keep(size)) {
            socket_.SendAll(asio::buffer(out), ec);
            conn_->EndAnswer();
        }
        std::size_t sent = 0;
        if (!ec && out.empty()) sent = socket_.TrySend(data, ec);
        if (!ec && sent < size) {
            boost::beast::buffers_suffix<Buffers> rest(data);
            rest.consume(sent);
            if (keep(size - sent)) {
                for (const auto b : boost::beast::buffers_range_ref(rest)) out.append(static_cast<const char*>(b.data()), b.size());
            } else {
                socket_.SendAll(rest, ec);
            }
        }
    }

    // Returns the status line and the fields of the header to send, noting the declared length and
    // a "Connection" field; the framing comes with the first bytes sent (header()).
    std::string render(const Header& fields) {
        std::string out = req_.version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ";
        out += std::to_string(status_);
        out += ' ';
        const auto reason = http::obsolete_reason(http::int_to_status(unsigned(status_)));
        out.append(reason.data(), reason.size());
        out += "\r\n";
        const bool body = bodyAllowed(status_);
        for (const auto& [k, v] : fields.Fields()) {
            if (EqualFoldASCII(k, "Connection")) connectionField_ = true;
            if (!ValidHeaderValue(v) || !ValidHeaderValue(k) || k.empty()) {
                lib::log::Debug().String("header", k).Msgf("%s: header value with CR, LF or NUL not sent", name_);
                continue;
            }
            if (EqualFoldASCII(k, "Transfer-Encoding")) continue;
            if (EqualFoldASCII(k, "Content-Length")) {
                if (!body || declared_ >= 0) continue;
                std::int64_t n = 0;
                const auto r = std::from_chars(v.data(), v.data() + v.size(), n);
                if (r.ec != std::errc() || r.ptr != v.data() + v.size() || n < 0) continue;
                declared_ = n;
            }
            if (EqualFoldASCII(k, "Connection") && EqualFoldASCII(v, "close")) close_ = true;
            out += k;
            out += ": ";
            out += v;
            out += "\r\n";
        }
        return out;
    }

    std::string header(std::int64_t wholeBody) {
        std::string out = std::move(fixed_);
        const bool body = bodyAllowed(status_);
        const bool hasLength = declared_ >= 0;
        if (body && !hasLength) {
            if (head_) {
                // An answer to HEAD has no body whatever its header says: nothing to frame.
            } else if (wholeBody >= 0) {
                out += "Content-Length: " + std::to_string(wholeBody) + "\r\n";
            } else if (req_.version == 11) {
                chunked_ = true;
                out += "Transfer-Encoding: chunked\r\n";
            } else {
                close_ = true;
            }
        }
        if (!req_.keepAlive) close_ = true;
        if (close_ && !connectionField_) out += "Connection: close\r\n";
        out += "\r\n";
        return out;
    }

    Stream& socket_;
    const Request& req_;
    const std::string& name_;
    const bool head_;
    Header header_;
    std::string fixed_;  // status line and fields, rendered when the status was set
    int status_ = 0;
    bool headerSent_ = false, chunked_ = false, aborted_ = false, failed_ = false, close_ = false, hijacked_ = false;
    bool connectionField_ = false;
    std::int64_t declared_ = -1, written_ = 0;
    std::string buffer_;
    Error failure_;
    std::chrono::milliseconds dripEvery_{};
    std::function<bool(std::string&)> dripNext_;
    std::function<std::shared_ptr<void>()> hold_;
    Conn* conn_;
    std::size_t bound_;
};


}  // namespace lib::zvweb::httpserver::internal

#include "lib/zvweb/httpserver/internal/socketwriter.h"

#include <unistd.h>

#include <boost/beast/core/buffers_range.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/http/status.hpp>

#include <charconv>
#include <cstdio>
#include <utility>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"
#include "lib/log/log.h"

namespace lib::zvweb::httpserver::internal {

namespace errors = lib::log::errors;
namespace http = boost::beast::http;
namespace asio = boost::asio;
using eventmodel::record::EqualFoldASCII;

namespace {

// Body bytes are gathered up to this size before they go out as one chunk.
constexpr std::size_t kWriteBuffer = 16 * 1024;

bool bodyAllowed(int status) { return status >= 200 && status != 204 && status != 304; }

}  // namespace

void SocketWriter::WriteHeader(int status) {
    if (status_ != 0) return;
    if (status < 100 || status > 999) status = 500;
    setStatus(status);
}

Result<std::size_t> SocketWriter::Write(std::string_view bytes) {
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

Result<void> SocketWriter::Flush() {
    if (aborted_ || failed_) return std::unexpected(gone());
    if (status_ == 0) setStatus(200);
    std::string pending;
    pending.swap(buffer_);
    auto r = send(pending, false);
    pending.clear();
    buffer_.swap(pending);
    return r;
}

int SocketWriter::Hijack() {
    // The taker would speak on the descriptor past the TLS session.
    if (socket_.Encrypted() || hijacked_ || aborted_ || failed_ || status_ != 0 || dripNext_) return -1;
    const int fd = ::dup(socket_.native_handle());
    if (fd >= 0) hijacked_ = true;
    return fd;
}

std::shared_ptr<void> SocketWriter::Hold() {
    if (!hijacked_ || !hold_) return nullptr;
    return hold_();
}

bool SocketWriter::Drip(std::chrono::milliseconds every, std::function<bool(std::string&)> next) {
    if (aborted_ || failed_ || head_ || dripNext_) return false;
    if (status_ == 0) setStatus(200);
    if (!bodyAllowed(status_)) return false;
    dripEvery_ = every;
    dripNext_ = std::move(next);
    return true;
}

std::optional<Pacer::Entry> SocketWriter::TakeDrip() {
    if (!dripNext_ || aborted_ || failed_) return std::nullopt;
    if (!Flush()) return std::nullopt;
    Pacer::Entry e;
    e.pending = std::exchange(conn_->outgoing, {});
    e.every = dripEvery_;
    e.next = std::move(dripNext_);
    e.chunked = chunked_;
    return e;
}

void SocketWriter::Abort() {
    if (aborted_) return;
    aborted_ = true;
    shutdownLink(socket_);
}

bool SocketWriter::Finish() {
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
        lib::log::Debug()
            .String("request", req_.target)
            .Msgf("%s: handler wrote %d of %d declared bytes", name_, written_, declared_);
        return false;
    }
    return !close_;
}

void SocketWriter::setStatus(int status) {
    status_ = status;
    fixed_ = render(header_);
}

Result<void> SocketWriter::send(std::string_view data, bool final) {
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
            lib::log::Debug()
                .String("request", req_.target)
                .Msgf("%s: handler wrote more than the declared %d bytes", name_, declared_);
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
    const Pieces parts{asio::buffer(head), asio::buffer(sizeLine.data(), sizeLine.size()),
                       asio::buffer(data.data(), data.size()), asio::buffer(end.data(), end.size())};
    if (!writeAll(parts)) return std::unexpected(failure_);
    return {};
}

bool SocketWriter::keep(std::size_t n) {
    if (conn_->outgoing.size() + n > bound_ || !conn_->answers->Reserve(std::int64_t(n))) return false;
    conn_->outgoingReserved += std::int64_t(n);
    return true;
}

bool SocketWriter::writeAll(const Pieces& data) {
    boost::system::error_code ec;
    if (std::string wire; !socket_.Encrypted()) {
        writeWire(data, ec);
    } else if (socket_.Seal(data, wire)) {
        writeWire(Pieces{asio::buffer(wire)}, ec);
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

void SocketWriter::writeWire(const Pieces& data, boost::system::error_code& ec) {
    std::string& out = conn_->outgoing;
    const std::size_t size = asio::buffer_size(data);
    if (!out.empty() && !keep(size)) {
        socket_.SendAll(asio::buffer(out), ec);
        conn_->EndAnswer();
    }
    std::size_t sent = 0;
    if (!ec && out.empty()) sent = socket_.TrySend(data, ec);
    if (!ec && sent < size) {
        boost::beast::buffers_suffix<Pieces> rest(data);
        rest.consume(sent);
        if (keep(size - sent)) {
            for (const auto b : boost::beast::buffers_range_ref(rest))
                out.append(static_cast<const char*>(b.data()), b.size());
        } else {
            socket_.SendAll(rest, ec);
        }
    }
}

std::string SocketWriter::render(const Header& fields) {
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

std::string SocketWriter::header(std::int64_t wholeBody) {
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

}  // namespace lib::zvweb::httpserver::internal

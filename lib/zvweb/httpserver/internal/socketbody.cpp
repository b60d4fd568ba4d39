#include "lib/zvweb/httpserver/internal/socketbody.h"

#include <boost/asio/error.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"

namespace lib::zvweb::httpserver::internal {

namespace {

// What is read of a body the handler left unread before the connection is kept for the next request.
constexpr std::int64_t kMaxDrain = 256 * 1024;
// How long such a rest may pause before the connection is closed instead.
constexpr std::chrono::milliseconds kDrainPause{100};

}  // namespace

Result<std::size_t> SocketBody::Read(std::span<char> out) {
    namespace errors = lib::log::errors;
    if (parser_.is_done() || out.empty()) return std::size_t(0);
    if (req_.contentLength > req_.maxBodyBytes || read_ > req_.maxBodyBytes) return tooLarge();
    if (!continued_) {
        continued_ = true;
        if (req_.version == 11 && eventmodel::record::EqualFoldASCII(req_.header.Get("Expect"), "100-continue")) {
            boost::system::error_code ec;
            boost::asio::write(socket_, boost::asio::buffer(std::string_view("HTTP/1.1 100 Continue\r\n\r\n")), ec);
        }
    }
    // One byte past the cap tells a body over it from one that ends there.
    const std::size_t want =
        std::size_t(std::min<std::int64_t>(std::int64_t(out.size()), req_.maxBodyBytes + 1 - read_));
    const std::size_t n = readSome(out.data(), want);
    if (failed_) {
        const bool stalled = ec_ == boost::asio::error::timed_out;
        if (stalled && !refused_) LogRefusal(req_.remoteAddr, 408, "request body too slow");
        refused_ = true;
        if (stalled) return std::unexpected(errors::New("request body too slow", errors::ErrNo{408}));
        return std::unexpected(errors::WithMsg(errors::FromErrorCode(ec_), "reading body"));
    }
    read_ += std::int64_t(n);
    if (read_ > req_.maxBodyBytes) return tooLarge();
    return n;
}

bool SocketBody::Drain() {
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

Result<std::size_t> SocketBody::tooLarge() {
    if (!refused_) LogRefusal(req_.remoteAddr, 413, "request body too large");
    refused_ = true;
    return std::unexpected(ErrBodyTooLarge());
}

std::size_t SocketBody::readSome(char* data, std::size_t size) {
    auto& body = parser_.get().body();
    body.data = data;
    body.size = size;
    boost::system::error_code ec;
    while (!parser_.is_done() && body.size == size) {
        boost::beast::http::read(socket_, buffer_, parser_, ec);
        if (ec == boost::beast::http::error::need_buffer) ec = {};
        if (ec) {
            ec_ = ec;
            failed_ = true;
            break;
        }
    }
    return size - body.size;
}

}  // namespace lib::zvweb::httpserver::internal

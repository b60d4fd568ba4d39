// socketbody: one exchange's request body as the handler reads it off the link, within the body cap
// and the time limits; what the handler leaves unread is drained before the connection goes on.
#pragma once

#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/parser.hpp>

#include <cstddef>
#include <cstdint>
#include <span>

#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/httpserver/internal/fdstream.h"

namespace lib::zvweb::httpserver::internal {

using Parser = boost::beast::http::request_parser<boost::beast::http::buffer_body>;

class SocketBody final : public Body {
public:
    // continued: "100 Continue" went out already.
    SocketBody(FdStream& socket, boost::beast::flat_buffer& buffer, Parser& parser, const Request& req, bool continued)
        : socket_(socket), buffer_(buffer), parser_(parser), req_(req), continued_(continued) {}

    // Reads the next bytes of the body: 0 at its end; 413 past the cap, 408 when the client stalls.
    Result<std::size_t> Read(std::span<char> out) override;
    // Reads and drops what is left of the body, up to a limit and only while it comes at once;
    // returns whether the body ended. A refused or broken body is not read on.
    bool Drain();

private:
    Result<std::size_t> tooLarge();
    std::size_t readSome(char* data, std::size_t size);

    FdStream& socket_;
    boost::beast::flat_buffer& buffer_;
    Parser& parser_;
    const Request& req_;
    std::int64_t read_ = 0;
    bool continued_;
    bool failed_ = false;
    bool refused_ = false;
    boost::system::error_code ec_;
};

}  // namespace lib::zvweb::httpserver::internal

// A blocking HTTP/1.1 client on 127.0.0.1 for tests and benchmarks of HTTP servers; it keeps
// its connection open between requests.
#pragma once

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdint>
#include <limits>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lib::testsupport::testhttp {

namespace http = boost::beast::http;

struct Reply {
    int status = 0;
    std::string body;
    http::fields headers;
    std::string Header(http::field f) const {
        auto it = headers.find(f);
        return it == headers.end() ? std::string() : std::string(it->value());
    }
};

// One header line of a request: a known field or any name.
struct Field {
    Field(http::field f, std::string v) : name(http::to_string(f)), value(std::move(v)) {}
    Field(std::string n, std::string v) : name(std::move(n)), value(std::move(v)) {}
    Field(const char* n, std::string v) : name(n), value(std::move(v)) {}
    Field(std::pair<http::field, std::string> p) : Field(p.first, std::move(p.second)) {}  // NOLINT: from Bearer
    std::string name, value;
};

class Client {
public:
    explicit Client(int port) : socket_(io_) {
        socket_.connect({boost::asio::ip::make_address("127.0.0.1"), std::uint16_t(port)});
        socket_.set_option(boost::asio::ip::tcp::no_delay(true));
    }
    // Sends the request with the extra header lines and the body and returns the reply; throws when the link fails.
    Reply Do(http::verb method, std::string target, std::vector<Field> headers = {}, std::string body = {}) {
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, "127.0.0.1");
        for (auto& h : headers) req.set(h.name, h.value);
        req.body() = std::move(body);
        req.prepare_payload();
        http::write(socket_, req);
        http::response<http::string_body> res;
        http::read(socket_, buffer_, res);
        return Reply{int(res.result_int()), std::move(res.body()), std::move(res.base())};
    }
    Reply Get(std::string target, std::vector<Field> headers = {}) {
        return Do(http::verb::get, std::move(target), std::move(headers));
    }

    // Sends the request and reads the body piece by piece without keeping it: the reply's body is
    // empty and bytes counts what came (for answers too large to hold).
    struct Counted {
        int status = 0;
        http::fields headers;
        std::uint64_t bytes = 0;
    };
    Counted Discard(http::verb method, std::string target, std::vector<Field> headers = {}, std::string body = {}) {
        http::request<http::string_body> req{method, target, 11};
        req.set(http::field::host, "127.0.0.1");
        for (auto& h : headers) req.set(h.name, h.value);
        req.body() = std::move(body);
        req.prepare_payload();
        http::write(socket_, req);
        http::response_parser<http::buffer_body> p;
        p.body_limit(std::numeric_limits<std::uint64_t>::max());
        http::read_header(socket_, buffer_, p);
        Counted out{int(p.get().result_int()), p.get().base(), 0};
        char buf[65536];
        while (!p.is_done()) {
            p.get().body().data = buf;
            p.get().body().size = sizeof buf;
            boost::system::error_code ec;
            http::read(socket_, buffer_, p, ec);
            if (ec == http::error::need_buffer) ec = {};
            if (ec) throw boost::system::system_error(ec);
            out.bytes += sizeof buf - p.get().body().size;
        }
        return out;
    }

private:
    boost::asio::io_context io_;
    boost::asio::ip::tcp::socket socket_;
    boost::beast::flat_buffer buffer_;
};

// Returns the header that carries the key.
inline std::pair<http::field, std::string> Bearer(const std::string& key) {
    return {http::field::authorization, "Bearer " + key};
}

}  // namespace lib::testsupport::testhttp

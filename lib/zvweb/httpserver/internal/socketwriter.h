// socketwriter: one exchange's answer as the handler writes it: the header as set when the status is,
// the body gathered into chunks (or framed by its declared length), and what a slow client does not
// take yet left to the pacer within the connection's bound and the budget of all answers.
#pragma once

#include <boost/asio/buffer.hpp>
#include <boost/system/error_code.hpp>

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/httpserver/internal/conn.h"
#include "lib/zvweb/httpserver/internal/fdstream.h"
#include "lib/zvweb/httpserver/internal/pacer.h"

namespace lib::zvweb::httpserver::internal {

class SocketWriter final : public ResponseWriter {
public:
    // conn: the connection whose outgoing bytes (sealed over TLS) wait, up to the bound and within its
    // budget, for the I/O side to send what a slow client has not taken yet.
    SocketWriter(FdStream& socket, const Request& req, const std::string& name, Conn& conn, std::size_t bound)
        : socket_(socket), req_(req), name_(name), head_(req.method == "HEAD"), conn_(&conn), bound_(bound) {}

    Header& Headers() override { return header_; }
    void WriteHeader(int status) override;
    Result<std::size_t> Write(std::string_view bytes) override;
    Result<void> Flush() override;
    bool Started() const override { return status_ != 0 || hijacked_; }
    int Hijack() override;
    std::shared_ptr<void> Hold() override;
    // Sets what Hold asks the server for.
    void SetHold(std::function<std::shared_ptr<void>()> hold) { hold_ = std::move(hold); }
    bool Drip(std::chrono::milliseconds every, std::function<bool(std::string&)> next) override;
    // Sends what is written so far for a dripped answer; returns its entry for the pacer (the
    // connection unset), or nothing when the link failed or the answer is not dripped.
    std::optional<Pacer::Entry> TakeDrip();
    void Abort() override;
    int Status() const override { return status_; }
    // Returns whether the answer was aborted or the link failed.
    bool Broken() const { return aborted_ || failed_; }
    // Completes the answer after the handler; returns whether the connection may serve another request.
    bool Finish();

private:
    using Pieces = std::array<boost::asio::const_buffer, 4>;

    // The header goes out as it is when the status is set; later changes have no effect.
    void setStatus(int status);
    Error gone() const { return aborted_ ? ErrClientGone() : failure_; }
    // Sends the header first when it has not gone out (final: data is the whole body), then data.
    Result<void> send(std::string_view data, bool final);
    bool writeRaw(std::string_view data) { return writeAll(Pieces{boost::asio::buffer(data.data(), data.size())}); }
    // Returns whether n more bytes may wait for the client, within the bound and the budget of all
    // answers, and takes them.
    bool keep(std::size_t n);
    bool writeAll(const Pieces& data);
    // Sends bytes as they go on the link: behind bytes still waiting, or what the client does not take
    // now, kept for the I/O side while they fit, else this thread waits for the client.
    void writeWire(const Pieces& data, boost::system::error_code& ec);
    // Returns the status line and the fields of the header to send, noting the declared length and
    // a "Connection" field; the framing comes with the first bytes sent (header()).
    std::string render(const Header& fields);
    std::string header(std::int64_t wholeBody);

    FdStream& socket_;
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

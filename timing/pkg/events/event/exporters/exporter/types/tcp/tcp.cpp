#include "timing/pkg/events/event/exporters/exporter/types/tcp/tcp.h"

#include <array>

#include "lib/log/log.h"

namespace timing::events::event::exporters::exporter::types::tcp {

namespace errors = ::lib::log::errors;

void NotifiedBool::Set(bool value) {
    std::unique_lock lock(mu_);
    if (value_ == value) return;
    value_ = value;
    for (const auto& s : subscribers_) s->TrySend(value);
}

bool NotifiedBool::Get() const {
    std::shared_lock lock(mu_);
    return value_;
}

std::shared_ptr<Channel<bool>> NotifiedBool::Subscribe() {
    auto ch = std::make_shared<Channel<bool>>(kQueueLength);
    std::unique_lock lock(mu_);
    subscribers_.push_back(ch);
    return ch;
}

Conn::Conn(std::string address, std::string connectMsg)
    : addr_(std::move(address)),
      connectMsg_(std::move(connectMsg)),
      reader_([this](std::stop_token stop) { read(stop); }) {}

Conn::~Conn() {
    Close();
    reader_.request_stop();
    wake_.notify_all();
}

Error Conn::CheckConn() {
    if (connected_.Get()) return {};
    std::lock_guard lock(connectMutex_);
    if (connected_.Get()) return {};
    auto c = tcpip::Dial(addr_);
    ::lib::log::Info()
        .Category("exporter.tcp.connect")
        .String("remote_address", addr_)
        .String("errtrace", c ? std::string() : c.error().Text())
        .Msg("exporter: tcp exporter connecting");
    if (!c) return errors::Wrap(c.error(), errors::ErrNo{422});
    if (!connectMsg_.empty()) {
        if (auto err = (*c)->WriteAll(connectMsg_)) {
            (*c)->Shutdown();
            return errors::Wrap(err);
        }
    }
    std::this_thread::sleep_for(kConnectPause);
    {
        std::unique_lock l(mutex_);
        current_ = Current{std::move(*c), std::make_shared<std::stop_source>()};
    }
    connected_.Set(true);
    {
        std::lock_guard l(waitMu_);
        ++generation_;
    }
    wake_.notify_all();
    return {};
}

Result<std::size_t> Conn::Write(std::string_view bytes) {
    if (auto err = CheckConn()) return std::unexpected(err);
    Current c;
    {
        std::shared_lock l(mutex_);
        c = current_;
    }
    if (!c.conn) return std::unexpected(errors::New("tcp connection closed"));
    if (auto err = c.conn->WriteAll(bytes)) {
        c.conn->Shutdown();  // the reader notices and connects again when it should
        return std::unexpected(errors::Wrap(err));
    }
    return bytes.size();
}

Error Conn::Close() {
    connected_.Set(false);
    autoReconnect_ = false;
    {
        std::shared_lock l(mutex_);
        if (current_.conn) current_.conn->Shutdown();
        if (current_.closing) current_.closing->request_stop();
    }
    wake_.notify_all();
    return {};
}

void Conn::drop(const Current& c) {
    c.conn->Shutdown();
    std::unique_lock l(mutex_);
    if (current_.conn == c.conn) current_ = Current{};
}

void Conn::readLines(const Current& c) {
    std::string buf;
    std::size_t start = 0;  // the beginning of the line being read
    std::array<char, 16384> chunk{};
    const std::stop_token closing = c.closing->get_token();
    const auto deliver = [&](std::string line) { return chListen_->Send(std::move(line), closing); };
    for (;;) {
        std::size_t nl;
        while ((nl = buf.find('\n', start)) != std::string::npos) {
            if (nl + 1 - start > kMaxLine) return;
            std::size_t end = nl;
            if (end > start && buf[end - 1] == '\r') --end;
            if (!deliver(buf.substr(start, end - start))) return;
            start = nl + 1;
        }
        buf.erase(0, start);
        start = 0;
        if (buf.size() >= kMaxLine) return;  // no line feed within the limit
        auto n = c.conn->ReadSome(chunk);
        if (!n || *n == 0) {
            if (!buf.empty() && !closing.stop_requested()) deliver(std::move(buf));  // the last piece
            return;
        }
        buf.append(chunk.data(), *n);
    }
}

void Conn::read(std::stop_token stop) {
    std::uint64_t seen = 0;
    while (!stop.stop_requested()) {
        {
            std::unique_lock l(waitMu_);
            if (!wake_.wait(l, stop, [&] { return generation_ != seen; })) return;
            seen = generation_;
        }
        Current c;
        {
            std::shared_lock l(mutex_);
            c = current_;
        }
        if (!c.conn) continue;
        std::stop_callback endWithTask(stop, [&] {
            c.closing->request_stop();
            c.conn->Shutdown();
        });
        readLines(c);
        drop(c);
        connected_.Set(false);
        while (autoReconnect_ && !stop.stop_requested()) {
            {
                std::unique_lock l(waitMu_);
                if (wake_.wait_for(l, stop, kReconnectEvery, [&] { return !autoReconnect_ || generation_ != seen; }))
                    break;
            }
            if (!autoReconnect_ || stop.stop_requested()) break;
            if (!CheckConn()) break;
        }
    }
}

Error API::CheckConn() {
    conn_.SetAutoReconnect(true);
    return conn_.CheckConn();
}

Result<std::string> API::Send(const ExporterMessage& message) {
    auto n = conn_.Write(message.Data.Data);
    if (!n) return std::unexpected(errors::Wrap(n.error()));
    return message.Data.Data;
}

Result<std::size_t> API::Write(std::string_view bytes) {
    auto n = conn_.Write(bytes);
    if (!n) conn_.Close();
    return n;
}

Result<std::shared_ptr<API>> New(std::string address, std::string connectMsg) {
    if (auto err = CheckAddress(address)) return std::unexpected(err);
    auto api = std::make_shared<API>(std::move(address), std::move(connectMsg));
    if (auto err = api->CheckConn()) return std::unexpected(err);
    return api;
}

}  // namespace timing::events::event::exporters::exporter::types::tcp

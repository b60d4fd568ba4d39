#include "lib/qelbase/qelconn/qelconn.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>

#include <nlohmann/json.hpp>

#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "lib/qelbase/job/framing.h"
#include "lib/qelbase/qelconn/internal/stream.h"

namespace lib::qelbase::qelconn {

namespace job = lib::qelbase::job;
using lib::helpers::QueryEscape;

namespace {

thread_local std::optional<CallDeadline::TimePoint> callDeadline;

errors::Error timedOut(std::string what) { return errors::New(std::move(what), errors::ErrNo{504}); }

// The wait of a job without a timeout of its own: the call deadline where one is set (shorter or
// longer than the connection's limit), else that limit.
std::chrono::milliseconds jobLimit(std::chrono::milliseconds connectionLimit) {
    if (!callDeadline) return connectionLimit;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*callDeadline - std::chrono::steady_clock::now());
    return std::max(left, std::chrono::milliseconds(0));
}

std::chrono::steady_clock::time_point boundedBy(std::chrono::milliseconds timeout) {
    const auto at = std::chrono::steady_clock::now() + timeout;
    return callDeadline ? std::min(at, *callDeadline) : at;
}

}  // namespace

CallDeadline::CallDeadline(TimePoint at) : previous_(callDeadline) {
    callDeadline = previous_ ? std::min(*previous_, at) : at;
}
CallDeadline::~CallDeadline() { callDeadline = previous_; }
std::optional<CallDeadline::TimePoint> CallDeadline::Current() { return callDeadline; }

namespace {

constexpr std::size_t kWritePiece = 32768;

std::int64_t leadingInt(std::string_view s) {
    std::int64_t v = 0;
    if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc{}) return 0;
    return v;
}

// "a;b" -> the two counters; a missing or non-numeric piece gives 0.
std::pair<std::int64_t, std::int64_t> parseCounters(std::string_view body) {
    const auto semi = body.find(';');
    const std::string_view first = body.substr(0, semi);
    std::string_view second = semi == std::string_view::npos ? std::string_view{} : body.substr(semi + 1);
    second = second.substr(0, second.find(';'));
    return {leadingInt(first), leadingInt(second)};
}

bool validUTF8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        if (n == 2 && c < 0xC2) return false;
        for (std::size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2) return false;
        }
        if (n == 3) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xE0 && c1 < 0xA0) || (c == 0xED && c1 >= 0xA0)) return false;
        }
        if (n == 4) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            if ((c == 0xF0 && c1 < 0x90) || (c == 0xF4 && c1 >= 0x90) || c > 0xF4) return false;
        }
        i += n;
    }
    return true;
}

std::string joinNames(const std::vector<std::string>& names) {
    std::string out;
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i) out += ',';
        out += names[i];
    }
    return out;
}

}  // namespace

// ---- bodies ---------------------------------------------------------------------------------------

Pipe::Pipe(std::uint64_t contentLength, std::int64_t jobID, QELConn* conn)
    : bytesLeft_(contentLength), jobID_(jobID), conn_(conn) {}

Pipe::~Pipe() = default;

std::string Pipe::Write(std::string piece) {
    const std::size_t n = piece.size();
    std::unique_lock lock(mu_);
    if (abandoned_) return piece;
    const bool wasEmpty = buf_.empty() && spill_.ReadSoFar() == spill_.Size();
    if (spill_) {
        if (!spill_.Append(piece)) {
            // The body cannot be kept: its reader gets an error, the stream stays in step.
            broken_ = true;
            signal_.notify_all();
            return piece;
        }
        if (wasEmpty) signal_.notify_one();
        return piece;
    }
    buf_.push_back(std::move(piece));
    bufLen_ += n;
    // Only a reader that found nothing waits.
    if (wasEmpty) signal_.notify_one();
    // Back-pressure only while this is the connection's newest job: a newer job waits for the answers
    // ahead of its own, so the rest of this body goes to a file instead.
    const auto id = static_cast<std::uint32_t>(jobID_);
    while (bufLen_ > kPipeHold && !abandoned_) {
        if (conn_->lastJobID_.load() == id || conn_->lastForwardedJobID_.load() == id) {
            signal_.wait_for(lock, std::chrono::milliseconds(1));
            continue;
        }
        // Without a file the body stays in memory, as it came.
        if (auto made = lib::helpers::tempfile::TempFile::Create({}, "qelconn-body")) spill_ = std::move(*made);
        break;
    }
    if (spares_.empty()) return std::string();
    std::string room = std::move(spares_.back());
    spares_.pop_back();
    return room;
}

void Pipe::Break() {
    std::lock_guard lock(mu_);
    broken_ = true;
    signal_.notify_all();
}

void Pipe::Abandon() {
    std::lock_guard lock(mu_);
    abandoned_ = true;
    buf_.clear();
    spares_.clear();
    front_ = bufLen_ = 0;
    signal_.notify_all();
}

std::size_t Pipe::Held() const {
    std::lock_guard lock(mu_);
    return bufLen_;
}

errors::Result<std::string*> Pipe::waitForPiece(std::unique_lock<std::mutex>& lock) {
    for (int waits = 0; buf_.empty() && spill_.ReadSoFar() == spill_.Size(); ++waits) {
        if (broken_ || abandoned_) return std::unexpected(errors::New("unexpected EOF"));
        if (waits > 600) return nullptr;
        signal_.wait_for(lock, std::chrono::milliseconds(100));
    }
    if (buf_.empty()) return &inFile_;  // the next bytes are in the file
    return &buf_.front();
}

errors::Result<std::size_t> Pipe::readSpilled(char* into, std::size_t n) {
    auto r = spill_.Read(std::span(into, n));
    if (!r || *r == 0) return std::unexpected(errors::New("unexpected EOF: the body's file cannot be read"));
    bytesLeft_ -= std::min<std::uint64_t>(*r, bytesLeft_);
    return *r;
}

void Pipe::taken(std::size_t n, std::size_t pieceSize) {
    front_ += n;
    if (front_ == pieceSize) {
        // The block goes back to the receiver for a later piece, or away with this one when the pipe keeps
        // enough; assigning an empty text would keep it here until the reader caught up.
        std::string& done = buf_.front();
        if (done.capacity() >= kPiece && spares_.size() + buf_.size() <= kBlocks) spares_.push_back(std::move(done));
        buf_.pop_front();
        front_ = 0;
    }
    const bool wasFull = bufLen_ > kPipeHold;
    bufLen_ -= n;
    if (wasFull && bufLen_ <= kPipeHold) signal_.notify_one();  // the writer waits for room
    bytesLeft_ -= std::min<std::uint64_t>(n, bytesLeft_);
}

errors::Result<std::size_t> Pipe::Read(std::span<char> out) {
    if (bytesLeft_ == 0) return 0;
    std::unique_lock lock(mu_);
    auto piece = waitForPiece(lock);
    if (!piece || !*piece) return piece ? errors::Result<std::size_t>(0) : std::unexpected(piece.error());
    if (*piece == &inFile_) return readSpilled(out.data(), out.size());
    std::string& chunk = **piece;
    const std::size_t n = std::min(out.size(), chunk.size() - front_);
    std::memcpy(out.data(), chunk.data() + front_, n);
    taken(n, chunk.size());
    return n;
}

errors::Result<std::string> Pipe::ReadPiece(std::size_t most) {
    if (bytesLeft_ == 0) return std::string();
    std::unique_lock lock(mu_);
    auto piece = waitForPiece(lock);
    if (!piece || !*piece) return piece ? errors::Result<std::string>() : std::unexpected(piece.error());
    if (*piece == &inFile_) {
        std::string out(std::min<std::size_t>(most, kPiece), '\0');
        auto n = readSpilled(out.data(), out.size());
        if (!n) return std::unexpected(n.error());
        out.resize(*n);
        return out;
    }
    std::string& chunk = **piece;
    const std::size_t size = chunk.size();
    std::string out = front_ == 0 && size <= most ? std::move(chunk) : chunk.substr(front_, most);
    taken(out.size(), size);
    return out;
}

// ---- query --------------------------------------------------------------------------------------

Request& Request::String(const std::string& name, std::string value) {
    values_[name] = {std::move(value)};
    return *this;
}
Request& Request::Int(const std::string& name, std::int64_t value) { return String(name, std::to_string(value)); }
Request& Request::Decimal(const std::string& name, const eventmodel::decimal::Decimal& value) {
    return String(name, value.ToString());
}
Request& Request::Bool(const std::string& name, bool value) { return String(name, value ? "1" : "0"); }

std::string Request::BuildURL() const {
    if (values_.empty()) return url_;
    std::string out = url_;
    char sep = '?';
    for (const auto& [name, values] : values_) {
        for (const auto& v : values) {
            out += sep;
            out += QueryEscape(name);
            out += '=';
            out += QueryEscape(v);
            sep = '&';
        }
    }
    return out;
}

Answer Request::Exec(std::string_view body) { return client_->Exec(BuildURL(), body); }

// ---- connection ---------------------------------------------------------------------------------

QELConn::QELConn() = default;

QELConn::~QELConn() {
    (void)Close();
    joinReceiver();
    if (epollFd_ >= 0) ::close(epollFd_);
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

void QELConn::joinReceiver() {
    if (!receiver_.joinable()) return;
    if (receiver_.get_id() == std::this_thread::get_id()) {
        receiver_.detach();
    } else {
        receiver_.join();
    }
}

errors::Error QELConn::attach(std::unique_ptr<Stream> s) {
    joinReceiver();  // an earlier receiver has ended with its stream
    Stream* stream = s.get();
    {
        std::lock_guard role(roleMu_);
        io_ = std::make_unique<job::FrameReader>([stream](std::span<char> out) { return stream->ReadSome(out); });
        pendingHead_.reset();
        pendingEnd_ = false;
        pollFd_ = stream->PollFd();
        if (pollFd_ >= 0 && epollFd_ < 0) {
            epollFd_ = ::epoll_create1(EPOLL_CLOEXEC);
            wakeFd_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
            epoll_event wake{.events = EPOLLIN, .data = {.u64 = kSocketEvent + 1}};
            if (epollFd_ < 0 || wakeFd_ < 0 || ::epoll_ctl(epollFd_, EPOLL_CTL_ADD, wakeFd_, &wake) != 0) {
                return errors::FromErrno(errno, "receiver");
            }
        }
        if (pollFd_ >= 0) {
            // Nobody reads yet: the receiver watches the socket.
            epoll_event ev{.events = EPOLLIN | EPOLLRDHUP | EPOLLONESHOT, .data = {.u64 = kSocketEvent}};
            if (::epoll_ctl(epollFd_, EPOLL_CTL_ADD, pollFd_, &ev) != 0) return errors::FromErrno(errno, "receiver");
        }
        role_ = Role::kFree;
    }
    {
        std::lock_guard st(streamMux_);
        conn_ = std::move(s);
        connected_ = true;
    }
    receiver_ = std::thread([this] { runReceiver(); });
    return {};
}

errors::Error QELConn::Connect(const std::string& host, int port, int fallback) {
    std::unique_lock lock(mux_);
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(boundedBy(kDialTimeout) -
                                                                             std::chrono::steady_clock::now());
    auto s = DialTCP(host, port, limit);
    if (!s && fallback != 0) s = DialTCP(host, fallback, limit);
    if (!s) return errors::Wrap(s.error(), errors::Msg{"error dialing " + host});
    return attach(std::move(*s));
}

errors::Error QELConn::ConnectTLS(const std::string& host, int port) {
    std::unique_lock lock(mux_);
    const auto limit = std::chrono::duration_cast<std::chrono::milliseconds>(boundedBy(kDialTimeout) -
                                                                             std::chrono::steady_clock::now());
    auto s = DialTLS(host, port, limit, extraRootsPEM_);
    if (!s) return errors::Wrap(s.error(), errors::Msg{"error dialing " + host});
    return attach(std::move(*s));
}

errors::Error QELConn::Close() {
    // Not under mux: a sender blocked in a write holds it, and the shutdown is what frees that write.
    std::lock_guard st(streamMux_);
    if (!connected_.exchange(false)) return {};
    if (auto err = conn_->Shutdown()) return errors::Wrap(err, errors::Msg{"error closing connection"});
    return {};
}

void QELConn::SetConnName(std::string s) {
    std::unique_lock l(dataMux_);
    data_.connName = std::move(s);
}
void QELConn::SetUserName(std::string s) {
    std::unique_lock l(dataMux_);
    data_.userName = std::move(s);
}
void QELConn::SetAuthToken(std::string s) {
    std::unique_lock l(dataMux_);
    data_.authToken = std::move(s);
}
std::string QELConn::GetConnName() const {
    std::shared_lock l(dataMux_);
    return data_.connName;
}
void QELConn::SetOnTriggerChan(std::shared_ptr<TriggerChan> ch) {
    std::unique_lock l(mux_);
    onTrigger_ = std::move(ch);
}
void QELConn::SetOnJobResultChan(std::shared_ptr<JobResultChan> ch) {
    std::unique_lock l(mux_);
    onJobResult_ = std::move(ch);
}
void QELConn::SetOnDisconnect(std::function<void()> fn) {
    std::unique_lock l(mux_);
    onDisconnect_ = std::move(fn);
}
std::size_t QELConn::JobsRunning() const {
    std::shared_lock l(mux_);
    return receiveChans_.size();
}

bool IsTimeout(const errors::Error& err) { return err && errors::No(err) == 504; }

class QELConn::WriteTurn {
public:
    // Waits for the turn until the deadline; Held() tells whether it came.
    WriteTurn(QELConn& c, std::chrono::steady_clock::time_point deadline) : c_(c) {
        std::unique_lock l(c_.writeMux_);
        if (deadline == std::chrono::steady_clock::time_point::max()) {
            c_.writeCv_.wait(l, [&] { return !c_.writing_; });
            held_ = true;
        } else {
            held_ = c_.writeCv_.wait_until(l, deadline, [&] { return !c_.writing_; });
        }
        if (held_) c_.writing_ = true;
    }
    ~WriteTurn() {
        if (!held_) return;
        {
            std::lock_guard l(c_.writeMux_);
            c_.writing_ = false;
        }
        c_.writeCv_.notify_one();
    }
    WriteTurn(const WriteTurn&) = delete;
    WriteTurn& operator=(const WriteTurn&) = delete;
    bool Held() const { return held_; }

private:
    QELConn& c_;
    bool held_ = false;
};

errors::Error QELConn::writeLocked(std::string_view head, std::string_view body,
                                   std::chrono::steady_clock::time_point deadline) {
    WriteTurn turn(*this, deadline);
    if (!turn.Held()) return timedOut("timeout sending message");
    const int fd = conn_->PollFd();
    std::size_t sent = 0;
    for (const std::string_view part : {head, body}) {
        for (std::size_t at = 0; at < part.size(); at += kWritePiece) {
            const std::size_t n = std::min(kWritePiece, part.size() - at);
            if (fd >= 0) {
                // A server that takes nothing more must not hold the writer (and everyone behind it) past
                // the deadline.
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
                pollfd p{.fd = fd, .events = POLLOUT, .revents = 0};
                int ready = 0;
                while ((ready = ::poll(&p, 1, int(std::clamp<std::int64_t>(left.count(), 0, 1 << 30)))) < 0 &&
                       errno == EINTR) {
                }
                if (ready == 0) {
                    // Part of the frame is out: the server would read the next frame's bytes as its rest.
                    if (sent > 0) (void)conn_->Shutdown();
                    return timedOut("timeout sending message");
                }
            }
            if (auto err = conn_->WriteAll(std::span<const char>(part.data() + at, n))) {
                return errors::Wrap(err, errors::Msg{"error sending message"});
            }
            bytesSent_ += static_cast<std::uint32_t>(n);
            sent += n;
        }
    }
    return {};
}

errors::Result<std::pair<std::shared_ptr<QELConn::Waiter>, std::int64_t>> QELConn::send(
    std::int64_t category, std::int64_t subCategory, const std::vector<std::string>& params, std::string_view body,
    std::string_view authorization, std::chrono::steady_clock::time_point deadline) {
    const std::int64_t id = lastJobID_.fetch_add(1) + 1;
    auto waiter = std::make_shared<Waiter>();
    {
        std::unique_lock l(mux_);
        receiveChans_[id] = waiter;
    }
    std::shared_lock l(mux_);
    if (!connected_) return std::unexpected(errors::New("not connected"));
    job::RequestFrame frame{
        .Category = category, .SubCategory = subCategory, .Param = params, .Body = body, .JobID = id};
    {
        std::shared_lock d(dataMux_);
        frame.User = data_.userName;
        frame.ConnName = data_.connName;
    }
    // A job's own token goes with that job alone; the connection's token is for connection-wide logins.
    frame.Authorization = authorization;
    if (frame.Authorization.empty()) {
        std::shared_lock d(dataMux_);
        frame.Authorization = data_.authToken;
    }
    // A large body goes out from where it lies, behind the head, rather than copied into the frame.
    const bool apart = body.size() >= kWritePiece;
    if (apart) {
        frame.BodyLength = body.size();
        frame.Body = {};
    }
    std::string head;
    if (auto err = job::AppendRequestFrame(head, frame)) return std::unexpected(err);
    if (auto err = writeLocked(head, apart ? body : std::string_view(), deadline)) return std::unexpected(err);
    return std::pair{waiter, id};
}

errors::Result<JobResultReader> QELConn::ExecCommandWithTimeout(std::int64_t category, std::int64_t subCategory,
                                                                const std::vector<std::string>& params,
                                                                std::string_view body,
                                                                std::chrono::milliseconds timeout,
                                                                std::string_view authorization) {
    const auto deadline = boundedBy(timeout);
    auto sent = send(category, subCategory, params, body, authorization, deadline);
    const std::int64_t id = sent ? sent->second : std::int64_t(lastJobID_.load());
    auto leave = [&] {
        std::unique_lock l(mux_);
        if (auto it = receiveChans_.find(id); it != receiveChans_.end()) {
            it->second->ch.Close();
            receiveChans_.erase(it);
        }
    };
    if (!sent) {
        // The entry was made under the drawn ID: drop it.
        std::unique_lock l(mux_);
        for (auto it = receiveChans_.begin(); it != receiveChans_.end(); ++it) {
            if (it->second.use_count() == 1) {
                it->second->ch.Close();
                receiveChans_.erase(it);
                break;
            }
        }
        return std::unexpected(sent.error());
    }
    auto& ch = sent->first->ch;
    // While nobody else reads the stream, this caller reads its answer itself: no thread hands it over.
    std::optional<JobResultReader> got = lead(*sent->first, deadline);
    if (!got) {
        // A small job is answered within microseconds: look for the answer briefly before sleeping, since
        // being woken costs far more than that on a busy machine.
        const auto spinUntil = std::min(deadline, std::chrono::steady_clock::now() + kAnswerSpin);
        while (!(got = ch.TryReceive()) && !ch.Closed() && std::chrono::steady_clock::now() < spinUntil) {
            std::this_thread::yield();
        }
    }
    if (!got)
        got = ch.ReceiveFor(
            std::max(deadline - std::chrono::steady_clock::now(), std::chrono::steady_clock::duration::zero()));
    while (!got && !ch.Closed() && receivingJobID_.load() == static_cast<std::uint32_t>(id)) {
        got = ch.ReceiveFor(std::chrono::seconds(1));
    }
    // Closed before this caller gave up: the receiver ended, no answer can come.
    const bool lost = !got && ch.Closed();
    leave();
    if (!got) {
        // An answer handed over at the moment of giving up is dropped with the closed queue.
        if (auto late = ch.TryReceive()) return std::move(*late);
        if (lost) return std::unexpected(errors::New("connection lost (job " + std::to_string(id) + ")"));
        return std::unexpected(timedOut("timeout (job " + std::to_string(id) + ")"));
    }
    return std::move(*got);
}

errors::Result<JobResultReader> QELConn::ExecCommand(std::int64_t category, std::int64_t subCategory,
                                                     const std::vector<std::string>& params, std::string_view body) {
    return ExecCommandWithTimeout(category, subCategory, params, body, jobLimit(jobTimeout_.load()));
}

Answer QELConn::mapAnswer(errors::Result<JobResultReader> r) {
    if (!r) return {.Err = r.error()};
    const std::int64_t code = r->Result;
    if (code >= 0) return {.Code = code, .Body = r->Data, .Length = r->ContentLength};
    std::string body;
    if (r->Data) {
        auto all = ReadAll(*r->Data);
        if (!all) return {.Code = code, .Err = errors::Wrap(all.error())};
        body = std::move(*all);
    }
    std::string msg;
    auto j = nlohmann::json::parse(body, nullptr, false);
    if (j.is_object() && j.contains("error") && j["error"].is_string()) msg = j["error"].get<std::string>();
    if (msg.empty()) msg = body;
    if (msg.empty()) msg = "unknown error, response code " + std::to_string(code);
    errors::Error err = code < -255 ? errors::New(msg, errors::ErrNo{code}) : errors::New(msg);
    return {.Code = code, .Body = std::make_shared<job::StringSource>(std::move(body)), .Err = err};
}

Answer QELConn::ExecCommand2(std::int64_t category, std::int64_t subCategory, const std::vector<std::string>& params,
                             std::string_view body, std::string_view authorization) {
    return mapAnswer(
        ExecCommandWithTimeout(category, subCategory, params, body, jobLimit(jobTimeout_.load()), authorization));
}

errors::Result<JobResultReader> QELConn::ExecHTTP(std::string_view pathAndQuery, std::string_view body) {
    return ExecCommand(21, 1, {std::string(pathAndQuery), "1"}, body);
}

Answer QELConn::Exec(std::string_view pathAndQuery, std::string_view body) {
    return mapAnswer(ExecHTTP(pathAndQuery, body));
}

errors::Error QELConn::ForwardJob(const VQELJob& j) {
    std::shared_lock l(mux_);
    if (!connected_) return errors::New("not connected");
    std::string head;
    job::RequestFrame frame{.Category = j.Category,
                            .SubCategory = j.SubCategory,
                            .Param = j.Param,
                            .User = j.UserNameForHistory,
                            .ConnName = j.ConnectionName,
                            .Authorization = j.AuthToken,
                            .JobID = j.ForeignID};
    frame.BodyLength = static_cast<std::uint64_t>(std::max<std::int64_t>(j.ContentLength, 0));
    if (auto err = job::AppendRequestFrame(head, frame)) return err;
    lastForwardedJobID_ = static_cast<std::uint32_t>(j.ForeignID);
    WriteTurn turn(*this, std::chrono::steady_clock::time_point::max());
    if (auto err = conn_->WriteAll(head)) return errors::Wrap(err, errors::Msg{"error sending message"});
    bytesSent_ += static_cast<std::uint32_t>(head.size());
    if (j.Data) {
        char buf[kWritePiece];
        while (!j.Data->End()) {
            auto n = j.Data->Read(buf);
            if (!n) return errors::Wrap(n.error());
            if (auto err = conn_->WriteAll(std::span<const char>(buf, *n))) {
                return errors::Wrap(err, errors::Msg{"error sending message"});
            }
            bytesSent_ += static_cast<std::uint32_t>(*n);
        }
    }
    return {};
}

// ---- commands -----------------------------------------------------------------------------------

errors::Result<bool> QELConn::Login(const std::string& user, const std::string& password, const std::string& extra) {
    auto r = ExecCommandWithTimeout(1, 14, {user, password, extra}, {}, kJobTimeout);
    if (!r) return std::unexpected(r.error());
    return r->Result == 0;
}

errors::Error QELConn::LoginAuthToken(const std::string& token, const std::string& extra) {
    return ExecCommand2(1, 14, {"", "", extra}, {}, token).Err;
}

errors::Error QELConn::LoginAuthTokenExt(const std::string& token, std::int64_t number) {
    return ExecCommand2(1, 14, {std::to_string(number)}, {}, token).Err;
}

errors::Result<bool> QELConn::IsPublicServer() {
    if (const auto v = isPublicServer_.load(); v != 0) return v == 1;
    auto r = ExecCommand(1, 15, {}, {});
    if (!r) return std::unexpected(r.error());
    isPublicServer_ = r->Result == 1 ? 1 : -1;
    return r->Result == 1;
}

errors::Error QELConn::FileOpenByEventID(const std::string& eventID) {
    return ExecCommand2(1, 1, {"", "", eventID, "", "1"}, {}).Err;
}

namespace {
errors::Result<std::string> bodyText(Answer a) {
    if (a.Err) return std::unexpected(a.Err);
    if (!a.Body) return std::string();
    auto all = ReadAll(*a.Body);
    if (!all) return std::unexpected(errors::Wrap(all.error()));
    return all;
}
}  // namespace

errors::Result<std::string> QELConn::FileOpenByFileName(const std::string& path) {
    return bodyText(ExecCommand2(1, 1, {path, "", "", "", "1"}, {}));
}

errors::Result<std::string> QELConn::FileNew(const std::string& path, bool replace) {
    return bodyText(ExecCommand2(1, 8, {path, replace ? "1" : "0", "", "", "", "1"}, {}));
}

errors::Result<std::string> QELConn::FileInfo(const std::vector<std::string>& settingNames) {
    auto a = Exec("file/info?addSettings=" + QueryEscape(joinNames(settingNames)), {});
    if (a.Err) return std::unexpected(errors::WithMsg(a.Err, "could not execute job"));
    auto text = bodyText(std::move(a));
    if (!text) return text;
    if (!nlohmann::json::accept(*text)) return std::unexpected(errors::New("could not parse json"));
    return text;
}

errors::Result<std::string> QELConn::SettingsGetSettings(const std::vector<std::string>& names) {
    for (const auto& n : names) {
        if (!validUTF8(n))
            return std::unexpected(errors::New("\"" + n + "\" is not valid utf8 string", errors::ErrNo{400}));
    }
    const std::string url = names.size() == 1 ? "settings/getsettings?name=" + QueryEscape(names[0])
                                              : "settings/getsettings?names=" + QueryEscape(joinNames(names));
    auto a = Exec(url, {});
    if (a.Err) return std::unexpected(errors::WithMsg(a.Err, "error executing settings/getsettings"));
    auto text = bodyText(std::move(a));
    if (!text) return text;
    if (!nlohmann::json::accept(*text)) {
        return std::unexpected(errors::New("error parsing response in settings/getsettings"));
    }
    return text;
}

void QELConn::subscribeModJobIDs() {
    // The trigger ID is stored before the counters are read, so the quick test is on a flag set last.
    if (modJobIDsKnown_.load()) return;
    std::unique_lock l(modJobIDMux_);
    if (modJobIDsKnown_.load()) return;
    // The trigger first: a change between reading the counters and subscribing is then still pushed.
    auto err = [&]() -> errors::Error {
        auto t = bodyText(Exec("trigger/create?type=8&poll=0", {}));
        if (!t) return t.error();
        const std::int64_t id = leadingInt(*t);
        if (id < 1) return errors::New("invalid triggerID creating trigger");
        modJobTriggerID_ = id;
        auto c = bodyText(Exec("file/modjobids", {}));
        if (!c) return c.error();
        readModJobIDs(*c);
        modJobIDsKnown_ = true;
        return {};
    }();
    if (err) {
        modJobTriggerID_ = 0;  // the next call tries again
        lib::log::Warn().Err(err, "error creating modjob trigger");
    }
}

void QELConn::readModJobIDs(std::string_view body) {
    // Counters only grow: a push that overtook the first read keeps its newer values.
    const auto [m, s] = parseCounters(body);
    std::lock_guard l(countersMu_);
    if (m > modJobID_.load(std::memory_order_relaxed)) modJobID_.store(m, std::memory_order_release);
    if (s > modJobIDSettings_.load(std::memory_order_relaxed)) modJobIDSettings_.store(s, std::memory_order_release);
}

}  // namespace lib::qelbase::qelconn

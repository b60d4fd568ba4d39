#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/crypto.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <span>
#include <thread>
#include <utility>

#include "lib/gofmt/gofmt.h"
#include "lib/helpers/pool/growing.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "lib/log/throttle.h"
#include "lib/qelbase/job/framing.h"
#include "qelserver/pkg/events/engine/triggers/overflow.h"
#include "qelserver/pkg/server/connections/internal/bodybudget.h"
#include "qelserver/pkg/server/connections/internal/connection.h"

namespace qelserver::server::connections {

namespace errors = lib::log::errors;
using errors::ErrNo;

namespace {

constexpr std::size_t kReadBuffer = 4096;
// Reads of one turn, so that one fast sender does not keep the others waiting.
constexpr int kReadRounds = 32;
// An answer whose body is up to this size is made in the connection's reused buffer (a small one, as
// every idle connection keeps its own).
constexpr std::size_t kReusedAnswer = 4096;
// An answer's body past this size is queued without a copy into its frame.
constexpr std::size_t kLargeAnswer = std::size_t(64) << 10;
// A body grows by at most this much ahead of the bytes that arrived.
constexpr std::size_t kBodyStep = std::size_t(1) << 20;
// A large body passes to its file (or is read past) in reads of this size.
constexpr std::size_t kPassPiece = std::size_t(256) << 10;

// Returns whether the job is an event file uploaded whole (16/1), the one job whose body may be larger
// than the budget of bodies: its job reads a large one from its file, never loaded.
bool isUpload(const QELJob& job) { return job.Category == 16 && job.SubCategory == 1; }

// Returns whether a connection of the name replays another event's writes, whose jobs run one after
// another in the order they came.
bool runsInOrder(const std::string& name) { return name == "Forwarder" || name == "LiveBackup"; }

JobResult fail(const QELJob& job, std::string msg, std::int64_t no) {
    return job.RespondError(errors::New(std::move(msg), ErrNo{no}));
}

// The connection whose job this thread runs, and the messages a job's end pushed to it: they go out
// with the job's answer in one write, which the client then reads in one go.
struct Answering {
    // The most held for the answer; more goes out at once.
    static constexpr std::size_t kMost = std::size_t(64) << 10;
    const Connection* conn;
    std::string ahead;
};
thread_local Answering* answering = nullptr;

// A place among the bounded copies of event files, one count per bound, given back when destroyed.
class SnapshotPlace {
public:
    explicit SnapshotPlace(std::array<std::shared_ptr<std::atomic<int>>, 2> counts) : counts_(std::move(counts)) {}
    SnapshotPlace(SnapshotPlace&& o) noexcept : counts_(std::move(o.counts_)), taken_(std::exchange(o.taken_, 0)) {}
    SnapshotPlace& operator=(SnapshotPlace&&) = delete;
    ~SnapshotPlace() {
        for (std::size_t i = 0; i < taken_; ++i) counts_[i]->fetch_sub(1);
    }
    // Takes a place under every bound (0: none); returns false, holding none, when one is full.
    bool Take(std::array<int, 2> most) {
        for (; taken_ < counts_.size(); ++taken_) {
            const int before = counts_[taken_]->fetch_add(1);
            if (most[taken_] > 0 && before >= most[taken_]) {
                counts_[taken_]->fetch_sub(1);
                while (taken_ > 0) counts_[--taken_]->fetch_sub(1);
                return false;
            }
        }
        return true;
    }

private:
    std::array<std::shared_ptr<std::atomic<int>>, 2> counts_;
    std::size_t taken_ = 0;
};

// An answer's body that holds its copy's place until the body is gone.
class PlacedSource final : public lib::qelbase::job::ByteSource {
public:
    PlacedSource(std::shared_ptr<lib::qelbase::job::ByteSource> in, SnapshotPlace place)
        : in_(std::move(in)), place_(std::move(place)) {}
    Result<std::size_t> Read(std::span<char> out) override { return in_->Read(out); }
    Result<std::string> ReadPiece(std::size_t most) override { return in_->ReadPiece(most); }
    bool End() const override { return in_->End(); }

private:
    std::shared_ptr<lib::qelbase::job::ByteSource> in_;
    SnapshotPlace place_;
};

// Pushes trigger messages to the connection while it lives; afterwards they are dropped.
class ConnectionTriggerSender final : public lib::qelbase::job::TriggerSender,
                                      public events::engine::triggers::Overflowing {
public:
    explicit ConnectionTriggerSender(std::weak_ptr<Connection> conn) : conn_(std::move(conn)) {}
    void SendTrigger(lib::qelbase::job::TriggerResult message) override {
        auto c = conn_.lock();
        if (!c) return;
        if (Answering* a = answering; a && a->conn == c.get() && !a->ahead.empty()) {
            message.AppendHTTP(a->ahead);  // behind those held, in order
            return;
        }
        c->Send(message.CreateHTTP());
    }
    void SendTriggers(std::span<lib::qelbase::job::TriggerResult> messages) override {
        auto c = conn_.lock();
        if (!c || messages.empty()) return;
        Answering* a = answering;
        if (a && a->conn == c.get()) {
            for (const auto& m : messages) m.AppendHTTP(a->ahead);
            if (a->ahead.size() >= Answering::kMost) c->Send(std::exchange(a->ahead, {}));
            return;
        }
        std::string frames;
        for (const auto& m : messages) m.AppendHTTP(frames);
        c->Send(std::move(frames));
    }
    std::size_t Unsent() const override {
        auto c = conn_.lock();
        return c ? c->Unsent() : 0;
    }
    void Overflow(std::string_view why) override {
        if (auto c = conn_.lock()) c->CloseForQueued(std::string(why));
    }

private:
    std::weak_ptr<Connection> conn_;
};

// While it lives, what the job's end pushes to the connection is held for the answer; whatever was
// not taken with an answer goes out when it ends.
class AnsweringScope {
public:
    explicit AnsweringScope(Connection& c) : c_(c), a_{&c, {}}, outer_(std::exchange(answering, &a_)) {}
    ~AnsweringScope() {
        answering = outer_;
        if (!a_.ahead.empty()) c_.Send(std::move(a_.ahead));
    }
    AnsweringScope(const AnsweringScope&) = delete;
    AnsweringScope& operator=(const AnsweringScope&) = delete;
    // Ends the holding; returns what was held.
    std::string Take() {
        answering = outer_;
        return std::exchange(a_.ahead, {});
    }

private:
    Connection& c_;
    Answering a_;
    Answering* outer_;
};

}  // namespace

bool IsLoopbackHost(std::string_view host) {
    if (host.empty()) return true;
    std::string_view name = host;
    if (name.front() == '[') {
        const std::size_t end = name.find(']');
        name = name.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    } else if (std::count(name.begin(), name.end(), ':') == 1) {
        name = name.substr(0, name.find(':'));
    }
    std::string lower(name);
    for (char& c : lower) c = char(std::tolower(static_cast<unsigned char>(c)));
    if (lower == "localhost" || lower == "::1") return true;
    in_addr a4{};
    return inet_pton(AF_INET, lower.c_str(), &a4) == 1 && (ntohl(a4.s_addr) >> 24) == 127;
}

bool SameKey(std::string_view given, std::string_view key) {
    if (key.empty() || given.size() != key.size()) return false;
    return CRYPTO_memcmp(given.data(), key.data(), key.size()) == 0;
}

Connection::Connection(Connections& owner, int fd, std::int64_t id, std::string host, std::string address,
                       bool loopback, bool admitted)
    : owner_(owner),
      fd_(fd),
      id_(id),
      address_(std::move(address)),
      loopback_(loopback),
      admitted_(admitted),
      in_(kReadBuffer),
      lastByte_(Steady::now()),
      lastWrite_(lastByte_) {
    data_.ID = id;
    data_.Host = std::move(host);
    data_.OpenSince = Clock::now();
    touch();
}

ConnectionData Connection::GetData() const {
    std::shared_lock lock(dataMux_);
    return data_;
}

std::shared_ptr<events::Event> Connection::GetEvent() const {
    std::shared_lock lock(dataMux_);
    return event_;
}

void Connection::CloseSocket() {
    std::lock_guard lock(socketMu_);
    if (shut_ || closed_) return;
    shut_ = true;
    ::shutdown(fd_, SHUT_RDWR);
}

lib::qelbase::job::FrameLimits Connection::limits() const {
    const auto& after = owner_.options_.frameLimits;
    if (admitted_) return after;
    const auto& login = lib::qelbase::job::kLoginFrameLimits;
    return {.MaxHead = std::min(after.MaxHead, login.MaxHead), .MaxBody = std::min(after.MaxBody, login.MaxBody)};
}

// ---- reading (I/O loop) ----------------------------------------------------------------------------

void Connection::OnEvents(std::uint32_t events) {
    {
        std::lock_guard lock(sendMu_);
        armed_ = 0;  // the event disarmed the watch
    }
    if (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) OnWritable();
    if (events & (EPOLLIN | EPOLLRDHUP | EPOLLERR | EPOLLHUP)) OnReadable();
    std::lock_guard lock(sendMu_);
    rearmLocked();
}

void Connection::Watch() {
    std::lock_guard lock(sendMu_);
    rearmLocked();
}

void Connection::OnReadable() {
    if (readTurns_.fetch_add(1, std::memory_order_acq_rel) != 0) return;
    readSome();
    giveReading();
}

void Connection::rearmLocked() {
    if (finished_.load()) return;
    std::uint32_t want = 0;
    if (loopReads_ && !readEnded_.load() && !paused_.load()) want |= EPOLLIN | EPOLLRDHUP;
    if (!sendQueue_.empty() && !broken_) want |= EPOLLOUT;
    // A watch armed for more than is wanted now fires once for nothing, cheaper than a change per job.
    if (want == 0 || want == armed_) return;
    owner_.watch(id_, fd_, want, registered_);
    registered_ = true;
    armed_ = want;
}

void Connection::loopWatches() {
    std::lock_guard lock(sendMu_);
    loopReads_ = true;
    rearmLocked();
}

void Connection::WatchLongRun(Steady::time_point now) {
    const Steady::rep since = runSince_.load();
    if (since != 0 && now - Steady::time_point(Steady::duration(since)) >= kRunUnwatched) loopWatches();
}

bool Connection::takeReading() {
    int idle = 0;
    return readTurns_.compare_exchange_strong(idle, 1, std::memory_order_acq_rel);
}

void Connection::giveReading() {
    for (int turns = 1; (turns = readTurns_.fetch_sub(turns, std::memory_order_acq_rel) - turns) > 0;) readSome();
}

void Connection::readSome() {
    const bool ok = lib::helpers::rpanic::Handler("connection.run", [&] {
        // The peer is gone: what it sent and was not read yet has nobody to answer.
        if (reading_ && writeFailed_.load()) {
            endReading(errors::New("connection closed", ErrNo{-1}));
            return true;
        }
        // Frames read before the reading stopped for the bounds come first.
        if (reading_ && !takeFrames()) return true;
        for (int round = 0; reading_; ++round) {
            // What is left is read in a later turn: the socket's watch tells of it again.
            if (round == kReadRounds || paused_.load()) return true;
            char* into = nullptr;
            std::size_t room = 0;
            const bool toBody = inBody_ && bodyStarted_ && inBegin_ == inEnd_;
            if (toBody && (dropBody_ || spill_)) {
                // Through a piece of its own: read past, or on its way to the body's file.
                if (pass_.empty()) pass_.resize(kPassPiece);
                into = pass_.data();
                room = std::size_t(std::min<std::uint64_t>(pass_.size(), bodyLength_ - bodyFilled_));
            } else if (toBody) {
                // Straight into the body, which grows only as far as bytes arrive.
                if (body_.size() == bodyFilled_) {
                    body_.resize(bodyFilled_ + std::size_t(std::min<std::uint64_t>(bodyLength_ - bodyFilled_,
                                                                                   std::max(kBodyStep, bodyFilled_))));
                }
                into = body_.data() + bodyFilled_;
                room = body_.size() - bodyFilled_;
            } else {
                if (inBegin_ > 0) {
                    std::memmove(in_.data(), in_.data() + inBegin_, inEnd_ - inBegin_);
                    inEnd_ -= inBegin_;
                    inBegin_ = 0;
                }
                if (inEnd_ == in_.size()) {
                    in_.resize(std::max(in_.size(), std::min(in_.size() * 2, limits().MaxHead + 2 * kReadBuffer)));
                }
                into = in_.data() + inEnd_;
                room = in_.size() - inEnd_;
                if (room == 0) {
                    endReading(errors::New("frame head too large"));
                    return true;
                }
            }
            const ssize_t n = ::recv(fd_, into, room, MSG_DONTWAIT);
            if (n < 0) {
                if (errno == EINTR) continue;
                if (errno == EAGAIN || errno == EWOULDBLOCK) return true;
                endReading(errors::FromErrno(errno, "read"));
                return true;
            }
            if (n == 0) {
                const bool inside = inBody_ || inBegin_ != inEnd_;
                endReading(inside ? errors::New("connection closed inside a frame")
                                  : errors::New("connection closed", ErrNo{-1}));
                return true;
            }
            lastByte_ = Steady::now();
            touch();
            if (toBody) {
                bodyFilled_ += std::size_t(n);
                if (spill_ && !dropBody_) spillBytes(into, std::size_t(n));
            } else {
                inEnd_ += std::size_t(n);
            }
            if (!takeFrames()) return true;
            // A short read took all there was; the next read would find none.
            if (std::size_t(n) < room) return true;
        }
        return true;
    });
    if (!ok) endReading({}, false);
}

bool Connection::takeFrames() {
    for (;;) {
        if (!inBody_) {
            if (inBegin_ != inEnd_ && holdBack()) return true;
            if (inBegin_ == inEnd_) {
                inBegin_ = inEnd_ = 0;
                // A head that outgrew the buffer once does not keep its room.
                if (in_.size() > 4 * kReadBuffer) in_.assign(kReadBuffer, '\0');
                return true;
            }
            const std::string_view buffered(in_.data() + inBegin_, inEnd_ - inBegin_);
            const auto found = lib::qelbase::job::FindRequestHead(buffered, limits());
            if (!found) {
                endReading(found.error());
                return false;
            }
            if (*found == 0) return true;
            auto head = lib::qelbase::job::ParseRequestHead(buffered.substr(0, *found), limits());
            if (!head) {
                endReading(head.error());
                return false;
            }
            inBegin_ += *found;
            pending_ = std::make_shared<QELJob>(std::move(head->Frame.Job));
            pendingHost_ = std::move(head->Frame.Host);
            bodyLength_ = head->ContentLength;
            inBody_ = true;
            bodyStarted_ = false;
        }
        if (!bodyStarted_) {
            if (!admitBody()) return true;
            const std::size_t ready = std::size_t(std::min<std::uint64_t>(bodyLength_, inEnd_ - inBegin_));
            body_.clear();
            if (spill_ && !dropBody_) {
                spillBytes(in_.data() + inBegin_, ready);
            } else if (!dropBody_) {
                body_.append(in_.data() + inBegin_, ready);
            }
            bodyFilled_ = ready;
            inBegin_ += ready;
            bodyStarted_ = true;
            bodySince_ = Steady::now();
            bodyMark_ = ready;
        }
        if (bodyFilled_ < bodyLength_) return true;
        pass_ = {};
        if (dropBody_) {
            dropBody_ = false;
            inBody_ = false;
            if (spill_) {
                spill_.Close();
                owner_.spills_->Release(bodyLength_);
            }
            auto job = std::move(pending_);
            refuse(job, fail(*job, std::exchange(dropWhy_, {}), dropCode_));
            continue;
        }
        if (spill_) {
            inBody_ = false;
            TempFile file = std::move(spill_);
            auto job = std::move(pending_);
            const Admitted a = admitJob(job, pendingHost_);
            if (a == Admitted::run) {
                parkBody(std::move(job), std::move(file));
                continue;
            }
            file.Close();
            owner_.spills_->Release(bodyLength_);
            if (a == Admitted::ended) return false;
            continue;
        }
        body_.resize(bodyFilled_);
        pending_->DataBytes = std::move(body_);
        body_ = std::string();
        inBody_ = false;
        if (!dispatch(std::move(pending_), pendingHost_)) return false;
    }
}

bool Connection::dispatch(std::shared_ptr<QELJob> job, const std::string& host) {
    const Admitted a = admitJob(job, host);
    if (a == Admitted::run) startJob(std::move(job));
    return a != Admitted::ended;
}

Connection::Admitted Connection::admitJob(const std::shared_ptr<QELJob>& job, const std::string& host) {
    {
        std::unique_lock lock(dataMux_);
        if (!job->UserNameForHistory.empty()) {
            lastUser_ = job->UserNameForHistory;
        } else {
            job->UserNameForHistory = lastUser_;
        }
        if (!job->ConnectionName.empty()) {
            data_.Name = job->ConnectionName;
        } else {
            job->ConnectionName = data_.Name;
        }
        ++data_.Jobs;
    }
    inFlight_.fetch_add(1);
    // A browser page may reach this port; its frames name a host and are never run.
    if (!IsLoopbackHost(host)) {
        lib::log::Warn().Int("Connection", id_).Msg("frame naming host " + host + " refused");
        answerNow(*job, fail(*job, "host not allowed", 403));
        endReading(errors::New("connection closed", ErrNo{-1}));
        return Admitted::ended;
    }
    if (!admitted_) {
        const JobResult answer = owner_.login(*job, address_);
        admitted_ = answer.Result == 0;
        answerNow(*job, answer, {}, false);
        return Admitted::answered;
    }
    return Admitted::run;
}

void Connection::startJob(std::shared_ptr<QELJob> job) {
    owner_.newJob(job);
    // A mirror replays another event's writes: side by side they could apply out of order.
    if (runsInOrder(job->ConnectionName)) {
        runInOrder(std::move(job));
    } else if (keep_ && !*keep_) {
        *keep_ = std::move(job);
    } else {
        owner_.jobs_->Post(
            [self = shared_from_this(), job = std::move(job)]() mutable { self->runJobs(std::move(job)); });
    }
}

bool Connection::admitBody() {
    if (bodyLength_ < kLargeBody || dropBody_) return true;
    const auto& o = owner_.options_;
    if (bodyLength_ > o.largeBodies && !isUpload(*pending_)) {
        dropBody(413, lib::gofmt::Sprintf("job body of %d bytes too large: at most %d", bodyLength_, o.largeBodies));
        return true;
    }
    const std::weak_ptr<Connection> self = weak_from_this();
    if (!owner_.spills_->Take(id_, bodyLength_, [self] {
            if (auto conn = self.lock()) conn->onBodyRoom();
        })) {
        if (!awaitingRoom_.exchange(true)) awaitingSince_ = Steady::now();
        paused_.store(true);
        return false;
    }
    awaitingRoom_.store(false);
    paused_.store(false);
    auto file = TempFile::Create({}, "jobbody");
    if (!file) {
        owner_.spills_->Release(bodyLength_);
        lib::log::Warn().Int("Connection", id_).Err(file.error(), "no file for a job body");
        dropBody(503, "event server busy: no room to keep a job body of " + std::to_string(bodyLength_) + " bytes");
        return true;
    }
    spill_ = std::move(*file);
    return true;
}

void Connection::dropBody(std::int64_t code, std::string why) {
    dropBody_ = true;
    dropCode_ = code;
    dropWhy_ = std::move(why);
}

void Connection::spillBytes(const char* bytes, std::size_t n) {
    auto kept = spill_.Append(std::string_view(bytes, n));
    if (kept) return;
    // A full disk: the rest is read past, so that the connection stays in step.
    lib::log::Warn().Int("Connection", id_).Err(kept.error(), "error keeping a job body");
    dropBody(503, "event server busy: no room to keep a job body of " + std::to_string(bodyLength_) + " bytes");
}

void Connection::onBodyRoom() {
    // Called where a share was given back (a job's end): the reading goes on on a thread of its own.
    lib::helpers::pool::GrowingPool::Default().Post([self = shared_from_this()] {
        if (!self->awaitingRoom_.load()) return;
        self->OnReadable();
        std::lock_guard lock(self->sendMu_);
        self->rearmLocked();
    });
}

void Connection::giveUpBody() {
    owner_.spills_->Leave(id_);
    lib::log::Warn()
        .Int("Connection", id_)
        .Msgf("job body of %d bytes found no room within %d ms: read past and refused", bodyLength_,
              std::int64_t(owner_.options_.largeBodyWait.count()));
    dropBody(503, "event server busy: a job body of " + std::to_string(bodyLength_) +
                      " bytes found no room beside the other large jobs within " +
                      std::to_string(owner_.options_.largeBodyWait.count()) + " ms");
    awaitingRoom_.store(false);
    paused_.store(false);
    readSome();
    std::lock_guard lock(sendMu_);
    rearmLocked();
}

void Connection::parkBody(std::shared_ptr<QELJob> job, TempFile file) {
    Parked p{.job = std::move(job),
             .file = std::move(file),
             .length = bodyLength_,
             .ticket = owner_.tickets_.fetch_add(1) + 1,
             .since = Steady::now(),
             .inOrder = false};
    p.inOrder = runsInOrder(p.job->ConnectionName);
    {
        std::lock_guard lock(parkMu_);
        if (p.inOrder) parkedInOrder_.fetch_add(1);
        parked_.push_back(std::move(p));
    }
    loadParked();
}

void Connection::loadParked() {
    for (;;) {
        Parked p;
        {
            std::lock_guard lock(parkMu_);
            if (parked_.empty()) return;
            Parked& first = parked_.front();
            const std::weak_ptr<Connection> self = weak_from_this();
            if (!isUpload(*first.job) && !owner_.bodies_->Take(first.ticket, first.length, [self] {
                    if (auto conn = self.lock())
                        lib::helpers::pool::GrowingPool::Default().Post([conn] { conn->loadParked(); });
                }))
                return;
            p = std::move(first);
            parked_.pop_front();
        }
        if (isUpload(*p.job)) {
            // Its job reads it from the file, which keeps its share of the disk until the job is gone.
            auto spills = owner_.spills_;
            const std::uint64_t bytes = p.length;
            p.job->DataFile =
                std::shared_ptr<const TempFile>(new TempFile(std::move(p.file)), [spills, bytes](const TempFile* f) {
                    delete f;
                    spills->Release(bytes);
                });
            if (p.inOrder) parkedInOrder_.fetch_sub(1);
            startJob(std::move(p.job));
            maybeResume();
            continue;
        }
        // The share goes back with the job, once nothing holds its body any more.
        auto budget = owner_.bodies_;
        const std::uint64_t bytes = p.length;
        auto job = std::shared_ptr<QELJob>(new QELJob(std::move(*p.job)), [budget, bytes](QELJob* j) {
            delete j;
            budget->Release(bytes);
        });
        job->DataBytes.resize(std::size_t(p.length));
        auto loaded = p.file.ReadFullAt(0, job->DataBytes);
        p.file.Close();
        owner_.spills_->Release(p.length);
        if (p.inOrder) parkedInOrder_.fetch_sub(1);
        if (!loaded) {
            job->DataBytes = std::string();
            answerNow(*job, fail(*job, "job body lost: " + loaded.error().Text(), 500));
        } else {
            startJob(std::move(job));
        }
        maybeResume();
    }
}

void Connection::sweepParked(Steady::time_point now) {
    const auto wait = owner_.options_.largeBodyWait;
    const bool all = owner_.shuttingDown_.load();
    if (!all && wait.count() <= 0) return;
    std::vector<Parked> late;
    {
        std::lock_guard lock(parkMu_);
        while (!parked_.empty() && (all || now - parked_.front().since > wait)) {
            owner_.bodies_->Leave(parked_.front().ticket);
            late.push_back(std::move(parked_.front()));
            parked_.pop_front();
        }
    }
    if (late.empty()) return;
    for (auto& p : late) {
        p.file.Close();
        owner_.spills_->Release(p.length);
        if (p.inOrder) parkedInOrder_.fetch_sub(1);
        lib::log::Warn()
            .Int("Connection", id_)
            .Msgf("job body of %d bytes found no room within %d ms: refused", p.length, std::int64_t(wait.count()));
        answerNow(*p.job, fail(*p.job,
                               "event server busy: a job body of " + std::to_string(p.length) +
                                   " bytes found no room beside the other large jobs within " +
                                   std::to_string(wait.count()) + " ms",
                               503));
    }
    maybeResume();
    loadParked();
}

void Connection::refuse(const std::shared_ptr<QELJob>& job, const JobResult& answer) {
    {
        std::unique_lock lock(dataMux_);
        ++data_.Jobs;
    }
    inFlight_.fetch_add(1);
    answerNow(*job, answer);
}

void Connection::endReading(const Error& why, bool logClosed) {
    if (!reading_) return;
    reading_ = false;
    if (awaitingRoom_.exchange(false)) owner_.spills_->Leave(id_);
    if (spill_) {
        spill_.Close();
        owner_.spills_->Release(bodyLength_);
    }
    pass_ = {};
    if (why && errors::No(why) != -1) lib::log::Warn().Int("Connection", id_).Err(why, "error reading job");
    if (logClosed) lib::log::Info().Msgf("Connection ID %d closed", id_);
    in_ = {};
    body_ = std::string();
    pending_.reset();
    readEnded_.store(true);
    owner_.removeItem(id_);
    maybeFinish();
}

void Connection::Sweep(Steady::time_point now) {
    sweepParked(now);
    if (sweepAnswerRate(now) || sweepQueue(now)) return;
    // Another is reading: the connection is busy, the next tick looks again.
    if (!takeReading()) return;
    sweepReading(now);
    giveReading();
}

void Connection::sweepReading(Steady::time_point now) {
    const auto& o = owner_.options_;
    if (reading_) {
        // Bytes wait while the reading stopped for the bounds: no frame stopped arriving.
        if (paused_.load()) lastByte_ = now;
        if (awaitingRoom_.load() && o.largeBodyWait.count() > 0 && now - awaitingSince_ > o.largeBodyWait) {
            giveUpBody();
            return;
        }
        if (sweepBodyRate(now)) return;
        const bool inside = inBody_ || inBegin_ != inEnd_;
        if (inside && o.frameIdle.count() > 0 && now - lastByte_ > o.frameIdle) {
            endReading(errors::Errorf("no bytes of the frame for %d ms", std::int64_t(o.frameIdle.count())));
        } else if (!inside && o.idleTimeout.count() > 0 &&
                   now - Steady::time_point(Steady::duration(lastActivity_.load())) > o.idleTimeout) {
            bool quiet = false;
            {
                std::shared_lock lock(dataMux_);
                quiet = !event_ && data_.JobsDone >= data_.Jobs;
            }
            if (quiet) {
                lib::log::Info().Msgf("Connection ID %d idle for %d ms", id_, std::int64_t(o.idleTimeout.count()));
                endReading(errors::New("connection closed", ErrNo{-1}));
            }
        }
        return;
    }
    // Reading ended and the answers wait for a peer that takes none: they are dropped in the end.
    bool drop = false;
    {
        std::lock_guard lock(sendMu_);
        const auto stall = std::max<std::chrono::milliseconds>(o.frameIdle, std::chrono::seconds(1));
        drop = !sendQueue_.empty() && !broken_ && o.frameIdle.count() > 0 && now - lastWrite_ > stall;
        if (drop) {
            lib::log::Warn()
                .Int("Connection", id_)
                .Msgf("error writing in runSender: %d answers not taken", sendQueue_.size());
            dropQueueLocked();
        }
    }
    if (drop) {
        CloseSocket();
        maybeFinish();
    }
}

bool Connection::sweepBodyRate(Steady::time_point now) {
    const auto& o = owner_.options_;
    if (!inBody_ || !bodyStarted_ || o.minBodyRate == 0 || o.rateWindow.count() <= 0) return false;
    // Not read meanwhile: the client is not held to the rate.
    if (paused_.load()) {
        bodySince_ = now;
        bodyMark_ = bodyFilled_;
        return false;
    }
    if (now - bodySince_ < o.rateWindow) return false;
    const std::uint64_t need = std::min<std::uint64_t>(
        std::uint64_t(o.minBodyRate) * std::uint64_t(o.rateWindow.count()) / 1000, bodyLength_ - bodyMark_);
    const std::uint64_t came = bodyFilled_ - bodyMark_;
    if (came >= need) {
        bodySince_ = now;
        bodyMark_ = bodyFilled_;
        return false;
    }
    endReading(
        errors::Errorf("connection from %s closed: %d bytes of a job body of %d came in %d ms, slower than "
                       "%d bytes a second",
                       GetData().Host, came, bodyLength_,
                       std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(now - bodySince_).count()),
                       o.minBodyRate),
        false);
    CloseSocket();
    return true;
}

bool Connection::sweepAnswerRate(Steady::time_point now) {
    const auto& o = owner_.options_;
    if (o.minAnswerRate == 0 || o.rateWindow.count() <= 0) return false;
    std::uint64_t took = 0;
    Steady::duration over{};
    {
        std::lock_guard lock(sendMu_);
        if (streams_ == 0 || broken_) {
            streamSince_.reset();
            return false;
        }
        if (!streamSince_) {
            streamSince_ = now;
            streamMark_ = written_;
            return false;
        }
        if (now - *streamSince_ < o.rateWindow) return false;
        took = written_ - streamMark_;
        over = now - *streamSince_;
        if (took >= std::uint64_t(o.minAnswerRate) * std::uint64_t(o.rateWindow.count()) / 1000) {
            streamSince_ = now;
            streamMark_ = written_;
            return false;
        }
        // The answer cannot be cut short within its frame: the connection ends, and the copy it read
        // from is given back.
        dropQueueLocked();
    }
    lib::log::Warn()
        .Int("Connection", id_)
        .Msgf("connection from %s closed: it took %d bytes of an answer in %d ms, slower than %d bytes a second",
              GetData().Host, took, std::int64_t(std::chrono::duration_cast<std::chrono::milliseconds>(over).count()),
              o.minAnswerRate);
    CloseSocket();
    maybeFinish();
    return true;
}

bool Connection::sweepQueue(Steady::time_point now) {
    const auto& o = owner_.options_;
    if (o.maxQueued == 0) return false;
    std::size_t queued = 0;
    bool grew = false;
    {
        std::lock_guard lock(sendMu_);
        queued = unsentBytes_.load();
        if (broken_ || queued <= o.maxQueued) {
            overSince_.reset();
            return false;
        }
        // A client that reads slowly still brings the queue down; one that does not read, or reads less
        // than it is sent, does not.
        if (!overSince_ || queued < overMark_) {
            if (!overSince_ || now - *overSince_ >= o.queuedGrace) {
                overSince_ = now;
                overMark_ = queued;
            }
            return false;
        }
        // Messages that come fast would grow the queue by their rate times the grace: one that grew by
        // another bound without going down is closed at once.
        grew = queued - overMark_ > o.maxQueued;
        if (now - *overSince_ < o.queuedGrace && !grew) return false;
        dropQueueLocked();
    }
    if (grew) {
        lib::log::Warn()
            .Int("Connection", id_)
            .Msgf(
                "connection from %s closed: %d bytes waited for it, more than %d, and grew by more than %d "
                "without going down",
                GetData().Host, queued, o.maxQueued, o.maxQueued);
    } else {
        lib::log::Warn()
            .Int("Connection", id_)
            .Msgf("connection from %s closed: %d bytes waited for it, more than %d, and did not go down for %d ms",
                  GetData().Host, queued, o.maxQueued, std::int64_t(o.queuedGrace.count()));
    }
    CloseSocket();
    maybeFinish();
    return true;
}

void Connection::CloseForQueued(const std::string& why) {
    {
        std::lock_guard lock(sendMu_);
        if (broken_) return;
        dropQueueLocked();
    }
    lib::log::Warn().Int("Connection", id_).Msgf("connection from %s closed: %s", GetData().Host, why);
    CloseSocket();
    maybeFinish();
}

// ---- writing ---------------------------------------------------------------------------------------

void Connection::Send(std::string frame, std::string more) {
    touch();
    {
        std::lock_guard lock(sendMu_);
        // Writing failed or the connection ended: that was logged once, the frame is dropped.
        if (broken_) return;
        const bool idle = sendQueue_.empty();
        unsentBytes_.fetch_add(frame.size() + more.size());
        sendQueue_.push_back({std::move(frame)});
        if (!more.empty()) sendQueue_.push_back({std::move(more)});
        // Frames queued before this one are the I/O loop's to write, in order.
        if (idle) flushLocked();
    }
    maybeResume();
}

void Connection::SendStream(std::string head, std::shared_ptr<lib::qelbase::job::ByteSource> body,
                            std::uint64_t length) {
    touch();
    {
        std::lock_guard lock(sendMu_);
        if (broken_) return;
        const bool idle = sendQueue_.empty();
        unsentBytes_.fetch_add(head.size());
        sendQueue_.push_back({std::move(head)});
        if (length > 0) {
            sendQueue_.push_back({{}, std::move(body), length});
            ++streams_;
        }
        if (idle) flushLocked();
    }
    maybeResume();
}

void Connection::OnWritable() {
    // Nothing waits: the event told of bytes to read, or of room the last write needed no more.
    if (!unsent_.load(std::memory_order_acquire)) return;
    bool empty = false;
    {
        std::lock_guard lock(sendMu_);
        flushLocked();
        empty = sendQueue_.empty();
    }
    if (empty && readEnded_.load()) maybeFinish();
    maybeResume();
}

void Connection::flushLocked() {
    while (!sendQueue_.empty() && !broken_) {
        Queued& item = sendQueue_.front();
        if (item.source && sendOffset_ == item.bytes.size()) {
            if (item.left == 0) {
                --streams_;
                sendQueue_.pop_front();
                sendOffset_ = 0;
                continue;
            }
            // The next piece of the body, only now that the socket takes it.
            item.bytes.resize(std::size_t(std::min<std::uint64_t>(item.left, kStreamPiece)));
            auto got = item.source->Read(item.bytes);
            if (!got || *got == 0) {
                // The frame cannot be finished: the peer would read whatever follows as its body.
                lib::log::Warn()
                    .Int("Connection", id_)
                    .Msg("error writing in runSender: answer body not readable: " +
                         (got ? std::string("cut short") : got.error().Text()));
                dropQueueLocked();
                std::lock_guard socket(socketMu_);
                if (!shut_ && !closed_) {
                    shut_ = true;
                    ::shutdown(fd_, SHUT_RDWR);
                }
                break;
            }
            item.bytes.resize(*got);
            item.left -= *got;
            unsentBytes_.fetch_add(*got);
            sendOffset_ = 0;
        }
        const std::string& frame = item.bytes;
        const ssize_t n =
            ::send(fd_, frame.data() + sendOffset_, frame.size() - sendOffset_, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            lastWrite_ = Steady::now();
            written_ += std::uint64_t(n);
            sendOffset_ += std::size_t(n);
            if (sendOffset_ == frame.size()) {
                unsentBytes_.fetch_sub(frame.size());
                if (!item.source) {
                    sendQueue_.pop_front();
                    sendOffset_ = 0;
                }
            }
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        writeFailedLocked(n < 0 ? errno : EPIPE);
    }
    unsent_.store(!sendQueue_.empty() && !broken_, std::memory_order_release);
    rearmLocked();
}

void Connection::sendAnswer(const JobResult& result) {
    if (result.Data.size() > kReusedAnswer) {
        Send(result.CreateHTTP());
        return;
    }
    touch();
    std::unique_lock lock(sendMu_);
    if (broken_ || !sendQueue_.empty()) {
        lock.unlock();
        Send(result.CreateHTTP());
        return;
    }
    answer_.clear();
    result.AppendHTTP(answer_);
    std::string_view rest = answer_;
    while (!rest.empty()) {
        const ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            lastWrite_ = Steady::now();
            written_ += std::uint64_t(n);
            rest.remove_prefix(std::size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The rest waits in the queue for the loop.
            unsentBytes_.fetch_add(rest.size());
            sendQueue_.push_back({std::string(rest)});
            unsent_.store(true, std::memory_order_release);
            rearmLocked();
            return;
        }
        writeFailedLocked(n < 0 ? errno : EPIPE);
        return;
    }
}

void Connection::writeFailedLocked(int err) {
    // Nothing more reaches a peer once a write failed so; every later answer would fail alike.
    if (!writeFailed_.exchange(true)) {
        lib::log::Warn().Int("Connection", id_).String("error", std::strerror(err)).Msg("error writing in runSender");
    }
    dropQueueLocked();
}

void Connection::dropQueueLocked() {
    broken_ = true;
    // Given back, not kept as room: a queue that held much would otherwise keep it.
    std::deque<Queued>().swap(sendQueue_);
    streams_ = 0;
    unsentBytes_.store(0);
    sendOffset_ = 0;
    unsent_.store(false, std::memory_order_release);
}

bool Connection::overLoaded() const {
    const auto& o = owner_.options_;
    // The budget's wake, not an answer, reads again.
    if (awaitingRoom_.load()) return true;
    // Jobs that run in order wait behind a body in line for memory.
    if (parkedInOrder_.load() > 0) return true;
    if (writeFailed_.load()) return false;
    return (o.maxJobsInFlight > 0 && inFlight_.load() >= o.maxJobsInFlight) ||
           (o.maxUnsent > 0 && unsentBytes_.load() >= o.maxUnsent);
}

bool Connection::holdBack() {
    if (!overLoaded()) return false;
    paused_.store(true);
    // An answer that came between the look and the mark found no mark to clear: look again.
    if (overLoaded()) return true;
    paused_.store(false);
    return false;
}

void Connection::maybeResume() {
    if (!paused_.load() || overLoaded() || !paused_.exchange(false)) return;
    OnReadable();
    std::lock_guard lock(sendMu_);
    rearmLocked();
}

// ---- ending ----------------------------------------------------------------------------------------

void Connection::maybeFinish() {
    if (!readEnded_.load()) return;
    {
        std::shared_lock lock(dataMux_);
        if (data_.JobsDone < data_.Jobs) return;
    }
    {
        std::lock_guard lock(sendMu_);
        if (!sendQueue_.empty() && !broken_) return;
    }
    if (finished_.exchange(true)) return;
    // Giving up the event may close it, which is no work for the I/O loop or a job's thread.
    lib::helpers::pool::GrowingPool::Default().Post([self = shared_from_this()] { self->finish(); });
}

void Connection::finish() {
    logLeftOut();
    {
        std::lock_guard lock(sendMu_);
        broken_ = true;
        sendQueue_.clear();
        streams_ = 0;
        unsentBytes_.store(0);
        unsent_.store(false);
        if (registered_) owner_.unwatch(fd_);
    }
    std::shared_ptr<events::Event> ev;
    {
        std::unique_lock lock(dataMux_);
        ev = std::move(event_);
    }
    if (ev) owner_.registry_.Release(ev, id_, true);
    {
        std::lock_guard lock(socketMu_);
        closed_ = true;
        ::close(fd_);
    }
    owner_.ended(*this);
}

// ---- jobs ------------------------------------------------------------------------------------------

void Connection::runGuarded(const std::shared_ptr<QELJob>& job) {
    if (!lib::helpers::rpanic::Handler("connection.handleJob", [&] {
            handleJob(job);
            return true;
        })) {
        {
            std::unique_lock lock(dataMux_);
            ++data_.JobsDone;  // crashed unanswered: the connection must still be able to end
        }
        inFlight_.fetch_sub(1);
        maybeFinish();
        maybeResume();
    }
}

void Connection::answerNow(const QELJob& job, JobResult result, std::string ahead, bool logged) {
    if (logged && result.Result < 0) logFailure(job, result);
    if (!result.Body && result.Data.size() > kLargeAnswer) {
        // A large body (a picture) is queued as it is, behind its head, and counted with what waits.
        std::string body = std::exchange(result.Data, {});
        result.Body = std::make_shared<lib::qelbase::job::StringSource>(std::string());  // the head's length only
        result.BodyLength = body.size();
        result.AppendHTTP(ahead);
        Send(std::move(ahead), std::move(body));
    } else if (result.Body) {
        result.AppendHTTP(ahead);  // the head: the body follows from its source
        SendStream(std::move(ahead), result.Body, result.BodyLength);
    } else if (ahead.empty()) {
        sendAnswer(result);
    } else {
        result.AppendHTTP(ahead);
        Send(std::move(ahead));
    }
    {
        std::unique_lock lock(dataMux_);
        ++data_.JobsDone;
    }
    inFlight_.fetch_sub(1);
    maybeFinish();
    maybeResume();
}

void Connection::logFailure(const QELJob& job, const JobResult& result) {
    // A client that fails the same way again and again gets one line a minute: the cause is the job's
    // category and its code, never a number or text the client chose, so that it cannot make every line
    // new, nor crowd the process's throttle.
    const std::int64_t category = job.Category == 1 || job.Category == 16 || job.Category == 21 ? job.Category : 0;
    const std::string cause = lib::gofmt::Sprintf("%d\n%d", category, result.Result);
    std::int64_t before = 0;
    {
        std::lock_guard lock(failuresMu_);
        if (!failures_) failures_ = std::make_unique<lib::log::Throttle>();
        if (!failures_->Due(cause)) {
            ++leftOut_[cause];
            return;
        }
        if (auto it = leftOut_.find(cause); it != leftOut_.end()) {
            before = it->second;
            leftOut_.erase(it);
        }
    }
    if (before > 0) {
        lib::log::Error().Msgf("Job %s returned error: %s (%d lines like it left out before)", job.LogText(),
                               lib::qelbase::job::LogText(result), before);
    } else {
        lib::log::Error().Msgf("Job %s returned error: %s", job.LogText(), lib::qelbase::job::LogText(result));
    }
}

void Connection::logLeftOut() {
    std::int64_t total = 0;
    {
        std::lock_guard lock(failuresMu_);
        for (const auto& [cause, n] : leftOut_) total += n;
        leftOut_.clear();
    }
    if (total > 0) lib::log::Error().Msgf("Connection ID %d: %d lines of failing jobs left out", id_, total);
}

void Connection::runJobs(std::shared_ptr<QELJob> job) {
    while (job) {
        runGuarded(job);
        // Its body and its share of the budget go now, before the next frame asks for room.
        job.reset();
        job = lingerForNext();
    }
}

std::shared_ptr<QELJob> Connection::lingerForNext() {
    // A client in a run of jobs sends the next one within a round trip; waiting for it here spares the
    // I/O loop's wake-up and the hand-off to another thread. A longer pause gives the thread back.
    constexpr timespec kLinger{.tv_sec = 0, .tv_nsec = 1'000'000};
    if (runSince_.exchange(0) != 0) owner_.runsUnwatched_.fetch_sub(1);
    // A client with other jobs under way sends while they run: the loop reads it, as the waits of
    // several threads on one socket would cost more than they spare.
    bool others = false;
    {
        std::shared_lock lock(dataMux_);
        others = data_.Jobs > data_.JobsDone;
    }
    if (others) {
        loopWatches();
        return nullptr;
    }
    if (!takeReading()) {
        loopWatches();  // another reads; this thread's run ends
        return nullptr;
    }
    {
        // The loop may still be watching; its next event finds the reading taken and disarms the watch.
        std::lock_guard lock(sendMu_);
        loopReads_ = false;
    }
    std::shared_ptr<QELJob> next;
    if (reading_) {
        pollfd p{.fd = fd_, .events = POLLIN | POLLRDHUP, .revents = 0};
        int n = 0;
        do {
            n = ::ppoll(&p, 1, &kLinger, nullptr);
        } while (n < 0 && errno == EINTR);
        if (n > 0) {
            keep_ = &next;
            readSome();
            keep_ = nullptr;
        }
    }
    giveReading();
    if (!next) {
        loopWatches();
        return nullptr;
    }
    // A run of jobs one at a time: the loop, which would wake for every frame this thread takes, stops
    // watching for the run's length. A client with other jobs under way sends its frames while they run,
    // and the loop keeps reading them. Should a job of the run take long, the loop watches again, so that
    // it holds up no later frame.
    bool alone = false;
    {
        std::shared_lock lock(dataMux_);
        alone = data_.Jobs - data_.JobsDone == 1;
    }
    if (!alone) {
        loopWatches();
        return next;
    }
    {
        std::lock_guard lock(sendMu_);
        // Unless the loop was asked meanwhile to read again.
        if ((armed_ & EPOLLIN) && !loopReads_ && !finished_.load()) {
            armed_ &= EPOLLOUT;
            owner_.watch(id_, fd_, armed_, true);
        }
    }
    owner_.runsUnwatched_.fetch_add(1);
    runSince_.store(Steady::now().time_since_epoch().count());
    return next;
}

void Connection::runInOrder(std::shared_ptr<QELJob> job) {
    {
        std::lock_guard lock(orderMu_);
        inOrder_.push_back(std::move(job));
        if (inOrderRunning_) return;
        inOrderRunning_ = true;
    }
    owner_.jobs_->Post([self = shared_from_this()] { self->drainInOrder(); });
}

void Connection::drainInOrder() {
    for (;;) {
        std::shared_ptr<QELJob> job;
        {
            std::lock_guard lock(orderMu_);
            if (inOrder_.empty()) {
                inOrderRunning_ = false;
                return;
            }
            job = std::move(inOrder_.front());
            inOrder_.pop_front();
        }
        runGuarded(job);
    }
}

void Connection::handleJob(const std::shared_ptr<QELJob>& job) {
    job->StartTime = Clock::now();
    job->ConnectionID = id_;
    std::call_once(triggerSenderMade_,
                   [&] { triggerSender_ = std::make_shared<ConnectionTriggerSender>(weak_from_this()); });
    job->TriggerSender = triggerSender_;
    AnsweringScope scope(*this);
    JobResult result;
    if (job->Category == 1) {
        result = handleJobFile(*job);
    } else if (auto ev = GetEvent()) {
        result = ev->ProcessJob(*job);
    } else {
        result = job->Respond(-32, "");
    }
    answerNow(*job, std::move(result), scope.Take());
}

JobResult Connection::handleJobFile(QELJob& job) {
    switch (job.SubCategory) {
        case 1:
            return handleJobFileOpen(job, true);
        case 3:
            return handleJobFileList(job);
        case 8:
            return handleJobFileOpen(job, false);
        case 14:
        case 15:
            return job.Respond(0, "");
        case 22:
            return job.Respond(2, std::to_string(owner_.options_.rndServerID));
        case 7:
            return handleJobGetFile(job);
        default:
            if (auto ev = GetEvent()) return ev->ProcessJob(job);
            return job.Respond(-32, "");
    }
}

JobResult Connection::handleJobFileOpen(QELJob& job, bool byID) {
    if (job.Param.empty()) return fail(job, "parameters missing", 400);
    // A bare file name lies in the data folder, not wherever the program was started.
    std::string& name = job.Param[0];
    if (!owner_.options_.dataDir.empty() && !name.empty() && name.find_first_of("/\\") == std::string::npos) {
        name = owner_.options_.dataDir + "/" + name;
    }
    const std::string eventID = byID && job.Param.size() >= 3 ? job.Param[2] : std::string();
    // The hold is taken inside the lookup, so the event cannot close before this connection holds it.
    auto found = owner_.registry_.GetOrCreateEvent(
        job.Param[0], eventID,
        [owner = &owner_](events::Event& ev, const Error& err) { owner->OnFatalError(ev, err); });
    if (found) {
        std::shared_ptr<events::Event> previous;
        bool same = false;
        {
            std::unique_lock lock(dataMux_);
            same = event_ == found;
            if (!same) {
                previous = std::move(event_);
                event_ = found;
            }
        }
        if (same) {
            owner_.registry_.Release(found, id_, false);  // this connection holds it already
        } else if (previous) {
            owner_.registry_.Release(previous, id_, true);
        }
    }
    auto current = GetEvent();
    if (!current) return job.Respond(-32, "");
    JobResult result = current->ProcessJob(job);
    const std::string id = current->EventID();
    std::unique_lock lock(dataMux_);
    data_.EventID = id;
    return result;
}

JobResult Connection::handleJobGetFile(const QELJob& job) {
    auto ev = GetEvent();
    if (!ev) return job.Respond(-32, "");
    const auto& o = owner_.options_;
    SnapshotPlace place({snapshots_, owner_.snapshots_});
    // The last place of all stays for this computer's own clients.
    const int most = loopback_ || o.maxSnapshots <= 1 ? o.maxSnapshots : o.maxSnapshots - 1;
    if (!place.Take({o.maxSnapshotsPerConnection, most}))
        return fail(job,
                    lib::gofmt::Sprintf("too many copies of event files under way (%d on this connection, %d in all); "
                                        "try again once an earlier download has ended",
                                        o.maxSnapshotsPerConnection, o.maxSnapshots),
                    429);
    JobResult result = ev->ProcessJob(job);
    if (result.Body) result.Body = std::make_shared<PlacedSource>(std::move(result.Body), std::move(place));
    return result;
}

JobResult Connection::handleJobFileList(const QELJob& job) {
    if (owner_.registry_.GetEventCount() == 0) return job.Respond(0, "[]");
    std::vector<std::string> keys;
    if (job.Param.size() > 11) {
        std::string_view rest = job.Param[11];
        for (;;) {
            const std::size_t comma = rest.find(',');
            keys.emplace_back(rest.substr(0, comma));
            if (comma == std::string_view::npos) break;
            rest = rest.substr(comma + 1);
        }
    }
    auto list = owner_.registry_.GetFileList(job.ParamOr(0), keys);
    if (!list) return job.RespondError(list.error());
    return job.Respond(0, std::move(*list));
}

}  // namespace qelserver::server::connections

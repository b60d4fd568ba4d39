#include <poll.h>
#include <sys/epoll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "lib/log/log.h"
#include "lib/qelbase/qelconn/internal/stream.h"
#include "lib/qelbase/qelconn/qelconn.h"

namespace lib::qelbase::qelconn {

namespace job = lib::qelbase::job;

void QELConn::runReceiver() {
    job::FrameReader& io = *io_;
    if (pollFd_ >= 0) {
        receiveTurns(io);
    } else {
        for (;;) {
            if (!io.HeadBuffered()) handOverTriggers();
            auto head = io.ReadAnswerHead();
            if (!head || receiveFrame(io, *head)) break;
        }
    }
    endReceiver();
}

void QELConn::receiveTurns(job::FrameReader& io) {
    // While callers come and go the receiver ticks (1 ms): a role left idle for a whole tick has its
    // socket watched again, and a caller leading for kLeadTicks lets the receiver sleep until it is done.
    constexpr int kLeadTicks = 100;
    std::uint64_t idleSeen = 0;
    std::uint64_t leadSeen = 0;
    int leadTicks = 0;
    epoll_event events[4];
    for (;;) {
        int timeout = 1;
        {
            std::lock_guard l(roleMu_);
            if (role_ == Role::kIdle && idleGen_ == idleSeen) {
                role_ = Role::kFree;
                watchSocket(true);
            }
            idleSeen = idleGen_;
            leadTicks = role_ == Role::kCaller && leadGen_ == leadSeen ? leadTicks + 1 : 0;
            leadSeen = leadGen_;
            receiverAsleep_ = role_ == Role::kFree || leadTicks >= kLeadTicks;
            if (receiverAsleep_) timeout = -1;
        }
        const int n = ::epoll_wait(epollFd_, events, 4, timeout);
        if (n < 0 && errno != EINTR) return;
        bool readable = false;
        for (int i = 0; i < n; ++i) {
            if (events[i].data.u64 == kSocketEvent) {
                readable = true;
            } else {
                std::uint64_t count = 0;
                (void)!::read(wakeFd_, &count, sizeof count);
            }
        }
        std::optional<job::Answer> head;
        {
            std::lock_guard l(roleMu_);
            receiverAsleep_ = false;
            // A readable socket concerns the receiver only while nobody reads it.
            if (role_ != Role::kHandedOver && !(role_ == Role::kFree && readable)) continue;
            role_ = Role::kReceiver;
            head = std::move(pendingHead_);
            pendingHead_.reset();
            if (pendingEnd_) return;
        }
        for (;;) {
            if (!head) {
                if (!io.HeadBuffered()) handOverTriggers();
                if (io.Buffered() == 0) {
                    // The bytes that woke it may have been taken by a caller meanwhile.
                    pollfd p{.fd = pollFd_, .events = POLLIN, .revents = 0};
                    if (::poll(&p, 1, 0) == 0) break;
                }
                auto h = io.ReadAnswerHead();
                if (!h) return;
                head = std::move(*h);
            }
            if (receiveFrame(io, *head)) return;
            head.reset();
        }
        std::lock_guard l(roleMu_);
        role_ = Role::kFree;
        watchSocket(true);
    }
}

void QELConn::endReceiver() {
    bool held = false;  // whether the held messages are the receiver's (a caller's are its own)
    {
        std::lock_guard l(roleMu_);
        held = role_ != Role::kCaller;
        role_ = Role::kEnded;
        if (pollFd_ >= 0) ::epoll_ctl(epollFd_, EPOLL_CTL_DEL, pollFd_, nullptr);
    }
    if (held) handOverTriggers();  // what was read before the end still goes out
    Stream* stream = conn_.get();
    const bool wasConnected = connected_.exchange(false);
    (void)stream->Shutdown();
    std::function<void()> onDisconnect;
    std::shared_ptr<TriggerChan> onTrigger;
    {
        // Callers still waiting would otherwise sit out their time limit for answers that cannot come.
        std::unique_lock l(mux_);
        for (auto& [id, waiter] : receiveChans_) waiter->ch.Close();
        onDisconnect = onDisconnect_;
        onTrigger = onTrigger_;
    }
    if (wasConnected && onDisconnect) onDisconnect();
    if (onTrigger) onTrigger->Close();
}

void QELConn::watchSocket(bool on) {
    epoll_event ev{.events = EPOLLONESHOT | (on ? EPOLLIN | EPOLLRDHUP : 0u), .data = {.u64 = kSocketEvent}};
    ::epoll_ctl(epollFd_, EPOLL_CTL_MOD, pollFd_, &ev);
}

std::optional<JobResultReader> QELConn::lead(Waiter& waiter, std::chrono::steady_clock::time_point deadline) {
    {
        std::lock_guard l(roleMu_);
        if ((role_ != Role::kFree && role_ != Role::kIdle) || pollFd_ < 0) return std::nullopt;
        if (role_ == Role::kFree) watchSocket(false);
        role_ = Role::kCaller;
        ++leadGen_;
    }
    job::FrameReader& io = *io_;
    for (;;) {
        if (auto got = waiter.ch.TryReceive()) {
            releaseRole();
            return got;
        }
        if (!io.HeadBuffered()) {
            handOverTriggers();  // nothing waits for more bytes while messages are held
            const auto left = deadline - std::chrono::steady_clock::now();
            if (left <= std::chrono::steady_clock::duration::zero()) {
                releaseRole();
                return std::nullopt;
            }
            const auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd p{.fd = pollFd_, .events = POLLIN, .revents = 0};
            const int r = ::poll(&p, 1, int(std::min<std::int64_t>(ms, 1 << 30)));
            if (r < 0 && errno != EINTR) {
                handOver(std::nullopt, true);
                return std::nullopt;
            }
            if (r <= 0) continue;
            auto got = io.Fill();
            if (!got || *got == 0) {
                handOver(std::nullopt, true);
                return std::nullopt;
            }
            continue;
        }
        auto head = io.ReadAnswerHead();
        if (!head) {
            handOver(std::nullopt, true);
            return std::nullopt;
        }
        // A whole trigger message goes to the trigger queue from here too while the queue has room (a
        // hand-over that never waits): the answer behind pushed messages needs no trip through the
        // receiver and back. The messages read together go over together, one wake for all of them.
        if (head->IsTrigger && io.Buffered() >= head->ContentLength && triggerRoom()) {
            if (receiveTrigger(io, *head)) {
                handOver(std::nullopt, true);
                return std::nullopt;
            }
            continue;
        }
        // Only a whole answer its caller waits for is handed over from here: nothing else may keep a
        // caller waiting for the receiver's other duties.
        bool waited = false;
        if (head->IsAnswer && io.Buffered() >= head->ContentLength) {
            std::shared_lock l(mux_);
            waited = receiveChans_.contains(head->Reply.JobID);
        }
        if (!waited) {
            handOver(std::move(*head), false);
            return std::nullopt;
        }
        if (receiveJobResponse(io, *head)) {
            handOver(std::nullopt, true);
            return std::nullopt;
        }
    }
}

void QELConn::releaseRole() {
    handOverTriggers();
    std::lock_guard l(roleMu_);
    if (io_->Buffered() == 0) {
        // The next caller takes the role without a system call; the receiver watches the socket again
        // when nobody does within a tick.
        role_ = Role::kIdle;
        ++idleGen_;
        if (receiverAsleep_) {
            receiverAsleep_ = false;
            const std::uint64_t one = 1;
            (void)!::write(wakeFd_, &one, sizeof one);
        }
        return;
    }
    // The next frame has begun in the reader's buffer, where watching the socket does not see it.
    role_ = Role::kHandedOver;
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

void QELConn::handOver(std::optional<job::Answer> head, bool ended) {
    handOverTriggers();
    std::lock_guard l(roleMu_);
    pendingHead_ = std::move(head);
    pendingEnd_ = ended;
    role_ = Role::kHandedOver;
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_, &one, sizeof one);
}

errors::Error QELConn::receiveFrame(job::FrameReader& io, const job::Answer& head) {
    if (head.IsAnswer) return receiveJobResponse(io, head);
    if (head.IsTrigger) return receiveTrigger(io, head);
    // Neither answer nor trigger: pass its body over.
    std::array<char, 4096> buf;
    for (std::uint64_t left = head.ContentLength; left > 0;) {
        auto n = io.ReadBody(std::span<char>(buf.data(), std::min<std::uint64_t>(left, buf.size())));
        if (!n) return n.error();
        if (*n == 0) return errors::New("unexpected EOF");
        left -= *n;
    }
    return {};
}

errors::Error QELConn::receiveJobResponse(job::FrameReader& io, const job::Answer& head) {
    // The messages pushed ahead of an answer are queued before its caller has it.
    handOverTriggers();
    const std::int64_t id = head.Reply.JobID;
    receivingJobID_ = static_cast<std::uint32_t>(id);
    struct Reset {
        std::atomic<std::uint32_t>& v;
        ~Reset() { v = 0; }
    } reset{receivingJobID_};

    auto pipe = std::make_shared<Pipe>(head.ContentLength, id, this);
    JobResultReader reader;
    reader.ServerID = head.Reply.ServerID;
    reader.JobID = id;
    reader.WaitingTime = head.Reply.WaitingTime;
    reader.ExecutionTime = head.Reply.ExecutionTime;
    reader.Result = head.Reply.Result;
    reader.ContentLength = head.ContentLength;
    reader.Data = std::make_shared<PipeReader>(pipe);
    bytesReceived_ += static_cast<std::uint32_t>(head.ContentLength);
    if (!connected_) return errors::New("not connected");

    // Body bytes that came with the head go into the pipe at once: a small answer is then complete
    // when its caller wakes.
    std::uint64_t left = head.ContentLength;
    if (const std::size_t ready = std::min<std::uint64_t>(io.Buffered(), left); ready > 0) {
        std::string piece(ready, '\0');
        auto n = io.ReadBody(piece);
        if (!n) return n.error();
        piece.resize(*n);
        left -= *n;
        pipe->Write(std::move(piece));
    }

    std::shared_ptr<Waiter> waiter;
    std::shared_ptr<JobResultChan> onJobResult;
    {
        std::shared_lock l(mux_);
        if (auto it = receiveChans_.find(id); it != receiveChans_.end()) waiter = it->second;
        onJobResult = onJobResult_;
    }
    if (waiter) {
        // The queue holds one answer; it fails only when the caller gave up, and the reader's end then
        // abandons the body.
        if (!waiter->ch.TrySend(std::move(reader))) {
            lib::log::Warn().Msg("receiveChan did not take JobResult of job " + std::to_string(id));
        }
    } else if (onJobResult) {
        (void)onJobResult->Send(std::move(reader));
    }
    // Unclaimed readers are gone by now: their pipes drop the bytes, the stream stays in step.
    reader.Close();

    // A read gives what has arrived, up to one piece, straight into the block the pipe keeps; a short
    // read goes in a block of its own size, so that held bytes never take much more memory than they are.
    // The next read goes into a block the reader is done with, when the pipe has one.
    std::string piece;
    while (left > 0) {
        const std::size_t want = std::size_t(std::min<std::uint64_t>(left, Pipe::kPiece));
        errors::Result<std::size_t> n = 0;
        // g++ 12 hands the operation the capacity it grew to, which may be more than asked for: reading
        // that much would take the next frame's first bytes into this body.
        piece.resize_and_overwrite(want, [&](char* p, std::size_t) {
            n = io.ReadBody(std::span<char>(p, want));
            return n ? *n : 0;
        });
        if (!n || *n == 0) {
            pipe->Break();
            return n ? errors::New("unexpected EOF") : n.error();
        }
        left -= *n;
        if (*n * 2 < want) {
            pipe->Write(std::string(piece));
        } else {
            piece = pipe->Write(std::move(piece));
        }
    }
    return {};
}

bool QELConn::triggerRoom() const {
    // While a caller reads the stream, nobody else puts messages on the queue: the room stays.
    std::shared_lock l(mux_);
    return !onTrigger_ || onTrigger_->Size() + heldTriggers_.size() < onTrigger_->Capacity();
}

void QELConn::handOverTriggers() {
    if (heldTriggers_.empty()) return;
    std::shared_ptr<TriggerChan> onTrigger;
    {
        std::shared_lock l(mux_);
        if (connected_) onTrigger = onTrigger_;
    }
    if (onTrigger) (void)onTrigger->SendAll(heldTriggers_);
    heldTriggers_.clear();
}

errors::Error QELConn::receiveTrigger(job::FrameReader& io, const job::Answer& head) {
    job::TriggerResult t = head.Trigger;
    t.Data.resize(head.ContentLength);
    for (std::size_t at = 0; at < t.Data.size();) {
        auto n = io.ReadBody(std::span<char>(t.Data.data() + at, t.Data.size() - at));
        if (!n) return n.error();
        if (*n == 0) return errors::New("unexpected EOF");
        at += *n;
    }
    bytesReceived_ += static_cast<std::uint32_t>(t.Data.size());
    std::shared_ptr<TriggerChan> onTrigger;
    {
        std::shared_lock l(mux_);
        if (!connected_) return {};
        onTrigger = onTrigger_;
    }
    if (t.TriggerID == modJobTriggerID_.load()) {
        readModJobIDs(t.Data);
        return {};
    }
    if (!onTrigger) return {};
    heldTriggers_.push_back(std::move(t));
    if (heldTriggers_.size() >= kHeldTriggers) handOverTriggers();
    return {};
}

}  // namespace lib::qelbase::qelconn

// One accepted client of the job server. Its socket is non-blocking and waits in the job server's
// I/O loop: the loop gathers each request frame whole (head, then body) and only then hands its job
// to a thread; answers go out as far as the socket takes them, the loop writes the rest. When the
// client has no other job under way, a job's thread then waits a moment on the socket itself and runs
// the client's next frame there. The loop's watch fires once and is armed again only when the loop is
// to read, so a run of jobs costs neither a wake-up of the loop, nor a hand-off, nor a change of the
// watch per job; a quiet connection holds no thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "lib/helpers/tempfile/tempfile.h"
#include "lib/log/throttle.h"
#include "qelserver/pkg/server/connections/connections.h"

namespace qelserver::server::connections {

using lib::helpers::tempfile::TempFile;

class Connection : public std::enable_shared_from_this<Connection> {
public:
    using Steady = std::chrono::steady_clock;

    Connection(Connections& owner, int fd, std::int64_t id, std::string host, std::string address, bool loopback,
               bool admitted);

    // How long a job taken up by a waiting thread may run before the loop watches the socket again.
    static constexpr std::chrono::milliseconds kRunUnwatched{2};

    // Puts the socket in the I/O loop.
    void Watch();
    // I/O loop: the watch fired (and is disarmed); handles it and arms it again as far as wanted.
    void OnEvents(std::uint32_t events);
    // The socket has bytes (or its end) to read. Reads them now, or leaves them to the thread that
    // reads at the moment, which reads again before it stops.
    void OnReadable();
    // I/O loop: the socket takes more of the answers queued.
    void OnWritable();
    // I/O loop, while some connection runs a job unwatched: watches this one again past kRunUnwatched.
    void WatchLongRun(Steady::time_point now);
    // I/O loop, every tick: ends a frame that stopped arriving, a connection idle past the idle time,
    // and answers a peer that stopped taking them after the reading ended.
    void Sweep(Steady::time_point now);
    // Queues a frame for writing, in two parts when more is given (a large answer's head and body, which
    // go out without a copy); what the socket takes at once goes out from here.
    void Send(std::string frame, std::string more = {});
    // Returns the bytes of the frames waiting to be written.
    std::size_t Unsent() const noexcept { return unsentBytes_.load(std::memory_order_relaxed); }
    // Queues a frame whose body comes from the source (length bytes), read a piece at a time as the
    // socket takes them, behind the head.
    void SendStream(std::string head, std::shared_ptr<lib::qelbase::job::ByteSource> body, std::uint64_t length);
    // Returns a copy of the data.
    ConnectionData GetData() const;
    // Returns the current event (or null).
    std::shared_ptr<events::Event> GetEvent() const;
    std::int64_t ID() const noexcept { return id_; }
    const std::string& Address() const noexcept { return address_; }
    bool Loopback() const noexcept { return loopback_; }
    // Wakes the reading side by shutting the socket (the descriptor is closed when the connection ends).
    void CloseSocket();
    // Closes the connection at once, dropping what waits for it, with one line saying why: its event's
    // triggers found too much waiting for their connections together.
    void CloseForQueued(const std::string& why);

private:
    // The reading side's turn: the bounded reads of one turn, and the frames they complete. Reads up to
    // the socket's end of bytes for now; past the turn's bound the I/O loop is asked to come back.
    void readSome();
    // Under the reading side: ends a frame that stopped arriving or a connection idle past the idle time.
    void sweepReading(Steady::time_point now);
    // Takes the reading side when nobody has it; returns false when another has it.
    bool takeReading();
    // Gives the reading side back after reading again for every OnReadable that came meanwhile.
    void giveReading();
    // A job's thread, after its answer: the client's next frame when it arrives within a moment (the
    // I/O loop leaves the reading meanwhile); null when none came or another thread reads.
    std::shared_ptr<QELJob> lingerForNext();
    // Runs the job, then the next ones the client sends at once, on this thread.
    void runJobs(std::shared_ptr<QELJob> job);
    // Whole frames out of the bytes read so far, dispatched in order; false once reading ended.
    bool takeFrames();
    // Counts, checks and starts the job of one whole frame; false when the frame ends the connection.
    bool dispatch(std::shared_ptr<QELJob> job, const std::string& host);
    enum class Admitted { run, answered, ended };
    // Counts and checks the job of one whole frame: run it, it was answered (a login), or the frame ends
    // the connection.
    Admitted admitJob(const std::shared_ptr<QELJob>& job, const std::string& host);
    // Starts a job that admitJob let run (on this thread when the reading thread keeps it).
    void startJob(std::shared_ptr<QELJob> job);
    // Whether the body of the frame read last may be read now: a large one takes its room on disk first,
    // or waits in line with the reading stopped (false); one too large for its job is read past.
    bool admitBody();
    // The body will be read past unkept, and its job answered with the code and message.
    void dropBody(std::int64_t code, std::string why);
    // Writes bytes of the body to its temporary file; a failure has the rest read past.
    void spillBytes(const char* bytes, std::size_t n);
    // The budget woke the connection: it asks for its share again.
    void onBodyRoom();
    // Under the reading side: a large body waited past the bound; it is read past unkept and its job
    // answered -503.
    void giveUpBody();
    // A body read whole into its file waits in line for its share of memory; the jobs behind it go on.
    void parkBody(std::shared_ptr<QELJob> job, TempFile file);
    // Loads and starts the bodies in line whose share of memory is free now, in the order they came.
    void loadParked();
    // Answers -503 the bodies in line past the wait (all of them once the server shuts down).
    void sweepParked(Steady::time_point now);
    // Under the reading side: closes a connection whose body arrives slower than the least rate.
    bool sweepBodyRate(Steady::time_point now);
    // Closes a connection that takes a streamed answer slower than the least rate; returns whether it did.
    bool sweepAnswerRate(Steady::time_point now);
    // Counts the job of a frame that is not run and answers it with the error.
    void refuse(const std::shared_ptr<QELJob>& job, const JobResult& answer);
    // Stops reading: the connection leaves the table and ends once its jobs are answered. An error
    // other than a clean end (ErrNo -1) is logged.
    void endReading(const Error& why, bool logClosed = true);
    // Whether the client has as many jobs under way or answers waiting as it may (never once writing
    // failed: the reading then finds the end).
    bool overLoaded() const;
    // Under the reading side: whether to stop reading for now because the client is overloaded; the
    // answer or write that brings it below the bounds reads again (maybeResume).
    bool holdBack();
    // After an answer or a write: reads again when the reading stopped for the bounds and they allow it.
    void maybeResume();
    // Closes a connection past the bound of what waits for it whose queue did not go down over the
    // grace; returns whether it did.
    bool sweepQueue(Steady::time_point now);
    // Under sendMu_: the frames waiting are dropped and nothing more is queued.
    void dropQueueLocked();
    // Under sendMu_: the socket took no more for good; the frames waiting are dropped, logged once.
    void writeFailedLocked(int err);
    // The limits of the next frame: small until a client from another computer has logged in.
    lib::qelbase::job::FrameLimits limits() const;
    // Ends the connection once reading ended, every job is answered and its answers are out.
    void maybeFinish();
    void finish();
    // Under sendMu_: writes what the socket takes now; the I/O loop writes the rest when it may.
    void flushLocked();
    // Under sendMu_: arms the loop's watch for what is wanted now (reading unless a thread waits on the
    // socket, writing while frames wait), unless it is armed so already.
    void rearmLocked();
    // The loop reads again (a waiting thread's run ended).
    void loopWatches();
    void runGuarded(const std::shared_ptr<QELJob>& job);
    void handleJob(const std::shared_ptr<QELJob>& job);
    // Runs the job after the earlier jobs handed here, one at a time (mirror connections).
    void runInOrder(std::shared_ptr<QELJob> job);
    void drainInOrder();
    JobResult handleJobFile(QELJob& job);
    JobResult handleJobFileOpen(QELJob& job, bool byID);
    JobResult handleJobFileList(const QELJob& job);
    // Job 1/7 within the bounds of event-file copies: the answer's body holds its place until it ends.
    JobResult handleJobGetFile(const QELJob& job);
    // Answers a job (logged when it failed, unless told not: refused logins have their own line) and
    // counts it done; the frames ahead go out before the answer in the same write.
    void answerNow(const QELJob& job, JobResult result, std::string ahead = {}, bool logged = true);
    // Logs a failed job's answer, one line a minute per kind of job and code; the lines left out are
    // counted and told with the next one that goes out, or when the connection ends (logLeftOut).
    void logFailure(const QELJob& job, const JobResult& result);
    void logLeftOut();
    // Writes the answer's frame, through the reused buffer when nothing waits before it.
    void sendAnswer(const JobResult& result);
    void touch() { lastActivity_.store(Steady::now().time_since_epoch().count()); }

    Connections& owner_;
    const int fd_;
    const std::int64_t id_;
    const std::string address_;  // the client's address without port
    const bool loopback_;

    mutable std::shared_mutex dataMux_;  // data_, event_, lastUser_
    ConnectionData data_;
    std::shared_ptr<events::Event> event_;
    std::string lastUser_;

    // The reading side (everything down to lastByte_) belongs to whoever turns readTurns_ from 0: the
    // I/O loop, its sweep, or a job's thread waiting for the next frame. An OnReadable that finds it
    // taken adds a turn, which the holder reads before it lets go, so no edge of the socket is lost.
    std::atomic<int> readTurns_{0};
    std::shared_ptr<QELJob>* keep_ = nullptr;  // where dispatch leaves a job to run on the reading thread
    bool admitted_;                            // loopback clients, and others once they logged in with the job key
    bool reading_ = true;
    std::vector<char> in_;  // bytes of heads (and of bodies that came with them)
    std::size_t inBegin_ = 0, inEnd_ = 0;
    bool inBody_ = false;  // a head was read; its body is on its way into body_
    std::shared_ptr<QELJob> pending_;
    std::string pendingHost_;
    std::uint64_t bodyLength_ = 0;
    std::size_t bodyFilled_ = 0;
    std::string body_;
    Steady::time_point lastByte_;
    bool bodyStarted_ = false;   // the body's share is held (or needs none) and its bytes arrive
    bool dropBody_ = false;      // the body is read past, unkept, and its job refused
    std::int64_t dropCode_ = 0;  // the refusal's code and message
    std::string dropWhy_;
    TempFile spill_;                // the temporary file a large body goes to, if any
    std::vector<char> pass_;        // a piece of a body on its way to its file or read past
    Steady::time_point bodySince_;  // the body's rate: since when, and its bytes then
    std::size_t bodyMark_ = 0;
    std::atomic<bool> awaitingRoom_{false};  // in the budget's line, reading stopped
    Steady::time_point awaitingSince_;

    std::atomic<bool> paused_{false};          // not read while overLoaded
    std::atomic<std::int64_t> inFlight_{0};    // jobs received and not yet answered
    std::atomic<std::size_t> unsentBytes_{0};  // of the frames in sendQueue_
    std::atomic<bool> writeFailed_{false};     // a write failed for good (logged once)
    std::atomic<bool> readEnded_{false};
    std::atomic<bool> finished_{false};
    std::atomic<Steady::rep> lastActivity_;  // a byte read or an answer queued

    // A frame, or a body read from its source: bytes holds the piece read last.
    struct Queued {
        std::string bytes;
        std::shared_ptr<lib::qelbase::job::ByteSource> source{};
        std::uint64_t left = 0;  // of the source, not read yet
    };
    // The most of a body read from its source at once.
    static constexpr std::size_t kStreamPiece = std::size_t(256) << 10;
    std::mutex sendMu_;  // the queue, broken_, the answer buffer and the watch
    std::deque<Queued> sendQueue_;
    std::size_t sendOffset_ = 0;            // of the first item's bytes, written already
    bool broken_ = false;                   // writing failed for good or the socket is gone: frames are dropped
    std::atomic<bool> unsent_{false};       // frames wait in the queue for the socket
    std::string answer_;                    // the frame of an answer written at once, reused
    bool loopReads_ = true;                 // false while a job's thread waits on the socket or runs what it read
    bool registered_ = false;               // the socket is in the loop
    std::uint32_t armed_ = 0;               // what the watch is armed for; 0 once it fired
    std::atomic<Steady::rep> runSince_{0};  // when a job read by a waiting thread began, 0: none
    Steady::time_point lastWrite_;
    std::uint64_t written_ = 0;  // bytes written in all
    int streams_ = 0;            // queued answers whose bodies come from a source
    // While a streamed answer waits: since when its rate is measured, and the bytes written then.
    std::optional<Steady::time_point> streamSince_;
    std::uint64_t streamMark_ = 0;
    // While more than maxQueued bytes wait: since when the queue has to go down, and from what.
    std::optional<Steady::time_point> overSince_;
    std::size_t overMark_ = 0;

    std::shared_ptr<std::atomic<int>> snapshots_ = std::make_shared<std::atomic<int>>(0);  // of job 1/7's answers

    // Large bodies read whole, in line for their share of memory. A connection that runs its jobs in
    // order reads no further while one of its bodies waits here.
    struct Parked {
        std::shared_ptr<QELJob> job;
        TempFile file;
        std::uint64_t length = 0;
        std::int64_t ticket = 0;  // its place in the budget's line
        Steady::time_point since;
        bool inOrder = false;
    };
    std::mutex parkMu_;
    std::deque<Parked> parked_;
    std::atomic<int> parkedInOrder_{0};

    std::once_flag triggerSenderMade_;
    std::shared_ptr<lib::qelbase::job::TriggerSender> triggerSender_;  // of every job of this connection

    std::mutex socketMu_;  // the socket is shut and closed once
    bool shut_ = false;
    bool closed_ = false;

    // The lines of failing jobs left out, by cause (a few: the categories served and the codes).
    std::mutex failuresMu_;
    std::unique_ptr<lib::log::Throttle> failures_;  // made at the first failure
    std::map<std::string, std::int64_t> leftOut_;

    std::mutex orderMu_;  // inOrder_, inOrderRunning_
    std::deque<std::shared_ptr<QELJob>> inOrder_;
    bool inOrderRunning_ = false;
};

}  // namespace qelserver::server::connections

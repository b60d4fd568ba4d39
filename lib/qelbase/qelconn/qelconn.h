// qelconn: one client connection to an event server. Jobs go out as request frames; each caller waits
// for the answer with its own job ID and reads the body while it is still arriving (a Pipe fed by the
// connection's receiver task). Pushed triggers go to a queue; the change-counter trigger is kept here.
// On a plain TCP stream a waiting caller reads the stream itself while nobody else does, and hands
// the receiver whatever else it meets (triggers, a body still arriving, the end of the stream).
//
//   QELConn conn;
//   if (auto err = conn.Connect("127.0.0.1", port, 0)) return err;
//   auto [code, body, err] = conn.Exec("settings/getsettings?name=EventName", {});
//   std::string text = ReadAll(*body).value();   // exactly "Content-Length" bytes
//
// Lock order: modJobIDMux -> mux -> dataMux / writeMux (dataMux released before writeMux is taken);
// mux -> streamMux (Close takes streamMux alone); roleMu is taken last and held for no other lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "lib/helpers/channel/channel.h"
#include "lib/helpers/tempfile/tempfile.h"
#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/framing.h"
#include "lib/qelbase/job/job.h"

namespace lib::qelbase::qelconn {

namespace errors = lib::log::errors;

class QELConn;
class Stream;

// The records of the job protocol, shared with the event server.
using lib::qelbase::job::ByteSource;
using lib::qelbase::job::JobResultReader;
using lib::qelbase::job::ReadAll;
using lib::qelbase::job::VQELJob;

// The body of one answer between the receiver (writer) and the caller (reader). The receiver pauses
// while more than kPipeHold bytes wait and the pipe's job is the connection's newest; past that, with a
// newer job behind it, the rest of the body goes to a file of its own (gone with the pipe), so that a
// slow reader holds neither the connection's other answers nor the memory of its body. A pipe whose
// reader is gone drops what it is given.
class Pipe final : public ByteSource {
public:
    // Four pieces: the receiver reads ahead while the reader works through a piece, so neither waits
    // for the other to be woken after every piece.
    static constexpr std::size_t kPipeHold = 1048576;
    // The most the receiver reads from the stream into one piece: large bodies pass in few pieces,
    // each one hand-over between the receiver and the reader.
    static constexpr std::size_t kPiece = 262144;
    // The most blocks a pipe keeps, pieces held and blocks read through together: a full pipe's worth.
    static constexpr std::size_t kBlocks = kPipeHold / kPiece + 2;
    Pipe(std::uint64_t contentLength, std::int64_t jobID, QELConn* conn);
    ~Pipe() override;
    Pipe(const Pipe&) = delete;
    Pipe& operator=(const Pipe&) = delete;

    // Receiver side: keeps the piece; returns a block the reader has read through, its room kept for
    // the receiver's next piece, or an empty text when there is none.
    std::string Write(std::string piece);
    // Receiver side: the stream broke before the body was complete.
    void Break();
    // Reader side: the reader will read no more; later writes are dropped.
    void Abandon();
    // Returns the bytes held now.
    std::size_t Held() const;

    errors::Result<std::size_t> Read(std::span<char> out) override;
    // Hands the next piece the receiver wrote over whole when it fits, else copies its first bytes.
    errors::Result<std::string> ReadPiece(std::size_t most) override;
    bool End() const override { return bytesLeft_ == 0; }

    bool TryLock() { return mu_.try_lock(); }
    void Lock() { mu_.lock(); }
    void Unlock() { mu_.unlock(); }

private:
    // Waits for a piece to read; returns it (&inFile_ when the next bytes are in the file), null when
    // nothing came for a while, or the error of a broken or abandoned body.
    errors::Result<std::string*> waitForPiece(std::unique_lock<std::mutex>& lock);
    // Moves the read position n bytes on in the piece of the given size.
    void taken(std::size_t n, std::size_t pieceSize);
    // Under mu_: reads up to n bytes the file holds into `into`; returns the count.
    errors::Result<std::size_t> readSpilled(char* into, std::size_t n);

    mutable std::mutex mu_;
    std::condition_variable signal_;
    std::deque<std::string> buf_;  // pieces in arrival order; front_ is the read position in the first
    std::size_t front_ = 0;
    std::size_t bufLen_ = 0;
    std::vector<std::string> spares_;  // blocks read through, for the receiver's next pieces
    bool abandoned_ = false;
    bool broken_ = false;
    // The file of the rest of the body once it spilled, behind buf_: Size() bytes came, ReadSoFar()
    // were read.
    lib::helpers::tempfile::TempFile spill_;
    std::string inFile_;  // what waitForPiece points to when the next bytes are in the file
    std::uint64_t bytesLeft_;
    std::int64_t jobID_;
    QELConn* conn_;
};

// The caller's end of a pipe. When the last owner lets go before the end, the body is abandoned: the
// receiver discards the rest, so the connection stays in step.
class PipeReader final : public ByteSource {
public:
    explicit PipeReader(std::shared_ptr<lib::qelbase::qelconn::Pipe> pipe) : pipe_(std::move(pipe)) {}
    ~PipeReader() override {
        if (!pipe_->End()) pipe_->Abandon();
    }
    errors::Result<std::size_t> Read(std::span<char> out) override { return pipe_->Read(out); }
    errors::Result<std::string> ReadPiece(std::size_t most) override { return pipe_->ReadPiece(most); }
    bool End() const override { return pipe_->End(); }
    // Returns the pipe (for a look at what it holds).
    const lib::qelbase::qelconn::Pipe& Pipe() const { return *pipe_; }

private:
    std::shared_ptr<lib::qelbase::qelconn::Pipe> pipe_;
};

// Result code, body source and error of a job with the error mapping applied, and the body's length
// as its frame announced it (a caller may pick where the body goes before reading it).
struct Answer {
    std::int64_t Code = 0;
    std::shared_ptr<ByteSource> Body{};
    errors::Error Err{};
    std::uint64_t Length = 0;
};

// One job of the HTTP-style API (21/1) being put together; setters replace a name's value and chain.
class Request {
public:
    Request(std::string url, QELConn* client) : url_(std::move(url)), client_(client) {}
    Request& String(const std::string& name, std::string value);
    Request& Int(const std::string& name, std::int64_t value);
    Request& Decimal(const std::string& name, const eventmodel::decimal::Decimal& value);
    Request& Bool(const std::string& name, bool value);
    // Returns the path alone for an empty query, else path "?" and the form-encoded query, names sorted.
    std::string BuildURL() const;
    // Returns Exec of BuildURL() on the connection.
    Answer Exec(std::string_view body = {});

private:
    std::string url_;
    std::map<std::string, std::vector<std::string>> values_;
    QELConn* client_;
};

// A started event-server program. It is reaped when it ends, and signals reach it only while it is
// known to be alive, never a later process that got its PID.
class Child {
public:
    Child(int pid, int pidfd);
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    int PID() const { return pid_; }
    // Returns whether the child still runs.
    bool Alive() const;
    // Sends the quit signal; returns false when the child has already ended.
    bool Quit() const;
    // Waits until the child has ended and been reaped; returns false when it still runs after limit.
    bool WaitEnded(std::chrono::milliseconds limit) const;

private:
    int pid_;
    int pidfd_;
    std::shared_ptr<std::atomic<bool>> ended_;
};

// Returns the event-server program candidates beside this program (and, in debug builds, in the
// build tree).
std::vector<std::string> DefaultServerCandidates();

// Bounds every wait of this thread's event-server calls (the answer, the turn to write and the write
// itself) by a time point while it lives, so that a caller that must answer by then (a web request)
// is never held past it by a server that stopped answering. Scopes nest; the earlier point holds.
// Within a scope the point is also the limit of a job without a timeout of its own, in place of the
// connection's job limit: a caller allowed ten minutes (an import) gets them.
//
//   CallDeadline bound(std::chrono::steady_clock::now() + std::chrono::seconds(30));
//   auto a = conn.Exec("settings/getsettings", {});   // code 504 "timeout (job N)" past the bound
class CallDeadline {
public:
    using TimePoint = std::chrono::steady_clock::time_point;
    explicit CallDeadline(TimePoint at);
    ~CallDeadline();
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;
    // Returns the bound of this thread's innermost scope; none outside every scope.
    static std::optional<TimePoint> Current();

private:
    std::optional<TimePoint> previous_;
};

// Returns whether the error is a call the event server did not answer in time (code 504).
bool IsTimeout(const errors::Error& err);

class QELConn {
public:
    using TriggerChan = lib::helpers::channel::Channel<lib::qelbase::job::TriggerResult>;
    using JobResultChan = lib::helpers::channel::Channel<JobResultReader>;
    static constexpr auto kJobTimeout = std::chrono::seconds(60);
    static constexpr auto kDialTimeout = std::chrono::seconds(12);
    static constexpr auto kAnswerSpin = std::chrono::microseconds(100);  // looked for before sleeping

    QELConn();
    ~QELConn();
    QELConn(const QELConn&) = delete;
    QELConn& operator=(const QELConn&) = delete;

    // Connects to host:port, else host:fallback when fallback is not 0; returns "error dialing <host>".
    errors::Error Connect(const std::string& host, int port, int fallback);
    // Connects over TLS, the certificate checked against the trusted roots for the host name.
    errors::Error ConnectTLS(const std::string& host, int port);
    // Closes the stream without calling the disconnect operation; nothing when not connected. Does not
    // wait for a write in progress: that write fails.
    errors::Error Close();
    bool Connected() const { return connected_.load(); }

    void SetConnName(std::string s);
    void SetUserName(std::string s);
    void SetAuthToken(std::string s);
    std::string GetConnName() const;
    void SetOnTriggerChan(std::shared_ptr<TriggerChan> ch);
    void SetOnJobResultChan(std::shared_ptr<JobResultChan> ch);
    void SetOnDisconnect(std::function<void()> fn);
    std::uint32_t BytesSent() const { return bytesSent_.load(); }
    std::uint32_t BytesReceived() const { return bytesReceived_.load(); }
    // Returns the number of callers waiting for an answer.
    std::size_t JobsRunning() const;
    // Sets how long a job without a timeout of its own waits outside any call deadline (kJobTimeout).
    void SetJobTimeout(std::chrono::milliseconds limit) { jobTimeout_.store(limit); }

    // Returns the answer of the job, waiting at most timeout (longer while its body is arriving), or
    // "not connected", "error sending message", "timeout (job N)", or "connection lost (job N)" as soon
    // as the stream ends without its answer.
    errors::Result<JobResultReader> ExecCommandWithTimeout(std::int64_t category, std::int64_t subCategory,
                                                           const std::vector<std::string>& params,
                                                           std::string_view body, std::chrono::milliseconds timeout,
                                                           std::string_view authorization = {});
    errors::Result<JobResultReader> ExecCommand(std::int64_t category, std::int64_t subCategory,
                                                const std::vector<std::string>& params, std::string_view body);
    // Returns ExecCommand with the error mapping: a negative code gives an error from the body.
    Answer ExecCommand2(std::int64_t category, std::int64_t subCategory, const std::vector<std::string>& params,
                        std::string_view body, std::string_view authorization = {});
    // Returns the answer of 21/1 with [pathAndQuery, "1"], without error mapping.
    errors::Result<JobResultReader> ExecHTTP(std::string_view pathAndQuery, std::string_view body);
    // Returns ExecHTTP with the error mapping.
    Answer Exec(std::string_view pathAndQuery, std::string_view body);
    Request NewRequest(std::string path) { return Request(std::move(path), this); }
    // Sends a prepared job; its answer goes to the job-result queue.
    errors::Error ForwardJob(const VQELJob& job);

    // Returns true when the login job answers 0; an error only when the job fails.
    errors::Result<bool> Login(const std::string& user, const std::string& password, const std::string& extra);
    // Logs in with the token, which goes with this job only; returns the mapped error.
    errors::Error LoginAuthToken(const std::string& token, const std::string& extra);
    errors::Error LoginAuthTokenExt(const std::string& token, std::int64_t number);
    // Returns whether the server is public, asked once per connection.
    errors::Result<bool> IsPublicServer();
    errors::Error FileOpenByEventID(const std::string& eventID);
    errors::Result<std::string> FileOpenByFileName(const std::string& path);
    errors::Result<std::string> FileNew(const std::string& path, bool replace);
    // Returns the JSON object of "settings/getsettings" as text; names must be valid UTF-8 (ErrNo 400).
    errors::Result<std::string> SettingsGetSettings(const std::vector<std::string>& names);
    // Returns the JSON object of "file/info" as text.
    errors::Result<std::string> FileInfo(const std::vector<std::string>& settingNames);
    // Return the event's change counters as last known; the first call subscribes their trigger.
    std::int64_t ModJobID() {
        if (!modJobIDsKnown_.load()) subscribeModJobIDs();
        return modJobID_.load(std::memory_order_acquire);
    }
    std::int64_t ModJobIDSettings() {
        if (!modJobIDsKnown_.load()) subscribeModJobIDs();
        return modJobIDSettings_.load(std::memory_order_acquire);
    }
    // Returns whether the counters' trigger is confirmed, so that ModJobID follows every change; a
    // counter that is not followed must not let a client keep an old answer.
    bool ModJobIDsLive() const { return modJobIDsKnown_.load(); }

    // Opens (or creates) the file through the event server on this computer, starting one when none
    // answers; returns the event's identifier and the started child's PID (0 when none was started).
    struct Started {
        std::string EventID;
        int PID = 0;
        std::shared_ptr<class Child> Process{};  // the started child; null when none was started
    };
    errors::Result<Started> StartConnectOpen(const std::string& path);
    errors::Result<Started> StartConnectNew(const std::string& path, bool replace);

    // For tests: extra trusted roots (PEM) for ConnectTLS, the auto-start port and program candidates.
    void AddTrustedRootPEM(std::string pem) { extraRootsPEM_ += pem; }
    struct AutoStart {
        int Port = lib::qelbase::job::kDefaultPort;  // the default port also tries the fallback port
        std::vector<std::string> Candidates{};       // empty: the ones beside this program
        std::chrono::milliseconds Wait{1000};
        std::string JobKey{};  // token of the login sent first to a server named by the path
        // Whether a program is started when none answers; without, a server that does not answer fails
        // with code 503.
        bool Start = true;
    };
    void SetAutoStart(AutoStart a) { autoStart_ = std::move(a); }

private:
    friend class Pipe;
    struct Waiter {
        lib::helpers::channel::Channel<JobResultReader> ch{1};
    };
    errors::Result<std::pair<std::shared_ptr<Waiter>, std::int64_t>> send(
        std::int64_t category, std::int64_t subCategory, const std::vector<std::string>& params, std::string_view body,
        std::string_view authorization, std::chrono::steady_clock::time_point deadline);
    // Writes a whole frame (its head, then the body behind it) by the deadline; a frame cut short by it
    // breaks the stream, which is then closed rather than left out of step.
    errors::Error writeLocked(std::string_view head, std::string_view body,
                              std::chrono::steady_clock::time_point deadline);
    Answer mapAnswer(errors::Result<JobResultReader> r);
    void subscribeModJobIDs();
    void readModJobIDs(std::string_view body);
    errors::Error attach(std::unique_ptr<Stream> s);
    void runReceiver();
    // The receiver's turns on a stream it shares with leading callers; returns when the stream ends.
    void receiveTurns(lib::qelbase::job::FrameReader& io);
    void endReceiver();
    errors::Error receiveFrame(lib::qelbase::job::FrameReader& io, const lib::qelbase::job::Answer& head);
    errors::Error receiveJobResponse(lib::qelbase::job::FrameReader& io, const lib::qelbase::job::Answer& head);
    // Reads the message's body; a message for the trigger queue is held, and goes there with those
    // read together with it at the next handOverTriggers.
    errors::Error receiveTrigger(lib::qelbase::job::FrameReader& io, const lib::qelbase::job::Answer& head);
    // Puts the held messages on the trigger queue in one go, waiting for room as a send does; called
    // by the reader of the stream before it waits for bytes, hands an answer over or gives up its role.
    void handOverTriggers();
    // Returns whether the held messages and one more can be handed over now without waiting.
    bool triggerRoom() const;
    // A waiting caller reads the stream itself while nobody else does, until its answer is in its queue,
    // the deadline passes, or a frame needs the receiver (a trigger the trigger queue has no room for,
    // a body still arriving, an answer nobody waits for, the end). Returns the answer when it got it.
    std::optional<JobResultReader> lead(Waiter& waiter, std::chrono::steady_clock::time_point deadline);
    // The leading caller gives the role back: to nobody (the receiver watches the socket), or to the
    // receiver with the head it read or the end it met.
    void releaseRole();
    void handOver(std::optional<lib::qelbase::job::Answer> head, bool ended);
    void watchSocket(bool on);  // under roleMu_
    errors::Result<std::shared_ptr<Child>> startConnect(const std::string& path);
    errors::Result<std::shared_ptr<Child>> execQELServer();
    void joinReceiver();

    std::atomic<bool> connected_{false};
    std::mutex streamMux_;  // the stream's replacement and shutdown; taken after mux
    std::unique_ptr<Stream> conn_;
    struct Data {
        std::string connName, userName, authToken;
    } data_;
    mutable std::shared_mutex dataMux_;
    std::atomic<std::uint32_t> lastJobID_{0};
    std::atomic<std::uint32_t> lastForwardedJobID_{0};
    std::atomic<std::int64_t> modJobTriggerID_{0};
    std::atomic<bool> modJobIDsKnown_{false};
    mutable std::shared_mutex modJobIDMux_;
    // Writers of the counters take countersMu_ (pushes arrive while modJobIDMux_ is held); every cached
    // read loads them, so readers take no lock.
    std::mutex countersMu_;
    std::atomic<std::int64_t> modJobID_{0};
    std::atomic<std::int64_t> modJobIDSettings_{0};
    // The turn to write a frame, waited for until a deadline (a condition, not a timed mutex, which
    // ThreadSanitizer cannot follow).
    std::mutex writeMux_;  // writing_
    std::condition_variable writeCv_;
    bool writing_ = false;
    class WriteTurn;
    mutable std::shared_mutex mux_;
    std::map<std::int64_t, std::shared_ptr<Waiter>> receiveChans_;
    std::atomic<std::uint32_t> receivingJobID_{0};
    std::shared_ptr<TriggerChan> onTrigger_;
    std::shared_ptr<JobResultChan> onJobResult_;
    std::function<void()> onDisconnect_;
    std::atomic<std::chrono::milliseconds> jobTimeout_{kJobTimeout};
    std::atomic<std::uint32_t> bytesSent_{0};
    std::atomic<std::uint32_t> bytesReceived_{0};
    std::atomic<std::int32_t> isPublicServer_{0};
    std::thread receiver_;
    // Who reads the stream: the receiver task, or one waiting caller while the role is free.
    // kFree: the receiver watches the socket; kIdle: nobody does, for a tick at most.
    enum class Role { kFree, kIdle, kCaller, kReceiver, kHandedOver, kEnded };
    std::mutex roleMu_;  // role_, the generations, receiverAsleep_, pendingHead_, pendingEnd_, the watch
    Role role_ = Role::kEnded;
    std::uint64_t idleGen_ = 0;    // counts the times the role became idle
    std::uint64_t leadGen_ = 0;    // counts the times a caller took the role
    bool receiverAsleep_ = false;  // waits without ticking: an idle role must wake it
    std::optional<lib::qelbase::job::Answer> pendingHead_;
    bool pendingEnd_ = false;
    std::unique_ptr<lib::qelbase::job::FrameReader> io_;          // used by the holder of the role
    std::vector<lib::qelbase::job::TriggerResult> heldTriggers_;  // the holder of the role's, read not yet queued
    static constexpr std::size_t kHeldTriggers = 64;              // the most held at once
    static constexpr std::uint64_t kSocketEvent = 1;              // the socket in epollFd_ (the wake is 2)
    int pollFd_ = -1;                                             // the stream's socket; -1: the receiver alone reads
    int epollFd_ = -1;                                            // the receiver waits here while the role is free
    int wakeFd_ = -1;                                             // eventfd: the role was handed to the receiver
    std::string extraRootsPEM_;
    AutoStart autoStart_;
};

}  // namespace lib::qelbase::qelconn

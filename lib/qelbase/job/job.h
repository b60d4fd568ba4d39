// job: the records of the job protocol, shared by the event server and its clients: the job the
// event server received (QELJob) or forwards (VQELJob), its answer with the body in memory (JobResult)
// or streamed (JobResultReader), and the trigger message pushed to a connection (TriggerResult). The
// frames they travel in are in framing.h.
//
//   lib::qelbase::job::QELJob job{.ConnectionName = "Timing desk", .UserNameForHistory = "anna"};
//   participants.ChangeBib(pid, RInt(12), false, job);     // history row by "anna" from "Timing desk"
//   std::string frame = job.Respond(0, "ABCDE").CreateHTTP();   // "HTTP/1.1 200 OK\r\nJobID:..."
//   auto [n, err] = job.RespondError(lib::log::errors::New("no file", ErrNo{404})).WriteTo(writer);
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "eventmodel/record/record.h"
#include "lib/log/errors/errors.h"

namespace lib::helpers::tempfile {
class TempFile;
}

namespace lib::qelbase::job {

namespace errors = lib::log::errors;

// The job port of an event server, and the one it takes instead when no port is asked for and the
// system keeps ports below 1024 for privileged programs. Clients try both.
inline constexpr int kDefaultPort = 1023;
inline constexpr int kFallbackPort = 10023;

// Job categories: 1 file jobs, 16 synchronization jobs, 21 the path-addressed API.
using Category = std::int64_t;
inline constexpr Category kFileJobs = 1;
inline constexpr Category kSyncJobs = 16;
inline constexpr Category kAPIJobs = 21;

// A body that arrives piece by piece.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    // Reads into out: returns the count; 0 with End() true at the end; 0 with End() false when nothing
    // came for a while (read again); or the error of a broken stream.
    virtual errors::Result<std::size_t> Read(std::span<char> out) = 0;
    // Returns the next bytes, at most `most`, as a text of their own; empty where Read gives 0. A source
    // that holds its bytes in pieces hands a whole piece over without copying it.
    virtual errors::Result<std::string> ReadPiece(std::size_t most);
    // Returns whether every byte has been read.
    virtual bool End() const = 0;
};

// Bytes in memory as a source.
class StringSource final : public ByteSource {
public:
    explicit StringSource(std::string bytes) : bytes_(std::move(bytes)) {}
    errors::Result<std::size_t> Read(std::span<char> out) override;
    bool End() const override { return at_ == bytes_.size(); }

private:
    std::string bytes_;
    std::size_t at_ = 0;
};

// An open file descriptor, closed with its last owner.
using SharedFd = std::shared_ptr<const int>;
// Returns the descriptor shared: closed when the last copy goes.
SharedFd ShareFd(int fd);

// Bytes of an open file as a source: `length` of them from `offset` on, read with pread, so that any
// number of sources share one descriptor; `owner` keeps it open while the source lives. A file that
// ends before them is an error.
class FileSource final : public ByteSource {
public:
    FileSource(int fd, std::shared_ptr<const void> owner, std::uint64_t length, std::uint64_t offset = 0)
        : fd_(fd), owner_(std::move(owner)), at_(offset), end_(offset + length) {}
    explicit FileSource(const SharedFd& fd, std::uint64_t length, std::uint64_t offset = 0)
        : FileSource(*fd, fd, length, offset) {}
    errors::Result<std::size_t> Read(std::span<char> out) override;
    bool End() const override { return at_ == end_; }

private:
    int fd_;
    std::shared_ptr<const void> owner_;
    std::uint64_t at_, end_;
};

// Returns the rest of the source as one text, or the first read error.
errors::Result<std::string> ReadAll(ByteSource& src);

// Where a frame goes: writes all of the bytes, or returns how many it wrote and why it stopped. An
// empty function stands for no writer.
struct Written {
    std::uint64_t N = 0;
    errors::Error Err{};
};
using Writer = std::function<Written(std::string_view bytes)>;

// A JSON value or a plain text: the JSON form of bytes that begin with "[" or "{" is the bytes
// themselves, of any others a JSON string holding them (none give "").
using RawJSON = std::string;
// Appends the JSON form of raw to out.
void AppendRawJSON(std::string& out, std::string_view raw);

// A message pushed to a connection that subscribed a trigger. The frame leaves out Result, RawDataID,
// Bib and ID when 0 and SplitName when empty; Data is its body, sent unchanged.
struct TriggerResult {
    std::int64_t TriggerID = 0;
    std::int64_t Result = 0;  // result ID
    std::int64_t RawDataID = 0;
    std::string SplitName{};
    std::int64_t Bib = 0;
    std::int64_t ID = 0;             // participant ID
    RawJSON Data{};                  // JSON key "Fields"
    std::int64_t ContentLength = 0;  // in the JSON form only; the frame announces the length of Data
    std::int64_t ModJobID = 0;

    friend bool operator==(const TriggerResult&, const TriggerResult&) = default;

    // Returns the trigger frame: status line, the headers, "Content-Length" of Data, "ModJobID", Data.
    // Line breaks in SplitName are dropped: they would end the header.
    std::string CreateHTTP() const;
    // Appends the trigger frame to out.
    void AppendHTTP(std::string& out) const;
    // Writes the frame in one write; returns that write's count and error ("writer nil" without one).
    Written WriteTo(const Writer& w) const;
    // Returns {"TriggerID","Result","RawDataID","SplitName","Bib","ID","Fields","ContentLength","ModJobID"}.
    std::string MarshalJSON() const;
};

// An exporter trigger created with this request parameter set to 1 is told the end of each of its
// replays: after the last record a replay owed, a message without raw data whose Result is the
// replay's number (1 for the create's, one more for each replay asked of the trigger since).
inline constexpr std::string_view kReplayEndParam = "tellReplayEnd";
// Returns the message that ends replay `number` of the trigger.
inline TriggerResult ReplayEndMessage(std::int64_t triggerID, std::int64_t number) {
    return TriggerResult{.TriggerID = triggerID, .Result = number};
}
// Returns the number of the replay the message ends, 0 for a message of raw data.
inline std::int64_t ReplayEnded(const TriggerResult& m) { return m.RawDataID == 0 && m.Result > 0 ? m.Result : 0; }

// The push side of one connection: queues a trigger message on the connection's sender task and returns
// at once. A closed connection drops what it is given.
class TriggerSender {
public:
    virtual ~TriggerSender() = default;
    virtual void SendTrigger(TriggerResult message) = 0;
    // Queues the messages in order; a sender on a stream writes them together, so that a job's many
    // messages cost the peer one read rather than one each.
    virtual void SendTriggers(std::span<TriggerResult> messages) {
        for (TriggerResult& m : messages) SendTrigger(std::move(m));
    }
    // Returns the bytes queued on the connection and not yet written (0 where nothing queues): a sender
    // of many messages at once (a replay) waits while it is high, going at its reader's pace.
    virtual std::size_t Unsent() const { return 0; }
};

// The answer to one job: the job's IDs, how long it waited and ran (seconds), the result code and
// the body.
struct JobResult {
    std::int64_t ServerID = 0;  // the job's ID
    std::int64_t JobID = 0;     // the job's ForeignID
    double WaitingTime = 0;
    double ExecutionTime = 0;
    std::int64_t Result = 0;
    std::string Data{};
    // A body too large to hold, read as the peer takes it in place of Data: exactly BodyLength bytes.
    std::shared_ptr<ByteSource> Body{};
    std::uint64_t BodyLength = 0;

    // Returns the answer frame: "HTTP/1.1 200 OK", "JobID", "ServerID", "WaitingTime",
    // "ExecutionTime", "Result", "Content-Length", an empty line and the body (with Body set, the head
    // only, "Content-Length" from BodyLength: the body follows from the source).
    std::string CreateHTTP() const;
    // Appends the answer frame to out.
    void AppendHTTP(std::string& out) const;
    // Writes the frame in one write; returns that write's count and error ("writer nil" without one).
    Written WriteTo(const Writer& w) const;
};

// An answer whose body is streamed: Data delivers exactly ContentLength bytes (no source for none).
struct JobResultReader {
    std::int64_t ServerID = 0;
    std::int64_t JobID = 0;
    double WaitingTime = 0;
    double ExecutionTime = 0;
    std::int64_t Result = 0;
    std::shared_ptr<ByteSource> Data{};
    std::uint64_t ContentLength = 0;

    // Returns the head of the answer frame, "Content-Length" from ContentLength.
    std::string CreateHTTP() const;
    // Writes the head in one write, then copies Data behind it; returns the bytes written and the first
    // error ("writer nil" without a writer).
    Written WriteTo(const Writer& w) const;
    // Lets go of the body; the last owner's letting go abandons what is left of it.
    void Close() { Data.reset(); }
};

using Clock = std::chrono::system_clock;

// The process-wide count of server job IDs: every job received takes the next one (the first is 1).
inline std::atomic<std::uint32_t> maxJobID{0};
// Returns the next server job ID.
inline std::int64_t NextJobID() noexcept { return maxJobID.fetch_add(1, std::memory_order_relaxed) + 1; }

namespace internal {
struct JobTimes {
    std::int64_t id, foreignID;
    Clock::time_point reception, start;
};
JobResult respond(const JobTimes& t, std::int64_t code, std::string body);
JobResultReader respondReader(const JobTimes& t, std::int64_t code, std::shared_ptr<ByteSource> data,
                              std::uint64_t length);
JobResult respondError(const JobTimes& t, const errors::Error& err);
}  // namespace internal

// The respond operations of a job record; each returns a new answer and changes nothing in the job.
#define QELBASE_JOB_RESPOND_OPERATIONS                                                                             \
    /* Returns the answer with the job's IDs, its times, the code and the body. */                                 \
    JobResult Respond(std::int64_t resultCode, std::string body) const {                                           \
        return internal::respond(times(), resultCode, std::move(body));                                            \
    }                                                                                                              \
    /* Returns the streamed answer; data must deliver exactly length bytes. */                                     \
    JobResultReader RespondReader(std::int64_t resultCode, std::shared_ptr<ByteSource> data, std::uint64_t length) \
        const {                                                                                                    \
        return internal::respondReader(times(), resultCode, std::move(data), length);                              \
    }                                                                                                              \
    /* Returns the answer {"error": message} with the code -ErrNo (a negative ErrNo unchanged, -500 */             \
    /* without one); no error gives Respond(0, ""). */                                                             \
    JobResult RespondError(const errors::Error& err) const { return internal::respondError(times(), err); }        \
    /* Returns Respond(1, json). */                                                                                \
    JobResult RespondJSON(std::string json) const { return Respond(1, std::move(json)); }                          \
    /* Returns Respond(2, text). */                                                                                \
    JobResult RespondText(std::string text) const { return Respond(2, std::move(text)); }                          \
    /* Returns the record (or list of records) as JSON with code 1. */                                             \
    template <class T>                                                                                             \
    requires requires(std::string & s, const T& v) { eventmodel::record::AppendJSON(s, v); }                       \
    JobResult RespondObject(const T& v) const { return RespondJSON(eventmodel::record::ToJSON(v)); }               \
    /* Returns the encoded JSON with code 1, or RespondError of the encoder's failure. */                          \
    JobResult RespondObject(errors::Result<std::string> encoded) const {                                           \
        if (!encoded) return RespondError(encoded.error());                                                        \
        return RespondJSON(std::move(*encoded));                                                                   \
    }                                                                                                              \
    /* Returns RespondError(err) when err is set, else RespondObject(v). */                                        \
    template <class T>                                                                                             \
    JobResult RespondObjectOrErr(const T& v, const errors::Error& err) const {                                     \
        if (err) return RespondError(err);                                                                         \
        return RespondObject(v);                                                                                   \
    }

// A job the event server received.
struct QELJob {
    std::int64_t ID = 0;         // the server's number of the job, sent back as "ServerID"
    std::int64_t ForeignID = 0;  // the client's "JobID", sent back as "JobID"
    std::int64_t Category = 0;
    std::int64_t SubCategory = 0;
    std::vector<std::string> Param{};
    std::string DataBytes{};  // the body, complete (empty where DataFile holds it)
    // The body kept on disk instead, every byte of it, where a job reads it in pieces (an uploaded
    // event file); none for a body in DataBytes.
    std::shared_ptr<const lib::helpers::tempfile::TempFile> DataFile{};
    std::int64_t ConnectionID = 0;
    std::string ConnectionName{};      // from "ConnName" or "User-Agent", else the connection's name
    std::string AuthToken{};           // from "Authorization"; never logged
    std::string UserNameForHistory{};  // from "User", else the connection's last user name
    Clock::time_point ReceptionTime{};
    Clock::time_point StartTime{};
    // Queues a pushed message on the job's connection (none outside the job server).
    std::shared_ptr<lib::qelbase::job::TriggerSender> TriggerSender{};

    // Returns parameter i, or the empty text when the job has fewer parameters.
    const std::string& ParamOr(std::size_t i) const;
    // Returns the job for a log line: its IDs, category and sub-category, parameter 0 (the path) as
    // MaskedParam shows it and the connection; never the token, other parameters or the body.
    std::string LogText() const;
    // Returns parameter i as it may be shown: secret-like query values ("authToken=***") masked, and
    // "***" for a non-empty parameter of a login.
    std::string MaskedParam(std::size_t i) const;

    QELBASE_JOB_RESPOND_OPERATIONS

private:
    internal::JobTimes times() const { return {ID, ForeignID, ReceptionTime, StartTime}; }
};

// A job to be forwarded: its body is a source of ContentLength bytes.
struct VQELJob {
    std::int64_t ID = 0;
    std::int64_t ForeignID = 0;
    std::int64_t Category = 0;
    std::int64_t SubCategory = 0;
    std::vector<std::string> Param{};
    std::shared_ptr<ByteSource> Data{};
    std::int64_t ContentLength = 0;
    std::int64_t ConnectionID = 0;
    std::string ConnectionName{};
    std::string AuthToken{};
    std::string UserNameForHistory{};
    Clock::time_point ReceptionTime{};
    Clock::time_point StartTime{};

    QELBASE_JOB_RESPOND_OPERATIONS

private:
    internal::JobTimes times() const { return {ID, ForeignID, ReceptionTime, StartTime}; }
};

#undef QELBASE_JOB_RESPOND_OPERATIONS

// Returns the answer for a log line: the IDs, the result code and the body (at most 400 bytes).
std::string LogText(const JobResult& result);

}  // namespace lib::qelbase::job

// framing: the bytes of the job protocol, written and read by one codec on both sides. Every message
// is a frame in the shape of an HTTP/1.1 message: a request frame carries one job to the event server;
// an answer frame (JobResult) or a trigger frame (TriggerResult) comes back. Parameters and the "User"
// and "ConnName" values are escaped so that they hold no line breaks.
//
//   std::string out;
//   if (auto err = AppendRequestFrame(out, {.Category = 1, .SubCategory = 22, .JobID = 7})) ...;
//   FrameReader reader(readFromSocket);
//   auto request = reader.ReadRequest();     // Result<Request>: the job, its ID taken
//   auto frame = reader.ReadAnswer();        // Result<Answer>: a job result or a trigger push
//
// Readers go through a buffer of 4096 bytes. Header names match without regard to case, the first of
// a repeated header counts, and a frame without "Content-Length" has no body. A frame beyond the
// reader's limits (head, body, parameter index) is an error, which ends the connection; so is a first
// line that is no request line (ReadRequest) or status line (ReadAnswer), as soon as it is there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"

namespace lib::qelbase::job {

// Returns the text with "\\" doubled, CR as "\\r" and LF as "\\n".
std::string encodeParam(std::string_view s);
// Returns the text with "\\\\", "\\n" and "\\r" turned back; any other backslash stays.
std::string decodeParam(std::string_view s);

// A job as a client writes it.
struct RequestFrame {
    std::int64_t Category = 0;
    std::int64_t SubCategory = 0;
    std::vector<std::string> Param{};
    std::string_view Body{};  // POST with "Content-Length" when not empty, else GET
    std::string User{};
    std::string ConnName{};
    std::string Authorization{};  // written as it is: refused when it holds CR, LF or other controls
    std::int64_t JobID = 0;
    std::uint64_t BodyLength = 0;  // the announced length of a body written after the frame (Body empty)
};

// Appends the request frame to out; returns "invalid authorization value" (and appends nothing) when
// Authorization holds a control character.
errors::Error AppendRequestFrame(std::string& out, const RequestFrame& frame);

// One header line as the reader found it.
struct HeaderField {
    std::string_view Name{};
    std::string_view Value{};  // blanks and tabs around it left out
};

// A request frame as the reader found it. The views point into the reader's buffer and hold until
// its next read.
struct HTTPRequest {
    std::string_view Method{};
    std::string_view Target{};
    std::span<const HeaderField> Header{};
    std::string Body{};
};

// The largest parameter index a request may name.
inline constexpr std::size_t kMaxParamIndex = 1024;

// Returns the job of a request: the next server job ID, the reception time, category and sub-category
// from the path, "User", "JobID", "ConnName" ("User-Agent" when it is missing), "Authorization" and the
// "Param<N>" headers (N up to kMaxParamIndex; gaps stay empty), and the body. Never fails: what it
// cannot read stays 0 or empty.
QELJob NewQELJobFromHTTP(HTTPRequest request);

// A request frame as the event server reads it.
struct Request {
    QELJob Job;
    std::string Host;  // the "Host" header; peers send none, browsers do
};

// An answer or trigger frame as a client reads it. IsAnswer when its "JobID" reads as an integer, else
// IsTrigger when its "TriggerID" does; a frame with neither is neither.
struct Answer {
    bool IsAnswer = false;
    bool IsTrigger = false;
    JobResult Reply;                  // JobID, ServerID, times, Result, Data
    TriggerResult Trigger;            // for a trigger push
    std::uint64_t ContentLength = 0;  // from the head; the body bytes ReadBody delivers after ReadAnswerHead
};

// What a reader takes at most; a request naming a parameter index above kMaxParamIndex is refused.
struct FrameLimits {
    std::size_t MaxHead = std::size_t(64) << 20;     // the first line and the headers
    std::uint64_t MaxBody = std::uint64_t(8) << 30;  // whole event files
};

// What a job server reads of a client from another computer before its login: a login frame
// carries its token in the head and has no body.
inline constexpr FrameLimits kLoginFrameLimits{.MaxHead = 16384, .MaxBody = 4096};

// For a reader that gathers a request frame's bytes itself (without a thread waiting on the stream):
// returns the length of the head at the start of buffered, through its empty line, or 0 while it is
// not whole; the error of bytes that begin no request frame or of a head past limits.MaxHead, as
// soon as that shows.
errors::Result<std::size_t> FindRequestHead(std::string_view buffered, const FrameLimits& limits);

// A request head read on its own: the job (its body left for the caller to add) and the body length
// the head announces.
struct RequestHead {
    Request Frame;
    std::uint64_t ContentLength = 0;
};
// Returns the job of a whole head (the bytes FindRequestHead found) as ReadRequest gives it, or the
// error of an unreadable head or one past the limits (a body longer than limits.MaxBody).
errors::Result<RequestHead> ParseRequestHead(std::string_view head, const FrameLimits& limits);

class FrameReader {
public:
    // Reads into the span; returns the bytes read, 0 at the end of the stream, or the error.
    using ReadFn = std::function<errors::Result<std::size_t>(std::span<char>)>;

    explicit FrameReader(ReadFn read, FrameLimits limits = {});
    ~FrameReader();
    FrameReader(const FrameReader&) = delete;
    FrameReader& operator=(const FrameReader&) = delete;

    // Returns the next request frame as a job (NewQELJobFromHTTP), or the error of a broken stream, an
    // unreadable frame or a frame beyond the limits. A clean end between frames has ErrNo -1.
    errors::Result<Request> ReadRequest();
    // Returns the next answer or trigger frame with its body, or the error as ReadRequest.
    errors::Result<Answer> ReadAnswer();
    // Returns the head of the next answer or trigger frame (Data left empty); its ContentLength bytes of
    // body stay in the stream for ReadBody. Errors as ReadRequest.
    errors::Result<Answer> ReadAnswerHead();
    // Reads body bytes that follow a head into out: returns the count (buffered bytes first), 0 at the
    // end of the stream, or the read error. The caller counts the body's length.
    errors::Result<std::size_t> ReadBody(std::span<char> out);
    // Returns the number of bytes already read from the stream and not yet taken.
    std::size_t Buffered() const { return end_ - begin_; }
    // Returns whether the next head can be read without reading the stream (or would fail at once,
    // being past the head limit). For a reader that waits for the stream itself, with a time limit.
    bool HeadBuffered() const;
    // Reads the stream once into the buffer: returns the count, 0 at its end, or the read error.
    errors::Result<std::size_t> Fill();
    // Returns whether the read under way (for the read function to ask) waits for more of a frame that
    // has begun, rather than for the next frame: a reader may limit how long a frame takes to arrive.
    bool InsideFrame() const { return inFrame_; }

private:
    struct Head;
    // Reads a head; `request` tells which first line it must have.
    errors::Error readHead(Head& head, bool request);
    errors::Error readBody(std::uint64_t length, std::string& out);
    errors::Result<Answer> readAnswer(bool withBody);

    ReadFn read_;
    FrameLimits limits_;
    std::vector<char> buf_;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::vector<HeaderField> fields_;  // of the last head, reused
    bool inFrame_ = false;
};

}  // namespace lib::qelbase::job

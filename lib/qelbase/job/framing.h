// framing: the bytes of the job protocol. Every message is a frame in the shape of an HTTP/1.1
// message: a request frame carries one job to the event server; an answer frame (JobResult) or a
// trigger frame (TriggerResult) comes back. Parameters and the "User" and "ConnName" values are
// escaped so that they hold no line breaks.
//
//   std::string out;
//   AppendRequestFrame(out, {.Category = 1, .SubCategory = 22, .JobID = 7});   // "GET /1/22 HTTP/1.1"...
//   FrameReader reader(readFromSocket);
//   auto request = reader.ReadRequest();     // Result<Request>: the job with its ServerJobID taken
//   auto frame = reader.ReadAnswer();        // Result<Answer>: a job result or a trigger push
//
// Readers go through a buffer of 4096 bytes and take bodies up to kMaxBody (whole event files).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/log/errors/errors.h"
#include "lib/qelbase/job/job.h"

namespace lib::qelbase::job {

// The largest body a reader takes (a whole event file, base64).
inline constexpr std::uint64_t kMaxBody = std::uint64_t(8) << 30;
// The largest header block a reader takes (parameters travel in headers).
inline constexpr std::uint32_t kMaxHeader = 64u << 20;

// Returns the text with "\\" doubled, CR as "\\r" and LF as "\\n".
std::string EncodeParam(std::string_view s);
// Returns the text with "\\\\", "\\n" and "\\r" turned back; any other backslash stays.
std::string DecodeParam(std::string_view s);

// A job as a client writes it.
struct RequestFrame {
  std::int64_t Category = 0;
  std::int64_t SubCategory = 0;
  std::vector<std::string> Param{};
  std::string_view Body{};  // POST with "Content-Length" when not empty, else GET
  std::string User{};
  std::string ConnName{};
  std::string Authorization{};
  std::int64_t JobID = 0;
  std::uint64_t BodyLength = 0;  // the announced length of a body written after the frame (Body empty)
};

// Appends the request frame to out.
void AppendRequestFrame(std::string& out, const RequestFrame& frame);

// A request frame as the event server reads it.
struct Request {
  QELJob Job;
  std::string Host;  // the "Host" header; peers send none, browsers do
};

// An answer or trigger frame as a client reads it. IsAnswer when it carries "JobID", else IsTrigger
// when it carries "TriggerID"; a frame with neither is neither.
struct Answer {
  bool IsAnswer = false;
  bool IsTrigger = false;
  JobResult Result;       // ClientJobID, ServerJobID, times, ResultCode, Body
  TriggerResult Trigger;  // for a trigger push
  std::uint64_t ContentLength = 0;  // from the head; the body bytes ReadBody delivers after ReadAnswerHead
};

class FrameReader {
 public:
  // Reads into the span; returns the bytes read, 0 at the end of the stream, or the error.
  using ReadFn = std::function<lib::log::errors::Result<std::size_t>(std::span<char>)>;

  explicit FrameReader(ReadFn read);
  ~FrameReader();
  FrameReader(const FrameReader&) = delete;
  FrameReader& operator=(const FrameReader&) = delete;

  // Returns the next request frame as a job (server job ID and reception time taken now), or the
  // error of a broken stream, an unreadable frame or a frame beyond the limits.
  lib::log::errors::Result<Request> ReadRequest();
  // Returns the next answer or trigger frame, or the error as ReadRequest.
  lib::log::errors::Result<Answer> ReadAnswer();
  // Returns the head of the next answer or trigger frame (Body and Data left empty); its
  // ContentLength bytes of body stay in the stream for ReadBody. Errors as ReadRequest.
  lib::log::errors::Result<Answer> ReadAnswerHead();
  // Reads body bytes that follow a head into out: returns the count (buffered bytes first), 0 at the
  // end of the stream, or the read error. The caller counts the body's length.
  lib::log::errors::Result<std::size_t> ReadBody(std::span<char> out);
  // Returns the number of bytes already read from the stream and not yet taken.
  std::size_t Buffered() const { return end_ - begin_; }

 private:
  template <class Parser>
  lib::log::errors::Error run(Parser& parser, bool headOnly = false);

  ReadFn read_;
  std::vector<char> buf_;
  std::size_t begin_ = 0;
  std::size_t end_ = 0;
};

}  // namespace lib::qelbase::job

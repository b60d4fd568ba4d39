#include "lib/qelbase/job/framing.h"

#include <boost/beast/http/basic_parser.hpp>
#include <boost/beast/http/error.hpp>

#include <algorithm>
#include <charconv>
#include <cstring>

#include "lib/gofmt/gofmt.h"

namespace lib::qelbase::job {

namespace http = boost::beast::http;
namespace errors = lib::log::errors;
using boost::beast::string_view;

namespace {

constexpr std::size_t kReadBuffer = 4096;
// A frame announcing a body reserves at most this much before the bytes arrive.
constexpr std::uint64_t kReserveAtMost = 16u << 20;

void appendInt(std::string& out, std::int64_t v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

void appendHeader(std::string& out, std::string_view name, std::int64_t v) {
  out += name;
  appendInt(out, v);
  out += "\r\n";
}

// Seconds with millisecond resolution in Go's shortest general form: 0, 0.004, 12.345, 1.5e+06.
void appendSeconds(std::string& out, double v) { out += lib::gofmt::FormatFloat(v, 'g', -1); }

std::int64_t toInt(string_view s) {
  std::int64_t v = 0;
  if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc{}) return 0;
  return v;
}

double toDouble(string_view s) {
  double v = 0;
  if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc{}) return 0;
  return v;
}

bool iequals(string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char c = a[i];
    if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
    if (c != b[i]) return false;
  }
  return true;
}

// "Param" followed by a non-negative decimal number; returns false for any other name.
bool paramIndex(string_view name, std::size_t& index) {
  if (name.size() <= 5 || !iequals(name.substr(0, 5), "param")) return false;
  const char* b = name.data() + 5;
  const char* e = name.data() + name.size();
  auto r = std::from_chars(b, e, index);
  return r.ec == std::errc{} && r.ptr == e;
}

// Fills a job from a request frame. Only the first of a repeated header counts.
class RequestParser final : public http::basic_parser<true> {
 public:
  explicit RequestParser(Request& out) : out_(out) {
    body_limit(kMaxBody);
    header_limit(kMaxHeader);
  }

 private:
  void on_request_impl(http::verb, string_view, string_view target, int, boost::system::error_code&) override {
    // "/1/22": the piece before the first slash is empty; a piece that is not a number gives 0.
    std::size_t pieces = 0;
    std::size_t pos = 0;
    string_view parts[3];
    while (pieces < 3) {
      const std::size_t slash = target.find('/', pos);
      parts[pieces++] = target.substr(pos, slash == string_view::npos ? string_view::npos : slash - pos);
      if (slash == string_view::npos) break;
      pos = slash + 1;
    }
    if (pieces > 2) {
      out_.Job.Category = toInt(parts[1]);
      out_.Job.SubCategory = toInt(parts[2]);
    }
  }
  void on_response_impl(int, string_view, int, boost::system::error_code&) override {}
  void on_field_impl(http::field, string_view name, string_view value, boost::system::error_code&) override {
    QELJob& job = out_.Job;
    std::size_t index = 0;
    if (iequals(name, "user")) {
      if (!seenUser_) job.UserNameForHistory = DecodeParam(std::string_view(value.data(), value.size())), seenUser_ = true;
    } else if (iequals(name, "jobid")) {
      if (!seenJobID_) job.ClientJobID = toInt(value), seenJobID_ = true;
    } else if (iequals(name, "connname")) {
      if (!seenConnName_) job.ConnectionName = DecodeParam(std::string_view(value.data(), value.size())), seenConnName_ = true;
    } else if (iequals(name, "user-agent")) {
      // "ConnName" wins over "User-Agent" whatever their order.
      if (!seenConnName_ && !seenAgent_) job.ConnectionName = std::string(value.data(), value.size()), seenAgent_ = true;
    } else if (iequals(name, "authorization")) {
      if (!seenAuth_) job.AuthToken = std::string(value.data(), value.size()), seenAuth_ = true;
    } else if (iequals(name, "host")) {
      if (!seenHost_) out_.Host = std::string(value.data(), value.size()), seenHost_ = true;
    } else if (paramIndex(name, index)) {
      if (index >= kMaxHeader) return;
      if (job.Param.size() <= index) {
        job.Param.resize(index + 1);
        seenParam_.resize(index + 1);
      }
      if (!seenParam_[index]) job.Param[index] = DecodeParam(std::string_view(value.data(), value.size())), seenParam_[index] = true;
    }
  }
  void on_header_impl(boost::system::error_code&) override {}
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, boost::system::error_code&) override {
    if (length) out_.Job.DataBytes.reserve(std::size_t(std::min(*length, kReserveAtMost)));
  }
  std::size_t on_body_impl(string_view body, boost::system::error_code&) override {
    out_.Job.DataBytes.append(body.data(), body.size());
    return body.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, boost::system::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view body, boost::system::error_code&) override {
    out_.Job.DataBytes.append(body.data(), body.size());
    return body.size();
  }
  void on_finish_impl(boost::system::error_code&) override {}

  Request& out_;
  std::vector<bool> seenParam_;
  bool seenUser_ = false, seenJobID_ = false, seenConnName_ = false, seenAgent_ = false, seenAuth_ = false,
       seenHost_ = false;
};

// Fills an answer or trigger record from a response frame.
class AnswerParser final : public http::basic_parser<false> {
 public:
  explicit AnswerParser(Answer& out) : out_(out) {
    body_limit(kMaxBody);
    header_limit(kMaxHeader);
  }

 private:
  void on_request_impl(http::verb, string_view, string_view, int, boost::system::error_code&) override {}
  void on_response_impl(int, string_view, int, boost::system::error_code&) override {}
  void on_field_impl(http::field, string_view name, string_view value, boost::system::error_code&) override {
    JobResult& r = out_.Result;
    TriggerResult& t = out_.Trigger;
    if (iequals(name, "jobid")) {
      std::int64_t v = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), v).ec == std::errc{}) {
        r.ClientJobID = v;
        out_.IsAnswer = true;
      }
    } else if (iequals(name, "triggerid")) {
      std::int64_t v = 0;
      if (std::from_chars(value.data(), value.data() + value.size(), v).ec == std::errc{}) {
        t.TriggerID = v;
        trigger_ = true;
      }
    } else if (iequals(name, "serverid")) {
      r.ServerJobID = toInt(value);
    } else if (iequals(name, "waitingtime")) {
      r.WaitingTime = toDouble(value);
    } else if (iequals(name, "executiontime")) {
      r.ExecutionTime = toDouble(value);
    } else if (iequals(name, "result")) {
      r.ResultCode = t.Result = toInt(value);
    } else if (iequals(name, "rawdataid")) {
      t.RawDataID = toInt(value);
    } else if (iequals(name, "bib")) {
      t.Bib = toInt(value);
    } else if (iequals(name, "id")) {
      t.ID = toInt(value);
    } else if (iequals(name, "modjobid")) {
      t.ModJobID = toInt(value);
    } else if (iequals(name, "splitname")) {
      t.SplitName = std::string(value.data(), value.size());
    }
  }
  void on_header_impl(boost::system::error_code&) override { out_.IsTrigger = !out_.IsAnswer && trigger_; }
  void on_body_init_impl(const boost::optional<std::uint64_t>& length, boost::system::error_code&) override {
    if (length) body().reserve(std::size_t(std::min(*length, kReserveAtMost)));
  }
  std::size_t on_body_impl(string_view b, boost::system::error_code&) override {
    body().append(b.data(), b.size());
    return b.size();
  }
  void on_chunk_header_impl(std::uint64_t, string_view, boost::system::error_code&) override {}
  std::size_t on_chunk_body_impl(std::uint64_t, string_view b, boost::system::error_code&) override {
    body().append(b.data(), b.size());
    return b.size();
  }
  void on_finish_impl(boost::system::error_code&) override {}

  std::string& body() { return out_.IsTrigger ? out_.Trigger.Data : out_.Result.Body; }

  Answer& out_;
  bool trigger_ = false;
};

}  // namespace

std::string EncodeParam(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      default: out += c;
    }
  }
  return out;
}

std::string DecodeParam(std::string_view s) {
  if (s.find('\\') == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      const char n = s[i + 1];
      if (n == '\\' || n == 'n' || n == 'r') {
        out += n == '\\' ? '\\' : n == 'n' ? '\n' : '\r';
        ++i;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

void AppendRequestFrame(std::string& out, const RequestFrame& f) {
  const std::uint64_t length = f.Body.empty() ? f.BodyLength : f.Body.size();
  out += length == 0 ? "GET /" : "POST /";
  appendInt(out, f.Category);
  out += '/';
  appendInt(out, f.SubCategory);
  out += " HTTP/1.1\r\n";
  if (length != 0) appendHeader(out, "Content-Length:", std::int64_t(length));
  if (!f.User.empty()) out += "User:" + EncodeParam(f.User) + "\r\n";
  if (!f.ConnName.empty()) out += "ConnName:" + EncodeParam(f.ConnName) + "\r\n";
  if (!f.Authorization.empty()) out += "Authorization: " + f.Authorization + "\r\n";
  appendHeader(out, "JobID:", f.JobID);
  for (std::size_t i = 0; i < f.Param.size(); ++i) {
    out += "Param";
    appendInt(out, std::int64_t(i));
    out += ':';
    out += EncodeParam(f.Param[i]);
    out += "\r\n";
  }
  out += "\r\n";
  out += f.Body;
}

void JobResult::AppendHTTP(std::string& out) const {
  out.reserve(out.size() + 128 + Body.size());
  out += "HTTP/1.1 200 OK\r\n";
  appendHeader(out, "JobID:", ClientJobID);
  appendHeader(out, "ServerID:", ServerJobID);
  out += "WaitingTime:";
  appendSeconds(out, WaitingTime);
  out += "\r\nExecutionTime:";
  appendSeconds(out, ExecutionTime);
  out += "\r\n";
  appendHeader(out, "Result:", ResultCode);
  appendHeader(out, "Content-Length:", std::int64_t(Body.size()));
  out += "\r\n";
  out += Body;
}

std::string JobResult::CreateHTTP() const {
  std::string out;
  AppendHTTP(out);
  return out;
}

void TriggerResult::AppendHTTP(std::string& out) const {
  out.reserve(out.size() + 128 + Data.size());
  out += "HTTP/1.1 200 OK\r\n";
  appendHeader(out, "TriggerID:", TriggerID);
  if (Result != 0) appendHeader(out, "Result:", Result);
  if (RawDataID != 0) appendHeader(out, "RawDataID:", RawDataID);
  if (Bib != 0) appendHeader(out, "Bib:", Bib);
  if (ID != 0) appendHeader(out, "ID:", ID);
  if (!SplitName.empty()) out += "SplitName:" + SplitName + "\r\n";
  appendHeader(out, "Content-Length:", std::int64_t(Data.size()));
  appendHeader(out, "ModJobID:", ModJobID);
  out += "\r\n";
  out += Data;
}

std::string TriggerResult::CreateHTTP() const {
  std::string out;
  AppendHTTP(out);
  return out;
}

FrameReader::FrameReader(ReadFn read) : read_(std::move(read)), buf_(kReadBuffer) {}
FrameReader::~FrameReader() = default;

template <class Parser>
errors::Error FrameReader::run(Parser& parser, bool headOnly) {
  parser.eager(!headOnly);
  const auto finished = [&] { return parser.is_done() || (headOnly && parser.is_header_done()); };
  // Header bytes that do not fit the read buffer collect here until the header is complete.
  std::string pending;
  for (;;) {
    if (finished()) break;
    if (begin_ == end_) {
      auto n = read_(std::span<char>(buf_.data(), buf_.size()));
      if (!n) return n.error();
      if (*n == 0) {
        if (pending.empty() && !parser.got_some()) return errors::New("connection closed", errors::ErrNo{-1});
        return errors::New("connection closed inside a frame");
      }
      begin_ = 0;
      end_ = *n;
    }
    const bool fromPending = !pending.empty();
    if (fromPending) {
      pending.append(buf_.data() + begin_, end_ - begin_);
      begin_ = end_ = 0;
    }
    boost::system::error_code ec;
    const std::size_t used = fromPending ? parser.put(boost::asio::buffer(pending.data(), pending.size()), ec)
                                         : parser.put(boost::asio::buffer(buf_.data() + begin_, end_ - begin_), ec);
    if (fromPending) {
      pending.erase(0, used);
    } else {
      begin_ += used;
    }
    if (ec == http::error::need_more) {
      if (!fromPending && begin_ != end_) {
        // An incomplete header: gather it with what comes next.
        pending.assign(buf_.data() + begin_, end_ - begin_);
        begin_ = end_ = 0;
      }
      if (pending.size() > kMaxHeader) return errors::New("frame header too large");
      continue;
    }
    if (ec) return errors::Wrap(errors::Foreign(ec.message()), errors::Msg{"unreadable frame"});
    while (!pending.empty() && !finished()) {
      const std::size_t more = parser.put(boost::asio::buffer(pending.data(), pending.size()), ec);
      pending.erase(0, more);
      if (ec && ec != http::error::need_more) {
        return errors::Wrap(errors::Foreign(ec.message()), errors::Msg{"unreadable frame"});
      }
      if (more == 0) break;
    }
    if (!pending.empty() && finished()) {
      // Bytes of the next frame: they go back into the read buffer.
      if (pending.size() > buf_.size()) buf_.resize(pending.size());
      std::memcpy(buf_.data(), pending.data(), pending.size());
      begin_ = 0;
      end_ = pending.size();
      pending.clear();
    }
  }
  return {};
}

errors::Result<Request> FrameReader::ReadRequest() {
  Request out;
  RequestParser parser(out);
  if (auto err = run(parser)) return std::unexpected(std::move(err));
  out.Job.ServerJobID = NextJobID();
  out.Job.ReceptionTime = Clock::now();
  return out;
}

errors::Result<Answer> FrameReader::ReadAnswer() {
  Answer out;
  AnswerParser parser(out);
  if (auto err = run(parser)) return std::unexpected(std::move(err));
  out.ContentLength = out.IsTrigger ? out.Trigger.Data.size() : out.Result.Body.size();
  return out;
}

errors::Result<Answer> FrameReader::ReadAnswerHead() {
  Answer out;
  AnswerParser parser(out);
  if (auto err = run(parser, true)) return std::unexpected(std::move(err));
  out.ContentLength = parser.content_length().value_or(0);
  return out;
}

errors::Result<std::size_t> FrameReader::ReadBody(std::span<char> out) {
  if (begin_ == end_) return read_(out);
  const std::size_t n = std::min(out.size(), end_ - begin_);
  std::memcpy(out.data(), buf_.data() + begin_, n);
  begin_ += n;
  return n;
}

}  // namespace lib::qelbase::job

#include "lib/qelbase/job/job.h"

#include <algorithm>
#include <cctype>

#include "eventmodel/record/record.h"
#include "lib/gofmt/gofmt.h"

namespace lib::qelbase::job {

namespace {

// Whole milliseconds of the span in seconds, truncated toward zero.
double millisAsSeconds(Clock::duration d) {
  return double(std::chrono::duration_cast<std::chrono::milliseconds>(d).count()) / 1000.0;
}

bool secretKey(std::string_view key) {
  std::string k(key);
  std::transform(k.begin(), k.end(), k.begin(), [](unsigned char c) { return char(std::tolower(c)); });
  for (std::string_view word : {"token", "key", "pass", "secret", "auth", "pwd"}) {
    if (k.find(word) != std::string::npos) return true;
  }
  return false;
}

// Masks the values of secret-looking keys in a query ("path?authToken=x&a=1" -> "authToken=***").
std::string maskQuery(std::string_view param) {
  const std::size_t q = param.find('?');
  if (q == std::string_view::npos && param.find('=') == std::string_view::npos) return std::string(param);
  std::string out(param.substr(0, q == std::string_view::npos ? 0 : q + 1));
  std::string_view rest = param.substr(q == std::string_view::npos ? 0 : q + 1);
  while (true) {
    const std::size_t amp = rest.find('&');
    const std::string_view pair = rest.substr(0, amp);
    const std::size_t eq = pair.find('=');
    if (eq != std::string_view::npos && secretKey(pair.substr(0, eq))) {
      out += pair.substr(0, eq + 1);
      out += "***";
    } else {
      out += pair;
    }
    if (amp == std::string_view::npos) break;
    out += '&';
    rest = rest.substr(amp + 1);
  }
  return out;
}

std::string cut(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  return std::string(s.substr(0, n)) + " [...]";
}

}  // namespace

JobResult QELJob::Respond(std::int64_t resultCode, std::string body) const {
  JobResult r{.ServerJobID = ServerJobID, .ClientJobID = ClientJobID, .ResultCode = resultCode, .Body = std::move(body)};
  // A job that never went through the job server has no times.
  if (StartTime != Clock::time_point{}) {
    if (ReceptionTime != Clock::time_point{}) r.WaitingTime = millisAsSeconds(StartTime - ReceptionTime);
    r.ExecutionTime = millisAsSeconds(Clock::now() - StartTime);
  }
  return r;
}

JobResult QELJob::RespondError(const lib::log::errors::Error& err) const {
  if (!err) return Respond(0, "");
  std::int64_t no = lib::log::errors::No(err);
  if (no == 0) no = 500;
  std::string body = "{\"error\":";
  eventmodel::record::AppendJSONString(body, err.Text());
  body += "}";
  return Respond(no < 0 ? no : -no, std::move(body));
}

const std::string& QELJob::ParamOr(std::size_t i) const {
  static const std::string kEmpty;
  return i < Param.size() ? Param[i] : kEmpty;
}

std::string QELJob::LogText() const {
  std::string out = lib::gofmt::Sprintf("{ID:%d JobID:%d Category:%d SubCategory:%d Param:[", ServerJobID, ClientJobID,
                                        Category, SubCategory);
  for (std::size_t i = 0; i < Param.size(); ++i) {
    if (i) out += ' ';
    out += lib::gofmt::Quote(cut(MaskedParam(i), 400));
  }
  out += lib::gofmt::Sprintf("] Body:%d bytes ConnectionID:%d ConnectionName:%q User:%q}", DataBytes.size(),
                             ConnectionID, ConnectionName, UserNameForHistory);
  return out;
}

std::string QELJob::MaskedParam(std::size_t i) const {
  if (i >= Param.size()) return {};
  // A login carries user and password in its parameters.
  if (Category == 1 && SubCategory == 14 && !Param[i].empty()) return "***";
  return maskQuery(Param[i]);
}

std::string LogText(const JobResult& r) {
  return lib::gofmt::Sprintf("{ServerID:%d JobID:%d WaitingTime:%v ExecutionTime:%v Result:%d Data:%q}", r.ServerJobID,
                             r.ClientJobID, r.WaitingTime, r.ExecutionTime, r.ResultCode, cut(r.Body, 400));
}

}  // namespace lib::qelbase::job

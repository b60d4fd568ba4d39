#include "lib/qelbase/job/job.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>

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

namespace internal {

JobResult respond(const JobTimes& t, std::int64_t code, std::string body) {
    JobResult r{.ServerID = t.id, .JobID = t.foreignID, .Result = code, .Data = std::move(body)};
    // A job that never went through the job server has no times.
    if (t.start != Clock::time_point{}) {
        if (t.reception != Clock::time_point{}) r.WaitingTime = millisAsSeconds(t.start - t.reception);
        r.ExecutionTime = millisAsSeconds(Clock::now() - t.start);
    }
    return r;
}

JobResultReader respondReader(const JobTimes& t, std::int64_t code, std::shared_ptr<ByteSource> data,
                              std::uint64_t length) {
    const JobResult head = respond(t, code, {});
    return {.ServerID = head.ServerID,
            .JobID = head.JobID,
            .WaitingTime = head.WaitingTime,
            .ExecutionTime = head.ExecutionTime,
            .Result = code,
            .Data = std::move(data),
            .ContentLength = length};
}

JobResult respondError(const JobTimes& t, const errors::Error& err) {
    if (!err) return respond(t, 0, "");
    std::int64_t no = errors::No(err);
    if (no == 0) no = 500;
    std::string body = "{\"error\":";
    eventmodel::record::AppendJSONString(body, err.Text());
    body += "}";
    return respond(t, no < 0 ? no : -no, std::move(body));
}

}  // namespace internal

errors::Result<std::size_t> StringSource::Read(std::span<char> out) {
    const std::size_t n = std::min(out.size(), bytes_.size() - at_);
    std::memcpy(out.data(), bytes_.data() + at_, n);
    at_ += n;
    return n;
}

SharedFd ShareFd(int fd) {
    return SharedFd(new int(fd), [](const int* p) {
        if (*p >= 0) ::close(*p);
        delete p;
    });
}

errors::Result<std::size_t> FileSource::Read(std::span<char> out) {
    const std::size_t want = std::size_t(std::min<std::uint64_t>(out.size(), end_ - at_));
    if (want == 0) return 0;
    for (;;) {
        const ssize_t n = ::pread(fd_, out.data(), want, off_t(at_));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return std::unexpected(errors::FromErrno(errno, "read"));
        if (n == 0) return std::unexpected(errors::New("file cut short"));
        at_ += std::uint64_t(n);
        return std::size_t(n);
    }
}

errors::Result<std::string> ByteSource::ReadPiece(std::size_t most) {
    std::string piece;
    errors::Error err;
    // A copy either way: no larger block than a read usually fills.
    const std::size_t want = std::min<std::size_t>(most, 65536);
    // Not the count the operation is given: g++ 12 passes the capacity it grew to, which may exceed most.
    piece.resize_and_overwrite(want, [&](char* p, std::size_t) -> std::size_t {
        auto n = Read(std::span<char>(p, want));
        if (!n) err = n.error();
        return n ? *n : 0;
    });
    if (err) return std::unexpected(err);
    return piece;
}

errors::Result<std::string> ReadAll(ByteSource& src) {
    std::string out;
    char buf[32768];
    while (!src.End()) {
        auto n = src.Read(buf);
        if (!n) return std::unexpected(n.error());
        out.append(buf, *n);
    }
    return out;
}

void AppendRawJSON(std::string& out, std::string_view raw) {
    if (!raw.empty() && (raw.front() == '[' || raw.front() == '{')) {
        out += raw;
    } else {
        eventmodel::record::AppendJSONString(out, raw);
    }
}

std::string TriggerResult::MarshalJSON() const {
    std::string out = lib::gofmt::Sprintf("{\"TriggerID\":%d,\"Result\":%d,\"RawDataID\":%d,\"SplitName\":", TriggerID,
                                          Result, RawDataID);
    eventmodel::record::AppendJSONString(out, SplitName);
    out += lib::gofmt::Sprintf(",\"Bib\":%d,\"ID\":%d,\"Fields\":", Bib, ID);
    AppendRawJSON(out, Data);
    out += lib::gofmt::Sprintf(",\"ContentLength\":%d,\"ModJobID\":%d}", ContentLength, ModJobID);
    return out;
}

const std::string& QELJob::ParamOr(std::size_t i) const {
    static const std::string kEmpty;
    return i < Param.size() ? Param[i] : kEmpty;
}

std::string QELJob::LogText() const {
    return lib::gofmt::Sprintf("{ID:%d JobID:%d Category:%d SubCategory:%d Path:%q ConnectionID:%d ConnectionName:%q}",
                               ID, ForeignID, Category, SubCategory, cut(MaskedParam(0), 400), ConnectionID,
                               ConnectionName);
}

std::string QELJob::MaskedParam(std::size_t i) const {
    if (i >= Param.size()) return {};
    // A login carries user and password in its parameters.
    if (Category == 1 && SubCategory == 14 && !Param[i].empty()) return "***";
    return maskQuery(Param[i]);
}

std::string LogText(const JobResult& r) {
    return lib::gofmt::Sprintf("{ServerID:%d JobID:%d WaitingTime:%v ExecutionTime:%v Result:%d Data:%q}", r.ServerID,
                               r.JobID, r.WaitingTime, r.ExecutionTime, r.Result, cut(r.Data, 400));
}

}  // namespace lib::qelbase::job

#include "lib/qelbase/job/framing.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstring>
#include <optional>

#include "lib/gofmt/gofmt.h"

namespace lib::qelbase::job {

namespace {

constexpr std::size_t kReadBuffer = 4096;
// A body grows by at most this much ahead of the bytes that arrived.
constexpr std::size_t kBodyStep = std::size_t(1) << 20;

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

// A whole decimal integer with an optional sign, as Go's strconv.Atoi reads it.
std::optional<std::int64_t> parseInt(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    if (s.empty() || s.front() == '+') return std::nullopt;
    std::int64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return std::nullopt;
    return v;
}

std::int64_t toInt(std::string_view s) { return parseInt(s).value_or(0); }

double toDouble(std::string_view s) {
    if (!s.empty() && s.front() == '+') s.remove_prefix(1);
    double v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc{} || r.ptr != s.data() + s.size()) return 0;
    return v;
}

bool iequals(std::string_view a, std::string_view lower) {
    if (a.size() != lower.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char c = a[i];
        if (c >= 'A' && c <= 'Z') c = char(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

bool isControl(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }

// A header name: visible characters other than the separators of HTTP. Every header of every frame
// passes here, so it is one table look-up.
constexpr auto kTokenChars = [] {
    std::array<bool, 256> t{};
    for (int c = 0x21; c < 0x7f; ++c)
        t[c] = std::string_view("()<>@,;:\\\"/[]?={} \t").find(char(c)) == std::string_view::npos;
    return t;
}();
bool isTokenChar(char c) { return kTokenChars[static_cast<unsigned char>(c)]; }

enum class ParamName { kNone, kIndex, kTooLarge };

// "Param" followed by a non-negative decimal number up to kMaxParamIndex.
ParamName paramIndex(std::string_view name, std::size_t& index) {
    if (name.size() <= 5 || !iequals(name.substr(0, 5), "param")) return ParamName::kNone;
    std::string_view digits = name.substr(5);
    if (digits.front() == '+') digits.remove_prefix(1);
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return ParamName::kNone;
    std::uint64_t v = 0;
    auto r = std::from_chars(digits.data(), digits.data() + digits.size(), v);
    if (r.ptr != digits.data() + digits.size()) return ParamName::kNone;
    if (r.ec != std::errc{} || v > kMaxParamIndex) return ParamName::kTooLarge;
    index = std::size_t(v);
    return ParamName::kIndex;
}

errors::Error unreadable(std::string why) { return errors::New("unreadable frame: " + std::move(why)); }

// The longest first line read while waiting for its end: a request or status line is far shorter.
constexpr std::size_t kMaxStartLine = 8192;

// "GET /1/22 HTTP/1.1": a method, a target and the version, one blank between each.
bool requestLine(std::string_view line, std::string_view& method, std::string_view& target) {
    const std::size_t sp1 = line.find(' ');
    const std::size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return false;
    method = line.substr(0, sp1);
    target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    const std::string_view version = line.substr(sp2 + 1);
    return !method.empty() && std::all_of(method.begin(), method.end(), isTokenChar) && !target.empty() &&
           version.size() == 8 && version.starts_with("HTTP/1.") && version[7] >= '0' && version[7] <= '9';
}

// "HTTP/1.1 200 OK"
bool statusLine(std::string_view line) {
    return line.size() >= 12 && line.starts_with("HTTP/1.") && line[8] == ' ' &&
           std::all_of(line.begin() + 9, line.begin() + 12, [](char c) { return c >= '0' && c <= '9'; }) &&
           (line.size() == 12 || line[12] == ' ');
}

bool startLine(std::string_view line, bool request) {
    std::string_view method, target;
    return request ? requestLine(line, method, target) : statusLine(line);
}

errors::Error invalidStartLine(bool request) {
    return unreadable(request ? "invalid request line" : "invalid status line");
}

// Returns one past the empty line that ends a head (LF, optional CR, LF) found from `from` on, 0 when
// the bytes up to `to` hold none yet.
std::size_t headEndIn(const char* p, std::size_t from, std::size_t to) {
    for (std::size_t i = from; i < to; ++i) {
        if (p[i] != '\n') continue;
        std::size_t j = i + 1;
        if (j < to && p[j] == '\r') ++j;
        if (j < to && p[j] == '\n') return j + 1;
        if (j >= to) break;  // the next bytes decide
    }
    return 0;
}

}  // namespace

// ---- parameters -----------------------------------------------------------------------------------

std::string encodeParam(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s) {
        switch (c) {
            case '\\':
                out += "\\\\";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
    return out;
}

std::string decodeParam(std::string_view s) {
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

// ---- writers --------------------------------------------------------------------------------------

errors::Error AppendRequestFrame(std::string& out, const RequestFrame& f) {
    // The token is written as it is: a line break in it would add headers of the sender's choosing.
    if (std::any_of(f.Authorization.begin(), f.Authorization.end(), isControl)) {
        return errors::New("invalid authorization value");
    }
    const std::uint64_t length = f.Body.empty() ? f.BodyLength : f.Body.size();
    out += length == 0 ? "GET /" : "POST /";
    appendInt(out, f.Category);
    out += '/';
    appendInt(out, f.SubCategory);
    out += " HTTP/1.1\r\n";
    if (length != 0) appendHeader(out, "Content-Length:", std::int64_t(length));
    if (!f.User.empty()) out.append("User:").append(encodeParam(f.User)).append("\r\n");
    if (!f.ConnName.empty()) out.append("ConnName:").append(encodeParam(f.ConnName)).append("\r\n");
    if (!f.Authorization.empty()) out.append("Authorization: ").append(f.Authorization).append("\r\n");
    appendHeader(out, "JobID:", f.JobID);
    for (std::size_t i = 0; i < f.Param.size(); ++i) {
        out += "Param";
        appendInt(out, std::int64_t(i));
        out += ':';
        out += encodeParam(f.Param[i]);
        out += "\r\n";
    }
    out += "\r\n";
    out += f.Body;
    return {};
}

namespace {

void appendAnswerHead(std::string& out, std::int64_t jobID, std::int64_t serverID, double waiting, double execution,
                      std::int64_t result, std::uint64_t length) {
    out += "HTTP/1.1 200 OK\r\n";
    appendHeader(out, "JobID:", jobID);
    appendHeader(out, "ServerID:", serverID);
    out += "WaitingTime:";
    appendSeconds(out, waiting);
    out += "\r\nExecutionTime:";
    appendSeconds(out, execution);
    out += "\r\n";
    appendHeader(out, "Result:", result);
    appendHeader(out, "Content-Length:", std::int64_t(length));
    out += "\r\n";
}

Written writeOnce(const Writer& w, std::string_view bytes) {
    if (!w) return {0, errors::New("writer nil")};
    return w(bytes);
}

}  // namespace

void JobResult::AppendHTTP(std::string& out) const {
    if (Body) {
        appendAnswerHead(out, JobID, ServerID, WaitingTime, ExecutionTime, Result, BodyLength);
        return;
    }
    out.reserve(out.size() + 128 + Data.size());
    appendAnswerHead(out, JobID, ServerID, WaitingTime, ExecutionTime, Result, Data.size());
    out += Data;
}

std::string JobResult::CreateHTTP() const {
    std::string out;
    AppendHTTP(out);
    return out;
}

Written JobResult::WriteTo(const Writer& w) const {
    if (!w) return {0, errors::New("writer nil")};
    if (Body) {
        return JobResultReader{.ServerID = ServerID,
                               .JobID = JobID,
                               .WaitingTime = WaitingTime,
                               .ExecutionTime = ExecutionTime,
                               .Result = Result,
                               .Data = Body,
                               .ContentLength = BodyLength}
            .WriteTo(w);
    }
    return writeOnce(w, CreateHTTP());
}

std::string JobResultReader::CreateHTTP() const {
    std::string out;
    appendAnswerHead(out, JobID, ServerID, WaitingTime, ExecutionTime, Result, ContentLength);
    return out;
}

Written JobResultReader::WriteTo(const Writer& w) const {
    if (!w) return {0, errors::New("writer nil")};
    Written done = writeOnce(w, CreateHTTP());
    if (done.Err || !Data) return done;
    char buf[32768];
    while (!Data->End()) {
        auto n = Data->Read(buf);
        if (!n) return {done.N, n.error()};
        if (*n == 0) continue;
        const Written piece = w(std::string_view(buf, *n));
        done.N += piece.N;
        if (piece.Err) return {done.N, piece.Err};
    }
    return done;
}

void TriggerResult::AppendHTTP(std::string& out) const {
    out.reserve(out.size() + 128 + SplitName.size() + Data.size());
    out += "HTTP/1.1 200 OK\r\n";
    appendHeader(out, "TriggerID:", TriggerID);
    if (Result != 0) appendHeader(out, "Result:", Result);
    if (RawDataID != 0) appendHeader(out, "RawDataID:", RawDataID);
    if (Bib != 0) appendHeader(out, "Bib:", Bib);
    if (ID != 0) appendHeader(out, "ID:", ID);
    if (!SplitName.empty()) {
        // Split names are event data; a line break in one would forge headers or a whole frame.
        out += "SplitName:";
        for (char c : SplitName) {
            if (c != '\r' && c != '\n') out += c;
        }
        out += "\r\n";
    }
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

Written TriggerResult::WriteTo(const Writer& w) const {
    if (!w) return {0, errors::New("writer nil")};
    return writeOnce(w, CreateHTTP());
}

// ---- reading --------------------------------------------------------------------------------------

QELJob NewQELJobFromHTTP(HTTPRequest request) {
    QELJob job;
    job.ID = NextJobID();
    job.ReceptionTime = Clock::now();
    // "/1/22": the piece before the first slash is empty; a piece that is not a number gives 0.
    std::string_view target = request.Target;
    std::string_view parts[3];
    std::size_t pieces = 0;
    for (;;) {
        const std::size_t slash = target.find('/');
        parts[pieces++] = target.substr(0, slash);
        if (slash == std::string_view::npos || pieces == 3) break;
        target.remove_prefix(slash + 1);
    }
    if (pieces > 2) {
        job.Category = toInt(parts[1]);
        job.SubCategory = toInt(parts[2]);
    }
    // Later lines first, so that the first of a repeated header is the one that stays.
    std::string_view agent;
    bool named = false;
    for (auto it = request.Header.rbegin(); it != request.Header.rend(); ++it) {
        const auto& [name, value] = *it;
        std::size_t index = 0;
        if (iequals(name, "user")) {
            job.UserNameForHistory = decodeParam(value);
        } else if (iequals(name, "jobid")) {
            job.ForeignID = toInt(value);
        } else if (iequals(name, "connname")) {
            job.ConnectionName = decodeParam(value);
            named = true;
        } else if (iequals(name, "user-agent")) {
            agent = value;
        } else if (iequals(name, "authorization")) {
            job.AuthToken = std::string(value);
        } else if (paramIndex(name, index) == ParamName::kIndex) {
            if (job.Param.size() <= index) job.Param.resize(index + 1);
            job.Param[index] = decodeParam(value);
        }
    }
    // "ConnName" wins over "User-Agent" whatever their order.
    if (!named) job.ConnectionName = std::string(agent);
    job.DataBytes = std::move(request.Body);
    return job;
}

namespace {

// Reads the lines of a whole head (through its empty line): the first line, the header fields and
// the announced body length, checked against the limits.
errors::Error parseHead(std::string_view rest, const FrameLimits& limits, std::string_view& startLine,
                        std::uint64_t& contentLength, std::vector<HeaderField>& fields) {
    auto nextLine = [&rest] {
        const std::size_t lf = rest.find('\n');
        std::string_view line = rest.substr(0, lf);
        rest.remove_prefix(lf + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        return line;
    };
    startLine = nextLine();
    contentLength = 0;
    fields.clear();
    bool haveLength = false;
    for (std::string_view line = nextLine(); !line.empty(); line = nextLine()) {
        const std::size_t colon = line.find(':');
        if (colon == 0 || colon == std::string_view::npos) return unreadable("header line without name");
        const std::string_view name = line.substr(0, colon);
        if (!std::all_of(name.begin(), name.end(), isTokenChar)) return unreadable("invalid header name");
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        fields.push_back({name, value});
        if (iequals(name, "content-length") && !haveLength) {
            haveLength = true;
            std::uint64_t v = 0;
            auto r = std::from_chars(value.data(), value.data() + value.size(), v);
            if (value.empty() || value.front() == '+' || value.front() == '-' || r.ec != std::errc{} ||
                r.ptr != value.data() + value.size()) {
                return unreadable("invalid Content-Length");
            }
            if (v > limits.MaxBody) return errors::New("frame body too large");
            contentLength = v;
        } else if (std::size_t index = 0; paramIndex(name, index) == ParamName::kTooLarge) {
            return errors::New("parameter index too large");
        }
    }
    return {};
}

}  // namespace

struct FrameReader::Head {
    std::string_view startLine;
    std::uint64_t contentLength = 0;
};

FrameReader::FrameReader(ReadFn read, FrameLimits limits)
    : read_(std::move(read)), limits_(limits), buf_(kReadBuffer) {}
FrameReader::~FrameReader() = default;

errors::Error FrameReader::readHead(Head& head, bool request) {
    // A head that outgrew the buffer once does not keep its room.
    if (begin_ == end_ && buf_.size() > 16 * kReadBuffer) {
        buf_.assign(kReadBuffer, '\0');
        begin_ = end_ = 0;
    }
    std::size_t scanned = begin_;  // bytes before this hold no end of the head
    std::size_t headEnd = 0;       // one past the empty line
    bool startSeen = false;        // the first line is there and reads as a request or status line
    for (;;) {
        // Bytes that begin no frame end the connection at once, not once the head limit is reached.
        if (!startSeen) {
            const std::string_view buffered(buf_.data() + begin_, end_ - begin_);
            const std::size_t lf = buffered.find('\n');
            if (lf != std::string_view::npos) {
                std::string_view line = buffered.substr(0, lf);
                if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
                if (!startLine(line, request)) return invalidStartLine(request);
                startSeen = true;
            } else if (buffered.size() > kMaxStartLine) {
                return invalidStartLine(request);
            }
        }
        headEnd = headEndIn(buf_.data(), std::max(scanned, begin_), end_);
        if (headEnd != 0) break;
        scanned = end_ > begin_ + 2 ? end_ - 2 : begin_;
        if (end_ - begin_ > limits_.MaxHead) return errors::New("frame head too large");
        if (begin_ > 0 && end_ == buf_.size()) {
            std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
            scanned -= begin_;
            end_ -= begin_;
            begin_ = 0;
        }
        if (end_ == buf_.size()) buf_.resize(std::min(buf_.size() * 2, limits_.MaxHead + 2 * kReadBuffer));
        inFrame_ = end_ > begin_;
        auto n = read_(std::span<char>(buf_.data() + end_, buf_.size() - end_));
        if (!n) return n.error();
        if (*n == 0) {
            if (begin_ == end_) return errors::New("connection closed", errors::ErrNo{-1});
            return errors::New("connection closed inside a frame");
        }
        end_ += *n;
    }
    if (headEnd - begin_ > limits_.MaxHead) return errors::New("frame head too large");
    const std::string_view whole(buf_.data() + begin_, headEnd - begin_);
    begin_ = headEnd;
    return parseHead(whole, limits_, head.startLine, head.contentLength, fields_);
}

bool FrameReader::HeadBuffered() const {
    return end_ - begin_ > limits_.MaxHead || headEndIn(buf_.data(), begin_, end_) != 0;
}

errors::Result<std::size_t> FrameReader::Fill() {
    if (begin_ == end_) {
        begin_ = end_ = 0;
    } else if (begin_ > 0 && end_ == buf_.size()) {
        std::memmove(buf_.data(), buf_.data() + begin_, end_ - begin_);
        end_ -= begin_;
        begin_ = 0;
    }
    if (end_ == buf_.size()) buf_.resize(std::min(buf_.size() * 2, limits_.MaxHead + 2 * kReadBuffer));
    inFrame_ = end_ > begin_;
    auto n = read_(std::span<char>(buf_.data() + end_, buf_.size() - end_));
    if (n) end_ += *n;
    return n;
}

errors::Error FrameReader::readBody(std::uint64_t length, std::string& out) {
    out.clear();
    std::size_t filled = 0;
    const std::size_t ready = std::size_t(std::min<std::uint64_t>(length, end_ - begin_));
    out.assign(buf_.data() + begin_, ready);
    begin_ += ready;
    filled = ready;
    // The rest is read straight into the body, which grows only as far as bytes arrive.
    while (filled < length) {
        if (out.size() == filled) {
            out.resize(filled + std::size_t(std::min<std::uint64_t>(length - filled, std::max(kBodyStep, filled))));
        }
        inFrame_ = true;
        auto n = read_(std::span<char>(out.data() + filled, out.size() - filled));
        if (!n) return n.error();
        if (*n == 0) return errors::New("connection closed inside a frame");
        filled += *n;
    }
    out.resize(filled);
    return {};
}

errors::Result<Request> FrameReader::ReadRequest() {
    Head head;
    if (auto err = readHead(head, true)) return std::unexpected(std::move(err));
    std::string_view method, target;
    if (!requestLine(head.startLine, method, target)) return std::unexpected(invalidStartLine(true));
    Request out;
    for (const auto& f : fields_) {
        if (iequals(f.Name, "host")) {
            out.Host = std::string(f.Value);
            break;
        }
    }
    HTTPRequest request{.Method = method, .Target = target, .Header = fields_};
    if (auto err = readBody(head.contentLength, request.Body)) return std::unexpected(std::move(err));
    out.Job = NewQELJobFromHTTP(std::move(request));
    return out;
}

errors::Result<std::size_t> FindRequestHead(std::string_view buffered, const FrameLimits& limits) {
    const std::size_t lf = buffered.find('\n');
    if (lf != std::string_view::npos) {
        std::string_view line = buffered.substr(0, lf);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!startLine(line, true)) return std::unexpected(invalidStartLine(true));
    } else if (buffered.size() > std::min(kMaxStartLine, limits.MaxHead)) {
        return std::unexpected(invalidStartLine(true));
    }
    const std::size_t end = headEndIn(buffered.data(), 0, buffered.size());
    if (end > limits.MaxHead || (end == 0 && buffered.size() > limits.MaxHead)) {
        return std::unexpected(errors::New("frame head too large"));
    }
    return end;
}

errors::Result<RequestHead> ParseRequestHead(std::string_view head, const FrameLimits& limits) {
    std::vector<HeaderField> fields;
    std::string_view line;
    RequestHead out;
    if (auto err = parseHead(head, limits, line, out.ContentLength, fields)) return std::unexpected(std::move(err));
    std::string_view method, target;
    if (!requestLine(line, method, target)) return std::unexpected(invalidStartLine(true));
    for (const auto& f : fields) {
        if (iequals(f.Name, "host")) {
            out.Frame.Host = std::string(f.Value);
            break;
        }
    }
    out.Frame.Job = NewQELJobFromHTTP({.Method = method, .Target = target, .Header = fields});
    return out;
}

errors::Result<Answer> FrameReader::readAnswer(bool withBody) {
    Head head;
    if (auto err = readHead(head, false)) return std::unexpected(std::move(err));
    if (!statusLine(head.startLine)) return std::unexpected(invalidStartLine(false));
    Answer out;
    JobResult& r = out.Reply;
    TriggerResult& t = out.Trigger;
    bool trigger = false;
    for (auto it = fields_.rbegin(); it != fields_.rend(); ++it) {
        const auto& [name, value] = *it;
        if (iequals(name, "jobid")) {
            const auto v = parseInt(value);
            out.IsAnswer = v.has_value();
            r.JobID = v.value_or(0);
        } else if (iequals(name, "triggerid")) {
            const auto v = parseInt(value);
            trigger = v.has_value();
            t.TriggerID = v.value_or(0);
        } else if (iequals(name, "serverid")) {
            r.ServerID = toInt(value);
        } else if (iequals(name, "waitingtime")) {
            r.WaitingTime = toDouble(value);
        } else if (iequals(name, "executiontime")) {
            r.ExecutionTime = toDouble(value);
        } else if (iequals(name, "result")) {
            r.Result = t.Result = toInt(value);
        } else if (iequals(name, "rawdataid")) {
            t.RawDataID = toInt(value);
        } else if (iequals(name, "bib")) {
            t.Bib = toInt(value);
        } else if (iequals(name, "id")) {
            t.ID = toInt(value);
        } else if (iequals(name, "modjobid")) {
            t.ModJobID = toInt(value);
        } else if (iequals(name, "splitname")) {
            t.SplitName = std::string(value);
        }
    }
    out.IsTrigger = !out.IsAnswer && trigger;
    out.ContentLength = head.contentLength;
    t.ContentLength = std::int64_t(head.contentLength);
    if (withBody) {
        if (auto err = readBody(head.contentLength, out.IsTrigger ? t.Data : r.Data))
            return std::unexpected(std::move(err));
    }
    return out;
}

errors::Result<Answer> FrameReader::ReadAnswer() { return readAnswer(true); }

errors::Result<Answer> FrameReader::ReadAnswerHead() { return readAnswer(false); }

errors::Result<std::size_t> FrameReader::ReadBody(std::span<char> out) {
    if (begin_ == end_) {
        inFrame_ = true;
        return read_(out);
    }
    const std::size_t n = std::min(out.size(), end_ - begin_);
    std::memcpy(out.data(), buf_.data() + begin_, n);
    begin_ += n;
    return n;
}

}  // namespace lib::qelbase::job

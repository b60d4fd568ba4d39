#include "lib/zvweb/request/request.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <limits>
#include <mutex>
#include <optional>

#include "eventmodel/collate/collate.h"
#include "lib/helpers/redact.h"
#include "lib/helpers/text.h"
#include "lib/log/log.h"
#include "lib/zvweb/request/internal/gzip.h"

namespace lib::zvweb::request {

namespace errors = lib::log::errors;
namespace record = eventmodel::record;
using record::QueryKind;

namespace {

std::shared_ptr<const Settings>& settingsSlot() {
    static std::shared_ptr<const Settings> slot = std::make_shared<const Settings>();
    return slot;
}
std::mutex settingsMu;

std::shared_ptr<const Settings> settings() {
    std::lock_guard lock(settingsMu);
    return settingsSlot();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Decodes a query component ("+" is a blank); false for a malformed escape.
bool unescapeQuery(std::string_view in, std::string& out) {
    out.clear();
    out.reserve(in.size());
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char c = in[i];
        if (c == '+') {
            out.push_back(' ');
        } else if (c == '%') {
            if (i + 2 >= in.size()) return false;
            const int hi = hexValue(in[i + 1]), lo = hexValue(in[i + 2]);
            if (hi < 0 || lo < 0) return false;
            out.push_back(char(hi * 16 + lo));
            i += 2;
        } else {
            out.push_back(c);
        }
    }
    return true;
}

std::int64_t parseInt(std::string_view s) {
    s = lib::helpers::TrimSpace(s);
    bool neg = false;
    if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
        neg = s[0] == '-';
        s.remove_prefix(1);
    }
    if (s.empty()) return 0;
    std::uint64_t v = 0;
    bool over = false;
    for (char c : s) {
        if (c < '0' || c > '9') return 0;
        if (v > (std::numeric_limits<std::uint64_t>::max() - 9) / 10) over = true;
        if (!over) v = v * 10 + std::uint64_t(c - '0');
    }
    constexpr std::uint64_t kMaxPos = std::uint64_t(std::numeric_limits<std::int64_t>::max());
    if (neg) return over || v > kMaxPos + 1 ? std::numeric_limits<std::int64_t>::min() : std::int64_t(0 - v);
    return over || v > kMaxPos ? std::numeric_limits<std::int64_t>::max() : std::int64_t(v);
}

double parseFloat(std::string_view s) {
    s = lib::helpers::TrimSpace(s);
    if (!s.empty() && s[0] == '+') s.remove_prefix(1);
    double v = 0;
    const auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec != std::errc() || r.ptr != s.data() + s.size()) return 0;
    return v;
}

Decimal parseDecimal(std::string_view s) {
    auto d = eventmodel::decimal::FromString(lib::helpers::TrimSpace(s));
    return d ? *d : Decimal();
}

Timestamp parseTime(std::string_view s) {
    auto t = record::ParseRFC3339(s);
    return t ? *t : Timestamp();
}

bool parseBoolPiece(std::string_view s) {
    s = lib::helpers::TrimSpace(s);
    return s == "1" || s == "true";
}

template <class F>
void splitComma(std::string_view v, F&& piece) {
    for (;;) {
        const auto at = v.find(',');
        piece(v.substr(0, at));
        if (at == std::string_view::npos) return;
        v.remove_prefix(at + 1);
    }
}

template <class T, class Read>
std::vector<T> listOf(std::string_view v, Read read) {
    std::vector<T> out;
    if (v.empty()) return out;
    splitComma(v, [&](std::string_view p) { out.push_back(read(p)); });
    return out;
}

// Splits "host:port", "[v6]:port", a bare IPv4 or a bare IPv6 address into the host.
std::string_view hostOf(std::string_view addr) {
    addr = lib::helpers::TrimSpace(addr);
    if (addr.starts_with('[')) {
        const auto end = addr.find(']');
        return end == std::string_view::npos ? addr.substr(1) : addr.substr(1, end - 1);
    }
    const auto first = addr.find(':');
    if (first == std::string_view::npos) return addr;
    if (addr.find(':', first + 1) != std::string_view::npos) return addr;  // IPv6 without brackets
    return addr.substr(0, first);
}

bool compressibleType(std::string_view type) {
    for (std::string_view p : {"application/json", "text/", "image/svg", "application/xml", "application/x-protobuf"}) {
        if (type.starts_with(p)) return true;
    }
    return false;
}

bool clientGoneText(std::string_view text) {
    for (std::string_view t :
         {"broken pipe", "reset by peer", "client disconnected", "write: connection timed out", "stream closed"}) {
        if (text.find(t) != std::string_view::npos) return true;
    }
    return false;
}

// A writer that gzips into the answer writer.
class GZipResponseWriter final : public httpserver::ResponseWriter {
public:
    explicit GZipResponseWriter(httpserver::ResponseWriter& w)
        : w_(w), gz_([this](std::string_view piece) -> Result<void> {
              auto r = w_.Write(piece);
              if (!r) return std::unexpected(r.error());
              return {};
          }) {}
    httpserver::Header& Headers() override { return w_.Headers(); }
    void WriteHeader(int status) override {
        if (wroteHeader_) return;
        wroteHeader_ = true;
        w_.WriteHeader(status);
    }
    Result<std::size_t> Write(std::string_view bytes) override {
        WriteHeader(200);
        if (auto r = gz_.Write(bytes); !r) return std::unexpected(r.error());
        return bytes.size();
    }
    Result<void> Flush() override {
        if (auto r = gz_.Flush(); !r) return r;
        return w_.Flush();
    }
    bool Started() const override { return w_.Started(); }
    void Abort() override { w_.Abort(); }
    int Status() const override { return w_.Status(); }
    Result<void> Close() { return gz_.Close(); }

private:
    httpserver::ResponseWriter& w_;
    request::internal::GzipWriter gz_;
    bool wroteHeader_ = false;
};

struct PlainSink final : Request::StreamSink {
    explicit PlainSink(httpserver::ResponseWriter& w) : w(w) {}
    Result<void> Send() override {
        auto r = w.Write(buffer);
        buffer.clear();
        if (!r) return std::unexpected(r.error());
        return {};
    }
    Result<void> Close() override { return {}; }
    httpserver::ResponseWriter& w;
};

struct GzipSink final : Request::StreamSink {
    explicit GzipSink(httpserver::ResponseWriter& w)
        : gz([&w](std::string_view piece) -> Result<void> {
              auto r = w.Write(piece);
              if (!r) return std::unexpected(r.error());
              return {};
          }) {}
    Result<void> Send() override {
        auto r = gz.Write(buffer);
        buffer.clear();
        return r;
    }
    Result<void> Close() override { return gz.Close(); }
    request::internal::GzipWriter gz;
};

}  // namespace

void Configure(Settings s) {
    auto next = std::make_shared<const Settings>(std::move(s));
    std::lock_guard lock(settingsMu);
    settingsSlot() = std::move(next);
}

std::string_view Params::ByName(std::string_view name) const {
    for (const auto& [k, v] : pairs) {
        if (k == name) return v;
    }
    return {};
}

bool WaitFor(std::chrono::milliseconds d, std::stop_token stop) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

Request::Request(httpserver::ResponseWriter& w, httpserver::Request& r, Params p) : W(&w), R(&r), P(std::move(p)) {
    requestURI_ = r.path;
    if (!r.rawQuery.empty()) {
        requestURI_ += '?';
        requestURI_ += r.rawQuery;
    }
}

Request::~Request() = default;
Request::Request(Request&&) noexcept = default;

Request NewRequest(httpserver::ResponseWriter& w, httpserver::Request& r, Params p) {
    Request req(w, r, std::move(p));
    req.CacheControl(0);
    return req;
}

// ---- query ----

namespace {

using Values = std::map<std::string, std::vector<std::string>, std::less<>>;

// Adds the pairs of a query or URL-encoded form; malformed escapes drop their pair.
void parsePairs(std::string_view q, Values& into) {
    std::string k, v;
    while (!q.empty()) {
        const auto amp = q.find('&');
        const std::string_view pair = q.substr(0, amp);
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        if (pair.empty()) continue;
        const auto eq = pair.find('=');
        if (!unescapeQuery(pair.substr(0, eq), k)) continue;
        if (!unescapeQuery(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), v)) continue;
        into[k].push_back(v);
    }
}

// Returns the value of the parameter of a header value ("form-data; name=\"user\""), unquoted.
std::optional<std::string> headerParam(std::string_view value, std::string_view name) {
    std::size_t at = value.find(';');
    while (at != std::string_view::npos) {
        std::string_view rest = lib::helpers::TrimSpace(value.substr(at + 1));
        const std::size_t eq = rest.find('=');
        if (eq == std::string_view::npos) return std::nullopt;
        const std::string_view key = lib::helpers::TrimSpace(rest.substr(0, eq));
        std::string_view v = rest.substr(eq + 1);
        std::string out;
        if (v.starts_with('"')) {
            std::size_t i = 1;
            for (; i < v.size() && v[i] != '"'; ++i) {
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                out.push_back(v[i]);
            }
            v = v.substr(std::min(i + 1, v.size()));
        } else {
            const std::size_t semi = v.find(';');
            out = std::string(lib::helpers::TrimSpace(v.substr(0, semi)));
            v = semi == std::string_view::npos ? std::string_view() : v.substr(semi);
        }
        if (record::EqualFoldASCII(key, name)) return out;
        at = v.find(';');
        value = v;
    }
    return std::nullopt;
}

// Adds the fields of a multipart body to into and its first file part of each name to files; false
// when it is malformed.
bool parseMultipart(std::string_view body, std::string_view boundary, Values& into,
                    std::map<std::string, Request::FilePart, std::less<>>& files) {
    const std::string delim = "--" + std::string(boundary);
    std::size_t at = body.find(delim);
    if (boundary.empty() || at == std::string_view::npos) return false;
    for (;;) {
        at += delim.size();
        if (body.substr(at, 2) == "--") return true;
        if (body.substr(at, 2) != "\r\n") return false;
        at += 2;
        const std::size_t headEnd = body.find("\r\n\r\n", at);
        if (headEnd == std::string_view::npos) return false;
        const std::string_view head = body.substr(at, headEnd - at);
        const std::size_t next = body.find("\r\n" + delim, headEnd + 4);
        if (next == std::string_view::npos) return false;
        const std::string_view content = body.substr(headEnd + 4, next - headEnd - 4);
        std::optional<std::string> name, file;
        for (std::size_t line = 0; line <= head.size();) {
            const std::size_t end = std::min(head.find("\r\n", line), head.size());
            const std::string_view h = head.substr(line, end - line);
            const std::size_t colon = h.find(':');
            if (colon != std::string_view::npos &&
                record::EqualFoldASCII(lib::helpers::TrimSpace(h.substr(0, colon)), "Content-Disposition")) {
                name = headerParam(h.substr(colon + 1), "name");
                file = headerParam(h.substr(colon + 1), "filename");
            }
            line = end + 2;
        }
        if (name && !file) into[*name].emplace_back(content);
        if (name && file) files.try_emplace(*name, Request::FilePart{*file, std::string(content)});
        at = next + 2;
    }
}

}  // namespace

const std::vector<std::string>* Request::qry(std::string_view name) {
    if (!parsed_) {
        parsed_ = true;
        parsePairs(R->rawQuery, query_);
    }
    if (auto it = query_.find(name); it != query_.end()) return &it->second;
    for (const auto& [k, v] : query_) {
        if (eventmodel::collate::EqualFold(k, name)) return &v;
    }
    return nullptr;
}

bool QueryUnescape(std::string_view in, std::string& out) { return unescapeQuery(in, out); }

Result<void> Request::ParseForm() {
    if (formParsed_) return {};
    formParsed_ = true;
    if (R->method != "POST" && R->method != "PUT" && R->method != "PATCH") return {};
    const std::string type(R->header.Get("Content-Type"));
    const std::string_view media = lib::helpers::TrimSpace(std::string_view(type).substr(0, type.find(';')));
    const bool urlEncoded = record::EqualFoldASCII(media, "application/x-www-form-urlencoded");
    const bool multipart = record::EqualFoldASCII(media, "multipart/form-data");
    if (!urlEncoded && !multipart) return {};
    auto body = ReadBody();
    if (!body) return std::unexpected(body.error());
    if (urlEncoded) {
        parsePairs(*body, form_);
    } else if (!parseMultipart(*body, headerParam(type, "boundary").value_or(""), form_, files_)) {
        form_.clear();
        files_.clear();
        return std::unexpected(lib::log::errors::New("malformed multipart form", lib::log::errors::ErrNo{400}));
    }
    return {};
}

std::string Request::FormValue(std::string_view name) {
    (void)ParseForm();
    if (auto it = form_.find(name); it != form_.end()) return it->second.front();
    for (const auto& [k, v] : form_) {
        if (eventmodel::collate::EqualFold(k, name)) return v.front();
    }
    return QryString(name);
}

Result<Request::FilePart> Request::FormFile(std::string_view name) {
    if (auto parsed = ParseForm(); !parsed) return std::unexpected(parsed.error());
    if (auto it = files_.find(name); it != files_.end()) return it->second;
    for (const auto& [k, v] : files_) {
        if (eventmodel::collate::EqualFold(k, name)) return v;
    }
    return std::unexpected(lib::log::errors::New("no such file", lib::log::errors::ErrNo{400}));
}

Result<Request::FilePart> Request::TakeFormFile(std::string_view name) {
    if (auto parsed = ParseForm(); !parsed) return std::unexpected(parsed.error());
    auto it = files_.find(name);
    for (auto k = files_.begin(); it == files_.end() && k != files_.end(); ++k) {
        if (eventmodel::collate::EqualFold(k->first, name)) it = k;
    }
    if (it == files_.end()) return std::unexpected(lib::log::errors::New("no such file", lib::log::errors::ErrNo{400}));
    FilePart part = std::move(it->second);
    files_.erase(it);
    return part;
}

bool Request::QryHas(std::string_view name) { return qry(name) != nullptr; }

std::string Request::QryString(std::string_view name) {
    const auto* v = qry(name);
    return v ? v->front() : std::string();
}

bool Request::QryBool(std::string_view name) {
    const auto* v = qry(name);
    if (!v) return false;
    const auto t = lib::helpers::TrimSpace(v->front());
    return t == "1" || record::EqualFoldASCII(t, "true");
}

std::int64_t Request::QryInt(std::string_view name) {
    const auto* v = qry(name);
    return v ? parseInt(v->front()) : 0;
}

Timestamp Request::QryTime(std::string_view name) {
    const auto* v = qry(name);
    return v ? parseTime(lib::helpers::TrimSpace(v->front())) : Timestamp();
}

Decimal Request::QryDecimal(std::string_view name) {
    const auto* v = qry(name);
    return v ? parseDecimal(v->front()) : Decimal();
}

double Request::QryFloat(std::string_view name) {
    const auto* v = qry(name);
    return v ? parseFloat(v->front()) : 0;
}

std::vector<std::int64_t> Request::QryIntList(std::string_view name) {
    const auto* v = qry(name);
    return v ? listOf<std::int64_t>(v->front(), parseInt) : std::vector<std::int64_t>();
}

std::vector<Decimal> Request::QryDecimalList(std::string_view name) {
    const auto* v = qry(name);
    return v ? listOf<Decimal>(v->front(), parseDecimal) : std::vector<Decimal>();
}

namespace {

// Sets the list member (a vector, or a List when optional) to the pieces when there are any.
template <class T>
void setList(void* member, bool optional, std::vector<T> pieces) {
    if (pieces.empty()) return;
    if (optional) {
        *static_cast<record::List<T>*>(member) = std::move(pieces);
    } else {
        *static_cast<std::vector<T>*>(member) = std::move(pieces);
    }
}

}  // namespace

void Request::qryStruct(const record::Table& table, void* rec) {
    for (const record::Field& f : table.fields) {
        if (f.query == QueryKind::kNone || f.member == nullptr) continue;
        void* m = f.member(rec);
        const std::string_view name = f.MemberName();
        const auto* values = qry(name);
        const std::string_view v = values ? std::string_view(values->front()) : std::string_view();
        switch (f.query) {
            case QueryKind::kText:
                if (!v.empty()) *static_cast<std::string*>(m) = v;
                break;
            case QueryKind::kBool:
                *static_cast<bool*>(m) = QryBool(name);
                break;
            case QueryKind::kInt64:
                if (auto n = parseInt(v); n != 0) *static_cast<std::int64_t*>(m) = n;
                break;
            case QueryKind::kFloat64:
                if (auto n = parseFloat(v); n != 0) *static_cast<double*>(m) = n;
                break;
            case QueryKind::kDecimal:
                if (auto n = parseDecimal(v); n.Raw() != 0) *static_cast<Decimal*>(m) = n;
                break;
            case QueryKind::kTime:
                if (auto t = parseTime(lib::helpers::TrimSpace(v)); !t.IsZero()) *static_cast<Timestamp*>(m) = t;
                break;
            case QueryKind::kTextList:
                setList(m, f.queryList, listOf<std::string>(v, [](std::string_view p) { return std::string(p); }));
                break;
            case QueryKind::kInt64List:
                setList(m, f.queryList, listOf<std::int64_t>(v, parseInt));
                break;
            case QueryKind::kDecimalList:
                setList(m, f.queryList, listOf<Decimal>(v, parseDecimal));
                break;
            case QueryKind::kBoolList:
                setList(m, f.queryList, listOf<bool>(v, parseBoolPiece));
                break;
            case QueryKind::kTimeList:
                setList(m, f.queryList, listOf<Timestamp>(v, parseTime));
                break;
            case QueryKind::kNone:
                break;
        }
    }
}

// ---- body ----

Result<std::string> Request::ReadBody() {
    std::string raw;
    if (R->body != nullptr) {
        char buf[64 * 1024];
        for (;;) {
            auto n = R->body->Read(buf);
            if (!n) {
                const bool cap = errors::No(n.error()) == 413;
                return std::unexpected(
                    cap ? errors::Wrap(n.error(), errors::Msg{"could not read body"})
                        : errors::Wrap(n.error(), errors::Msg{"could not read body"}, errors::ErrNo{400}));
            }
            if (*n == 0) break;
            raw.append(buf, *n);
        }
    }
    if (R->header.Get("Content-Encoding") != "gzip") return raw;
    // Inflated against the cap as it grows: a small bomb is refused before it takes the memory.
    auto inflated = internal::Gunzip(raw, R->maxBodyBytes);
    if (!inflated && errors::No(inflated.error()) == 413) {
        httpserver::LogRefusal(R->remoteAddr, 413, "request body too large once decompressed");
    }
    return inflated;
}

Result<void> Request::parseBody(void* v, bool (*read)(record::Reader&, void*), bool exactlyOne) {
    auto body = ReadBody();
    if (!body) return std::unexpected(body.error());
    if (exactlyOne && body->empty()) return {};
    record::Reader in(*body);
    const auto fail = [&](std::string why) {
        return std::unexpected(errors::Wrap(errors::Foreign(std::move(why)), errors::Msg{"error parsing request body"},
                                            errors::ErrNo{400}));
    };
    if (in.AtEnd()) return fail("EOF");
    if (!read(in, v)) return fail(in.Error());
    if (exactlyOne && !in.AtEnd()) return fail("invalid character after top-level value");
    return {};
}

// ---- the caller ----

std::string Request::GetLang() {
    if (auto lang = QryString("lang"); !lang.empty()) return lib::helpers::ToLower(lang);
    std::string_view al = R->header.Get("Accept-Language");
    if (al.empty()) return {};
    al = al.substr(0, al.find(','));
    al = al.substr(0, al.find('-'));
    return lib::helpers::ToLower(al);
}

std::string Request::AuthHeader() const { return std::string(R->header.Get("Authorization")); }

std::string Request::RemoteAddr() const {
    const std::string_view peer = hostOf(R->remoteAddr);
    const auto s = settings();
    if (std::find(s->trustedProxies.begin(), s->trustedProxies.end(), peer) != s->trustedProxies.end()) {
        for (std::string_view h : {"X-Forwarded-For", "X-Client-IP"}) {
            const std::string_view v = R->header.Get(h);
            if (v.empty()) continue;
            const std::string_view first = hostOf(v.substr(0, v.find(',')));
            if (!first.empty()) return std::string(first);
        }
    }
    return std::string(peer);
}

bool Request::PeerIsLoopback() const {
    const std::string host(hostOf(R->remoteAddr));
    in_addr v4{};
    if (::inet_pton(AF_INET, host.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
    in6_addr v6{};
    if (::inet_pton(AF_INET6, host.c_str(), &v6) != 1) return false;
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
}

void Request::SetCookie(const struct SetCookie& c) {
    auto clean = [](std::string_view v) {
        std::string out;
        for (char ch : v) {
            if (ch != ';' && ch != '\r' && ch != '\n' && ch != '\0') out.push_back(ch);
        }
        return out;
    };
    std::string line = clean(c.name) + "=" + clean(c.value);
    if (!c.path.empty()) line += "; Path=" + clean(c.path);
    if (!c.expires.IsZero()) {
        const std::time_t t = std::time_t(c.expires.seconds);
        std::tm tm{};
        ::gmtime_r(&t, &tm);
        char buf[64];
        std::strftime(buf, sizeof buf, "%a, %d %b %Y %H:%M:%S GMT", &tm);
        line += "; Expires=";
        line += buf;
    }
    if (c.httpOnly) line += "; HttpOnly";
    if (c.secure) line += "; Secure";
    if (!c.sameSite.empty()) line += "; SameSite=" + clean(c.sameSite);
    W->Headers().Add("Set-Cookie", line);
}

void Request::LogRequest(const std::string& path, std::string_view text) const {
    std::error_code ec;
    const std::filesystem::path file(path);
    if (file.has_parent_path()) {
        // Folders are made one by one so that each new one gets 0700.
        std::filesystem::path made;
        for (const auto& part : file.parent_path()) {
            made /= part;
            if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST) return;
        }
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    const auto now = std::chrono::system_clock::now();
    const std::time_t secs = std::chrono::system_clock::to_time_t(now);
    const int ms = int(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    ::localtime_r(&secs, &local);
    char stamp[48];
    std::snprintf(stamp, sizeof stamp, "[%04d-%02d-%02d %02d:%02d:%02d.%03d] ", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, ms);
    std::string line = stamp + lib::helpers::RedactURL(requestURI_);
    line.append(text);
    line.append("\r\n");
    (void)!::write(fd, line.data(), line.size());
    ::close(fd);
}

// ---- answers ----

void Request::CacheControl(int seconds) {
    // Every request starts with 0: that value needs no text built.
    if (seconds == 0) return W->Headers().Set("Cache-Control", "max-age=0, must-revalidate");
    W->Headers().Set("Cache-Control", "max-age=" + std::to_string(seconds) + ", must-revalidate");
}

void Request::runHook() {
    if (!OnBeforeWrite) return;
    auto hook = std::move(OnBeforeWrite);
    OnBeforeWrite = nullptr;
    hook();
}

bool Request::useGZip() const {
    if (GZipMode == kGZipOff || headerWritten_) return false;
    if (R->header.Get("Accept-Encoding").find("gzip") == std::string_view::npos) return false;
    return compressibleType(W->Headers().Get("Content-Type"));
}

Result<std::size_t> Request::WriteBytes(std::string_view bytes) {
    runHook();
    std::string packed;
    if (GZipMode != kGZipOff && !headerWritten_ && bytes.size() > kCompressThreshold &&
        compressibleType(W->Headers().Get("Content-Type"))) {
        // Caches must keep the plain and the compressed answer apart.
        W->Headers().Add("Vary", "Accept-Encoding");
        if (useGZip() && internal::Compress(bytes, packed)) {
            W->Headers().Set("Content-Encoding", "gzip");
            bytes = packed;
        }
    }
    W->Headers().Set("Content-Length", std::to_string(bytes.size()));
    return W->Write(bytes);
}

Result<std::size_t> Request::WriteReader(std::istream& in) {
    runHook();
    std::size_t total = 0;
    char buf[32 * 1024];
    while (in) {
        in.read(buf, sizeof buf);
        const auto n = std::size_t(in.gcount());
        if (n == 0) break;
        auto r = W->Write(std::string_view(buf, n));
        if (!r) return std::unexpected(r.error());
        total += n;
    }
    if (in.bad()) return std::unexpected(errors::New("reading the answer's stream failed"));
    return total;
}

Result<std::size_t> Request::WriteReadCloser(std::unique_ptr<std::istream> in) {
    if (!in) return std::size_t(0);
    return WriteReader(*in);
}

std::unique_ptr<Request::StreamSink> Request::openStream() {
    if (GZipMode != kGZipOff && !headerWritten_ && compressibleType(W->Headers().Get("Content-Type"))) {
        W->Headers().Add("Vary", "Accept-Encoding");
    }
    if (useGZip()) {
        W->Headers().Set("Content-Encoding", "gzip");
        return std::make_unique<GzipSink>(*W);
    }
    return std::make_unique<PlainSink>(*W);
}

Result<void> Request::finishStream(std::unique_ptr<StreamSink> sink, Result<void> written) {
    if (sink && written) (void)sink->Close();
    if (written) return {};
    if (clientGoneText(written.error().Text())) return {};
    return written;
}

void Request::WriteHeader(int status) {
    headerWritten_ = true;
    W->WriteHeader(status);
}

Result<std::size_t> Request::ReturnErr(const Error& err) {
    std::int64_t code = errors::No(err);
    if (code < 0) code = -code;
    return WriteErr(int(std::min<std::int64_t>(code, std::numeric_limits<int>::max())), err, {});
}

Result<std::size_t> Request::WriteErr(int status, const Error& err, std::string_view message) {
    const std::string text = message.empty() ? err.Text() : std::string(message);
    if (status < 200 || status > 599) status = 500;
    const bool gone = errors::Is(err, httpserver::ErrClientGone()) || R->stop.stop_requested();
    if (status == 401 || status == 403 || status == 429) {
        // A refused client is no fault of ours: one line a minute per client, as the server's own
        // refusals, so that a flood of them cannot rotate the rest of the log away.
        httpserver::LogRefusal(R->remoteAddr, status, text);
        // The details for a debug log, without the stack an error would bring.
        lib::log::Debug()
            .StatusCode(status)
            .Category("http.error")
            .String("request", lib::helpers::RedactURL(requestURI_))
            .String("error", err.Text())
            .Msg(text);
    } else {
        auto entry = status < 500 || gone ? lib::log::Debug() : lib::log::Error();
        entry.StatusCode(status)
            .Category("http.error")
            .String("request", lib::helpers::RedactURL(requestURI_))
            .Err(err, text);
    }
    // The hook's headers never go with an error answer.
    OnBeforeWrite = nullptr;
    if (W->Started()) {
        // Part of an answer is out: an error text after it would make it look whole.
        W->Abort();
        return std::size_t(0);
    }
    std::string body = "{\"error\":";
    record::AppendJSONString(body, text);
    body.push_back('}');
    W->Headers().Set("Content-Type", "application/json");
    WriteHeader(status);
    return WriteBytes(body);
}

void Request::Tarpit(int status, std::int64_t total, std::int64_t chunk, std::chrono::milliseconds delay,
                     const Waiter& wait, std::shared_ptr<void> hold) {
    W->Headers().Set("Content-Type", "application/json");
    WriteHeader(status);
    std::string piece;
    for (std::int64_t i = 0, n = std::max<std::int64_t>(1, chunk / 5); i < n; ++i) piece.append("\"A\":{");
    const bool dripped = W->Drip(delay, [piece, total, sent = std::int64_t(0), hold](std::string& out) mutable {
        if (sent >= total) return false;
        out = piece;
        sent += std::int64_t(piece.size());
        return true;
    });
    if (dripped) return;
    std::int64_t sent = 0;
    while (sent < total) {
        if (!wait(delay, R->stop)) return;
        if (!W->Write(piece) || !W->Flush()) return;
        sent += std::int64_t(piece.size());
    }
}

std::pair<httpserver::ResponseWriter*, std::function<Result<void>()>> Request::GetGZipResponseWriter() {
    if (headerWritten_ || R->header.Get("Accept-Encoding").find("gzip") == std::string_view::npos) {
        if (!headerWritten_) W->Headers().Add("Vary", "Accept-Encoding");
        return {W, [] { return Result<void>(); }};
    }
    W->Headers().Set("Content-Encoding", "gzip");
    W->Headers().Add("Vary", "Accept-Encoding");
    auto gz = std::make_unique<GZipResponseWriter>(*W);
    auto* raw = gz.get();
    gzipWriter_ = std::move(gz);
    return {raw, [raw] { return raw->Close(); }};
}

}  // namespace lib::zvweb::request

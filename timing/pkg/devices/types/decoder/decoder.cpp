#include "timing/pkg/devices/types/decoder/decoder.h"

#include <algorithm>

#include <fmt/format.h>

#include "lib/gofmt/gofmt.h"
#include "lib/helpers/dofrequently/dofrequently.h"
#include "lib/log/log.h"
#include "lib/utf8/utf8.h"
#include "timing/pkg/devices/types/decoder/internal/internal.h"

namespace timing::devices::types::decoder {

namespace errors = ::lib::log::errors;
using internal::LineConn;
using internal::splitFields;

namespace {

constexpr float kMaxProtocol = 3.4f;
constexpr std::size_t kMaxLine = 65536;  // LF included
constexpr std::string_view kAlive = "#ZV;ALIVE;ZVSYS0";

std::string protocolText(float v) { return fmt::format("{:.1f}", v); }

// Returns the first n ";"-fields of a line (all when it has fewer).
std::string_view firstFields(std::string_view line, std::size_t n) {
    std::size_t at = 0;
    for (std::size_t i = 0; i < n; ++i) {
        at = line.find(';', at);
        if (at == std::string_view::npos) return line;
        if (i + 1 < n) ++at;
    }
    return line.substr(0, at);
}

// Keeps letters, marks, numbers, punctuation, symbols and the space; ";" would start a new field.
std::string cleanBoxName(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size();) {
        char32_t cp = 0;
        const std::size_t n = lib::utf8::ValidLength(value, i, &cp);
        if (n == 0) {
            // An invalid byte reads as U+FFFD, a symbol, and so is kept as that character.
            lib::utf8::Append(out, U'\uFFFD');
            ++i;
            continue;
        }
        if (cp == ';') {
            out.push_back('_');
        } else if (lib::gofmt::IsPrint(cp)) {
            out.append(value.substr(i, n));
        }
        i += n;
    }
    return out;
}

}  // namespace

// ---- package operations ----

std::shared_ptr<Decoder> Detect(const std::string& ip, std::string_view text, Options options) {
    if (text.starts_with(kAlive)) return New(ip, false, std::move(options));
    if (!text.empty()) return nullptr;
    auto probe = LineConn::Dial(ip, options.port, options.connectTimeout);
    if (!probe) return nullptr;
    probe->reset();
    return New(ip, true, std::move(options));
}

std::shared_ptr<Decoder> New(std::string ip, bool manuallyAdded, Options options) {
    std::shared_ptr<Decoder> d(new Decoder(std::move(ip), manuallyAdded, std::move(options)));
    (void)d->updateStatus(false);
    Decoder* raw = d.get();
    d->intPollStatus_ = lib::helpers::dofrequently::NewDoFrequently([raw] { raw->pollStatus(); }, d->opt_.pollInterval);
    d->asker_ = std::jthread([raw](std::stop_token stop) { raw->askLoop(stop); });
    return d;
}

Decoder::Decoder(std::string ip, bool manuallyAdded, Options options)
    : ip_(std::move(ip)),
      manuallyAdded_(manuallyAdded),
      opt_(std::move(options)),
      chResponse_(std::make_unique<internal::Rendezvous>()),
      link_(
          ip_, opt_.linkClock ? opt_.linkClock : [] { return std::chrono::steady_clock::now(); }) {
    connStatus_.Set(::devices::ConnectionStatus::kConnected);
}

Decoder::~Decoder() { Close(); }

std::chrono::steady_clock::time_point Decoder::deadlineIn(std::chrono::nanoseconds d) const {
    return std::chrono::steady_clock::now() + d;
}

// ---- connection ----

std::shared_ptr<LineConn> Decoder::currentConn() const {
    std::lock_guard lock(connPtrMu_);
    return conn_;
}

void Decoder::closeConn() { closeConnOf(currentConn(), false); }

void Decoder::closeConnOf(const std::shared_ptr<LineConn>& conn, bool markDown, std::string_view why) {
    if (!conn) return;
    {
        std::lock_guard lock(connPtrMu_);
        if (conn_ != conn) return;  // an older connection: the current one is not its to close
    }
    if (markDown) connStatus_.Set(::devices::ConnectionStatus::kDisconnected);
    if (connOpen_.exchange(false)) {
        // Only the first close of a connection counts: the reader sees the end of one closed here too.
        if (markDown) {
            link_.Dropped(why.empty() ? std::string_view("the connection failed") : why);
        } else {
            link_.Closed();
        }
        conn->Shutdown();
    }
}

namespace {
// The decoder whose connection this task is opening: the negotiation and the push-mode command run
// through the command path from inside openConn, and must not open again when the decoder drops the
// new connection meanwhile (connectMutex_ is held: that would wait for itself).
thread_local const Decoder* opening = nullptr;
}  // namespace

Error Decoder::openConn() {
    if (connOpen_.load()) return {};
    std::lock_guard connecting(connectMutex_);
    if (connOpen_.load()) return {};
    struct Opening {
        explicit Opening(const Decoder* d) : before(opening) { opening = d; }
        ~Opening() { opening = before; }
        const Decoder* before;
    } mark(this);
    {
        std::lock_guard lock(closeMu_);
        if (closed_) return errors::New("decoder closed");
    }
    // A limit of our own: a silent address would otherwise hold every command and poll for minutes.
    auto dialed = LineConn::Dial(ip_, opt_.port, opt_.connectTimeout);
    if (!dialed) {
        connStatus_.Set(::devices::ConnectionStatus::kDisconnected);
        return dialed.error();
    }
    std::shared_ptr<LineConn> conn = std::move(*dialed);
    {
        std::lock_guard lock(connPtrMu_);
        // Readers of earlier connections that have ended are joined here, so none piles up.
        std::erase_if(readers_, [](const Reader& r) { return r.done->load(); });
        conn_ = conn;
        connStatus_.Set(::devices::ConnectionStatus::kConnected);
        connOpen_.store(true);
        link_.Up();
        auto done = std::make_shared<std::atomic<bool>>(false);
        readers_.push_back(Reader{std::jthread([this, conn, done] {
                                      responseReader(conn);
                                      done->store(true);
                                  }),
                                  done});
    }
    if (auto err = setProtocol()) {
        closeConnOf(conn, false);
        return err;
    }
    if (streamList_.Count() == 0) return {};
    catchUp();
    return startPushMode(resumeFrom());
}

void Decoder::responseReader(std::shared_ptr<LineConn> conn) {
    // Pushed lines received together reach the streams together: read here once for all streams,
    // handed on before the reader waits for more bytes and before any answer. Handing on never waits
    // for a stream, so an answer is always read.
    std::vector<PushedPassing> pushed;
    const auto deliver = [&] {
        if (pushed.empty()) return;
        distribute(pushed);
        pushed.clear();
    };
    for (;;) {
        if (!conn->HasLine()) deliver();
        auto line = conn->ReadLine(kMaxLine);
        if (!line) {
            deliver();
            // The decoder closing its end counts as a failure too, so the next command reconnects at once
            // and push mode resumes.
            const bool eof = LineConn::IsEOF(line.error());
            if (!eof) lib::log::Debug().Err(line.error(), "decoder connection ended");
            closeConnOf(conn, true, eof ? std::string("the decoder closed the connection") : line.error().Text());
            break;
        }
        if (line->starts_with("#P;")) {
            const std::string_view text = std::string_view(*line).substr(3);
            std::string_view why;
            if (auto p = parsePushed(text, &why)) {
                pushed.push_back(std::move(*p));
            } else {
                // A decoder that sends junk sends it again and again: counted, logged once a minute.
                std::string_view cause = why;
                if (cause.ends_with(": ")) cause.remove_suffix(2);
                link_.LeftOut(cause, text);
            }
            if (pushed.size() >= kPushBatch) deliver();
            continue;
        }
        deliver();
        routeAnswer(conn.get(), *line);
    }
    conn->SetEnded();
    chResponse_->Wake();
}

void Decoder::routeAnswer(const LineConn* conn, std::string& line) {
    std::uint64_t tag = 0;
    std::chrono::nanoseconds hold{};
    Dropped why = Dropped::kNoCommand;
    {
        std::lock_guard lock(answerMu_);
        if (expect_ && expect_->conn != conn) {
            why = Dropped::kEarlierConnection;
        } else if (expect_) {
            Expected& e = *expect_;
            // A file download's first line names it (or is empty: no file); the lines after it up to an
            // empty one are its content.
            if (e.inBody || (e.multiLine && line.empty()) || internal::answers(e.command, line)) {
                tag = e.tag;
                hold = e.limit;
                // Counted before it is handed over: what the reader reads from now on came after it.
                if (e.command.starts_with("SETPUSHPASSINGS;1;")) pushAnswers_.fetch_add(1);
                if (e.multiLine) e.inBody = !line.empty();
            } else {
                why = Dropped::kOtherCommand;
            }
        }
    }
    if (tag != 0) {
        // Its command is on its way to take it (or gives it up, which ends the wait): on a loaded
        // computer a short wait here lost answers, and their commands ran into their time limit.
        if (chResponse_->Offer(line, tag, hold)) return;
        why = Dropped::kNotTaken;
    }
    noteDropped(why, line);
}

void Decoder::noteDropped(Dropped why, std::string_view line, std::int64_t n) {
    static constexpr std::string_view kWhy[] = {"no command waits",
                                                "it answers another command",
                                                "it came on a connection given up since",
                                                "the command did not take it in time",
                                                "no stream is listed",
                                                "its number is far past the decoder's count"};
    dropped_[static_cast<std::size_t>(why)].count.fetch_add(n);
    const bool passing = why == Dropped::kNoStream || why == Dropped::kFarAhead;
    // One line per reason, then at most one a minute: a link that backs up may drop thousands.
    link_.LeftOut(std::string(passing ? "decoder passings dropped, " : "can't deliver response, ") +
                      std::string(kWhy[static_cast<std::size_t>(why)]),
                  line, n);
}

Error Decoder::setProtocol() {
    auto answer = executeExt("SETPROTOCOL;<=" + protocolText(kMaxProtocol), opt_.commandTimeout, false);
    if (!answer) return answer.error();
    if (*answer == "SETPROTOCOL;UNKNOWN_VERSION") return setProtocolOld();
    const auto f = splitFields(*answer);
    const auto invalid = [&] { return errors::Errorf("invalid %s answer: %s", "SETPROTOCOL", *answer); };
    if (f.size() < 2) return invalid();
    auto current = internal::parseFloatErr(f[1]);
    if (!current) return current.error();
    if (*current < 2.3f) {
        protocol_.store(*current);
        return {};
    }
    if (f.size() < 4) return invalid();
    if (auto lo = internal::parseFloatErr(f[2]); !lo) return lo.error();
    if (auto hi = internal::parseFloatErr(f[3]); !hi) return hi.error();
    protocol_.store(*current);
    return {};
}

Error Decoder::setProtocolOld() {
    auto answer = executeExt("GETPROTOCOL", opt_.commandTimeout, false);
    if (!answer) return answer.error();
    const auto f = splitFields(*answer);
    if (f.size() < 4) return errors::Errorf("invalid %s answer: %s", "GETPROTOCOL", *answer);
    for (int i = 1; i <= 3; ++i) {
        if (auto v = internal::parseFloatErr(f[i]); !v) return v.error();
    }
    const float highest = *internal::parseFloatErr(f[3]);
    auto set = executeExt("SETPROTOCOL;" + protocolText(highest), opt_.commandTimeout, false);
    if (!set) return set.error();
    const auto g = splitFields(*set);
    if (g.size() < 2) return errors::Errorf("invalid SETPROTOCOL answer: %s", *set);
    auto v = internal::parseFloatErr(g[1]);
    if (g[1] == "ERROR" || !v) return errors::Errorf("Decoder could not set protocol: %s", *set);
    protocol_.store(*v);
    return {};
}

Result<std::string> Decoder::executeExt(std::string_view command, std::chrono::nanoseconds limit, bool multiLine) {
    if (opening != this) {
        if (auto err = openConn()) return std::unexpected(err);
    }
    std::lock_guard one(executeMux_);
    std::shared_ptr<LineConn> conn = currentConn();
    if (!conn || !connOpen_.load()) return std::unexpected(errors::New("decoder connection closed"));
    chResponse_->Discard();  // a late answer to an earlier command
    std::uint64_t tag;
    {
        std::lock_guard lock(answerMu_);
        tag = ++lastTag_;
        expect_ = Expected{std::string(command), conn.get(), multiLine, false, tag, limit};
    }
    struct Done {
        Decoder& d;
        std::uint64_t tag;
        ~Done() {
            {
                std::lock_guard lock(d.answerMu_);
                d.expect_.reset();
            }
            d.chResponse_->Abandon(tag);
        }
    } done{*this, tag};
    std::string line;
    line.reserve(command.size() + 2);
    line.append(command).append("\r\n");
    if (auto err = conn->Write(line, deadlineIn(limit))) {
        closeConnOf(conn, true, err.Text());
        return std::unexpected(err);
    }
    std::string answer;
    for (;;) {
        auto got = chResponse_->Take(deadlineIn(limit), *conn, tag);
        if (!got) {
            const bool ended = conn->Ended();
            closeConnOf(conn, true,
                        ended ? "the decoder closed the connection" : "no answer to " + std::string(command));
            if (ended)
                return std::unexpected(errors::New("decoder closed the connection during " + std::string(command)));
            return std::unexpected(errors::New("timeout for command " + std::string(command)));
        }
        if (!multiLine) return std::move(*got);
        if (got->empty()) return answer;
        answer.append(*got).append("\r\n");
    }
}

// ---- commands, files, clock ----

std::string CommandLine(std::string_view command, std::string_view value, float protocol) {
    std::string cleaned;
    if (firstFields(command, 3) == "SETCONFIG;GENERAL;BOXNAME") {
        cleaned = cleanBoxName(value);
        value = cleaned;
    }
    std::string line(command);
    if (!value.empty()) line.append(";").append(value);
    if (firstFields(line, 1) == "SETGPSTIME") {
        const std::size_t keep = protocol < 1.4f ? 1 : protocol < 2.4f ? 2 : protocol < 2.9f ? 3 : 4;
        line.resize(firstFields(line, keep).size());
    }
    return line;
}

bool isMarker(std::int64_t hits, std::int64_t orderID, std::int64_t rssi, std::string_view transponder) {
    if (hits != 1 || orderID != 0 || rssi != 0) return false;
    const auto code = internal::tryInt(transponder);
    return code && *code > 0;
}

bool IsMarker(const eventmodel::Passing& p) { return isMarker(p.Hits, p.OrderID, p.RSSI, p.Transponder); }

Result<std::optional<CommandResponse>> Decoder::Command(std::string_view command, std::string_view value) {
    auto answer = executeExt(CommandLine(command, value, protocol_.load()), opt_.commandTimeout, false);
    if (!answer) return CommandResponse{"", false, answer.error().Text()};
    return CommandResponse{std::move(*answer), true, ""};
}

Result<std::vector<::devices::File>> Decoder::Files() {
    auto answer = executeExt("LISTFILES", opt_.commandTimeout, false);
    if (!answer) return std::unexpected(answer.error());
    const auto f = splitFields(*answer);
    if (f.size() < 2) return std::unexpected(errors::New("invalid LISTFILES answer: " + *answer));
    const std::string deviceID = DeviceID();
    std::vector<::devices::File> files;
    for (std::size_t i = 2; i < f.size(); ++i) {
        const auto items = splitFields(f[i], ',');
        if (items.size() < 4) return std::unexpected(errors::New("LISTFILES line too short: " + std::string(f[i])));
        auto no = internal::atoi(items[0]);
        if (!no) return std::unexpected(errors::WithMsg(no.error(), "LISTFILES: invalid FileNo: " + std::string(f[i])));
        auto last = internal::atoi(items[1]);
        if (!last) {
            return std::unexpected(
                errors::WithMsg(last.error(), "LISTFILES: invalid LastPassingID: " + std::string(f[i])));
        }
        ::devices::File file;
        file.DeviceID = deviceID;
        file.FileNumber = *no;
        file.Count = *last;
        if (!items[2].empty()) {
            const std::string text = std::string(items[2]) + ";" + std::string(items[3]);
            if (auto t = ::devices::decoder::ParseTime(text, zone::Location::Local())) file.Created = TimestampOf(*t);
        }
        files.push_back(std::move(file));
    }
    return files;
}

Result<std::string> Decoder::File(std::int64_t fileNo) {
    auto answer = executeExt("GETFILE;" + std::to_string(fileNo) + ";1;999999", opt_.fileLineTimeout, true);
    if (!answer) return std::unexpected(answer.error());
    const std::size_t header = answer->find("\r\n");
    if (header == std::string::npos) return std::string();
    return answer->substr(header + 2);
}

zone::Time Decoder::Time(zone::Location loc) {
    zone::Time at;
    zone::Reading received;
    {
        std::shared_lock lock(statusMux_);
        at = TimeOf(status_.DeviceTimeAtRequest);
        received = received_;
    }
    const zone::Time now = at.Add(received.Until(opt_.clock->Now()));
    return setTimeZone(now, loc);
}

namespace {

// Reads n digits (n = 0: one or more) at the front of s into v; false when they are not there.
bool digits(std::string_view& s, std::size_t n, std::int64_t& v) {
    std::size_t i = 0;
    v = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && (n == 0 || i < n)) v = v * 10 + (s[i++] - '0');
    if (i == 0 || (n != 0 && i != n)) return false;
    s.remove_prefix(i);
    return true;
}

bool expect(std::string_view& s, char c) {
    if (s.empty() || s[0] != c) return false;
    s.remove_prefix(1);
    return true;
}

// Reads h:mm:ss with an optional fraction after "." or ","; the seconds of the day and the nanoseconds.
bool timeOfDay(std::string_view s, std::int64_t& secs, std::int64_t& nanos) {
    std::int64_t h = 0, m = 0, sec = 0;
    const auto two = [&](std::size_t at, std::int64_t& v) {
        const unsigned a = static_cast<unsigned char>(s[at]) - unsigned{'0'};
        const unsigned b = static_cast<unsigned char>(s[at + 1]) - unsigned{'0'};
        v = a * 10 + b;
        return a <= 9 && b <= 9;
    };
    if (s.size() >= 8 && s[2] == ':' && s[5] == ':' && two(0, h) && two(3, m) && two(6, sec)) {
        // The decoder's own hh:mm:ss, read by position.
        s.remove_prefix(8);
    } else {
        std::string_view hour = s.substr(0, s.find(':'));
        if (hour.size() > 2 || !digits(s, 0, h) || !expect(s, ':') || !digits(s, 2, m) || !expect(s, ':') ||
            !digits(s, 2, sec)) {
            return false;
        }
    }
    if (h > 23 || m > 59 || sec > 59) return false;
    nanos = 0;
    if (!s.empty()) {
        if (s[0] != '.' && s[0] != ',') return false;
        s.remove_prefix(1);
        if (s.empty()) return false;
        std::int64_t scale = 100000000;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            nanos += (c - '0') * scale;  // digits past nanoseconds add 0
            scale /= 10;
        }
    }
    secs = h * 3600 + m * 60 + sec;
    return true;
}

}  // namespace

zone::Time parseTime(std::string_view date, std::string_view time) {
    static const zone::Time zero = zone::Time::FromCivil({1, 1, 1, 0, 0, 0, 0});
    std::int64_t secs = 0, nanos = 0;
    std::int64_t days = 0;
    if (date.starts_with("0000-00-")) {
        // A decoder without a calendar: the days since 1 January of year 1.
        std::string_view count = date.substr(8);
        count = count.substr(0, count.find('-'));
        days = internal::tryInt(count).value_or(0);
    } else {
        // Passings come in order, so nearly every one carries the date of the one before.
        thread_local char lastDate[10] = {};
        thread_local std::int64_t lastDays = -1;
        if (date.size() == 10 && lastDays >= 0 && std::equal(date.begin(), date.end(), lastDate)) {
            days = lastDays;
        } else {
            std::string_view d = date;
            std::int64_t y = 0, mo = 0, dd = 0;
            if (d.size() != 10 || !digits(d, 4, y) || !expect(d, '-') || !digits(d, 2, mo) || !expect(d, '-') ||
                !digits(d, 2, dd) || mo < 1 || mo > 12 || dd < 1 || dd > zone::DaysIn(y, static_cast<int>(mo))) {
                return zero;
            }
            days = zone::DaysFromCivil(y, static_cast<int>(mo), static_cast<int>(dd)) - zone::DaysFromCivil(1, 1, 1);
            std::copy(date.begin(), date.end(), lastDate);
            lastDays = days;
        }
    }
    if (!timeOfDay(time, secs, nanos)) return zero;
    return zone::Time::FromUnix(zero.Unix() + days * 86400 + secs, nanos, zone::Location::UTC());
}

zone::Time setTimeZone(const zone::Time& t, zone::Location loc) { return t.WallClockIn(loc); }

// ---- accessors ----

std::string Decoder::DeviceID() const {
    std::shared_lock lock(statusMux_);
    return status_.DecoderID;
}

std::string Decoder::DeviceName() const {
    std::shared_lock lock(statusMux_);
    return status_.DecoderName;
}

std::int64_t Decoder::FileNumber() const {
    std::shared_lock lock(statusMux_);
    return status_.FileNumber;
}

std::int64_t Decoder::FileSize() const {
    std::shared_lock lock(statusMux_);
    return status_.RecordsCount;
}

::devices::Position Decoder::Position() const {
    std::shared_lock lock(statusMux_);
    return status_.Position;
}

::devices::decoder::Status Decoder::Status() const {
    std::shared_lock lock(statusMux_);
    return status_;
}

std::int64_t Decoder::StreamCount() { return static_cast<std::int64_t>(streamList_.Count()); }

bool Decoder::IsExpired() {
    if (streamList_.Count() > 0) return false;
    if (connStatus_.Get() != ::devices::ConnectionStatus::kDisconnected) return false;
    if (!manuallyAdded_) return true;
    zone::Reading received;
    {
        std::shared_lock lock(statusMux_);
        received = received_;
    }
    return received.Until(opt_.clock->Now()) > opt_.manualExpiry;
}

void Decoder::Close() {
    {
        std::lock_guard lock(closeMu_);
        if (closed_) return;
        closed_ = true;
    }
    closeCv_.notify_all();
    asker_.request_stop();
    stopAllStreams();
    closeConn();
    if (asker_.joinable()) asker_.join();  // an ask on its way ends with the connection
    if (intPollStatus_) intPollStatus_->ShutDown(true);
    std::vector<Reader> readers;
    {
        std::lock_guard lock(connPtrMu_);
        readers.swap(readers_);
        if (conn_) conn_->Shutdown();
    }
    readers.clear();  // joins
}

}  // namespace timing::devices::types::decoder

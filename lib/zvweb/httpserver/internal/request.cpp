#include "lib/zvweb/httpserver/internal/request.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "eventmodel/record/record.h"
#include "lib/zvweb/httpserver/internal/link.h"

namespace lib::zvweb::httpserver::internal {

using eventmodel::record::EqualFoldASCII;

using eventmodel::record::EqualFoldASCII;

// Starts the search for the next request's header in what the buffer holds.
void rescan(Conn& c) {
    c.EndBody();
    c.scanned = 0;
    c.headerEnd = 0;
}

// Returns whether the buffer holds a whole request header (the blank line after leading line ends),
// noting where it ends. A line may end in LF alone: such a header is whole too, and refused by the
// exchange's parser with an answer rather than waited on in silence.
static bool headerComplete(Conn& c) {
    if (c.headerEnd != 0) return true;
    const auto data = c.buffer.cdata();
    const std::string_view bytes(static_cast<const char*>(data.data()), data.size());
    const std::size_t start = bytes.find_first_not_of("\r\n");
    if (start == std::string_view::npos) return false;
    std::size_t at = std::max(start, c.scanned >= 2 ? c.scanned - 2 : 0);
    c.scanned = bytes.size();
    for (;;) {
        at = bytes.find('\n', at);
        if (at == std::string_view::npos) return false;
        ++at;
        if (at < bytes.size() && bytes[at] == '\n') {
            c.headerEnd = at + 1;
            return true;
        }
        if (at + 1 < bytes.size() && bytes[at] == '\r' && bytes[at + 1] == '\n') {
            c.headerEnd = at + 2;
            return true;
        }
    }
}

// A body up to this size is gathered in memory, a longer one in a spool file.
constexpr std::size_t kGatheredBody = 64 * 1024;

// Calls fn(name, value) for each field of the whole header at hand, the value without surrounding
// blanks, until fn returns false.
template <class Fn>
void eachField(const Conn& c, Fn&& fn) {
    const auto data = c.buffer.cdata();
    std::string_view head(static_cast<const char*>(data.data()), c.headerEnd);
    while (!head.empty()) {
        const std::size_t eol = head.find("\r\n");
        const std::string_view line = head.substr(0, eol);
        head.remove_prefix(eol == std::string_view::npos ? head.size() : eol + 2);
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos) continue;
        const std::string_view name = line.substr(0, colon);
        std::string_view value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
        while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
        if (!fn(name, value)) return;
    }
}

// Returns whether the comma-separated list holds the token, without regard to ASCII case.
static bool hasToken(std::string_view list, std::string_view token) {
    bool found = false;
    eachToken(list, [&](std::string_view t) { return !(found = EqualFoldASCII(t, token)); });
    return found;
}

// Returns whether the key is 16 bytes in base64, as a WebSocket handshake sends it.
static bool webSocketKey(std::string_view key) {
    if (key.size() != 24 || !key.ends_with("==")) return false;
    return std::all_of(key.begin(), key.end() - 2, [](char ch) {
        return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '+' ||
               ch == '/';
    });
}

// Returns the method and the path (the escaped target up to "?") of the whole header at hand.
std::pair<std::string_view, std::string_view> requestLine(const Conn& c) {
    const auto data = c.buffer.cdata();
    std::string_view head(static_cast<const char*>(data.data()), c.headerEnd);
    head.remove_prefix(std::min(head.size(), head.find_first_not_of("\r\n")));
    const std::size_t space = head.find(' ');
    if (space == std::string_view::npos) return {};
    std::string_view target = head.substr(space + 1);
    target = target.substr(0, target.find_first_of(" ?\r\n"));
    return {head.substr(0, space), target};
}

// Returns whether the whole header at hand is a WebSocket handshake (GET, "Upgrade: websocket",
// "Connection: upgrade", a key and version 13), whose handler may hold its thread for as long as the
// socket lasts. Any other "Upgrade" is a plain request.
bool webSocketHandshake(const Conn& c) {
    if (requestLine(c).first != "GET") return false;
    bool upgrade = false, connection = false, key = false, version = false;
    eachField(c, [&](std::string_view name, std::string_view value) {
        if (EqualFoldASCII(name, "Upgrade"))
            upgrade = upgrade || hasToken(value, "websocket");
        else if (EqualFoldASCII(name, "Connection"))
            connection = connection || hasToken(value, "upgrade");
        else if (EqualFoldASCII(name, "Sec-WebSocket-Key"))
            key = webSocketKey(value);
        else if (EqualFoldASCII(name, "Sec-WebSocket-Version"))
            version = value == "13";
        return true;
    });
    return upgrade && connection && key && version;
}

// Decides how the body of the request whose header just became whole is read, and starts its limits.
// A body is gathered before a handler runs, so that a client sending it slowly holds no thread: a
// short one in memory, a longer one in a spool file, up to the spooler's size; one declared longer
// (or chunked past it), or beyond the spool budget, is left to the handler. A header the exchange
// refuses (ambiguous framing, an unknown coding) is served at once.
static void plan(Conn& c, const Options& o, Spooler& spooler) {
    std::int64_t length = 0;
    int lengths = 0;
    bool badLength = false, coded = false, chunked = false, expect = false;
    eachField(c, [&](std::string_view name, std::string_view value) {
        if (EqualFoldASCII(name, "Transfer-Encoding")) {
            chunked = !coded && EqualFoldASCII(value, "chunked");
            coded = true;
        } else if (EqualFoldASCII(name, "Expect")) {
            expect = EqualFoldASCII(value, "100-continue");
        } else if (EqualFoldASCII(name, "Content-Length")) {
            const auto r = std::from_chars(value.data(), value.data() + value.size(), length);
            badLength = badLength || r.ec != std::errc() || r.ptr != value.data() + value.size() || length < 0;
            ++lengths;
        }
        return true;
    });
    c.spooler = &spooler;
    c.bodyPace.Reset(o.bodyLimits, o.bodyTimeout);
    const auto now = Clock::now();
    const std::int64_t inBuffer = std::int64_t(c.buffer.size() - c.headerEnd);
    if (coded) {
        c.plan = chunked && lengths == 0 ? BodyPlan::kChunked : BodyPlan::kNone;
    } else if (lengths != 1 || badLength || length == 0) {
        c.plan = BodyPlan::kNone;
    } else if (length <= std::int64_t(kGatheredBody)) {
        c.plan = BodyPlan::kGather;
    } else if (length <= spooler.PerBody() && spooler.Reserve(length)) {
        c.spoolReserved = length;
        c.spool = Spooler::Open();
        c.plan = c.spool ? BodyPlan::kGather : BodyPlan::kHandler;
    } else {
        c.plan = BodyPlan::kHandler;
    }
    if (c.plan == BodyPlan::kGather) c.bodyLeft = std::max<std::int64_t>(0, length - inBuffer);
    if (c.plan == BodyPlan::kChunked) {
        const auto data = c.buffer.cdata();
        c.chunks.Feed(std::string_view(static_cast<const char*>(data.data()) + c.headerEnd, std::size_t(inBuffer)));
    }
    const bool waiting =
        (c.plan == BodyPlan::kGather && c.bodyLeft > 0) || (c.plan == BodyPlan::kChunked && !c.chunks.Done());
    if (waiting || c.plan == BodyPlan::kHandler) c.bodyPace.Wait(now);
    if (waiting && expect) {
        // The client waits for this before it sends the body we gather.
        sendNow(c, "HTTP/1.1 100 Continue\r\n\r\n");
        c.continued = true;
    }
    if (waiting) c.deadline = c.bodyPace.Expiry();
}

// Returns whether the body of the request at hand is gathered as far as it will be.
static bool bodyReady(const Conn& c) {
    switch (c.plan) {
        case BodyPlan::kGather:
            return c.bodyLeft == 0;
        case BodyPlan::kChunked:
            return c.chunks.Done();
        default:
            return true;
    }
}

// Keeps bytes of a gathered body: in the spool when there is one (the rest of bytes beyond a
// chunked body's end wait in the tail), else in the buffer, where they were received. A chunked
// body past what memory holds moves to a spool; one past the spool's size, the budget or the disk
// goes to the handler, which reads what was kept first.
static void keepBody(Conn& c, char* data, std::size_t n, bool inBuffer) {
    std::size_t used = n;
    if (c.plan == BodyPlan::kChunked) used = c.chunks.Feed(std::string_view(data, n));
    if (c.plan == BodyPlan::kGather) c.bodyLeft -= std::int64_t(n);
    if (inBuffer) {
        c.buffer.commit(n);
    } else {
        bool kept = true;
        if (c.plan == BodyPlan::kChunked && c.spoolReserved < std::int64_t(c.spool.Size() + used)) {
            const std::int64_t more = std::max<std::int64_t>(std::int64_t(used), 1 << 20);
            kept = std::int64_t(c.spool.Size() + used) <= c.spooler->PerBody() && c.spooler->Reserve(more);
            if (kept) c.spoolReserved += more;
        }
        if (kept) kept = c.spool.Append(std::string_view(data, used)).has_value();
        if (!kept) {
            c.tail.append(data, used);
            c.plan = BodyPlan::kHandler;
        }
        c.tail.append(data + used, n - used);
    }
    if (c.plan == BodyPlan::kChunked && !c.spool && !c.chunks.Done() &&
        c.buffer.size() - c.headerEnd >= kGatheredBody) {
        c.spool = Spooler::Open();
        if (!c.spool) c.plan = BodyPlan::kHandler;
    }
}

// Reads what the client has sent, up to the end of the header and of the body as far as it is
// gathered (plan).
Arrived readArrived(Conn& c, const Options& o, Spooler& spooler) {
    Arrived a;
    char scratch[16384];
    for (;;) {
        if (c.headerEnd == 0 && headerComplete(c)) plan(c, o, spooler);
        if (c.headerEnd != 0 ? bodyReady(c) : c.buffer.size() > o.maxHeaderBytes) {
            a.serve = true;
            return a;
        }
        std::size_t room = c.headerEnd == 0 ? 4096 : sizeof scratch;
        if (c.plan == BodyPlan::kGather) room = std::size_t(std::min<std::int64_t>(std::int64_t(room), c.bodyLeft));
        const bool inBuffer = !c.spool;
        char* into = inBuffer ? static_cast<char*>(c.buffer.prepare(room).data()) : scratch;
        const ssize_t n = receive(c, into, room);
        if (n > 0) {
            a.progress = true;
            if (c.headerEnd == 0) {
                c.buffer.commit(std::size_t(n));
            } else {
                c.bodyPace.Progress(std::size_t(n), Clock::now());
                keepBody(c, into, std::size_t(n), inBuffer);
            }
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return a;
        if (n < 0 && errno == EINTR) continue;
        // The client closed or the link broke: a whole request is still served (the client may
        // only have closed its sending side); one whose body it cut short is not.
        a.open = false;
        a.serve = c.headerEnd != 0 && (bodyReady(c) || c.plan == BodyPlan::kHandler);
        return a;
    }
}

}  // namespace lib::zvweb::httpserver::internal

#include "lib/helpers/httpclient/httpclient.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <deque>
#include <mutex>

#include "lib/helpers/redact.h"
#include "lib/helpers/text.h"

namespace lib::helpers::httpclient {

namespace errors = lib::log::errors;
using Clock = std::chrono::steady_clock;

namespace internal {

namespace {

bool curlReady() {
    static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
    return ready;
}

bool equalFold(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return (x >= 'A' && x <= 'Z' ? char(x + 32) : x) == (y >= 'A' && y <= 'Z' ? char(y + 32) : y);
           });
}

}  // namespace

// One easy handle with the multi handle that keeps its connection between requests.
struct Slot {
    CURL* easy = nullptr;
    CURLM* multi = nullptr;
    Clock::time_point idleSince{};

    Slot() : easy(curl_easy_init()), multi(curl_multi_init()) {
        if (multi) curl_multi_setopt(multi, CURLMOPT_MAXCONNECTS, 1L);
    }
    ~Slot() {
        if (multi) curl_multi_cleanup(multi);
        if (easy) curl_easy_cleanup(easy);
    }
    Slot(const Slot&) = delete;
    Slot& operator=(const Slot&) = delete;
};

class Pool : public std::enable_shared_from_this<Pool> {
public:
    explicit Pool(PoolOptions o) : options(o) {}

    std::unique_ptr<Slot> Take() {
        std::unique_ptr<Slot> slot;
        std::deque<std::unique_ptr<Slot>> expired;
        {
            std::lock_guard lock(mu_);
            const auto now = Clock::now();
            while (!idle_.empty() && now - idle_.front()->idleSince > options.idleTimeout) {
                expired.push_back(std::move(idle_.front()));
                idle_.pop_front();
            }
            if (!idle_.empty()) {
                slot = std::move(idle_.back());  // the most recently used connection is the likeliest alive
                idle_.pop_back();
            }
        }
        if (!slot) slot = std::make_unique<Slot>();
        return slot;
    }

    void Give(std::unique_ptr<Slot> slot) {
        slot->idleSince = Clock::now();
        std::lock_guard lock(mu_);
        if (idle_.size() < options.maxIdle) idle_.push_back(std::move(slot));
        // else the slot and its connection close here (under the lock: cheap, and keeps the count exact)
    }

    std::size_t Idle() const {
        std::lock_guard lock(mu_);
        return idle_.size();
    }

    const PoolOptions options;

private:
    mutable std::mutex mu_;
    std::deque<std::unique_ptr<Slot>> idle_;
};

// One request in flight, from its set-up to the end of its body.
struct Transfer {
    std::shared_ptr<Pool> pool;
    std::unique_ptr<Slot> slot;
    Request request;
    curl_slist* headers = nullptr;
    char errorText[CURL_ERROR_SIZE] = {};

    std::string buffer;  // body bytes not yet read
    std::size_t readAt = 0;
    std::vector<std::pair<std::string, std::string>> answerHeaders;
    long status = 0;
    bool headersDone = false;
    long sentAtRedirect = -1;  // the redirect count when the request last went out
    bool retryRefused = false;
    bool added = false;
    bool done = false;
    CURLcode result = CURLE_OK;
    errors::Error bodyStreamError;

    ~Transfer() {
        if (slot && added) curl_multi_remove_handle(slot->multi, slot->easy);
        if (headers) curl_slist_free_all(headers);
        // A finished transfer leaves its connection in the slot for the next request; an unfinished one
        // was cut by the removal above, and the slot is still fine to use.
        if (slot && pool) pool->Give(std::move(slot));
    }

    static std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        const std::size_t n = size * count;
        std::string_view line(data, n);
        if (line.starts_with("HTTP/")) {
            t->answerHeaders.clear();
        } else if (line == "\r\n" || line == "\n") {
            long code = 0;
            curl_easy_getinfo(t->slot->easy, CURLINFO_RESPONSE_CODE, &code);
            const bool redirect = code >= 300 && code < 400 && t->pool->options.followRedirects;
            if (code >= 200 && !redirect) {
                t->status = code;
                t->headersDone = true;
            }
        } else if (const auto colon = line.find(':'); colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
            while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' '))
                value.remove_suffix(1);
            t->answerHeaders.emplace_back(std::string(line.substr(0, colon)), std::string(value));
        }
        return n;
    }

    static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        if (!t->headersDone) {  // an answer without a final header block seen (HTTP/0.9 and the like)
            curl_easy_getinfo(t->slot->easy, CURLINFO_RESPONSE_CODE, &t->status);
            t->headersDone = true;
        }
        if (t->readAt == t->buffer.size()) {
            t->buffer.clear();
            t->readAt = 0;
        }
        t->buffer.append(data, size * count);
        return size * count;
    }

    // curl resends a request whose reused connection closed without an answer. The server may have
    // acted on it already (a payment, a message), so a second sending of the same hop is refused.
    static int onPrereq(void* user, char*, char*, int, int) {
        auto* t = static_cast<Transfer*>(user);
        long redirects = 0;
        curl_easy_getinfo(t->slot->easy, CURLINFO_REDIRECT_COUNT, &redirects);
        if (redirects == t->sentAtRedirect) {
            t->retryRefused = true;
            return CURL_PREREQFUNC_ABORT;
        }
        t->sentAtRedirect = redirects;
        return CURL_PREREQFUNC_OK;
    }

    static std::size_t onRead(char* data, std::size_t size, std::size_t count, void* user) {
        auto* t = static_cast<Transfer*>(user);
        auto n = t->request.bodyStream(std::span<char>(data, size * count));
        if (!n) {
            t->bodyStreamError = n.error();
            return CURL_READFUNC_ABORT;
        }
        return *n;
    }

    // Runs the transfer a step: what arrived goes to the buffer, so the body is held no further ahead
    // of its reader than one socket read-out.
    void pump() {
        int running = 0;
        curl_multi_perform(slot->multi, &running);
        if (running == 0) {
            int left = 0;
            while (CURLMsg* m = curl_multi_info_read(slot->multi, &left)) {
                if (m->msg == CURLMSG_DONE) result = m->data.result;
            }
            done = true;
            if (!headersDone) {
                curl_easy_getinfo(slot->easy, CURLINFO_RESPONSE_CODE, &status);
                headersDone = result == CURLE_OK;
            }
            return;
        }
        curl_multi_poll(slot->multi, nullptr, 0, 1000, nullptr);
    }

    errors::Error failure() const {
        if (bodyStreamError) return bodyStreamError;
        std::string text = retryRefused        ? std::string("connection closed before an answer")
                           : errorText[0] != 0 ? std::string(errorText)
                                               : std::string(curl_easy_strerror(result));
        return errors::Foreign(request.method + " " + RedactURL(request.url) + ": " + text);
    }
};

Result<void> setUp(Transfer& t) {
    CURL* c = t.slot->easy;
    Request& r = t.request;
    curl_easy_reset(c);
    for (const auto& [name, value] : r.headers) {
        const auto bad = [](std::string_view s) {
            return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
        };
        if (bad(name) || bad(value) || name.empty() || name.find(':') != std::string::npos) {
            return std::unexpected(errors::Foreign("invalid header " + (bad(name) ? std::string("name") : name)));
        }
    }
    bool contentType = false;
    for (const auto& [name, value] : r.headers) {
        // "Name;" is curl's way of sending a header with an empty value; "Name:" would remove it.
        std::string line = value.empty() ? name + ";" : name + ": " + value;
        t.headers = curl_slist_append(t.headers, line.c_str());
        contentType = contentType || equalFold(name, "Content-Type");
    }
    t.headers = curl_slist_append(t.headers, "Expect:");
    if (!contentType) t.headers = curl_slist_append(t.headers, "Content-Type:");  // curl would add a form type
    if (r.bodyStream) t.headers = curl_slist_append(t.headers, "Transfer-Encoding: chunked");

    const auto& o = t.pool->options;
    curl_easy_setopt(c, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_PROXY, "");
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_TCP_KEEPALIVE, 1L);
    curl_easy_setopt(c, CURLOPT_MAXAGE_CONN,
                     long(std::chrono::duration_cast<std::chrono::seconds>(o.idleTimeout).count()));
    const auto timeout = r.timeout.count() > 0 ? r.timeout : o.timeout;
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, long(timeout.count()));
    if (o.followRedirects) {
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    }
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, t.headers);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, t.errorText);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(c, CURLOPT_PREREQFUNCTION, &Transfer::onPrereq);
    curl_easy_setopt(c, CURLOPT_PREREQDATA, &t);
    if (o.prepare) o.prepare(c);

    if (r.bodyStream) {
        curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(c, CURLOPT_READFUNCTION, &Transfer::onRead);
        curl_easy_setopt(c, CURLOPT_READDATA, &t);
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else if (r.body) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, r.body->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(r.body->size()));
        if (r.method != "POST") curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    } else if (r.method == "GET") {
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    } else if (r.method == "HEAD") {
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    } else if (r.method == "POST") {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, "");
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(0));
    } else {
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, r.method.c_str());
    }
    return {};
}

}  // namespace internal

Body::Body(std::unique_ptr<internal::Transfer> t) : t_(std::move(t)) {}
Body::~Body() = default;

long Body::Status() const { return t_->status; }

std::string Body::Header(std::string_view name) const {
    for (const auto& [n, v] : t_->answerHeaders) {
        if (internal::equalFold(n, name)) return v;
    }
    return {};
}

Result<std::size_t> Body::Read(std::span<char> out) {
    internal::Transfer& t = *t_;
    while (t.readAt == t.buffer.size()) {
        if (t.done) {
            if (t.result != CURLE_OK) return std::unexpected(t.failure());
            return 0;
        }
        t.pump();
    }
    const std::size_t n = std::min(out.size(), t.buffer.size() - t.readAt);
    std::memcpy(out.data(), t.buffer.data() + t.readAt, n);
    t.readAt += n;
    return n;
}

Result<std::string> Body::ReadAll() {
    internal::Transfer& t = *t_;
    std::string out = t.buffer.substr(t.readAt);
    t.buffer.clear();
    t.readAt = 0;
    for (;;) {
        if (t.done) {
            if (t.result != CURLE_OK) return std::unexpected(t.failure());
            out += t.buffer;
            t.buffer.clear();
            return out;
        }
        t.pump();
        if (out.empty()) {
            out.swap(t.buffer);
        } else {
            out += t.buffer;
            t.buffer.clear();
        }
    }
}

Client::Client(PoolOptions options) : pool_(std::make_shared<internal::Pool>(options)) {}
Client::~Client() = default;

Result<void> CheckURL(const std::string& url) {
    if (!internal::curlReady()) return std::unexpected(errors::Foreign("curl could not be initialised"));
    std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> parsed(curl_url(), curl_url_cleanup);
    if (!parsed) return std::unexpected(errors::Foreign("curl could not be initialised"));
    if (const CURLUcode rc = curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
        return std::unexpected(errors::Foreign(std::string("invalid address: ") + curl_url_strerror(rc)));
    }
    return {};
}

Result<std::unique_ptr<Body>> Client::Open(Request request) {
    if (auto ok = CheckURL(request.url); !ok) return std::unexpected(ok.error());
    auto t = std::make_unique<internal::Transfer>();
    t->pool = pool_;
    t->slot = pool_->Take();
    t->request = std::move(request);
    if (!t->slot->easy || !t->slot->multi) return std::unexpected(errors::Foreign("curl could not be initialised"));
    if (auto ok = internal::setUp(*t); !ok) return std::unexpected(ok.error());
    if (curl_multi_add_handle(t->slot->multi, t->slot->easy) != CURLM_OK) {
        return std::unexpected(errors::Foreign("curl could not start the request"));
    }
    t->added = true;
    while (!t->headersDone && !t->done) t->pump();
    if (!t->headersDone) return std::unexpected(t->failure());
    return std::unique_ptr<Body>(new Body(std::move(t)));
}

Result<Response> Client::Do(Request request) {
    auto body = Open(std::move(request));
    if (!body) return std::unexpected(body.error());
    auto text = (*body)->ReadAll();
    if (!text) return std::unexpected(text.error());
    return Response{(*body)->Status(), std::move(*text)};
}

std::size_t Client::Idle() const { return pool_->Idle(); }

Client& Default() {
    static Client client({.maxIdle = 2, .idleTimeout = std::chrono::seconds(90), .timeout = std::chrono::seconds(30)});
    return client;
}

std::string EncodeForm(std::vector<std::pair<std::string, std::string>> pairs) {
    std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::string out;
    for (const auto& [name, value] : pairs) {
        if (!out.empty()) out += '&';
        out += QueryEscape(name);
        out += '=';
        out += QueryEscape(value);
    }
    return out;
}

}  // namespace lib::helpers::httpclient

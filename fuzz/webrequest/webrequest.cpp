// The HTTP request layer of the web programs on the requests a client can send, without a socket: the
// input is "METHOD TARGET", header lines "Name: value", an empty line and the body. Every reader a
// handler uses runs on it: query parameters and their typed getters, a record filled from the query,
// URL-encoded and multipart forms, gzip bodies, JSON bodies, cookies, the caller's language and
// address, bearer tokens from the header, the cookie and the query (also signed by the harness, so that
// their claims are read), and the content serving with ranges and conditional requests. Every call
// answers or fails with an error; a body never grows past its cap; what the gzip writer sends reads
// back as it was.
#include <chrono>
#include <string>

#include "eventmodel/trigger.h"
#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "lib/zvweb/httpserver/httpserver.h"
#include "lib/zvweb/request/request.h"
#include "lib/zvweb/tokens/tokentest.h"
#include "tavro/pkg/webserver/static/static.h"

namespace {

namespace httpserver = lib::zvweb::httpserver;
namespace request = lib::zvweb::request;
namespace tokens = lib::zvweb::tokens;
namespace tokentest = lib::zvweb::tokentest;

constexpr std::int64_t kMaxBody = 1 << 20;

struct Parsed {
    std::string method = "GET", target = "/";
    std::vector<std::pair<std::string, std::string>> header;
    std::string body;
};

Parsed parse(std::string_view in) {
    Parsed p;
    auto line = [&in]() {
        const std::size_t nl = in.find('\n');
        std::string_view l = in.substr(0, nl);
        in = nl == std::string_view::npos ? std::string_view() : in.substr(nl + 1);
        if (l.ends_with('\r')) l.remove_suffix(1);
        return l;
    };
    const std::string_view first = line();
    const std::size_t blank = first.find(' ');
    if (blank != std::string_view::npos) {
        p.method = std::string(first.substr(0, blank));
        p.target = std::string(first.substr(blank + 1));
    }
    while (!in.empty()) {
        const std::string_view l = line();
        if (l.empty()) break;
        const std::size_t colon = l.find(':');
        if (colon == std::string_view::npos) continue;
        std::string_view v = l.substr(colon + 1);
        while (v.starts_with(' ')) v.remove_prefix(1);
        p.header.emplace_back(std::string(l.substr(0, colon)), std::string(v));
    }
    p.body = std::string(in);
    return p;
}

// A fresh exchange of the parsed request, its body unread.
struct Exchange {
    httpserver::TestRequest tr;
    httpserver::Recorder w;
    request::Request req;
    explicit Exchange(const Parsed& p) : tr(p.method, p.target, p.body), req(request::NewRequest(w, tr.Get())) {
        tr->maxBodyBytes = kMaxBody;
        for (const auto& [k, v] : p.header) tr->header.Add(k, v);
    }
};

const tokentest::Key& key() {
    static const tokentest::Key k = tokentest::NewKey();
    return k;
}

void query(const Parsed& p) {
    Exchange e(p);
    for (std::string_view name : {"a", "id", "bib", "from", "list", "lang", "access_token", "type", "x"}) {
        (void)e.req.QryHas(name);
        (void)e.req.QryString(name);
        (void)e.req.QryBool(name);
        (void)e.req.QryInt(name);
        (void)e.req.QryTime(name);
        (void)e.req.QryDecimal(name);
        (void)e.req.QryFloat(name);
        const std::string v = e.req.QryString(name);
        const std::size_t pieces = std::size_t(std::count(v.begin(), v.end(), ',')) + 1;
        fuzz::Check(e.req.QryIntList(name).size() <= pieces, "more integers than pieces", v);
        fuzz::Check(e.req.QryDecimalList(name).size() <= pieces, "more decimals than pieces", v);
    }
    eventmodel::TriggerSettings s;
    e.req.QryStruct(s);
    (void)e.req.GetLang();
    (void)e.req.RemoteAddr();
    (void)e.req.PeerIsLoopback();
    (void)e.req.Cookie("at");
    (void)e.req.RequestURI();
    (void)e.req.GetUserFromAuth("zv12");
    (void)e.req.GetUserFromCookie("zv12");
    (void)e.req.GetUserFromQryParam("crm");
    (void)e.req.GetClientFromAuth();
}

void bodies(const Parsed& p) {
    {
        Exchange e(p);
        if (auto form = e.req.ParseForm(); form) {
            (void)e.req.FormValue("name");
            (void)e.req.FormValue("a");
            if (auto f = e.req.FormFile("file"))
                fuzz::Check(std::int64_t(f->Content.size()) <= kMaxBody, "file part past the cap");
        }
    }
    {
        Exchange e(p);
        if (auto b = e.req.ReadBody()) fuzz::Check(std::int64_t(b->size()) <= kMaxBody, "body past the cap");
    }
    {
        Exchange e(p);
        eventmodel::TriggerSettings s;
        (void)e.req.ParseBodyIfNotEmpty(s);
    }
}

// The token of the Authorization header with its first two segments signed by the harness's key,
// checked as a caller's: the claims reader sees what the client wrote.
void signedToken(const Parsed& p) {
    for (const auto& [k, v] : p.header) {
        if (k != "Authorization") continue;
        const std::size_t blank = v.find(' ');
        const std::string_view token = std::string_view(v).substr(blank == std::string::npos ? 0 : blank + 1);
        const std::size_t dot = token.rfind('.');
        if (dot == std::string_view::npos) return;
        const std::string_view text = token.substr(0, dot);
        const std::string signedText =
            std::string(text) + "." + *tokens::SigningMethodEd25519.Sign(text, key().privateKey);
        if (auto r = tokens::ValidateJWT(signedText, key().publicKey, "zv12")) {
            (void)tokens::GetSubject(r->first);
            (void)tokens::GetExpiry(r->first);
        }
        tokens::Token t;
        t.TokenType = "Bearer";
        t.AccessToken = signedText;
        (void)request::GetUserFromToken(&t, "zv12");
        (void)request::GetClientIDFromToken(t);
        return;
    }
}

void content(const Parsed& p) {
    httpserver::TestRequest tr(p.method, p.target);
    for (const auto& [k, v] : p.header) tr->header.Add(k, v);
    httpserver::Recorder w;
    w.Headers().Set("ETag", "\"t1\"");
    const std::string text = "0123456789abcdefghijklmnopqrstuvwxyz";
    tavro::webserver::staticfiles::ServeContent(w, tr.Get(), "/x.txt",
                                                std::chrono::system_clock::from_time_t(1'700'000'000), text);
    const int status = w.Status();
    fuzz::Check(status == 200 || status == 206 || status == 304 || status == 412 || status == 416, "unexpected status",
                std::to_string(status));
    // A list of ranges never makes the answer much larger than the content.
    fuzz::Check(w.Body().size() <= text.size() + 2048, "answer much larger than the content", w.Body());
}

// What the gzip writer sends for a client that takes gzip reads back as a gzip body.
void gzipRoundTrip(const Parsed& p) {
    if (p.body.empty()) return;
    httpserver::TestRequest tr("GET", "/");
    tr->header.Set("Accept-Encoding", "gzip");
    httpserver::Recorder w;
    auto req = request::NewRequest(w, tr.Get());
    fuzz::Check(req.WriteBytes(p.body).has_value(), "writing the body failed");
    if (w.Headers().Get("Content-Encoding") != "gzip") return;
    httpserver::TestRequest back("POST", "/", w.Body());
    back->header.Set("Content-Encoding", "gzip");
    httpserver::Recorder w2;
    auto read = request::NewRequest(w2, back.Get()).ReadBody();
    fuzz::Check(read.has_value() && *read == p.body, "the gzip answer does not read back");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    request::Configure({.trustedProxies = {"192.0.2.1"}});
    request::InitPublicKey(key().line);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    const Parsed p = parse(fuzz::Text(data, size));
    query(p);
    bodies(p);
    signedToken(p);
    content(p);
    gzipRoundTrip(p);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    const auto& k = key();
    const std::string now = std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count());
    const std::string token = tokentest::Sign(k, R"({"sub":"17-3","aud":["crm","zv12"],"exp":)" + now + "9}");
    auto gz = [](std::string_view text) {
        httpserver::TestRequest tr("GET", "/");
        tr->header.Set("Accept-Encoding", "gzip");
        httpserver::Recorder w;
        auto req = request::NewRequest(w, tr.Get());
        (void)req.WriteBytes(text);
        return w.Body();
    };
    std::string big;
    for (int i = 0; i < 200; ++i) big += "type=" + std::to_string(i) + "&";
    const std::string multipart =
        "--XyZ\r\nContent-Disposition: form-data; name=\"name\"\r\n\r\nAnna\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a \\\"b\\\".ttf\"\r\nContent-Type: "
        "font/ttf\r\n\r\nFONT\r\n"
        "--XyZ--\r\n";
    return {
        "GET /api/x?a=1&id=%41b&bib=7,8,-9&from=2024-05-01T10:00:00%2B02:00&list=1.5,2,x&lang=DE&type=3\n"
        "Accept-Language: fr-CH, de;q=0.5\nX-Forwarded-For: 198.51.100.7, 10.0.0.1\nCookie: a=1; at=Bearer " +
            token + "\n\n",
        "GET /api/x?access_token=Bearer%20" + token + "&PID=1,2&ContestID=3&Filter=%5BBib%5D%3E1\n\n",
        "POST /api/fonts/addfile\nAuthorization: Bearer " + token +
            "\nContent-Type: application/x-www-form-urlencoded\n\n" + big,
        "POST /form\nContent-Type: multipart/form-data; boundary=\"XyZ\"\n\n" + multipart,
        "POST /json\nContent-Type: "
        "application/json\n\n{\"TriggerType\":4,\"PID\":[1,2],\"Filter\":\"[Bib]>1\",\"RawDataFilter\":{}}",
        "POST /gz\nContent-Encoding: gzip\n\n" + gz(std::string(3000, 'a') + "{\"PID\":[1]}"),
        "GET /x.txt\nRange: bytes=0-3,-2,10-\nIf-Range: \"t1\"\n\n",
        "GET /x.txt\nIf-Modified-Since: Tue, 14 Nov 2023 22:13:20 GMT\n\n",
        "GET /x.txt\nIf-Unmodified-Since: Sunday, 06-Nov-94 08:49:37 GMT\nIf-None-Match: W/\"t1\", \"t2\"\n\n",
        "GET /x.txt\nIf-Match: *\nIf-Modified-Since: Sun Nov  6 08:49:37 1994\nRange: bytes=5-\nIf-Range: Tue, 14 Nov "
        "2023 22:13:20 GMT\n\n",
        "GET /x.txt\nIf-Modified-Since: Mon, 01 Jan 1000 00:00:00 GMT\nAuthorization: Bearer " +
            tokentest::Sign(k, std::string(40, '[') + std::string(40, ']')) + "\n\n",
    };
}

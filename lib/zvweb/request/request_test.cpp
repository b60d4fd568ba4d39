#include "lib/zvweb/request/request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <thread>
#include <unordered_map>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvweb/httpserver/testcurl.h"
#include "lib/zvweb/request/internal/gzip.h"

namespace lib::zvweb::request {

// A record of every kind QryStruct knows, and two it leaves alone.
struct Query {
    std::string Name;
    bool Active = true;
    std::int64_t EventID = 7;
    double Factor = 0;
    Decimal Fee;
    Timestamp From;
    std::vector<std::string> Tags;
    std::vector<std::int64_t> IDs;
    std::vector<Decimal> Fees;
    std::vector<bool> Flags;
    std::vector<Timestamp> Times;
    eventmodel::record::List<std::int64_t> Maybe;
    std::int32_t Small = 3;
    std::string Renamed;
};

const eventmodel::record::Table& JSONTable(const Query*) {
    namespace rec = eventmodel::record;
    static constexpr rec::Field kFields[] = {
        rec::F<&Query::Name>("Name"),       rec::F<&Query::Active>("Active"),
        rec::F<&Query::EventID>("EventID"), rec::F<&Query::Factor>("Factor"),
        rec::F<&Query::Fee>("Fee"),         rec::F<&Query::From>("From"),
        rec::F<&Query::Tags>("Tags"),       rec::F<&Query::IDs>("IDs"),
        rec::F<&Query::Fees>("Fees"),       rec::F<&Query::Flags>("Flags"),
        rec::F<&Query::Times>("Times"),     rec::F<&Query::Maybe>("Maybe"),
        rec::F<&Query::Small>("Small"),     rec::F<&Query::Renamed>("rn", {.name = "Renamed"}),
    };
    static constexpr rec::Table kTable{"Query", kFields};
    return kTable;
}

// An answer record with texts to escape and a sorted map.
struct Answer {
    std::string Text;
    std::unordered_map<std::string, std::int64_t> Counts;
    double Ratio = 0;
};

const eventmodel::record::Table& JSONTable(const Answer*) {
    namespace rec = eventmodel::record;
    static constexpr rec::Field kFields[] = {rec::F<&Answer::Text>("Text"), rec::F<&Answer::Counts>("Counts"),
                                             rec::F<&Answer::Ratio>("Ratio")};
    static constexpr rec::Table kTable{"Answer", kFields};
    return kTable;
}

namespace {

namespace errors = lib::log::errors;
using httpserver::Recorder;
using httpserver::TestRequest;

std::string gzipOf(std::string_view s) {
    std::string out;
    EXPECT_TRUE(internal::Compress(s, out));
    return out;
}

std::string gunzip(std::string_view s) {
    auto r = internal::Gunzip(s, 1 << 30);
    EXPECT_TRUE(r) << r.error().Text();
    return r ? *r : std::string();
}

// One exchange in memory.
struct Exchange {
    explicit Exchange(std::string target = "/", std::string body = {}, std::string method = "GET")
        : r(std::move(method), std::move(target), std::move(body)), req(NewRequest(w, r.Get())) {}
    Recorder w;
    TestRequest r;
    Request req;
};

TEST(Query, GettersNeverFail) {
    Exchange x(
        "/p?a=+x+&n=-12&big=99999999999999999999&neg=-99999999999999999999&f=2.5e3&d=12.34567&b=TRUE&b1=1"
        "&ids=3,,x,4&empty=&t=2024-05-17T10:20:30.5%2B02:00&date=2024-05-17&bad=%zz&Lang=DE&k&dup=1&dup=2"
        "&dl=1.5,+x,-2&name=exact&NAME=folded");
    Request& q = x.req;
    EXPECT_EQ(q.QryString("a"), " x ");
    EXPECT_EQ(q.QryInt("a"), 0);
    EXPECT_EQ(q.QryInt("n"), -12);
    EXPECT_EQ(q.QryInt("big"), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(q.QryInt("neg"), std::numeric_limits<std::int64_t>::min());
    EXPECT_EQ(q.QryFloat("f"), 2500);
    EXPECT_EQ(q.QryFloat("a"), 0);
    EXPECT_EQ(q.QryDecimal("d").ToString(), "12.3456");
    EXPECT_EQ(q.QryDecimal("a").Raw(), 0);
    EXPECT_TRUE(q.QryBool("b"));
    EXPECT_TRUE(q.QryBool("b1"));
    EXPECT_FALSE(q.QryBool("n"));
    EXPECT_FALSE(q.QryBool("missing"));
    EXPECT_EQ(q.QryIntList("ids"), (std::vector<std::int64_t>{3, 0, 0, 4}));
    EXPECT_TRUE(q.QryIntList("empty").empty());
    EXPECT_TRUE(q.QryIntList("missing").empty());
    const auto dl = q.QryDecimalList("dl");
    ASSERT_EQ(dl.size(), 3u);
    EXPECT_EQ(dl[0].ToString(), "1.5");
    EXPECT_EQ(dl[1].Raw(), 0);
    EXPECT_EQ(dl[2].ToString(), "-2");
    const Timestamp t = q.QryTime("t");
    EXPECT_EQ(eventmodel::record::FormatRFC3339(t), "2024-05-17T10:20:30.5+02:00");
    EXPECT_TRUE(q.QryTime("date").IsZero());
    EXPECT_FALSE(q.QryHas("bad"));  // a pair that does not decode is skipped
    EXPECT_TRUE(q.QryHas("k"));
    EXPECT_EQ(q.QryString("k"), "");
    EXPECT_EQ(q.QryString("dup"), "1");
    EXPECT_EQ(q.QryString("lang"), "DE");
    EXPECT_EQ(q.QryString("name"), "exact");
    EXPECT_THAT(q.QryString("Name"), testing::AnyOf("exact", "folded"));  // no exact key: one equal without case
    EXPECT_EQ(q.GetLang(), "de");
}

TEST(Query, StructFillsByMemberName) {
    {
        Exchange x(
            "/?eventid=0&name=&ACTIVE=no&tags=a,%20b&ids=3,,x&flags=1,TRUE,true&times=2024-05-17T10:00:00Z,bad"
            "&fees=1.5&factor=0.5&fee=0&from=2024-01-02T03:04:05Z&maybe=5&small=9&Renamed=r&rn=key");
        Query q;
        q.Name = "kept";
        q.IDs = {9};
        x.req.QryStruct(q);
        EXPECT_EQ(q.Name, "kept");
        EXPECT_FALSE(q.Active);
        EXPECT_EQ(q.EventID, 7);  // 0 leaves the preset
        EXPECT_EQ(q.Factor, 0.5);
        EXPECT_EQ(q.Fee.Raw(), 0);
        EXPECT_EQ(eventmodel::record::FormatRFC3339(q.From), "2024-01-02T03:04:05Z");
        EXPECT_EQ(q.Tags, (std::vector<std::string>{"a", " b"}));
        EXPECT_EQ(q.IDs, (std::vector<std::int64_t>{3, 0, 0}));
        EXPECT_EQ(q.Fees.size(), 1u);
        EXPECT_EQ(q.Flags, (std::vector<bool>{true, false, true}));
        ASSERT_EQ(q.Times.size(), 2u);
        EXPECT_FALSE(q.Times[0].IsZero());
        EXPECT_TRUE(q.Times[1].IsZero());
        EXPECT_EQ(q.Maybe, (std::vector<std::int64_t>{5}));
        EXPECT_EQ(q.Small, 3);      // other widths keep their values
        EXPECT_EQ(q.Renamed, "r");  // by the member's name, not its key
    }
    Exchange none("/");
    Query q;
    none.req.QryStruct(q);
    EXPECT_FALSE(q.Active);  // a preset true without parameter becomes false
    EXPECT_EQ(q.EventID, 7);
    EXPECT_FALSE(q.Maybe.has_value());
}

TEST(Body, ReadAndParse) {
    struct Case {
        std::string name;
        std::string body;
        std::string encoding;
        std::string read;  // ReadBody's bytes, or the start of its error
        int readCode;
        std::string parse;       // ParseBody: the Text read, or the start of the error
        std::string parseIfAny;  // ParseBodyIfNotEmpty likewise
    };
    const std::string json = R"({"text":"hi","ratio":2})";
    const std::vector<Case> cases = {
        {"plain", json, "", json, 0, "hi", "hi"},
        {"gzip", gzipOf(json), "gzip", json, 0, "hi", "hi"},
        {"gzip header on plain JSON", json, "gzip", "error creating gzip reader: gzip: invalid header", 400,
         "error creating gzip reader", "error creating gzip reader"},
        {"upper-case encoding reads plain", json, "GZIP", json, 0, "hi", "hi"},
        {"other encoding ignored", json, "br", json, 0, "hi", "hi"},
        {"broken gzip", gzipOf(json).substr(0, 15), "gzip", "could not read body", 400, "could not read body",
         "could not read body"},
        {"empty", "", "", "", 0, "error parsing request body", "unchanged"},
        {"trailing text", json + " tail", "", json + " tail", 0, "hi", "error parsing request body"},
        {"trailing blanks", json + " \n", "", json + " \n", 0, "hi", "hi"},
        {"not JSON", "{x", "", "{x", 0, "error parsing request body", "error parsing request body"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto make = [&] {
            auto x = std::make_unique<Exchange>("/", c.body, "POST");
            if (!c.encoding.empty()) x->r->header.Set("Content-Encoding", c.encoding);
            return x;
        };
        auto x = make();
        auto read = x->req.ReadBody();
        if (c.readCode == 0) {
            ASSERT_TRUE(read) << read.error().Text();
            EXPECT_EQ(*read, c.read);
        } else {
            ASSERT_FALSE(read);
            EXPECT_THAT(read.error().Text(), testing::StartsWith(c.read));
            EXPECT_EQ(errors::No(read.error()), c.readCode);
        }
        for (bool ifAny : {false, true}) {
            auto y = make();
            Answer a{.Text = "unchanged", .Counts = {}};
            auto r = ifAny ? y->req.ParseBodyIfNotEmpty(a) : y->req.ParseBody(a);
            const std::string& want = ifAny ? c.parseIfAny : c.parse;
            if (r) {
                EXPECT_EQ(a.Text, want);
            } else {
                EXPECT_THAT(r.error().Text(), testing::StartsWith(want));
                EXPECT_EQ(errors::No(r.error()), 400);
            }
        }
    }
}

TEST(Form, MultipartFieldsAndFileParts) {
    const std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"folder\"\r\n\r\nmy\\logos\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"File\"; filename=\"a b.png\"\r\n"
        "Content-Type: image/png\r\n\r\n\x89PNG\r\n--not the end\r\n"
        "--XyZ\r\nContent-Disposition: form-data; name=\"File\"; filename=\"second.png\"\r\n\r\n2\r\n"
        "--XyZ--\r\n";
    Exchange x("/", body, "POST");
    x.r->header.Set("Content-Type", "multipart/form-data; boundary=XyZ");
    EXPECT_EQ(x.req.FormValue("folder"), "my\\logos");
    auto f = x.req.FormFile("file");  // any letter case; the first of the name
    ASSERT_TRUE(f) << f.error().Text();
    EXPECT_EQ(f->FileName, "a b.png");
    EXPECT_EQ(f->Content, "\x89PNG\r\n--not the end");
    EXPECT_EQ(x.req.FormValue("File"), "");  // files are no fields
    auto none = x.req.FormFile("folder");
    ASSERT_FALSE(none);
    EXPECT_EQ(errors::No(none.error()), 400);

    // The cap holds for the whole form.
    Exchange big("/", body, "POST");
    big.r->header.Set("Content-Type", "multipart/form-data; boundary=XyZ");
    big.r->maxBodyBytes = 40;
    auto capped = big.req.FormFile("file");
    ASSERT_FALSE(capped);
    EXPECT_EQ(errors::No(capped.error()), 413);

    Exchange broken("/", "--XyZ\r\nContent-Disposition: form-data; name=\"f\"; filename=\"x\"\r\n\r\nno end", "POST");
    broken.r->header.Set("Content-Type", "multipart/form-data; boundary=XyZ");
    auto bad = broken.req.FormFile("f");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "malformed multipart form");
}

TEST(Body, CapsGive413) {
    {
        Exchange x("/", std::string(2000, 'a'), "POST");
        x.r->maxBodyBytes = 1000;
        auto r = x.req.ReadBody();
        ASSERT_FALSE(r);
        EXPECT_EQ(errors::No(r.error()), 413);
    }
    // A small gzip body that grows beyond the cap.
    Exchange x("/", gzipOf(std::string(100000, 'a')), "POST");
    x.r->header.Set("Content-Encoding", "gzip");
    x.r->maxBodyBytes = 50000;
    std::string target;
    auto r = x.req.ParseBody(target);
    ASSERT_FALSE(r);
    EXPECT_EQ(errors::No(r.error()), 413);
    ASSERT_TRUE(x.req.ReturnErr(r.error()));
    EXPECT_EQ(x.w.Status(), 413);
    EXPECT_EQ(x.w.Body(), R"({"error":"could not read body: request body too large"})");
}

TEST(Caller, LangAndAddress) {
    struct Lang {
        std::string target, header, want;
    };
    for (const Lang& c : std::vector<Lang>{{"/?Lang=DE", "fr", "de"},
                                           {"/", "de-DE,de;q=0.9", "de"},
                                           {"/", "EN", "en"},
                                           {"/", "fr;q=0.8", "fr;q=0.8"},
                                           {"/", "", ""},
                                           {"/?lang=", "it-IT", "it"}}) {
        Exchange x(c.target);
        if (!c.header.empty()) x.r->header.Set("Accept-Language", c.header);
        EXPECT_EQ(x.req.GetLang(), c.want) << c.target << " " << c.header;
    }

    struct Addr {
        std::string peer, forwarded, clientIP, want;
    };
    Configure({.trustedProxies = {"10.0.0.1", "::1"}});
    for (const Addr& c : std::vector<Addr>{
             {"192.0.2.1:51234", "", "", "192.0.2.1"},
             {"[2001:db8::7]:443", "", "", "2001:db8::7"},
             {"192.0.2.1:51234", "127.0.0.1", "", "192.0.2.1"},  // forged by a client: ignored
             {"10.0.0.1:4000", "203.0.113.7, 10.0.0.1", "", "203.0.113.7"},
             {"10.0.0.1:4000", "", "198.51.100.2", "198.51.100.2"},
             {"10.0.0.1:4000", "[2001:db8::9]:1234", "", "2001:db8::9"},
             {"[::1]:4000", "2001:db8::5", "", "2001:db8::5"},
             {"10.0.0.1:4000", "", "", "10.0.0.1"},
         }) {
        Exchange x;
        x.r->remoteAddr = c.peer;
        if (!c.forwarded.empty()) x.r->header.Set("X-Forwarded-For", c.forwarded);
        if (!c.clientIP.empty()) x.r->header.Set("X-Client-IP", c.clientIP);
        EXPECT_EQ(x.req.RemoteAddr(), c.want) << c.peer << " " << c.forwarded;
    }
    Configure({});

    Exchange x;
    x.r->header.Add("Authorization", "Bearer a");
    x.r->header.Add("Authorization", "Bearer b");
    EXPECT_EQ(x.req.AuthHeader(), "Bearer a");
}

TEST(Answer, CompressionRule) {
    struct Case {
        std::string type;
        std::size_t size;
        bool accepts;
        GZipMode mode;
        bool statusSent;
        bool gzip;
    };
    const std::vector<Case> cases = {
        {"application/json", 1025, true, kGZipAuto, false, true},
        {"application/json", 1024, true, kGZipAuto, false, false},
        {"application/json", 1025, false, kGZipAuto, false, false},
        {"application/json", 1025, true, kGZipOff, false, false},
        {"application/json", 1025, true, GZipMode(1), false, true},
        {"application/json", 1025, true, kGZipAuto, true, false},
        {"text/csv", 2000, true, kGZipAuto, false, true},
        {"image/svg+xml", 2000, true, kGZipAuto, false, true},
        {"application/xml", 2000, true, kGZipAuto, false, true},
        {"application/x-protobuf", 2000, true, kGZipAuto, false, true},
        {"image/png", 2000, true, kGZipAuto, false, false},
        {"Text/csv", 2000, true, kGZipAuto, false, false},
        {"", 2000, true, kGZipAuto, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type + " " + std::to_string(c.size) + (c.accepts ? " gzip" : "") + " mode " +
                     std::to_string(c.mode) + (c.statusSent ? " sent" : ""));
        Exchange x;
        if (c.accepts) x.r->header.Set("Accept-Encoding", "deflate, gzip");
        x.req.GZipMode = c.mode;
        if (!c.type.empty()) x.w.Headers().Set("Content-Type", c.type);
        if (c.statusSent) x.req.WriteHeader(201);
        const std::string body(c.size, 'a');
        ASSERT_TRUE(x.req.WriteBytes(body));
        const auto& h = x.w.Headers();
        EXPECT_EQ(h.Get("Content-Encoding") == "gzip", c.gzip);
        EXPECT_EQ(h.Get("Content-Length"), std::to_string(x.w.Body().size()));
        EXPECT_EQ(c.gzip ? gunzip(x.w.Body()) : x.w.Body(), body);
        if (c.gzip) {
            EXPECT_EQ(h.Get("Vary"), "Accept-Encoding");
        }
    }
    // Without Accept-Encoding nothing is compressed, whatever the mode.
    for (GZipMode mode : {kGZipAuto, kGZipOff}) {
        Exchange x;
        x.req.GZipMode = mode;
        ASSERT_TRUE(x.req.WriteJSONStream(std::vector<std::string>(500, "x")));
        auto [gw, close] = x.req.GetGZipResponseWriter();
        EXPECT_EQ(gw, &x.w);
        EXPECT_EQ(x.w.Headers().Get("Content-Encoding"), "");
        EXPECT_EQ(x.w.Headers().Get("Vary"), "Accept-Encoding");
    }
}

TEST(Answer, JSONBytes) {
    Answer a{.Text = "<b>&</b>", .Counts = {{"z", 1}, {"a", 2}, {"m", 3}}, .Ratio = 1};
    const std::string golden = R"({"Text":"\u003cb\u003e\u0026\u003c/b\u003e","Counts":{"a":2,"m":3,"z":1},"Ratio":1})";
    {
        Exchange x;
        ASSERT_TRUE(x.req.WriteJSON(a));
        EXPECT_EQ(x.w.Body(), golden);
        EXPECT_EQ(x.w.Headers().Get("Content-Type"), "application/json");
    }
    {
        Exchange x;
        ASSERT_TRUE(x.req.WriteJSONStream(a));
        EXPECT_EQ(x.w.Body(), golden + "\n");
        EXPECT_EQ(x.w.Headers().Get("Content-Length"), "");
    }
    {
        Exchange x;
        x.r->header.Set("Accept-Encoding", "gzip");
        std::vector<Answer> list(3000, a);
        ASSERT_TRUE(x.req.WriteJSONStream(list));
        EXPECT_EQ(x.w.Headers().Get("Content-Encoding"), "gzip");
        EXPECT_EQ(gunzip(x.w.Body()), eventmodel::record::ToJSON(list) + "\n");
    }
    {
        Exchange x;
        x.r->header.Set("Accept-Encoding", "gzip");
        ASSERT_TRUE(x.req.WriteJSONStream(std::int64_t(42)));
        EXPECT_EQ(x.w.Body(), "42");
        EXPECT_EQ(x.w.Headers().Get("Content-Type"), "");
    }
    {
        Exchange x;
        EXPECT_FALSE(x.req.WriteJSONorError(a, errors::New("no")));
        EXPECT_FALSE(x.w.Started());
    }
    {
        // A client that went away is no error of the stream.
        Exchange x;
        x.w.FailWrites(errors::New("client disconnected: Broken pipe"));
        EXPECT_TRUE(x.req.WriteJSONStream(a));
        x.w.FailWrites(errors::New("disk full"));
        EXPECT_FALSE(x.req.WriteJSONStream(a));
    }
}

TEST(Answer, ErrorStatusesAndLevels) {
    struct Case {
        errors::Error err;
        int status;
        std::string level;
    };
    const std::vector<Case> cases = {
        {errors::New("nope", errors::ErrNo{404}), 404, "debug"},
        {errors::New("zero"), 500, "error"},
        {errors::New("big", errors::ErrNo{700}), 500, "error"},
        {errors::New("small", errors::ErrNo{150}), 500, "error"},
        {errors::New("edge", errors::ErrNo{599}), 599, "error"},
        {errors::New("ok?", errors::ErrNo{200}), 200, "debug"},
        {errors::FromErrno(ENOENT, "open x"), 500, "error"},
        {errors::WithMsg(httpserver::ErrClientGone(), "streaming"), 500, "debug"},
        {errors::Wrap(errors::New("inner", errors::ErrNo{404}), errors::ErrNo{409}), 409, "debug"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.err.Text());
        lib::testsupport::CapturedLog log;
        Exchange x("/_1/api/x?access_token=t0k&q=1");
        x.req.OnBeforeWrite = [&] { x.w.Headers().Set("ModJobID", "5"); };
        ASSERT_TRUE(x.req.ReturnErr(c.err));
        EXPECT_EQ(x.w.Status(), c.status);
        EXPECT_EQ(x.w.Headers().Get("Content-Type"), "application/json");
        EXPECT_EQ(x.w.Body(), "{\"error\":" + eventmodel::record::RawJSON::Text(c.err.Text()).text + "}");
        EXPECT_EQ(x.w.Headers().Get("Content-Encoding"), "");
        EXPECT_FALSE(x.w.Headers().Has("ModJobID"));
        const std::string text = log.sink->Text();
        EXPECT_THAT(text, testing::HasSubstr("\"log_level\":\"" + c.level + "\""));
        EXPECT_THAT(text, testing::HasSubstr("\"statusCode\":" + std::to_string(c.status)));
        EXPECT_THAT(text, testing::HasSubstr("\"category\":\"http.error\""));
        EXPECT_THAT(text, testing::HasSubstr("access_token=REDACTED&q=1"));
        EXPECT_THAT(text, testing::Not(testing::HasSubstr("t0k")));
    }
    // A message of the caller's replaces the error's text.
    Exchange x;
    ASSERT_TRUE(x.req.WriteErr(403, errors::New("inner"), "key invalid"));
    EXPECT_EQ(x.w.Body(), R"({"error":"key invalid"})");
}

TEST(Answer, RefusalsAreOneLineAMinutePerClientWithoutStack) {
    // A debug writer would add the error's stack to an ordinary error record.
    lib::testsupport::CapturedLog log(lib::log::Level::Debug);
    for (const int status : {401, 403, 429}) {
        SCOPED_TRACE(status);
        // A client of its own per status and run: the limiter outlives the test.
        const std::string host = "198.51." + std::to_string(status % 256) + "." + std::to_string(::getpid() % 250);
        for (int i = 0; i < 3; ++i) {
            Exchange x("/_1/api/x");
            x.r->remoteAddr = host + ":5000";
            ASSERT_TRUE(x.req.ReturnErr(errors::New("no key", errors::ErrNo{status})));
            EXPECT_EQ(x.w.Status(), status);
        }
        const std::string text = log.sink->Text();
        std::size_t lines = 0;
        for (std::size_t at = text.find("refused " + host); at != std::string::npos;
             at = text.find("refused " + host, at + 1))
            ++lines;
        EXPECT_EQ(lines, 1u) << text;
    }
    const std::string text = log.sink->Text();
    EXPECT_THAT(text, testing::HasSubstr("\"category\":\"http.refused\""));
    EXPECT_THAT(text, testing::Not(testing::HasSubstr("\"stack\"")));
}

TEST(Answer, ErrorAfterAnswerStartedAborts) {
    for (bool statusOnly : {false, true}) {
        Exchange x;
        if (statusOnly) {
            x.req.WriteHeader(200);
        } else {
            ASSERT_TRUE(x.req.WriteString("[1,2,"));
        }
        ASSERT_TRUE(x.req.ReturnErr(errors::New("failed mid-way")));
        EXPECT_TRUE(x.w.Aborted());
        EXPECT_EQ(x.w.Body(), statusOnly ? "" : "[1,2,");
        EXPECT_EQ(x.w.Status(), 200);
    }
}

TEST(Answer, HookRunsOnceBeforeTheFirstByte) {
    auto check = [](auto write) {
        Exchange x;
        int runs = 0;
        x.req.OnBeforeWrite = [&] {
            ++runs;
            x.w.Headers().Set("ModJobID", "5");
        };
        write(x.req);
        write(x.req);
        EXPECT_EQ(runs, 1);
        EXPECT_EQ(x.w.SentHeaders().Get("ModJobID"), "5");
    };
    check([](Request& r) { ASSERT_TRUE(r.WriteBytes("x")); });
    check([](Request& r) {
        std::istringstream in("abc");
        ASSERT_EQ(r.WriteReader(in).value_or(0), 3u);
    });
    check([](Request& r) { ASSERT_TRUE(r.WriteJSONStream(std::string("x"))); });
    check([](Request& r) { ASSERT_TRUE(r.WriteReadCloser(std::make_unique<std::istringstream>("abc"))); });

    Recorder bare;
    TestRequest r;
    Request security(bare, r.Get());
    EXPECT_FALSE(bare.Headers().Has("Cache-Control"));
    Exchange x;
    EXPECT_EQ(x.w.Headers().Get("Cache-Control"), "max-age=0, must-revalidate");
    x.req.CacheControl(60);
    EXPECT_EQ(x.w.Headers().Get("Cache-Control"), "max-age=60, must-revalidate");
}

TEST(Answer, TarpitOnATestClock) {
    Exchange x;
    int waits = 0;
    x.req.Tarpit(200, 12, 3, std::chrono::milliseconds(100), [&](std::chrono::milliseconds d, std::stop_token) {
        EXPECT_EQ(d, std::chrono::milliseconds(100));
        ++waits;
        return true;
    });
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(x.w.Body(), std::string(R"("A":{"A":{"A":{)"));
    EXPECT_EQ(x.w.Headers().Get("Content-Type"), "application/json");

    Exchange gone;
    waits = 0;
    gone.req.Tarpit(200, 10485760, 10000, std::chrono::milliseconds(100), [&](auto, std::stop_token stop) {
        if (++waits == 3) gone.r.Cancel();
        return !stop.stop_requested();
    });
    EXPECT_EQ(waits, 3);
    EXPECT_EQ(gone.w.Body().size(), 2 * 10000u);

    // The real clock wakes at once when the client leaves.
    std::stop_source stop;
    std::jthread cancel([&] { stop.request_stop(); });
    EXPECT_FALSE(WaitFor(std::chrono::hours(1), stop.get_token()));
    EXPECT_TRUE(WaitFor(std::chrono::milliseconds(1), std::stop_source().get_token()));
}

TEST(Answer, GZipResponseWriter) {
    Exchange x;
    x.r->header.Set("Accept-Encoding", "gzip");
    auto [w, close] = x.req.GetGZipResponseWriter();
    ASSERT_NE(w, &x.w);
    w->WriteHeader(201);
    w->WriteHeader(500);
    ASSERT_TRUE(w->Write("hello "));
    ASSERT_TRUE(w->Write("world"));
    ASSERT_TRUE(close());
    EXPECT_EQ(x.w.Status(), 201);
    EXPECT_EQ(x.w.StatusCalls(), 1);
    EXPECT_EQ(x.w.Headers().Get("Content-Encoding"), "gzip");
    EXPECT_EQ(gunzip(x.w.Body()), "hello world");

    Exchange sent;
    sent.r->header.Set("Accept-Encoding", "gzip");
    sent.req.WriteHeader(200);
    EXPECT_EQ(sent.req.GetGZipResponseWriter().first, &sent.w);
}

TEST(LogRequest, LineAndModes) {
    lib::testsupport::TempDir dir("logrequest");
    Exchange x("/_1/api/x?pw=secret");
    const std::string file = (dir.Path() / "a" / "b" / "req.log").string();
    x.req.LogRequest(file, " took 5ms");
    x.req.LogRequest(file, " again");
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    EXPECT_THAT(text.str(), testing::MatchesRegex(
                                "\\[[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}\\] "
                                "/_1/api/x\\?pw=REDACTED took 5ms\r\n\\[.*\\] /_1/api/x\\?pw=REDACTED again\r\n"));
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((dir.Path() / "a").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    x.req.LogRequest("/proc/none/x.log", "quiet");  // cannot: says nothing
}

// ---- over a socket ----

std::vector<std::string> items(std::int64_t n) {
    std::vector<std::string> out;
    for (std::int64_t i = 0; i < n; ++i) out.push_back("<item " + std::to_string(i * 7919 % 100003) + ">");
    return out;
}

class Served {
public:
    explicit Served(httpserver::Options o = {}) : server_(std::move(o), [this](auto& w, auto& r) { handle(w, r); }) {
        if (auto r = server_.Listen(); !r) throw std::runtime_error(r.error().Text());
        run_ = std::jthread([this] { (void)server_.Run(); });
    }
    ~Served() { server_.Close(); }
    std::string URL(std::string_view path) const {
        return "http://127.0.0.1:" + std::to_string(server_.Port()) + std::string(path);
    }

private:
    static void handle(httpserver::ResponseWriter& w, httpserver::Request& r) {
        Request req = NewRequest(w, r);
        if (r.path == "/list") {
            (void)req.WriteJSONStream(items(req.QryInt("n")));
        } else if (r.path == "/bytes") {
            w.Headers().Set("Content-Type", "text/plain");
            (void)req.WriteString(std::string(5000, 'b'));
        } else if (r.path == "/broken") {
            w.Headers().Set("Content-Type", "application/json");
            std::istringstream part("[1,2,");
            (void)req.WriteReader(part);
            (void)w.Flush();
            (void)req.ReturnErr(errors::New("database went away"));
        } else if (r.path == "/post") {
            std::vector<std::string> v;
            if (auto p = req.ParseBody(v); !p) {
                (void)req.ReturnErr(p.error());
                return;
            }
            (void)req.WriteJSON(v);
        } else if (r.path == "/peer") {
            (void)req.WriteString(req.RemoteAddr());
        }
    }

    httpserver::Server server_;
    std::jthread run_;
};

TEST(Socket, CurlSeesGzipFailuresAndCaps) {
    lib::testsupport::CapturedLog log;
    Served s({.maxBodyBytes = 4096});
    testcurl::Client c;
    auto list = c.Do({.url = s.URL("/list?n=200000"), .gzip = true});
    EXPECT_EQ(list.code, CURLE_OK);
    EXPECT_EQ(list.Header("Content-Encoding"), "gzip");
    EXPECT_EQ(list.Header("Transfer-Encoding"), "chunked");
    std::string want;
    eventmodel::record::ValueCodec<std::vector<std::string>>::Write(want, items(200000));
    EXPECT_EQ(list.body, want + "\n");
    auto bytes = c.Do({.url = s.URL("/bytes"), .gzip = true});
    EXPECT_EQ(bytes.body, std::string(5000, 'b'));
    EXPECT_LT(std::stoi(bytes.Header("Content-Length")), 5000);
    EXPECT_EQ(bytes.Header("Vary"), "Accept-Encoding");
    auto plain = c.Do({.url = s.URL("/bytes")});
    EXPECT_EQ(plain.Header("Content-Length"), "5000");

    auto broken = c.Do({.url = s.URL("/broken")});
    EXPECT_NE(broken.code, CURLE_OK);
    EXPECT_EQ(broken.body.find("database"), std::string::npos);
    EXPECT_TRUE(log.sink->Has("database went away"));

    auto ok = c.Do({.url = s.URL("/post"), .method = "POST", .body = R"(["a","b"])"});
    EXPECT_EQ(ok.body, R"(["a","b"])");
    auto bad = c.Do({.url = s.URL("/post"), .method = "POST", .body = "[1"});
    EXPECT_EQ(bad.status, 400);
    EXPECT_THAT(bad.body, testing::StartsWith(R"({"error":"error parsing request body)"));
    auto big = c.Do({.url = s.URL("/post"), .method = "POST", .body = "[\"" + std::string(5000, 'x') + "\"]"});
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.body, R"({"error":"could not read body: request body too large"})");
    auto peer = c.Do({.url = s.URL("/peer"), .headers = {"X-Forwarded-For: 203.0.113.9"}});
    EXPECT_EQ(peer.body, "127.0.0.1");
}

}  // namespace
}  // namespace lib::zvweb::request

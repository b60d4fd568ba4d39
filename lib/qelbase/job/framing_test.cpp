#include "lib/qelbase/job/framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace lib::qelbase::job {
namespace {

// Hands out the bytes in pieces of at most `step`, as a socket may; counts what was taken.
struct Source {
    explicit Source(std::string bytes, std::size_t step = 1 << 20)
        : data(std::make_shared<std::string>(std::move(bytes))), step(step) {}
    FrameReader::ReadFn Fn() {
        return [data = data, pos = pos, step = step](std::span<char> out) -> lib::log::errors::Result<std::size_t> {
            const std::size_t n = std::min({out.size(), data->size() - *pos, step});
            std::memcpy(out.data(), data->data() + *pos, n);
            *pos += n;
            return n;
        };
    }
    std::shared_ptr<std::string> data;
    std::shared_ptr<std::size_t> pos = std::make_shared<std::size_t>(0);
    std::size_t step;
};

FrameReader::ReadFn source(std::string bytes, std::size_t step = 1 << 20) {
    return Source(std::move(bytes), step).Fn();
}

std::string request(const RequestFrame& f) {
    std::string out;
    EXPECT_FALSE(AppendRequestFrame(out, f));
    return out;
}

TEST(ParamEscaping, TableAndRoundTrip) {
    struct Case {
        std::string plain, escaped;
    };
    const Case cases[] = {
        {"plain", "plain"}, {"a\\b", "a\\\\b"},
        {"\r\n", "\\r\\n"}, {"\\n", "\\\\n"},  // a backslash before n is not a line feed
        {"x\\", "x\\\\"},   {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encodeParam(c.plain), c.escaped) << c.plain;
        EXPECT_EQ(decodeParam(c.escaped), c.plain) << c.escaped;
    }
    // Backslashes before other letters and at the end are copied as they are.
    EXPECT_EQ(decodeParam("x\\ty\\"), "x\\ty\\");
}

TEST(RequestFrame, GoldenBytes) {
    EXPECT_EQ(request({.Category = 1, .SubCategory = 22, .JobID = 3}), "GET /1/22 HTTP/1.1\r\nJobID:3\r\n\r\n");
    EXPECT_EQ(
        request({.Category = 21,
                 .SubCategory = 1,
                 .Param = {"a\\b\r\nc", "", "1"},
                 .Body = "hello",
                 .User = "anna\n",
                 .ConnName = "desk",
                 .Authorization = "Bearer tok",
                 .JobID = 4}),
        "POST /21/1 HTTP/1.1\r\nContent-Length:5\r\nUser:anna\\n\r\nConnName:desk\r\nAuthorization: Bearer tok\r\n"
        "JobID:4\r\nParam0:a\\\\b\\r\\nc\r\nParam1:\r\nParam2:1\r\n\r\nhello");
    // A body written after the frame is announced by its length.
    EXPECT_EQ(request({.Category = 16, .SubCategory = 1, .JobID = 0, .BodyLength = 7}),
              "POST /16/1 HTTP/1.1\r\nContent-Length:7\r\nJobID:0\r\n\r\n");
}

TEST(RequestFrame, RefusesControlCharactersInTheToken) {
    for (const std::string& token :
         std::vector<std::string>{"a\r\nJobID:9", "a\nb", "tab\there", std::string("nul\0x", 5)}) {
        std::string out = "kept";
        EXPECT_TRUE(AppendRequestFrame(out, {.Category = 1, .SubCategory = 14, .Authorization = token, .JobID = 1}))
            << token;
        EXPECT_EQ(out, "kept");
    }
}

TEST(RequestFrame, WrittenAndReadBack) {
    const std::string wire =
        request({.Category = 1, .SubCategory = 22, .JobID = 3}) + request({.Category = 21,
                                                                           .SubCategory = 1,
                                                                           .Param = {"a\\b\r\nc", "", "x"},
                                                                           .Body = "hello",
                                                                           .User = "an\\na\r\n",
                                                                           .ConnName = "de\nsk",
                                                                           .Authorization = "tok",
                                                                           .JobID = 4});
    // Read in pieces of 7 bytes, both frames from one stream.
    FrameReader reader(source(wire, 7));
    auto first = reader.ReadRequest();
    ASSERT_TRUE(first) << first.error().Text();
    EXPECT_EQ(first->Job.Category, 1);
    EXPECT_EQ(first->Job.SubCategory, 22);
    EXPECT_EQ(first->Job.ForeignID, 3);
    EXPECT_TRUE(first->Job.DataBytes.empty());
    auto second = reader.ReadRequest();
    ASSERT_TRUE(second) << second.error().Text();
    const QELJob& j = second->Job;
    EXPECT_EQ(j.ID, first->Job.ID + 1);
    EXPECT_EQ(j.Param, (std::vector<std::string>{"a\\b\r\nc", "", "x"}));
    EXPECT_EQ(j.DataBytes, "hello");
    EXPECT_EQ(j.UserNameForHistory, "an\\na\r\n");
    EXPECT_EQ(j.ConnectionName, "de\nsk");
    EXPECT_EQ(j.AuthToken, "tok");
    EXPECT_NE(j.ReceptionTime, Clock::time_point{});
    auto end = reader.ReadRequest();
    ASSERT_FALSE(end);
    EXPECT_EQ(lib::log::errors::No(end.error()), -1);  // a clean end between frames
}

TEST(RequestFrame, ReadingRules) {
    struct Case {
        std::string name;
        std::string head;  // header lines after the request line
        std::string target;
        std::int64_t category, subCategory;
        std::vector<std::string> params;
        std::string connName;
        std::string body = "";
    };
    const std::vector<Case> cases = {
        {"gaps filled",
         "Param0:a\r\nPARAM2:c\r\nParam:x\r\nParamX:y\r\nParam-1:z\r\n",
         "/1/1",
         1,
         1,
         {"a", "", "c"},
         ""},
        {"blanks trimmed, first wins", "Param0: \t a b \r\nparam0:again\r\n", "/1/1", 1, 1, {"a b"}, ""},
        {"highest index allowed", "Param1024:last\r\n", "/1/1", 1, 1,
         [] {
             std::vector<std::string> p(1025);
             p.back() = "last";
             return p;
         }(),
         ""},
        {"short path", "", "/21", 0, 0, {}, ""},
        {"long path", "", "/21/1/x", 21, 1, {}, ""},
        {"not a number", "", "/x/1", 0, 1, {}, ""},
        {"agent names", "User-Agent:agent\r\n", "/1/1", 1, 1, {}, "agent"},
        {"connname wins", "User-Agent:agent\r\nConnName:desk\r\n", "/1/1", 1, 1, {}, "desk"},
        {"first length counts", "Content-Length:3\r\ncontent-length:5\r\n", "/1/1", 1, 1, {}, "", "abc"},
        {"bare line feeds", "Param0:lf\n", "/1/1", 1, 1, {"lf"}, ""},
    };
    for (const auto& c : cases) {
        FrameReader reader(
            source("GET " + c.target + " HTTP/1.1\r\n" + c.head + "\r\n" + c.body + "GET /1/2 HTTP/1.1\r\n\r\n"));
        auto r = reader.ReadRequest();
        ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
        EXPECT_EQ(r->Job.Category, c.category) << c.name;
        EXPECT_EQ(r->Job.SubCategory, c.subCategory) << c.name;
        EXPECT_EQ(r->Job.Param, c.params) << c.name;
        EXPECT_EQ(r->Job.ConnectionName, c.connName) << c.name;
        EXPECT_EQ(r->Job.DataBytes, c.body) << c.name;
        auto next = reader.ReadRequest();  // the stream stays in step
        ASSERT_TRUE(next) << c.name << ": " << next.error().Text();
        EXPECT_EQ(next->Job.SubCategory, 2) << c.name;
    }
}

TEST(RequestFrame, LargeHeadersAndBodiesPassTheReadBuffer) {
    const std::string big(100'000, 'p');
    const std::string body(3'000'000, 'b');
    FrameReader reader(source(request({.Category = 16, .SubCategory = 1, .Param = {big}, .Body = body, .JobID = 1}) +
                                  request({.Category = 1, .SubCategory = 22, .JobID = 2}),
                              1000));
    auto r = reader.ReadRequest();
    ASSERT_TRUE(r) << r.error().Text();
    EXPECT_EQ(r->Job.Param.at(0), big);
    EXPECT_EQ(r->Job.DataBytes, body);
    auto next = reader.ReadRequest();
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ(next->Job.ForeignID, 2);
}

TEST(RequestFrame, BrokenOrOversizedFramesEndTheStream) {
    struct Case {
        std::string name, wire;
    };
    const Case cases[] = {
        {"garbage", "garbage\r\n\r\n"},
        {"no version", "GET /1/1\r\n\r\n"},
        {"line without colon", "GET /1/1 HTTP/1.1\r\nParam0\r\n\r\n"},
        {"blank in name", "GET /1/1 HTTP/1.1\r\nParam 0:x\r\n\r\n"},
        {"short body", "POST /1/1 HTTP/1.1\r\nContent-Length:10\r\n\r\nabc"},
        {"bad length", "POST /1/1 HTTP/1.1\r\nContent-Length:1x\r\n\r\nabc"},
        {"negative length", "POST /1/1 HTTP/1.1\r\nContent-Length:-1\r\n\r\n"},
        {"cut head", "GET /1/1 HTTP/1.1\r\nParam0:x"},
        {"index past the cap", "GET /1/1 HTTP/1.1\r\nParam1025:x\r\n\r\n"},
        {"huge index", "GET /1/1 HTTP/1.1\r\nParam999999999999999999999:x\r\n\r\n"},
        {"body past the cap", "POST /1/1 HTTP/1.1\r\nContent-Length:101\r\n\r\n"},
        {"head past the cap", "GET /1/1 HTTP/1.1\r\nParam0:" + std::string(300, 'x') + "\r\n\r\n"},
    };
    for (const auto& c : cases) {
        Source src(c.wire, 16);
        FrameReader reader(src.Fn(), {.MaxHead = 256, .MaxBody = 100});
        auto r = reader.ReadRequest();
        ASSERT_FALSE(r) << c.name;
        EXPECT_NE(lib::log::errors::No(r.error()), -1) << c.name << ": " << r.error().Text();
    }
    // A body past the cap is refused before any of it is read.
    Source big("POST /1/1 HTTP/1.1\r\nContent-Length:1000000\r\n\r\n" + std::string(1000000, 'b'), 4096);
    FrameReader reader(big.Fn(), {.MaxBody = 1000});
    EXPECT_FALSE(reader.ReadRequest());
    EXPECT_LE(*big.pos, 4096u);
}

// Bytes that begin no frame are refused as soon as their first line is there (or could no longer be a
// start line), long before the head limit: the reader does not wait for a blank line that never comes.
TEST(RequestFrame, BytesThatBeginNoFrameAreRefusedAtOnce) {
    std::string noise(64 << 10, '\0');
    std::uint32_t x = 12345;
    for (char& c : noise) {
        x = x * 1103515245u + 12345u;
        c = char(x >> 16);
    }
    // No blank line anywhere: what ends the head would be there.
    for (std::size_t i = 1; i < noise.size(); ++i) {
        if (noise[i - 1] == '\n' && (noise[i] == '\n' || noise[i] == '\r')) noise[i] = 'x';
    }
    std::string noBreak = noise;
    std::replace(noBreak.begin(), noBreak.end(), '\n', 'y');
    struct Case {
        std::string name, wire;
        bool request;
    };
    const Case cases[] = {
        {"noise as requests", noise, true},
        {"noise as answers", noise, false},
        {"a line without end", noBreak, true},
        {"an answer to a server", "HTTP/1.1 200 OK\r\nJobID:1\r\n" + std::string(60000, 'h'), true},
        {"a request to a client", "GET /1/22 HTTP/1.1\r\nJobID:1\r\n" + std::string(60000, 'h'), false},
    };
    for (const auto& c : cases) {
        Source src(c.wire, 1024);
        FrameReader reader(src.Fn());
        lib::log::errors::Error err;
        if (c.request) {
            auto r = reader.ReadRequest();
            if (!r) err = r.error();
        } else {
            auto r = reader.ReadAnswer();
            if (!r) err = r.error();
        }
        ASSERT_TRUE(err) << c.name;
        EXPECT_NE(err.Text().find("unreadable frame: invalid"), std::string::npos) << c.name << ": " << err.Text();
        EXPECT_LE(*src.pos, 10u << 10) << c.name;
    }
}

// The read function learns whether it waits for the rest of a frame or for the next one.
TEST(RequestFrame, TheReadFunctionKnowsWhetherAFrameHasBegun) {
    const std::string first =
        request({.Category = 1, .SubCategory = 22, .Param = {std::string(5000, 'p')}, .JobID = 1});
    const std::string wire =
        first + request({.Category = 16, .SubCategory = 1, .Body = std::string(9000, 'b'), .JobID = 2});
    Source src(wire, 700);
    std::vector<std::pair<std::size_t, bool>> calls;  // bytes taken before the call, inside a frame
    FrameReader* self = nullptr;
    FrameReader reader([&, inner = src.Fn()](std::span<char> out) {
        calls.emplace_back(*src.pos, self->InsideFrame());
        return inner(out);
    });
    self = &reader;
    ASSERT_TRUE(reader.ReadRequest());
    ASSERT_TRUE(reader.ReadRequest());
    EXPECT_FALSE(reader.ReadRequest());
    ASSERT_GT(calls.size(), 4u);
    for (const auto& [taken, inside] : calls) {
        // Waiting is between frames only at the start and once everything is taken.
        const bool between = taken == 0 || taken == first.size() || taken == wire.size();
        EXPECT_EQ(inside, !between) << "after " << taken << " of " << wire.size() << " bytes";
    }
}

TEST(AnswerFrame, GoldenBytes) {
    const JobResult error{
        .ServerID = 9, .JobID = 4, .WaitingTime = 1.5, .ExecutionTime = 0, .Result = -404, .Data = R"({"error":"x"})"};
    EXPECT_EQ(error.CreateHTTP(),
              "HTTP/1.1 200 OK\r\nJobID:4\r\nServerID:9\r\nWaitingTime:1.5\r\nExecutionTime:0\r\nResult:-404\r\n"
              "Content-Length:13\r\n\r\n{\"error\":\"x\"}");
    EXPECT_EQ((JobResult{.JobID = 2, .Result = -32}.CreateHTTP()),
              "HTTP/1.1 200 OK\r\nJobID:2\r\nServerID:0\r\nWaitingTime:0\r\nExecutionTime:0\r\nResult:-32\r\n"
              "Content-Length:0\r\n\r\n");
    // Times in Go's shortest general form, the exponent from a million seconds on.
    const std::pair<double, std::string> times[] = {
        {0.004, "0.004"}, {12.345, "12.345"}, {999999.999, "999999.999"}, {1.5e6, "1.5e+06"}};
    for (const auto& [t, text] : times) {
        EXPECT_NE(JobResult{.WaitingTime = t}.CreateHTTP().find("\r\nWaitingTime:" + text + "\r\n"), std::string::npos)
            << text;
    }
    const JobResultReader head{.ServerID = 1, .JobID = 2, .Result = 0, .ContentLength = 70000};
    EXPECT_EQ(head.CreateHTTP(),
              "HTTP/1.1 200 OK\r\nJobID:2\r\nServerID:1\r\nWaitingTime:0\r\nExecutionTime:0\r\nResult:0\r\n"
              "Content-Length:70000\r\n\r\n");
}

TEST(TriggerFrame, GoldenBytes) {
    EXPECT_EQ((TriggerResult{.TriggerID = 7, .Data = "12;10", .ModJobID = 12}.CreateHTTP()),
              "HTTP/1.1 200 OK\r\nTriggerID:7\r\nContent-Length:5\r\nModJobID:12\r\n\r\n12;10");
    EXPECT_EQ((TriggerResult{.TriggerID = 7,
                             .Result = 2,
                             .RawDataID = 3,
                             .SplitName = "Km 5",
                             .Bib = 4,
                             .ID = 5,
                             .Data = "{}",
                             .ModJobID = 1}
                   .CreateHTTP()),
              "HTTP/1.1 200 OK\r\nTriggerID:7\r\nResult:2\r\nRawDataID:3\r\nBib:4\r\nID:5\r\nSplitName:Km 5\r\n"
              "Content-Length:2\r\nModJobID:1\r\n\r\n{}");
}

TEST(TriggerFrame, LineBreaksInTheSplitNameForgeNothing) {
    const TriggerResult evil{.TriggerID = 7, .SplitName = "Km\r\n\r\nHTTP/1.1 200 OK\r\nJobID:1", .Data = "x"};
    FrameReader reader(source(evil.CreateHTTP()));
    auto t = reader.ReadAnswer();
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_TRUE(t->IsTrigger);
    EXPECT_EQ(t->Trigger.SplitName, "KmHTTP/1.1 200 OKJobID:1");
    EXPECT_EQ(t->Trigger.Data, "x");
    EXPECT_FALSE(reader.ReadAnswer());  // nothing else in the stream
}

TEST(AnswerFrame, ReadBackWithTriggersBetween) {
    const JobResult result{.ServerID = 9,
                           .JobID = 4,
                           .WaitingTime = 1.5,
                           .ExecutionTime = 0.004,
                           .Result = -404,
                           .Data = R"({"error":"x"})"};
    const TriggerResult full{.TriggerID = 7,
                             .Result = 2,
                             .RawDataID = 3,
                             .SplitName = "Km 5",
                             .Bib = 4,
                             .ID = 5,
                             .Data = "{}",
                             .ModJobID = 1};
    const std::string odd = "HTTP/1.1 200 OK\r\nJobID:x\r\nTriggerID:y\r\nContent-Length:3\r\n\r\nabc";
    FrameReader reader(source(
        result.CreateHTTP() + full.CreateHTTP() + odd + JobResult{.JobID = 1}.CreateHTTP() + "HTTP/1.1 200 OK\r\n", 5));
    auto a = reader.ReadAnswer();
    ASSERT_TRUE(a) << a.error().Text();
    EXPECT_TRUE(a->IsAnswer);
    EXPECT_EQ(a->Reply.Result, -404);
    EXPECT_EQ(a->Reply.ServerID, 9);
    EXPECT_EQ(a->Reply.WaitingTime, 1.5);
    EXPECT_EQ(a->Reply.ExecutionTime, 0.004);
    EXPECT_EQ(a->Reply.Data, result.Data);
    auto t = reader.ReadAnswer();
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_TRUE(t->IsTrigger);
    TriggerResult want = full;
    want.ContentLength = 2;
    EXPECT_EQ(t->Trigger, want);
    auto neither = reader.ReadAnswer();
    ASSERT_TRUE(neither) << neither.error().Text();
    EXPECT_FALSE(neither->IsAnswer || neither->IsTrigger);
    auto empty = reader.ReadAnswer();  // "Content-Length:0" and the next frame right behind
    ASSERT_TRUE(empty) << empty.error().Text();
    EXPECT_TRUE(empty->IsAnswer);
    EXPECT_TRUE(empty->Reply.Data.empty());
    auto cut = reader.ReadAnswer();
    ASSERT_FALSE(cut);
    EXPECT_NE(lib::log::errors::No(cut.error()), -1);
}

TEST(AnswerFrame, HeadThenStreamedBody) {
    const std::string body(10000, 'z');
    FrameReader reader(
        source(JobResult{.JobID = 3, .Data = body}.CreateHTTP() + JobResult{.JobID = 4}.CreateHTTP(), 300));
    auto head = reader.ReadAnswerHead();
    ASSERT_TRUE(head) << head.error().Text();
    EXPECT_EQ(head->ContentLength, body.size());
    EXPECT_TRUE(head->Reply.Data.empty());
    std::string got;
    char buf[777];
    while (got.size() < body.size()) {
        auto n = reader.ReadBody(std::span<char>(buf, std::min(sizeof buf, body.size() - got.size())));
        ASSERT_TRUE(n && *n > 0);
        got.append(buf, *n);
    }
    EXPECT_EQ(got, body);
    auto next = reader.ReadAnswerHead();
    ASSERT_TRUE(next) << next.error().Text();
    EXPECT_EQ(next->Reply.JobID, 4);
}

}  // namespace
}  // namespace lib::qelbase::job

#include "lib/qelbase/job/job.h"

#include <gtest/gtest.h>

#include "eventmodel/record/fields.h"

namespace lib::qelbase::job {
namespace {

using lib::log::errors::ErrNo;
using lib::log::errors::New;

// Collects what is written; fails once `failAfter` writes went through.
struct Sink {
    std::string got{};
    int writes = 0;
    int failAfter = 1 << 30;
    Writer Fn() {
        return [this](std::string_view b) -> Written {
            if (writes++ >= failAfter) return {0, New("broken pipe")};
            got += b;
            return {b.size(), {}};
        };
    }
};

struct Item {
    std::int64_t ID = 0;
    std::string Name{};
};
const eventmodel::record::Table& JSONTable(const Item*) {
    static constexpr eventmodel::record::Field kFields[] = {eventmodel::record::F<&Item::ID>("ID"),
                                                            eventmodel::record::F<&Item::Name>("Name")};
    static constexpr eventmodel::record::Table kTable{"Item", kFields};
    return kTable;
}

TEST(Respond, ErrorTable) {
    struct Case {
        std::string name;
        lib::log::errors::Error err;
        std::int64_t code;
        std::string body;
    };
    const Case cases[] = {
        {"positive code negated", New("no file", ErrNo{404}), -404, R"({"error":"no file"})"},
        {"negative code kept", New("login", ErrNo{-401}), -401, R"({"error":"login"})"},
        {"no code", New("broken"), -500, R"({"error":"broken"})"},
        {"quotes escaped", New("a \"b\"", ErrNo{422}), -422, R"({"error":"a \"b\""})"},
        {"no error", {}, 0, ""},
    };
    const QELJob job{.ID = 2, .ForeignID = 5};
    for (const auto& c : cases) {
        const JobResult r = job.RespondError(c.err);
        EXPECT_EQ(r.Result, c.code) << c.name;
        EXPECT_EQ(r.Data, c.body) << c.name;
        EXPECT_EQ(r.ServerID, 2) << c.name;
        EXPECT_EQ(r.JobID, 5) << c.name;
    }
    EXPECT_NE(job.RespondError({}).CreateHTTP().find("\r\nResult:0\r\nContent-Length:0\r\n\r\n"), std::string::npos);
}

TEST(Respond, KindsAndTimes) {
    QELJob job{.ID = 2, .ForeignID = 5};
    job.StartTime = Clock::now();
    job.ReceptionTime = job.StartTime - std::chrono::microseconds(1'234'500);
    const JobResult r = job.RespondText("");
    EXPECT_EQ(r.Result, 2);
    EXPECT_EQ(r.Data, "");
    EXPECT_EQ(r.WaitingTime, 1.234);  // cut to whole milliseconds
    EXPECT_EQ(job.RespondJSON("[1]").Result, 1);

    EXPECT_EQ(job.RespondObject(Item{.ID = 3, .Name = "<a>"}).Data, R"({"ID":3,"Name":"\u003ca\u003e"})");
    EXPECT_EQ(job.RespondObject(std::vector<Item>{{1, "x"}}).Result, 1);
    const JobResult failed = job.RespondObject(lib::log::errors::Result<std::string>(std::unexpected(New("NaN"))));
    EXPECT_EQ(failed.Result, -500);
    EXPECT_EQ(failed.Data, R"({"error":"NaN"})");
    EXPECT_EQ(job.RespondObjectOrErr(Item{}, New("gone", ErrNo{404})).Result, -404);
    EXPECT_EQ(job.RespondObjectOrErr(Item{.ID = 1}, {}).Data, R"({"ID":1,"Name":""})");

    // A forwarded job answers alike, with its own IDs.
    const VQELJob forwarded{.ID = 8, .ForeignID = 0};
    const JobResultReader streamed = forwarded.RespondReader(0, std::make_shared<StringSource>("abc"), 3);
    EXPECT_EQ(streamed.ServerID, 8);
    EXPECT_EQ(streamed.ContentLength, 3u);
    EXPECT_EQ(*ReadAll(*streamed.Data), "abc");
    EXPECT_EQ(forwarded.RespondError(New("x", ErrNo{400})).Result, -400);
}

TEST(Respond, ExecutionTimeBelowAMillisecondIsZero) {
    QELJob job;
    job.StartTime = Clock::now() - std::chrono::microseconds(400);
    job.ReceptionTime = job.StartTime;
    const JobResult r = job.Respond(0, "");
    EXPECT_EQ(r.WaitingTime, 0);
    // 0.4 ms have passed at least; unless the machine stalled, less than one whole millisecond.
    EXPECT_TRUE(r.ExecutionTime == 0 || r.ExecutionTime >= 0.001);
}

TEST(RawJSON, Forms) {
    const std::pair<std::string, std::string> cases[] = {
        {"[1,2]", "[1,2]"}, {"{\"a\":1}", "{\"a\":1}"}, {"abc", "\"abc\""}, {"", "\"\""}, {"12;10", "\"12;10\""},
    };
    for (const auto& [raw, json] : cases) {
        std::string out;
        AppendRawJSON(out, raw);
        EXPECT_EQ(out, json) << raw;
    }
    const TriggerResult t{
        .TriggerID = 1, .SplitName = "Km<5>", .Bib = 3, .Data = "[1]", .ContentLength = 3, .ModJobID = 9};
    EXPECT_EQ(t.MarshalJSON(),
              R"({"TriggerID":1,"Result":0,"RawDataID":0,"SplitName":"Km\u003c5\u003e","Bib":3,"ID":0,"Fields":[1],)"
              R"("ContentLength":3,"ModJobID":9})");
}

TEST(ByteSource, ReadPieceTakesNoMoreThanAsked) {
    // A reader that asks for the rest of a frame's body must not get the next frame's first bytes, also
    // where a text grows past twice its small capacity (16 to 29 bytes).
    std::string bytes(70000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char('a' + i % 26);
    for (const std::size_t most : {std::size_t(1), std::size_t(15), std::size_t(16), std::size_t(20), std::size_t(29),
                                   std::size_t(31), std::size_t(4097), std::size_t(65536), std::size_t(65537)}) {
        StringSource src(bytes);
        std::string got;
        while (!src.End()) {
            auto piece = src.ReadPiece(most);
            ASSERT_TRUE(piece);
            ASSERT_LE(piece->size(), most);
            got += *piece;
        }
        EXPECT_EQ(got, bytes) << most;
    }
}

TEST(WriteTo, FramesAndStreamedBodies) {
    const JobResult r{.JobID = 1, .Data = "abc"};
    Sink whole;
    const Written w = r.WriteTo(whole.Fn());
    EXPECT_FALSE(w.Err);
    EXPECT_EQ(whole.got, r.CreateHTTP());
    EXPECT_EQ(w.N, whole.got.size());
    EXPECT_EQ(whole.writes, 1);

    const TriggerResult t{.TriggerID = 3, .Data = "x"};
    Sink trig;
    EXPECT_EQ(t.WriteTo(trig.Fn()).N, t.CreateHTTP().size());
    EXPECT_EQ(trig.got, t.CreateHTTP());

    for (const Writer& none : {Writer{}}) {
        EXPECT_EQ(r.WriteTo(none).Err.Text(), "writer nil");
        EXPECT_EQ(t.WriteTo(none).Err.Text(), "writer nil");
        EXPECT_EQ(JobResultReader{}.WriteTo(none).N, 0u);
    }

    // Streamed: the head, then the source's bytes; without a source only the head.
    const std::string body(100'000, 'b');
    const JobResultReader streamed{
        .JobID = 2, .Data = std::make_shared<StringSource>(body), .ContentLength = body.size()};
    const std::string head = streamed.CreateHTTP();
    Sink s;
    const Written sw = streamed.WriteTo(s.Fn());
    EXPECT_FALSE(sw.Err);
    EXPECT_EQ(s.got, head + body);
    EXPECT_EQ(sw.N, head.size() + body.size());

    const JobResultReader bare{.JobID = 2};
    Sink b;
    EXPECT_EQ(bare.WriteTo(b.Fn()).N, bare.CreateHTTP().size());
    EXPECT_EQ(b.got, bare.CreateHTTP());

    // A failing writer stops the copy with the count so far.
    const JobResultReader again{.JobID = 2, .Data = std::make_shared<StringSource>(body), .ContentLength = body.size()};
    Sink broken{.failAfter = 2};
    const Written bw = again.WriteTo(broken.Fn());
    EXPECT_EQ(bw.Err.Text(), "broken pipe");
    EXPECT_EQ(bw.N, broken.got.size());
    EXPECT_GT(bw.N, head.size());
    Sink headFails{.failAfter = 0};
    EXPECT_EQ(again.WriteTo(headFails.Fn()).N, 0u);
}

TEST(LogText, NamesTheJobWithoutSecrets) {
    QELJob job{.ID = 11,
               .ForeignID = 4,
               .Category = 21,
               .SubCategory = 1,
               .Param = {"forwarding/start?hostname=h&authToken=s3cr3t", "1", "Pa55"},
               .DataBytes = "PRIVATE BODY",
               .ConnectionID = 2,
               .ConnectionName = "desk",
               .AuthToken = "t0k3n"};
    const std::string text = job.LogText();
    EXPECT_EQ(text, R"({ID:11 JobID:4 Category:21 SubCategory:1 Path:"forwarding/start?hostname=h&authToken=***" )"
                    R"(ConnectionID:2 ConnectionName:"desk"})");

    const QELJob login{.Category = 1, .SubCategory = 14, .Param = {"anna", "pa55word", ""}};
    EXPECT_EQ(login.LogText().find("anna"), std::string::npos);
    EXPECT_EQ(login.LogText().find("pa55word"), std::string::npos);
}

}  // namespace
}  // namespace lib::qelbase::job

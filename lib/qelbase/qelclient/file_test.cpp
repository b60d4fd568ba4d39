#include "lib/qelbase/qelclient/file.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>

#include "lib/helpers/hash.h"
#include "lib/qelbase/qelclient/internal/testclient.h"

namespace lib::qelbase::qelclient {
namespace {

namespace errors = lib::log::errors;
namespace zone = eventmodel::zone;
using internal::Paths;
using internal::TestClient;
using namespace std::chrono_literals;

struct WithManualClock {
    std::shared_ptr<cache::ManualClock> clock = std::make_shared<cache::ManualClock>();
};

// A client whose clock moves only when told.
struct FileClient : WithManualClock, TestClient {
    FileClient() : TestClient(clock) {}
};

// Returns the whole stream, or the read error's text.
std::string readAllOf(lib::qelbase::job::ByteSource& src) {
    auto all = lib::qelbase::job::ReadAll(src);
    return all ? *all : "error: " + all.error().Text();
}

std::string zlibPacked(std::string_view bytes) {
    uLongf size = ::compressBound(uLong(bytes.size()));
    std::string out(size, '\0');
    EXPECT_EQ(::compress2(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                          uLong(bytes.size()), 6),
              Z_OK);
    out.resize(size);
    return out;
}

TEST(ClientFile, OwnerIsAskedOnceAndCommandUnknownIsZero) {
    FileClient c;
    // A failure other than "command unknown" is returned and nothing is learnt.
    c.server.Answer("file/owner", {.Code = -500, .Body = R"({"error":"database busy"})"});
    auto failed = c.client->File().UserID();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "database busy");
    c.server.Answer("file/owner", {.Code = 0, .Body = "x7"});
    EXPECT_FALSE(c.client->File().UserID());
    c.server.Answer("file/owner", {.Code = -404, .Body = R"({"error":"command unknown"})"});
    EXPECT_EQ(c.client->File().UserID(), 0);
    EXPECT_EQ(c.client->File().UserID(), 0);
    EXPECT_EQ(c.Sent(), (Paths{"file/owner", "file/owner", "file/owner"}));

    FileClient online;
    online.server.Answer("file/owner", {.Code = 0, .Body = "4711"});
    EXPECT_EQ(online.client->File().UserID(), 4711);
    EXPECT_EQ(online.client->File().UserID(), 4711);
    EXPECT_EQ(online.Sent(), Paths{"file/owner"});
}

TEST(ClientFile, CopyReadsTheNumber) {
    FileClient c;
    EXPECT_EQ(c.client->File().Copy().error().Text(), "command unknown");
    c.server.AnswerJob(1, 6, {.Code = 0, .Body = "815"});
    EXPECT_EQ(c.client->File().Copy(), 815);
    c.server.AnswerJob(1, 6, {.Code = 0, .Body = "copied"});
    auto bad = c.client->File().Copy();
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().Text().starts_with("unexpected response copying file: copied: ")) << bad.error().Text();
    const auto requests = c.server.Requests();
    EXPECT_TRUE(requests.back().Params.empty());
    EXPECT_TRUE(requests.back().Body.empty());
}

TEST(ClientFile, GetFileRawZippedAndBase64) {
    FileClient c;
    std::string content;
    for (int i = 0; i < 30000; ++i) content += static_cast<char>(i * 7 % 251);  // several read chunks
    const std::string packed = zlibPacked(content);
    std::string wrapped = lib::helpers::EncodeBase64(content);
    for (std::size_t at = 76; at < wrapped.size(); at += 78) wrapped.insert(at, "\r\n");

    struct Case {
        std::string what;
        bool zipped, raw;
        std::string body, want;
    };
    const Case cases[] = {
        {"zipped and raw: untouched", true, true, packed, packed},
        {"raw", false, true, "as it is", "as it is"},
        {"zipped: inflated", true, false, packed, content},
        {"empty zipped stream", true, false, zlibPacked(""), ""},
        {"base64 with line breaks", false, false, wrapped, content},
        {"base64 cut short", false, false, "QUJD\r\nRA", "error: invalid base64 data: cut short"},
        {"not base64", false, false, "QU*D", "error: invalid base64 data"},
    };
    for (const auto& tc : cases) {
        SCOPED_TRACE(tc.what);
        c.server.AnswerJob(1, 7, {.Code = 0, .Body = tc.body});
        auto got = c.client->File().GetFile(tc.zipped, tc.raw, "Run 2024.qel");
        ASSERT_TRUE(got) << got.error().Text();
        EXPECT_EQ(readAllOf(**got), tc.want);
        EXPECT_EQ(c.server.Requests().back().Params, (std::vector<std::string>{tc.zipped ? "2" : "0", "Run 2024.qel"}));
    }
    // Reads smaller than a group's bytes, and larger than what arrived: the same bytes.
    for (const std::size_t piece : {std::size_t(1), std::size_t(7), std::size_t(1) << 20}) {
        c.server.AnswerJob(1, 7, {.Code = 0, .Body = wrapped});
        auto got = c.client->File().GetFile(false, false, "x");
        ASSERT_TRUE(got) << got.error().Text();
        std::string all, buf(piece, '\0');
        while (!(*got)->End()) {
            auto n = (*got)->Read(buf);
            ASSERT_TRUE(n) << n.error().Text();
            all.append(buf, 0, *n);
        }
        EXPECT_EQ(all, content) << "reads of " << piece;
    }
    for (const std::string& notZlib : {std::string("plain text"), packed.substr(0, packed.size() / 2)}) {
        c.server.AnswerJob(1, 7, {.Code = 0, .Body = notZlib});
        auto bad = c.client->File().GetFile(true, false, "x");
        ASSERT_FALSE(bad);
        EXPECT_TRUE(bad.error().Text().starts_with("unzip failed: ")) << bad.error().Text();
    }
    c.server.AnswerJob(1, 7, {.Code = -404, .Body = R"({"error":"file not found"})"});
    EXPECT_EQ(c.client->File().GetFile(false, true, "x").error().Text(), "file not found");
}

TEST(ClientFile, ServerTimeAndItsCache) {
    FileClient c;
    c.server.Answer("file/servertime", {.Code = 0, .Body = "2024-05-17 10:30:00.25", .WaitingTime = 0.004});
    c.server.OnRequest([&](const clienttest::Recorded& r) {
        if (r.Text() == "file/servertime") c.clock->Advance(10ms);  // the round trip
    });
    const zone::Time parsed = zone::Time::FromCivil({2024, 5, 17, 10, 30, 0, 250'000'000}, zone::Location::Local());
    auto t = c.client->File().ServerTime();
    ASSERT_TRUE(t) << t.error().Text();
    // The server's clock was read (10 ms - 4 ms) / 2 before the answer came.
    EXPECT_EQ(t->Sub(parsed), 3ms);
    EXPECT_EQ(c.Sent(), Paths{"file/servertime"});

    c.clock->Advance(30s);
    auto cached = c.client->File().ServerTimeCached();
    ASSERT_TRUE(cached);
    EXPECT_EQ(cached->Sub(*t), 30s);
    c.clock->Advance(29s);
    EXPECT_EQ(c.client->File().ServerTimeCached()->Sub(*t), 59s);
    EXPECT_TRUE(c.Sent().empty());
    c.clock->Advance(1s);  // 60 s
    EXPECT_EQ(c.client->File().ServerTimeCached()->Sub(parsed), 3ms);
    EXPECT_EQ(c.Sent(), Paths{"file/servertime"});

    // A moved counter keeps it 10 s only.
    c.clock->Advance(9s);
    c.Counters(5);
    EXPECT_EQ(c.client->File().ServerTimeCached()->Sub(parsed), 9s + 3ms);
    c.clock->Advance(1s);
    EXPECT_EQ(c.client->File().ServerTimeCached()->Sub(parsed), 3ms);
    EXPECT_EQ(c.Sent(), Paths{"file/servertime"});

    for (const char* bad : {"2024-05-17 10:30:00", "2024-13-17 10:30:00.25", "2024-02-30 10:30:00.25",
                            "17.05.2024 10:30:00.25", R"({"error":"busy"})"}) {
        c.server.Answer("file/servertime", {.Code = 0, .Body = bad});
        EXPECT_FALSE(c.client->File().ServerTime()) << bad;
    }
}

TEST(ClientFile, SimpleRequests) {
    FileClient c;
    c.server.Answer("file/setdecodertime", {.Code = 0, .Body = ""});
    c.server.Answer("file/checkexpression", {.Code = 0, .Body = "tree"});
    c.server.Answer("logging/get", {.Code = 0, .Body = "a\r\nb"});
    c.server.Answer("userdefinedfields/get", {.Code = 0, .Body = R"([{"Name":"Full","Expression":"[A]&[B]"}])"});
    c.server.Answer("userdefinedfields/set", {.Code = 0, .Body = ""});
    EXPECT_FALSE(c.client->File().SetDecoderTime(*eventmodel::decimal::FromString("36000.5")));
    EXPECT_EQ(c.client->File().CheckExpression("[Bib] > 3 & x", true), "tree");
    EXPECT_TRUE(c.client->File().CheckExpression("", false));
    EXPECT_EQ(c.client->Logging().Get(), (std::vector<std::string>{"a", "b"}));
    c.server.Answer("logging/get", {.Code = 0, .Body = "x\r\n\r\ny\ny\r\n"});
    EXPECT_EQ(c.client->Logging().Get(), (std::vector<std::string>{"x", "", "y\ny", ""}));
    auto udf = c.client->UserDefinedFields().Get();
    ASSERT_TRUE(udf);
    EXPECT_EQ(udf->at(0).Expression, "[A]&[B]");
    EXPECT_FALSE(c.client->UserDefinedFields().Set({{.Name = "N", .Expression = "1"}}));
    EXPECT_EQ(c.Last("userdefinedfields/set").Body, R"([{"Name":"N","Expression":"1","Note":"","Group":""}])");
    EXPECT_EQ(c.Sent(), (Paths{"file/setdecodertime?time=36000.5",
                               "file/checkexpression?expression=%5BBib%5D+%3E+3+%26+x&returntree=1",
                               "file/checkexpression?expression=&returntree=0", "logging/get", "logging/get",
                               "userdefinedfields/get", "userdefinedfields/set"}));
    // The local server's "command unknown" comes back as it is.
    c.server.Answer("logging/get", {.Code = -404, .Body = R"({"error":"command unknown"})"});
    auto unknown = c.client->Logging().Get();
    ASSERT_FALSE(unknown);
    EXPECT_EQ(errors::No(unknown.error()), -404);
}

TEST(ClientSynchronization, CheckedOutKeptTenSeconds) {
    FileClient c;
    c.server.Answer("synchronization/ischeckedout", {.Code = -500, .Body = R"({"error":"busy"})"});
    EXPECT_FALSE(c.client->Synchronization().IsCheckedOut());  // not kept
    c.server.Answer("synchronization/ischeckedout", {.Code = 0, .Body = "true"});
    EXPECT_EQ(c.client->Synchronization().IsCheckedOut(), true);
    c.server.Answer("synchronization/ischeckedout", {.Code = 0, .Body = "false"});
    c.clock->Advance(9s);
    EXPECT_EQ(c.client->Synchronization().IsCheckedOut(), true);
    c.clock->Advance(1s);
    EXPECT_EQ(c.client->Synchronization().IsCheckedOut(), false);
    EXPECT_EQ(c.client->Synchronization().IsCheckedOut(), false);
    c.server.Answer("synchronization/setcheckedin", {.Code = -404, .Body = R"({"error":"command unknown"})"});
    EXPECT_TRUE(c.client->Synchronization().SetCheckedIn());
    EXPECT_EQ(c.client->Synchronization().IsCheckedOut(), false);  // still kept
    c.server.Answer("synchronization/setcheckedin", {.Code = 0, .Body = ""});
    EXPECT_FALSE(c.client->Synchronization().SetCheckedIn());
    c.server.Answer("synchronization/ischeckedout", {.Code = 0, .Body = "1"});
    EXPECT_FALSE(c.client->Synchronization().IsCheckedOut());  // no JSON boolean
    EXPECT_EQ(c.Sent(),
              (Paths{"synchronization/ischeckedout", "synchronization/ischeckedout", "synchronization/ischeckedout",
                     "synchronization/setcheckedin", "synchronization/setcheckedin", "synchronization/ischeckedout"}));
}

}  // namespace
}  // namespace lib::qelbase::qelclient

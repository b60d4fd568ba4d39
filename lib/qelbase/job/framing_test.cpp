#include "lib/qelbase/job/framing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>

namespace lib::qelbase::job {
namespace {

// Hands out the bytes in pieces of at most `step`, as a socket may.
FrameReader::ReadFn source(std::string bytes, std::size_t step = 1 << 20) {
  auto data = std::make_shared<std::string>(std::move(bytes));
  auto pos = std::make_shared<std::size_t>(0);
  return [data, pos, step](std::span<char> out) -> lib::log::errors::Result<std::size_t> {
    const std::size_t n = std::min({out.size(), data->size() - *pos, step});
    std::memcpy(out.data(), data->data() + *pos, n);
    *pos += n;
    return n;
  };
}

TEST(ParamEscaping, RoundTripsAndDecodesLikeTheProtocol) {
  EXPECT_EQ(EncodeParam("a\\b\r\nc"), "a\\\\b\\r\\nc");
  EXPECT_EQ(DecodeParam(EncodeParam("a\\b\r\nc\\")), "a\\b\r\nc\\");
  // A backslash before another letter and a trailing one stay as they are.
  EXPECT_EQ(DecodeParam("x\\ty\\"), "x\\ty\\");
}

TEST(RequestFrame, WrittenAndReadBack) {
  std::string wire;
  AppendRequestFrame(wire, {.Category = 1, .SubCategory = 22, .JobID = 3});
  EXPECT_EQ(wire, "GET /1/22 HTTP/1.1\r\nJobID:3\r\n\r\n");

  const std::string body = "hello";
  AppendRequestFrame(wire, {.Category = 21,
                            .SubCategory = 1,
                            .Param = {"a\\b\r\nc", "", "x"},
                            .Body = body,
                            .User = "anna\n",
                            .ConnName = "desk",
                            .Authorization = "tok",
                            .JobID = 4});
  // Read in pieces of 7 bytes, both frames from one stream.
  FrameReader reader(source(wire, 7));
  auto first = reader.ReadRequest();
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_EQ(first->Job.Category, 1);
  EXPECT_EQ(first->Job.SubCategory, 22);
  EXPECT_EQ(first->Job.ClientJobID, 3);
  EXPECT_TRUE(first->Job.DataBytes.empty());
  auto second = reader.ReadRequest();
  ASSERT_TRUE(second) << second.error().Text();
  const QELJob& j = second->Job;
  EXPECT_EQ(j.ServerJobID, first->Job.ServerJobID + 1);
  EXPECT_EQ(j.Param, (std::vector<std::string>{"a\\b\r\nc", "", "x"}));
  EXPECT_EQ(j.DataBytes, "hello");
  EXPECT_EQ(j.UserNameForHistory, "anna\n");
  EXPECT_EQ(j.ConnectionName, "desk");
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
  };
  const std::vector<Case> cases = {
      {"gaps filled", "Param0:a\r\nPARAM2:c\r\nParam:x\r\nParamX:y\r\nParam-1:z\r\n", "/1/1", 1, 1, {"a", "", "c"}, ""},
      {"blanks trimmed, first wins", "Param0:  a b \r\nParam0:again\r\n", "/1/1", 1, 1, {"a b"}, ""},
      {"short path", "", "/21", 0, 0, {}, ""},
      {"long path", "", "/21/1/x", 21, 1, {}, ""},
      {"not a number", "", "/x/1", 0, 1, {}, ""},
      {"agent names", "User-Agent:agent\r\n", "/1/1", 1, 1, {}, "agent"},
      {"connname wins", "User-Agent:agent\r\nConnName:desk\r\n", "/1/1", 1, 1, {}, "desk"},
  };
  for (const auto& c : cases) {
    FrameReader reader(source("GET " + c.target + " HTTP/1.1\r\n" + c.head + "\r\n"));
    auto r = reader.ReadRequest();
    ASSERT_TRUE(r) << c.name << ": " << r.error().Text();
    EXPECT_EQ(r->Job.Category, c.category) << c.name;
    EXPECT_EQ(r->Job.SubCategory, c.subCategory) << c.name;
    EXPECT_EQ(r->Job.Param, c.params) << c.name;
    EXPECT_EQ(r->Job.ConnectionName, c.connName) << c.name;
  }
}

TEST(RequestFrame, LargeHeadersAndBodiesPassTheReadBuffer) {
  const std::string big(100'000, 'p');
  const std::string body(3'000'000, 'b');
  std::string wire;
  AppendRequestFrame(wire, {.Category = 16, .SubCategory = 1, .Param = {big}, .Body = body, .JobID = 1});
  AppendRequestFrame(wire, {.Category = 1, .SubCategory = 22, .JobID = 2});
  FrameReader reader(source(wire, 1000));
  auto r = reader.ReadRequest();
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Job.Param.at(0), big);
  EXPECT_EQ(r->Job.DataBytes.size(), body.size());
  auto next = reader.ReadRequest();
  ASSERT_TRUE(next) << next.error().Text();
  EXPECT_EQ(next->Job.ClientJobID, 2);
}

TEST(RequestFrame, BrokenStreamsFail) {
  for (const std::string wire : {"garbage\r\n\r\n", "POST /1/1 HTTP/1.1\r\nContent-Length:10\r\n\r\nabc"}) {
    FrameReader reader(source(wire));
    EXPECT_FALSE(reader.ReadRequest()) << wire;
  }
}

TEST(AnswerFrame, JobResultsAndTriggersRoundTrip) {
  const JobResult result{.ServerJobID = 9, .ClientJobID = 4, .WaitingTime = 1.5, .ExecutionTime = 0, .ResultCode = -404,
                         .Body = R"({"error":"x"})"};
  EXPECT_EQ(result.CreateHTTP(),
            "HTTP/1.1 200 OK\r\nJobID:4\r\nServerID:9\r\nWaitingTime:1.5\r\nExecutionTime:0\r\nResult:-404\r\n"
            "Content-Length:13\r\n\r\n{\"error\":\"x\"}");
  EXPECT_EQ((JobResult{.WaitingTime = 1.5e6}.CreateHTTP().find("WaitingTime:1.5e+06\r\n") != std::string::npos), true);

  const TriggerResult quiet{.TriggerID = 7, .Data = "12;10", .ModJobID = 12};
  EXPECT_EQ(quiet.CreateHTTP(), "HTTP/1.1 200 OK\r\nTriggerID:7\r\nContent-Length:5\r\nModJobID:12\r\n\r\n12;10");

  const TriggerResult full{.TriggerID = 7, .Result = 2, .RawDataID = 3, .SplitName = "Km 5", .Bib = 4, .ID = 5,
                           .Data = "{}", .ModJobID = 1};
  FrameReader reader(source(result.CreateHTTP() + full.CreateHTTP() + JobResult{.ClientJobID = 1}.CreateHTTP(), 5));
  auto a = reader.ReadAnswer();
  ASSERT_TRUE(a) << a.error().Text();
  EXPECT_TRUE(a->IsAnswer);
  EXPECT_EQ(a->Result.ResultCode, -404);
  EXPECT_EQ(a->Result.ServerJobID, 9);
  EXPECT_EQ(a->Result.WaitingTime, 1.5);
  EXPECT_EQ(a->Result.Body, result.Body);
  auto t = reader.ReadAnswer();
  ASSERT_TRUE(t) << t.error().Text();
  EXPECT_TRUE(t->IsTrigger);
  EXPECT_EQ(t->Trigger, full);
  auto empty = reader.ReadAnswer();  // "Content-Length:0" then the end
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->Result.Body.empty());
}

TEST(JobRecord, AnswersCarryTimesAndCodes) {
  QELJob job{.ServerJobID = 2, .ClientJobID = 5};
  job.StartTime = Clock::now();
  job.ReceptionTime = job.StartTime - std::chrono::microseconds(1'234'500);
  const JobResult r = job.Respond(0, "");
  EXPECT_EQ(r.WaitingTime, 1.234);
  EXPECT_EQ(r.ServerJobID, 2);
  EXPECT_EQ(r.ClientJobID, 5);
  using lib::log::errors::ErrNo;
  using lib::log::errors::New;
  EXPECT_EQ(job.RespondError(New("a \"b\"", ErrNo{404})).ResultCode, -404);
  EXPECT_EQ(job.RespondError(New("x", ErrNo{-401})).ResultCode, -401);
  EXPECT_EQ(job.RespondError(New("x")).ResultCode, -500);
  EXPECT_EQ(job.RespondError(New("a \"b\"")).Body, R"({"error":"a \"b\""})");
  EXPECT_EQ(job.RespondError({}).ResultCode, 0);
}

TEST(JobRecord, LogTextHidesSecrets) {
  QELJob job{.ServerJobID = 1, .Category = 21, .SubCategory = 1, .Param = {"forwarding/start?hostname=h&authToken=s3cr3t", "1"}};
  job.AuthToken = "t0k3n";
  job.DataBytes = "PRIVATE BODY";
  std::string text = job.LogText();
  EXPECT_EQ(text.find("s3cr3t"), std::string::npos) << text;
  EXPECT_EQ(text.find("t0k3n"), std::string::npos) << text;
  EXPECT_EQ(text.find("PRIVATE"), std::string::npos) << text;
  EXPECT_NE(text.find("hostname=h&authToken=***"), std::string::npos) << text;
  EXPECT_NE(text.find("Body:12 bytes"), std::string::npos) << text;

  QELJob login{.Category = 1, .SubCategory = 14, .Param = {"anna", "pa55word", ""}};
  EXPECT_EQ(login.LogText().find("pa55word"), std::string::npos);
}

}  // namespace
}  // namespace lib::qelbase::job

// The file, trigger, chat and archive paths through the dispatcher.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/api/internal/pathtest.h"

namespace qelserver::events::api {
namespace {

namespace variant = eventmodel::variant;
using eventmodel::decimal::FromInt;
using lib::qelbase::job::JobResult;
using lib::testsupport::WaitUntil;

// The messages pushed to one connection.
class PathSender final : public lib::qelbase::job::TriggerSender {
public:
    void SendTrigger(lib::qelbase::job::TriggerResult m) override {
        std::lock_guard lock(mu_);
        ids_.push_back(m.RawDataID);
    }
    std::vector<std::int64_t> RawDataIDs() {
        std::lock_guard lock(mu_);
        return ids_;
    }

private:
    std::mutex mu_;
    std::vector<std::int64_t> ids_;
};

class FilePathsTest : public internal::PathTest {
protected:
    // The request as a job of the connection; connection 1 has the trigger sender.
    lib::qelbase::job::QELJob OnConnection(std::string request, std::string body = {}, std::int64_t connection = 1) {
        lib::qelbase::job::QELJob job = Job(std::move(request), std::move(body));
        job.ConnectionID = connection;
        job.TriggerSender = connection == 1 ? sender : nullptr;
        return job;
    }
    JobResult Run(std::string request, std::string body = {}, std::int64_t connection = 1) {
        return PathTest::Run(OnConnection(std::move(request), std::move(body), connection));
    }
    std::string Answer(std::string request, std::string body = {}, std::int64_t connection = 1) {
        return PathTest::Answer(OnConnection(std::move(request), std::move(body), connection));
    }

    std::shared_ptr<PathSender> sender = std::make_shared<PathSender>();
};

TEST_F(FilePathsTest, FilePaths) {
    const std::string ids = Answer("file/modjobids");
    EXPECT_TRUE(ids.starts_with("2 ") && ids.find(';') != std::string::npos) << ids;
    const JobResult time = Run("file/servertime");
    EXPECT_EQ(time.Result, 2);
    ASSERT_EQ(time.Data.size(), 22u) << time.Data;
    EXPECT_EQ(time.Data[10], ' ');
    EXPECT_EQ(time.Data[19], '.');
    EXPECT_EQ(Answer("file/rights"), R"(1 {"*":["*"]})");
    EXPECT_TRUE(Answer("file/qelversion").starts_with(R"(1 {"major":)"));
    EXPECT_TRUE(Answer("file/timeinfo").starts_with(R"(1 {"ServerTime":")"));
    EXPECT_EQ(Answer("file/rescore"), "0 ");
    EXPECT_EQ(Answer("file/compactrepair"), "0 ");
    EXPECT_EQ(Answer("file/checkexpression?expression=1%2B2"), "2 1+2");

    SetSetting("EventName", variant::RString("City Run"));
    const std::string plain = Answer("file/info?addsettings=");
    EXPECT_TRUE(plain.starts_with(R"(1 {"ID":)")) << plain;
    EXPECT_TRUE(plain.ends_with(R"("Participants":0})")) << plain;
    EXPECT_TRUE(Answer("file/info?addsettings=,EventName").ends_with(R"("Participants":0,"EventName":"City Run"})"));

    EXPECT_EQ(Answer("file/multirequest", R"({"a":1})"), R"(-400 {"error":"could not unmarshall JSON"})");
    EXPECT_EQ(Answer("file/multirequest", R"([1])"), R"(-400 {"error":"could not unmarshall JSON"})");
    EXPECT_EQ(Answer("file/multirequest", R"(["Rank","settings:EventName"])"),
              R"(1 {"Rank":null,"Settings":{"EventName":"City Run"}})");

    EXPECT_EQ(Answer("file/setcheckedout"), "0 ");
    EXPECT_TRUE(E().CheckedOutGet());
    EXPECT_EQ(Answer("file/setcheckedin"), "0 ");
    EXPECT_FALSE(E().CheckedOutGet());

    EXPECT_EQ(Answer("file/decodertime"), "2 ");
    EXPECT_EQ(Answer("file/setdecodertime?time=1:00:00:00"), "0 ");  // a day
    const std::string decoder = Answer("file/decodertime");
    EXPECT_TRUE(decoder.starts_with("2 86400")) << decoder;
}

TEST_F(FilePathsTest, TriggerPaths) {
    AddContest(1, "10km");
    const auto pid = AddParticipant(1, 1);
    for (int i = 1; i <= 3; ++i) AddRead(pid, "Finish", FromInt(3600 + i));

    EXPECT_EQ(Answer("trigger/create?type=4&replayFrom=1"), "1 1");
    ASSERT_TRUE(WaitUntil([&] { return sender->RawDataIDs().size() == 3; }, "the replay"));
    EXPECT_EQ(sender->RawDataIDs(), (std::vector<std::int64_t>{1, 2, 3}));

    // The body alone gives the settings.
    EXPECT_EQ(Answer("trigger/create?type=4", R"({"TriggerType":7})"), "1 2");
    EXPECT_EQ(E().Triggers->GetByID(1, 2)->Settings().TriggerType, eventmodel::TriggerType::kNewRawDataAtSplit);
    // A bad raw-data filter in the query is a bad request; a bad body is the decoder's message alone.
    EXPECT_TRUE(Answer("trigger/create?type=4&rdFilter=%5B")
                    .starts_with(R"(-400 {"error":"could not unmarshall JSON: json: )"));
    EXPECT_EQ(Answer("trigger/create", "["),
              R"x(-500 {"error":"json: cannot read array into TriggerSettings (wants object)"})x");
    EXPECT_EQ(Answer("trigger/create?type=4&fields=Bib,Name&contest=1"), "1 3");
    const auto made = E().Triggers->GetByID(1, 3)->Settings();
    EXPECT_EQ(made.ReturnFields, (std::vector<std::string>{"Bib", "Name"}));
    EXPECT_EQ(made.ContestID, (std::vector<std::int64_t>{1}));
    EXPECT_EQ(made.ResultID, std::vector<std::int64_t>{});

    EXPECT_EQ(Run("trigger/update?id=3").Result, -500);  // no body
    EXPECT_EQ(Answer("trigger/update?id=3", R"({"Filter":"[Bib]=1"})", 2), R"(-400 {"error":"trigger not found"})");
    EXPECT_EQ(Answer("trigger/update?id=3", R"({"TriggerType":4,"Filter":"[Bib]=1"})"), "0 ");
    EXPECT_EQ(E().Triggers->GetByID(1, 3)->Settings().Filter, "[Bib]=1");

    for (const char* path : {"trigger/delete?id=0", "trigger/update?id=-1", "trigger/replay"}) {
        EXPECT_EQ(Answer(path, "{}"), R"(-400 {"error":"no id given"})") << path;
    }
    EXPECT_TRUE(E().Triggers->GetByID(1, 1));
    EXPECT_EQ(Answer("trigger/replay?id=2&from=1"), R"(-400 {"error":"replay of this trigger type not supported"})");
    EXPECT_EQ(Answer("trigger/replay?id=1&from=3"), "0 ");
    ASSERT_TRUE(WaitUntil([&] { return sender->RawDataIDs().size() == 4; }, "the second replay"));
    EXPECT_EQ(Answer("trigger/delete?id=1"), "0 ");
    EXPECT_FALSE(E().Triggers->GetByID(1, 1));

    // Closing the event joins the replays that run; one still queued ends without a start once the pool
    // takes it, and later ones are refused.
    EXPECT_EQ(Answer("trigger/create?type=4&replayFrom=1"), "1 4");
    commands->Close();
    EXPECT_TRUE(WaitUntil([&] { return commands->Triggers.ReplaysRunning() == 0; }, "the queued replay's end"));
    EXPECT_EQ(Run("trigger/replay?id=4&from=1").Result, -400);
}

TEST_F(FilePathsTest, ChatAndArchivePaths) {
    const struct {
        const char* path;
        const char* body;
        const char* answer;
    } refusals[] = {
        {"chat/postmessage", "", R"(-400 {"error":"no message given"})"},
        {"chat/postmessage", "hello", R"(-400 {"error":"no username given"})"},
        {"chat/getusers", "", R"(-400 {"error":"no username given"})"},
        {"archives/getmatches", "", R"(-400 {"error":"no prefix given"})"},
        {"archives/getentry?id=0", "", R"(-400 {"error":"no id or regNo given"})"},
        {"archives/getparticipations", "", R"(-400 {"error":"neither bib nor pid given"})"},
        {"archives/getparticipations?bib=1&pid=1", "", R"(-400 {"error":"both bib and pid given"})"},
        {"archives/getparticipations?bib=9", "", R"(-400 {"error":"bib not found"})"},
    };
    for (const auto& c : refusals) EXPECT_EQ(Answer(c.path, c.body), c.answer) << c.path;

    EXPECT_EQ(Answer("chat/postmessage?username=anna", "Start delayed"), "0 ");
    const std::string messages = Answer("chat/getmessages?minid=0");
    EXPECT_NE(messages.find(R"("u":"anna")"), std::string::npos) << messages;
    EXPECT_NE(messages.find(R"("m":"Start delayed")"), std::string::npos) << messages;
    EXPECT_EQ(Answer("chat/getmessages?minid=99"), "1 []");
    EXPECT_EQ(Answer("chat/getusers?username=anna"), R"(1 ["anna"])");

    EXPECT_EQ(Answer("archives/create"), "0 ");
    EXPECT_EQ(Answer("archives/createnewregno"), "1 1");
    EXPECT_EQ(Answer("archives/getmatches?prefix=m"), "1 []");
    EXPECT_EQ(Answer("archives/getentry?id=4"), R"(-400 {"error":"entry not found"})");
    EXPECT_EQ(Run("archives/import", "no archive").Result, -500);
    EXPECT_EQ(Run("archives/download").Result, 1);
    EXPECT_EQ(Answer("archives/remove"), "0 ");
}

}  // namespace
}  // namespace qelserver::events::api

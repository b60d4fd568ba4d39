// The field-definition, value-table, dependency, forwarding and live-backup paths through the
// dispatcher; the mirrors go to scripted event servers on 127.0.0.1.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "lib/helpers/text.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "qelserver/pkg/events/api/internal/pathtest.h"

namespace qelserver::events::api {
namespace {

namespace jobserver = lib::qelbase::qelconn::jobserver;
using lib::qelbase::job::JobResult;
using lib::qelbase::job::QELJob;

// The event and its paths; Answer gives "code body".
class DefinitionPathsTest : public internal::PathTest {
protected:
    explicit DefinitionPathsTest(command::Options options = {}) : PathTest(std::move(options)) {}

    using PathTest::Answer;
    std::string Answer(std::string request, std::string body, std::string token) {
        QELJob job = Job(std::move(request), std::move(body));
        job.AuthToken = std::move(token);
        return Answer(job);
    }
};

TEST_F(DefinitionPathsTest, UserAndCustomFields) {
    EXPECT_EQ(Answer("userdefinedfields/set", R"([{"Name":"Double","Expression":"[Bib]*2"}])"), "0 ");
    EXPECT_EQ(Answer("userdefinedfields/get"), R"(1 [{"Name":"Double","Expression":"[Bib]*2","Note":"","Group":""}])");
    EXPECT_EQ(Answer("fields/save", R"([{"Name":"Shirt","Type":1},{"name":"Diet"}])"), "1 [1001,1002]");
    const std::string one = Answer("fields/get?id=1002");
    EXPECT_TRUE(one.starts_with("1 {\"ID\":1002,\"Name\":\"Diet\"")) << one;
    const std::string all = Answer("fields/get");
    EXPECT_TRUE(all.starts_with("1 [{\"ID\":1001,\"Name\":\"Shirt\"")) << all;
    EXPECT_EQ(Answer("fields/delete?id=1002"), "0 ");

    const struct {
        const char* request;
        const char* body;
        const char* answer;
    } refused[] = {
        {"fields/get?id=7", "", R"(-404 {"error":"custom field with ID 7 not found"})"},
        {"fields/delete", "", R"(-400 {"error":"custom field with ID 0 not found"})"},
        {"fields/save", R"([{"Name":"double"}])",
         R"(-400 {"error":"Name \"double\" not accepted, cannot have duplicate names. This is a field of type \"*userfields.UserField\""})"},
        {"fields/save", R"([{"Name":"shirt"}])", R"(-400 {"error":"name \"shirt\" not unique"})"},
        {"userdefinedfields/set", R"([{"Name":"Shirt","Expression":"1"}])",
         R"(-400 {"error":"Name \"Shirt\" not accepted, cannot have duplicate names. This is a field of type \"*customfieldfields.Field\""})"},
    };
    for (const auto& c : refused) EXPECT_EQ(Answer(c.request, c.body), c.answer) << c.request << " " << c.body;
    for (const char* path : {"userdefinedfields/set", "fields/save", "table/save"}) {
        const std::string bad = Answer(path, "{\"Name\":");
        EXPECT_TRUE(bad.starts_with("-400 {\"error\":\"could not unmarshall JSON: ")) << path << " " << bad;
    }
    EXPECT_EQ(Answer("userdefinedfields/get"), R"(1 [{"Name":"Double","Expression":"[Bib]*2","Note":"","Group":""}])");
}

TEST_F(DefinitionPathsTest, ValueTableAndGraph) {
    EXPECT_EQ(Answer("table/save", R"([{"Index1":"a","Value":"x"}, null ,{"ID":8,"Index1":"c","Value":"z"},{}])"),
              "0 ");
    EXPECT_EQ(Answer("table/get"), R"(1 [{"ID":1,"Index1":"a","Index2":"","Index3":"","Index4":"","Value":"x"},)"
                                   R"({"ID":3,"Index1":"c","Index2":"","Index3":"","Index4":"","Value":"z"},)"
                                   R"({"ID":4,"Index1":"","Index2":"","Index3":"","Index4":"","Value":""}])");
    EXPECT_EQ(Answer("table/save"), "0 ");
    EXPECT_EQ(Answer("table/get"), "1 []");

    EXPECT_EQ(Answer("dependencies/circularreferences"), "2 ");
    EXPECT_EQ(Run("dependencies/show").Result, 2);
}

// A scripted event server that takes a mirror's start jobs and records every job.
class MirrorTarget {
public:
    struct Seen {
        std::string kind;  // "1/14"
        std::string first;
        std::string token;
    };
    explicit MirrorTarget(bool isPublic) : isPublic_(isPublic), server_(script()) {}
    MirrorTarget(bool isPublic, jobserver::TLSIdentity tls) : isPublic_(isPublic), server_(script(), std::move(tls)) {}

    int Port() const { return server_.Port(); }
    std::vector<Seen> Jobs() const {
        std::lock_guard lock(mu_);
        return jobs_;
    }
    // Returns the token of the last login.
    std::string LoginToken() const {
        std::string token = "none";
        for (const Seen& s : Jobs()) {
            if (s.kind == "1/14") token = s.token;
        }
        return token;
    }
    bool Saw(const std::string& first) const {
        for (const Seen& s : Jobs()) {
            if (s.first == first) return true;
        }
        return false;
    }

private:
    jobserver::Script script() {
        return [this](const jobserver::Job& req, jobserver::Session& s) {
            const auto& j = req.Job;
            {
                std::lock_guard lock(mu_);
                jobs_.push_back(
                    {std::to_string(j.Category) + "/" + std::to_string(j.SubCategory), j.ParamOr(0), j.AuthToken});
            }
            if (j.Category == 1 && j.SubCategory == 15)
                s.Answer(j.Respond(isPublic_ ? 1 : 0, ""));
            else if (j.Category == 1 && j.SubCategory == 8)
                s.Answer(j.Respond(0, "ABCDE"));
            else if (j.Category == 21)
                s.Answer(j.Respond(1, "[]"));
            else
                s.Answer(j.Respond(0, ""));
        };
    }

    const bool isPublic_;
    mutable std::mutex mu_;
    std::vector<Seen> jobs_;
    jobserver::JobServer server_;
};

const jobserver::TestCA& TestCA() {
    static const jobserver::TestCA ca = jobserver::MakeTestCA({"IP:127.0.0.1"});
    return ca;
}

// Made before the event's commands, which are built with their ports.
struct MirrorTargets {
    lib::testsupport::TempDir dir{"mirrorpaths"};
    MirrorTarget online{true, TestCA().Server};
    MirrorTarget backup{false};
};

class MirrorPathsTest : protected MirrorTargets, public DefinitionPathsTest {
protected:
    MirrorPathsTest()
        : DefinitionPathsTest({.forwarding = {.forwardPort = online.Port(),
                                              .backupPort = backup.Port(),
                                              .extraRootsPEM = TestCA().CAPEM,
                                              .idlePoll = std::chrono::milliseconds(5)}}) {}

    lib::testsupport::CapturedLog log{lib::log::Level::Info};  // after the event's own writers
};

TEST_F(MirrorPathsTest, LiveBackup) {
    EXPECT_EQ(Answer("backup/active"), "1 false");
    EXPECT_EQ(Answer("backup/info"), R"(1 {"BytesSent":0,"BytesReceived":0})");
    const std::string own = lib::helpers::ToUpper(Path());
    EXPECT_EQ(Answer("backup/start?hostname=127.0.0.1&filename=" + own),
              R"(-400 {"error":"backup file cannot be the same as event engine"})");
    EXPECT_EQ(Answer("backup/active"), "1 false");

    EXPECT_EQ(Answer("backup/start?hostname=127.0.0.1&filename=" + dir.File("copy.qel"), "", "user-token"), "0 ");
    EXPECT_EQ(Answer("backup/active"), "1 true");
    EXPECT_EQ(Answer("table/save", R"([{"Index1":"k","Value":"v"}])"), "0 ");
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return backup.Saw("table/save"); }, "the write at the backup"));
    EXPECT_EQ(backup.LoginToken(), "none") << "the caller's token stays with the caller";
    EXPECT_NE(Answer("backup/info"), R"(1 {"BytesSent":0,"BytesReceived":0})");

    EXPECT_EQ(Answer("backup/stop"), "0 ");
    EXPECT_EQ(Answer("backup/active"), "1 false");
    EXPECT_EQ(Answer("backup/info"), R"(1 {"BytesSent":0,"BytesReceived":0})");
    EXPECT_TRUE(log.sink->Has("stopping backup externally"));
    EXPECT_TRUE(log.sink->Has("backup stopped externally"));
    EXPECT_EQ(Answer("backup/restart"), "0 ");
    EXPECT_EQ(Answer("backup/active"), "1 true");
    EXPECT_EQ(Answer("forwarding/active"), "1 false");
}

TEST_F(MirrorPathsTest, ForwardingLogsInWithTheJobsTokenFirst) {
    const struct {
        const char* jobToken;
        const char* query;
        const char* login;
    } cases[] = {
        {"Bearer job", "&authToken=Bearer+query", "Bearer job"},
        {"", "&authToken=Bearer+query", "Bearer query"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Answer(std::string("forwarding/start?hostname=127.0.0.1&eventid=QRSTU") + c.query, "", c.jobToken),
                  "0 ")
            << c.login;
        EXPECT_EQ(online.LoginToken(), c.login);
        EXPECT_EQ(Answer("forwarding/active"), "1 true");
    }
    EXPECT_EQ(Answer("forwarding/restart", "", "Bearer renewed"), "0 ");
    EXPECT_EQ(online.LoginToken(), "Bearer renewed");
    EXPECT_EQ(Answer("forwarding/stop"), "0 ");
    EXPECT_EQ(Answer("forwarding/active"), "1 false");
    EXPECT_TRUE(log.sink->Has("forwarding stopped externally"));
    EXPECT_EQ(Answer("backup/active"), "1 false");
}

}  // namespace
}  // namespace qelserver::events::api

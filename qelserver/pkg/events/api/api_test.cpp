#include "qelserver/pkg/events/api/api.h"

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <string>
#include <vector>

#include "eventmodel/contest.h"
#include "lib/qelbase/qelconn/jobserver/jobserver.h"
#include "qelserver/pkg/events/api/internal/pathtest.h"
#include "qelserver/pkg/events/api/internal/request.h"

namespace qelserver::events::api {
namespace {

namespace errors = lib::log::errors;

TEST(RequestText, PathAndQueryReadAsTheDispatcherReadsThem) {
  struct Want {
    std::string key;
    std::optional<std::string> value;  // nullopt: absent
  };
  struct Case {
    std::string request;
    bool windows1252;
    std::string path;
    bool hasQuery;
    std::vector<Want> params;
  };
  const std::vector<Case> cases = {
      {"Data/List?Filter=Name", false, "data/list", true, {{"filter", "Name"}, {"FILTER", "Name"}}},
      {"data/list", false, "data/list", false, {{"filter", std::nullopt}}},
      {"/data/list", false, "/data/list", false, {}},
      {"data/list ", false, "data/list ", false, {}},
      {"x?a=1&a=2", false, "x", true, {{"a", "1"}}},
      {"x?A=1", false, "x", true, {{"a", "1"}}},
      {"x?a=1;b=2", false, "x", true, {{"a", std::nullopt}, {"b", std::nullopt}}},
      {"x?a=%zz&b=2", false, "x", true, {{"a", std::nullopt}, {"b", "2"}}},
      {"x?a+b=c+d", false, "x", true, {{"a b", "c d"}}},
      {"x?a", false, "x", true, {{"a", ""}}},
      {"x?a=1?b=2", false, "x", true, {{"a", "1"}, {"b", std::nullopt}}},
      {"x?&&a=1&", false, "x", true, {{"a", "1"}}},
      {"x?name=M%FCller", true, "x", true, {{"name", "M\xC3\xBCller"}}},
      {"x?name=M%FCller", false, "x", true, {{"name", "M\xFCller"}}},
      {"x?N%FC=1", true, "x", true, {{"n\xFC", "1"}}},  // keys are never converted
      {"", false, "", false, {}},
  };
  for (const Case& c : cases) {
    internal::PathBuffer buf;
    EXPECT_EQ(internal::RequestPath(c.request, buf), c.path) << c.request;
    lib::helpers::HTTPParams params;
    EXPECT_EQ(internal::RequestQuery(c.request, c.windows1252, params), c.hasQuery) << c.request;
    for (const Want& w : c.params) {
      EXPECT_EQ(params.Exists(w.key), w.value.has_value()) << c.request << " " << w.key;
      if (w.value) {
        EXPECT_EQ(params.GetString(w.key), *w.value) << c.request << " " << w.key;
      }
    }
  }
}

TEST(RequestText, LongAndNonASCIIPathsAreLowerCasedToo) {
  internal::PathBuffer buf;
  const std::string longPath = "PART/" + std::string(100, 'X');
  EXPECT_EQ(internal::RequestPath(longPath + "?a=1", buf), "part/" + std::string(100, 'x'));
  EXPECT_EQ(internal::RequestPath("\xC3\x9C" "BER/A", buf), "\xC3\xBC" "ber/a");
}

class DispatcherTest : public internal::PathTest {
 protected:
  using PathTest::Run;
  // Runs a job with the parameters as given (the request and its encoding flag, or fewer).
  JobResult Run(std::vector<std::string> params, std::string body = {}) {
    lib::qelbase::job::QELJob job = Job({}, std::move(body));
    job.Param = std::move(params);
    return Run(job);
  }
};

TEST_F(DispatcherTest, RequestsThatNameNoHandlerAreRefused) {
  struct Case {
    std::vector<std::string> params;
    std::int64_t result;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{}, -400, R"({"error":"no requestURI given"})"},
      {{""}, -404, R"({"error":"command unknown"})"},
      {{"/data/list"}, -404, R"({"error":"command unknown"})"},
      {{"data/list "}, -404, R"({"error":"command unknown"})"},
      {{"data"}, -404, R"({"error":"command unknown"})"},
      {{"times/swap3?a=1"}, -404, R"({"error":"command unknown"})"},
  };
  for (const Case& c : cases) {
    const JobResult r = Run(c.params);
    EXPECT_EQ(r.Result, c.result) << testing::PrintToString(c.params);
    EXPECT_EQ(r.Data, c.body) << testing::PrintToString(c.params);
  }
}

// The dispatcher over an event whose live backup and forwarder dial a loopback port nobody listens on.
class EveryPathTest : public internal::PathTest {
 protected:
  EveryPathTest() : PathTest({.forwarding = {.forwardPort = closedPort(), .backupPort = closedPort()}}) {}
  static int closedPort() {
    static const int port = lib::qelbase::qelconn::jobserver::FreePort();
    return port;
  }
};

TEST_F(EveryPathTest, EveryPathAndAliasReachesItsOperation) {
  // A second path of an operation answers as its first one.
  AddContest(1, "10 km");
  AddParticipant(1, 1, [](eventmodel::Participant& p) { p.Sex = "f"; });
  AddParticipant(2, 1, [](eventmodel::Participant& p) { p.Sex = "m"; });
  const std::vector<std::pair<std::string, std::string>> aliases = {
      {"data/counter?filterSex=f", "data/count?filterSex=f"},
      {"data/mapdata", "data/trackingdata"},
      {"history/counter", "history/count"},
      {"times/swap?bib1=1&bib2=2", "times/swap2?bib1=1&bib2=2"},
  };
  for (const auto& [alias, first] : aliases) {
    const JobResult a = Run(alias);
    const JobResult b = Run(first);
    EXPECT_EQ(a.Result, b.Result) << alias;
    EXPECT_EQ(a.Data, b.Data) << alias;
  }
  // The paths clients send: each reaches an operation (whatever it answers without parameters, never
  // "command unknown"), also in upper case.
  const std::vector<std::string> paths = {
      "agegroups/get", "agegroups/delete", "agegroups/save", "agegroups/reassign",
      "archives/createnewregno", "archives/getmatches", "archives/getentry", "archives/getparticipations",
      "archives/download", "archives/remove", "archives/create", "archives/write", "archives/import",
      "backup/active", "backup/start", "backup/restart", "backup/stop", "backup/info",
      "bibranges/get", "bibranges/delete", "bibranges/save",
      "chat/getmessages", "chat/getusers", "chat/postmessage",
      "chipfile/get", "chipfile/clear", "chipfile/save",
      "contests/get", "contests/delete", "contests/save",
      "fields/get", "fields/delete", "fields/save",
      "data/count", "data/list", "data/transformation", "data/eval", "data/trackingdata",
      "dependencies/circularreferences", "dependencies/show",
      "entryfees/get", "entryfees/delete", "entryfees/save",
      "exporters/get", "exporters/delete", "exporters/save",
      "file/modjobid", "file/modjobids", "file/rescore", "file/servertime", "file/timeinfo", "file/compactrepair",
      "file/checkexpression", "file/info", "file/setdecodertime", "file/decodertime", "file/multirequest",
      "file/qelversion", "file/setcheckedout", "file/setcheckedin", "file/rights",
      "forwarding/active", "forwarding/start", "forwarding/restart", "forwarding/stop", "forwarding/info",
      "grouptimes/get", "grouptimes/save",
      "history/get", "history/getids", "history/delete", "history/count", "history/revert",
      "information/getsex", "information/addfirstname", "information/frequentnames", "information/getzip",
      "information/getcity", "information/getcities", "information/getbanks", "information/countries",
      "invoices/preview", "invoices/create", "invoices/recreate", "invoices/get", "invoices/getwithdetails",
      "invoices/payrefmap", "invoices/details", "invoices/reverse", "invoices/delete", "invoices/sent",
      "overwritevalues/count", "overwritevalues/delete", "overwritevalues/save",
      "part/getfields", "part/getfieldswithchanges", "part/savevalue", "part/saveexpression", "part/savevaluearray",
      "part/savefields", "part/delete", "part/resetids", "part/new", "part/entryfee", "part/createblanks",
      "part/swapbibs", "part/resetbibs", "part/reassignbibs", "part/datamanipulation", "part/clearbankinformation",
      "part/importqel", "part/import", "part/freebib", "part/freebibinrange", "part/bibranges", "part/forbiddenbibs",
      "part/frequentclubs", "part/search",
      "ranks/get", "ranks/delete", "ranks/save",
      "rawdata/setinvalid", "rawdata/deleteid", "rawdata/delete", "rawdata/setinvalidbatch",
      "rawdata/settimingpointbatch", "rawdata/get", "rawdata/export", "rawdata/count", "rawdata/distinctvalues",
      "rawdata/addmanual", "rawdata/copy", "rawdata/getintervals", "rawdata/swap",
      "rawdatarules/get", "rawdatarules/delete", "rawdatarules/save",
      "registration/request", "registration/request2", "registration/count", "registration/countpartanddummies",
      "results/get", "results/delete", "results/save",
      "settings/getsettings", "settings/getsetting", "settings/getsettingbinary", "settings/savesettings",
      "settings/savesetting", "settings/savesettingbinary", "settings/deletesetting",
      "settings/externalsettingsversionids", "settings/settingnamesbyprefix",
      "splits/get", "splits/delete", "splits/save",
      "statistics/conteststatistic", "statistics/resultstatistic", "statistics/resultsstatistic",
      "statistics/entryfeestatistic", "statistics/splitsreadrates", "statistics/splitsminmax",
      "table/get", "table/save",
      "teamscores/get", "teamscores/delete", "teamscores/save",
      "times/addnew", "times/add", "times/delete", "times/swap2", "times/singlestart", "times/randomtimes",
      "times/copy", "times/interpolate", "times/count", "times/get",
      "timingpointrules/get", "timingpointrules/delete", "timingpointrules/save",
      "timingpoints/get", "timingpoints/delete", "timingpoints/save",
      "userdefinedfields/get", "userdefinedfields/set",
      "trigger/create", "trigger/update", "trigger/delete", "trigger/replay",
      "vouchers/get", "vouchers/delete", "vouchers/save",
      "webhooks/get", "webhooks/delete", "webhooks/save",
  };
  for (const std::string& path : paths) {
    std::string upper = path;
    for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
    for (const std::string& request : {path, upper}) {
      const JobResult r = Run(request);
      EXPECT_NE(r.Data, R"({"error":"command unknown"})") << request;
    }
  }
}

TEST_F(DispatcherTest, DataCountCountsWithTheFilterMadeOfItsParameters) {
  AddContest(1, "10 km");
  AddContest(2, "5 km");
  for (int bib = 1; bib <= 6; ++bib) {
    AddParticipant(bib, bib <= 2 ? 1 : 2, [&](eventmodel::Participant& p) { p.Sex = bib % 2 == 0 ? "f" : "m"; });
  }
  // Contest 1: bibs 1 (m), 2 (f); contest 2: bibs 3 (m), 4 (f), 5 (m), 6 (f).
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"data/count", "6"},
      {"data/counter?filterContest=1", "2"},
      {"data/count?filterContest=0", "6"},
      {"data/count?filterContest=%2B2", "4"},
      {"data/count?filterContest=1,2", "6"},
      {"data/count?filterSex=f", "3"},
      {"data/count?filterBib=1", "6"},  // lists only
      {"data/count?filter=[Bib]>3", "3"},
      {"data/count?filterContest=2&filterSex=f&filter=[Bib]>3", "2"},
      {"data/count?filterContest=2&filter=[Bib]=1 OR [Bib]=4", "1"},  // the free filter in brackets
  };
  for (const auto& [request, count] : cases) {
    const JobResult r = Run(request);
    EXPECT_EQ(r.Result, 1) << request;
    EXPECT_EQ(r.Data, count) << request;
  }
}

TEST_F(DispatcherTest, TheChangeCountersAnswerAsText) {
  ASSERT_FALSE(commands->Sync().WriteJob(false, {}, [] { return errors::Error(); }));
  const std::string general = std::to_string(E().ModJobIDs->GetMIDGeneral());
  const std::string settings = std::to_string(E().ModJobIDs->GetMIDSettings());
  ASSERT_NE(general, settings);
  const JobResult one = Run("file/modjobid");
  EXPECT_EQ(one.Result, 2);
  EXPECT_EQ(one.Data, general);
  const JobResult both = Run("FILE/ModJobIDs?x=1");
  EXPECT_EQ(both.Result, 2);
  EXPECT_EQ(both.Data, general + ";" + settings);
}

TEST(HandlerCode, BodiesDecodeOverTheRecordAndFailWithTheDecodersMessage) {
  eventmodel::Contest c;
  c.ID = 3;
  c.Name = "10 km";
  c.TimeFormat = "h:mm:ss";
  // Keys in any case, unknown keys skipped, missing keys keep what the record held.
  EXPECT_FALSE(internal::DecodeJSON(R"({"name":"Half","UNKNOWN":[1,{}],"Length":21.1})", c));
  EXPECT_EQ(c.ID, 3);
  EXPECT_EQ(c.Name, "Half");
  EXPECT_EQ(c.TimeFormat, "h:mm:ss");

  std::vector<eventmodel::Contest> list;
  EXPECT_FALSE(internal::DecodeJSON(R"([{"ID":1},{"ID":2}])", list));
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].ID, 2);

  for (const std::string bad : {R"({"Name":)", R"({"ID":"x"})", "[1]", ""}) {
    const errors::Error err = internal::DecodeJSON(bad, c);
    ASSERT_TRUE(err) << bad;
    EXPECT_EQ(err.Text().rfind("could not unmarshall JSON: ", 0), 0u) << err.Text();
    EXPECT_GT(err.Text().size(), std::string("could not unmarshall JSON: ").size()) << bad;
    EXPECT_EQ(errors::No(err), 400);
  }
  const errors::Error listErr = internal::DecodeJSON("{}", list);
  EXPECT_EQ(errors::No(listErr), 400);
  EXPECT_EQ(c.Name, "Half") << "a failed decode changes no field it did not reach";
}

TEST(HandlerCode, AnswersOfEachKind) {
  const lib::qelbase::job::QELJob job{.ID = 5, .Category = 21};
  eventmodel::Contest c;
  c.Name = std::string("cut \xE2\x82", 6);  // a text cut inside a character
  const JobResult json = job.RespondObject(c);
  EXPECT_EQ(json.Result, 1);
  EXPECT_NE(json.Data.find(R"("Name":"cut \ufffd)"), std::string::npos) << json.Data;

  struct Case {
    JobResult got;
    std::int64_t result;
    std::string body;
  };
  const std::vector<Case> cases = {
      {job.RespondError(errors::Error()), 0, ""},                                    // a write that succeeded
      {job.RespondError(errors::New("x not found", errors::ErrNo{404})), -404, R"({"error":"x not found"})"},
      {job.RespondError(errors::New("event has no currency", errors::ErrNo{422})), -422,
       R"({"error":"event has no currency"})"},
      {job.RespondError(errors::New("plain")), -500, R"({"error":"plain"})"},
      {job.RespondText("a,b"), 2, "a,b"},
      {job.RespondObjectOrErr(c, errors::New("refused", errors::ErrNo{400})), -400, R"({"error":"refused"})"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(k.got.Result, k.result) << k.body;
    EXPECT_EQ(k.got.Data, k.body);
  }
}

}  // namespace
}  // namespace qelserver::events::api

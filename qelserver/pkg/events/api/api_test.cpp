#include "qelserver/pkg/events/api/api.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <string_view>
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
    EXPECT_EQ(internal::RequestPath("\xC3\x9C"
                                    "BER/A",
                                    buf),
              "\xC3\xBC"
              "ber/a");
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

// One path of the dispatcher's table and the operation it must be bound to.
struct Wiring {
    std::string path;
    std::function<bool(const HTTPAPI& api, std::string_view request)> routes;
};
template <class Object>
Wiring Wire(std::string path, Operation<Object> operation) {
    return {std::move(path),
            [operation](const HTTPAPI& api, std::string_view request) { return api.Routes(request, operation); }};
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
    // The paths clients send: each is bound to its own operation (a path wired to its neighbour's
    // operation answers too, often alike without parameters), also in upper case, and answers through
    // ProcessJob whatever it answers without parameters, never "command unknown". The table names
    // every path the dispatcher has.
    const std::vector<Wiring> table = {
        Wire("agegroups/get", &internal::apiAgeGroups::Get),
        Wire("agegroups/delete", &internal::apiAgeGroups::Delete),
        Wire("agegroups/save", &internal::apiAgeGroups::Save),
        Wire("agegroups/reassign", &internal::apiAgeGroups::Reassign),
        Wire("archives/createnewregno", &internal::apiArchives::CreateNewRegNo),
        Wire("archives/getmatches", &internal::apiArchives::GetMatches),
        Wire("archives/getentry", &internal::apiArchives::GetEntry),
        Wire("archives/getparticipations", &internal::apiArchives::GetParticipations),
        Wire("archives/download", &internal::apiArchives::Download),
        Wire("archives/remove", &internal::apiArchives::Remove),
        Wire("archives/create", &internal::apiArchives::Create),
        Wire("archives/write", &internal::apiArchives::Write),
        Wire("archives/import", &internal::apiArchives::Import),
        Wire("backup/active", &internal::apiBackup::Active),
        Wire("backup/start", &internal::apiBackup::Start),
        Wire("backup/restart", &internal::apiBackup::Restart),
        Wire("backup/stop", &internal::apiBackup::Stop),
        Wire("backup/info", &internal::apiBackup::Info),
        Wire("bibranges/get", &internal::apiBibRanges::Get),
        Wire("bibranges/delete", &internal::apiBibRanges::Delete),
        Wire("bibranges/save", &internal::apiBibRanges::Save),
        Wire("chat/getmessages", &internal::apiChat::GetMessages),
        Wire("chat/getusers", &internal::apiChat::GetUsers),
        Wire("chat/postmessage", &internal::apiChat::PostMessage),
        Wire("chipfile/get", &internal::apiChipFile::Get),
        Wire("chipfile/clear", &internal::apiChipFile::Clear),
        Wire("chipfile/save", &internal::apiChipFile::Save),
        Wire("contests/get", &internal::apiContests::Get),
        Wire("contests/delete", &internal::apiContests::Delete),
        Wire("contests/save", &internal::apiContests::Save),
        Wire("fields/get", &internal::apiCustomFields::Get),
        Wire("fields/delete", &internal::apiCustomFields::Delete),
        Wire("fields/save", &internal::apiCustomFields::Save),
        Wire("data/count", &internal::apiData::Count),
        Wire("data/list", &internal::apiData::List),
        Wire("data/transformation", &internal::apiData::Transformation),
        Wire("data/eval", &internal::apiData::Eval),
        Wire("data/trackingdata", &internal::apiData::TrackingData),
        Wire("dependencies/circularreferences", &internal::apiDependencies::CircularReferences),
        Wire("dependencies/show", &internal::apiDependencies::Show),
        Wire("entryfees/get", &internal::apiEntryFees::Get),
        Wire("entryfees/delete", &internal::apiEntryFees::Delete),
        Wire("entryfees/save", &internal::apiEntryFees::Save),
        Wire("exporters/get", &internal::apiExporters::Get),
        Wire("exporters/delete", &internal::apiExporters::Delete),
        Wire("exporters/save", &internal::apiExporters::Save),
        Wire("file/modjobid", &internal::apiFile::ModJobID),
        Wire("file/modjobids", &internal::apiFile::ModJobIDs),
        Wire("file/rescore", &internal::apiFile::Rescore),
        Wire("file/servertime", &internal::apiFile::ServerTime),
        Wire("file/timeinfo", &internal::apiFile::TimeInfo),
        Wire("file/compactrepair", &internal::apiFile::CompactRepair),
        Wire("file/checkexpression", &internal::apiFile::CheckExpression),
        Wire("file/info", &internal::apiFile::Info),
        Wire("file/setdecodertime", &internal::apiFile::SetDecoderTime),
        Wire("file/decodertime", &internal::apiFile::DecoderTime),
        Wire("file/multirequest", &internal::apiFile::MultiRequest),
        Wire("file/qelversion", &internal::apiFile::QELVersion),
        Wire("file/setcheckedout", &internal::apiFile::SetCheckedOut),
        Wire("file/setcheckedin", &internal::apiFile::SetCheckedIn),
        Wire("file/rights", &internal::apiFile::Rights),
        Wire("forwarding/active", &internal::apiForwarding::Active),
        Wire("forwarding/start", &internal::apiForwarding::Start),
        Wire("forwarding/restart", &internal::apiForwarding::Restart),
        Wire("forwarding/stop", &internal::apiForwarding::Stop),
        Wire("forwarding/info", &internal::apiForwarding::Info),
        Wire("grouptimes/get", &internal::apiGroupTimes::Get),
        Wire("grouptimes/save", &internal::apiGroupTimes::Save),
        Wire("history/get", &internal::apiHistory::Get),
        Wire("history/getids", &internal::apiHistory::GetIDs),
        Wire("history/delete", &internal::apiHistory::Delete),
        Wire("history/count", &internal::apiHistory::Count),
        Wire("history/revert", &internal::apiHistory::Revert),
        Wire("information/getsex", &internal::apiInformation::GetSex),
        Wire("information/addfirstname", &internal::apiInformation::AddFirstName),
        Wire("information/frequentnames", &internal::apiInformation::FrequentNames),
        Wire("information/getzip", &internal::apiInformation::GetZIP),
        Wire("information/getcity", &internal::apiInformation::GetCity),
        Wire("information/getcities", &internal::apiInformation::GetCities),
        Wire("information/getbanks", &internal::apiInformation::GetBanks),
        Wire("information/countries", &internal::apiInformation::Countries),
        Wire("invoices/preview", &internal::apiInvoices::Preview),
        Wire("invoices/create", &internal::apiInvoices::Create),
        Wire("invoices/recreate", &internal::apiInvoices::Recreate),
        Wire("invoices/get", &internal::apiInvoices::Get),
        Wire("invoices/getwithdetails", &internal::apiInvoices::GetWithDetails),
        Wire("invoices/payrefmap", &internal::apiInvoices::PayRefMap),
        Wire("invoices/details", &internal::apiInvoices::Details),
        Wire("invoices/reverse", &internal::apiInvoices::Reverse),
        Wire("invoices/delete", &internal::apiInvoices::Delete),
        Wire("invoices/sent", &internal::apiInvoices::Sent),
        Wire("overwritevalues/count", &internal::apiOverwriteValues::Count),
        Wire("overwritevalues/delete", &internal::apiOverwriteValues::Delete),
        Wire("overwritevalues/save", &internal::apiOverwriteValues::Save),
        Wire("part/getfields", &internal::apiParticipants::GetFields),
        Wire("part/getfieldswithchanges", &internal::apiParticipants::GetFieldsWithChanges),
        Wire("part/savevalue", &internal::apiParticipants::SaveValue),
        Wire("part/saveexpression", &internal::apiParticipants::SaveExpression),
        Wire("part/savevaluearray", &internal::apiParticipants::SaveValueArray),
        Wire("part/savefields", &internal::apiParticipants::SaveFields),
        Wire("part/delete", &internal::apiParticipants::Delete),
        Wire("part/resetids", &internal::apiParticipants::ResetIDs),
        Wire("part/new", &internal::apiParticipants::New),
        Wire("part/entryfee", &internal::apiParticipants::EntryFee),
        Wire("part/createblanks", &internal::apiParticipants::CreateBlanks),
        Wire("part/swapbibs", &internal::apiParticipants::SwapBibs),
        Wire("part/resetbibs", &internal::apiParticipants::ResetBibs),
        Wire("part/reassignbibs", &internal::apiParticipants::ReassignBibs),
        Wire("part/datamanipulation", &internal::apiParticipants::DataManipulation),
        Wire("part/clearbankinformation", &internal::apiParticipants::ClearBankInformation),
        Wire("part/importqel", &internal::apiParticipants::ImportQEL),
        Wire("part/import", &internal::apiParticipants::Import),
        Wire("part/freebib", &internal::apiParticipants::FreeBib),
        Wire("part/freebibinrange", &internal::apiParticipants::FreeBibInRange),
        Wire("part/bibranges", &internal::apiParticipants::BibRanges),
        Wire("part/forbiddenbibs", &internal::apiParticipants::ForbiddenBibs),
        Wire("part/frequentclubs", &internal::apiParticipants::FrequentClubs),
        Wire("part/search", &internal::apiParticipants::Search),
        Wire("ranks/get", &internal::apiRankings::Get),
        Wire("ranks/delete", &internal::apiRankings::Delete),
        Wire("ranks/save", &internal::apiRankings::Save),
        Wire("rawdata/setinvalid", &internal::apiRawData::SetInvalid),
        Wire("rawdata/deleteid", &internal::apiRawData::DeleteID),
        Wire("rawdata/delete", &internal::apiRawData::Delete),
        Wire("rawdata/setinvalidbatch", &internal::apiRawData::SetInvalidBatch),
        Wire("rawdata/settimingpointbatch", &internal::apiRawData::SetTimingPointBatch),
        Wire("rawdata/get", &internal::apiRawData::Get),
        Wire("rawdata/export", &internal::apiRawData::Export),
        Wire("rawdata/count", &internal::apiRawData::Count),
        Wire("rawdata/distinctvalues", &internal::apiRawData::DistinctValues),
        Wire("rawdata/addmanual", &internal::apiRawData::AddManual),
        Wire("rawdata/copy", &internal::apiRawData::Copy),
        Wire("rawdata/getintervals", &internal::apiRawData::GetIntervals),
        Wire("rawdata/swap", &internal::apiRawData::Swap),
        Wire("rawdatarules/get", &internal::apiRawDataRules::Get),
        Wire("rawdatarules/delete", &internal::apiRawDataRules::Delete),
        Wire("rawdatarules/save", &internal::apiRawDataRules::Save),
        Wire("registration/request", &internal::apiRegistration::Request),
        Wire("registration/request2", &internal::apiRegistration::Request2),
        Wire("registration/count", &internal::apiRegistration::Count),
        Wire("registration/countpartanddummies", &internal::apiRegistration::CountPartAndDummies),
        Wire("results/get", &internal::apiResults::Get),
        Wire("results/delete", &internal::apiResults::Delete),
        Wire("results/save", &internal::apiResults::Save),
        Wire("settings/getsettings", &internal::apiSettings::GetSettings),
        Wire("settings/getsetting", &internal::apiSettings::GetSetting),
        Wire("settings/getsettingbinary", &internal::apiSettings::GetSettingBinary),
        Wire("settings/savesettings", &internal::apiSettings::SaveSettings),
        Wire("settings/savesetting", &internal::apiSettings::SaveSetting),
        Wire("settings/savesettingbinary", &internal::apiSettings::SaveSettingBinary),
        Wire("settings/deletesetting", &internal::apiSettings::DeleteSetting),
        Wire("settings/externalsettingsversionids", &internal::apiSettings::ExternalSettingsVersionIDs),
        Wire("settings/settingnamesbyprefix", &internal::apiSettings::SettingNamesByPrefix),
        Wire("splits/get", &internal::apiSplits::Get),
        Wire("splits/delete", &internal::apiSplits::Delete),
        Wire("splits/save", &internal::apiSplits::Save),
        Wire("statistics/conteststatistic", &internal::apiStatistics::ContestStatistic),
        Wire("statistics/resultstatistic", &internal::apiStatistics::ResultStatistic),
        Wire("statistics/resultsstatistic", &internal::apiStatistics::ResultsStatistic),
        Wire("statistics/entryfeestatistic", &internal::apiStatistics::EntryFeeStatistic),
        Wire("statistics/splitsreadrates", &internal::apiStatistics::SplitsReadRates),
        Wire("statistics/splitsminmax", &internal::apiStatistics::SplitsMinMax),
        Wire("table/get", &internal::apiTable::Get),
        Wire("table/save", &internal::apiTable::Save),
        Wire("teamscores/get", &internal::apiTeamScores::Get),
        Wire("teamscores/delete", &internal::apiTeamScores::Delete),
        Wire("teamscores/save", &internal::apiTeamScores::Save),
        Wire("times/addnew", &internal::apiTimes::AddNew),
        Wire("times/add", &internal::apiTimes::Add),
        Wire("times/delete", &internal::apiTimes::Delete),
        Wire("times/swap2", &internal::apiTimes::Swap2),
        Wire("times/singlestart", &internal::apiTimes::SingleStart),
        Wire("times/randomtimes", &internal::apiTimes::RandomTimes),
        Wire("times/copy", &internal::apiTimes::Copy),
        Wire("times/interpolate", &internal::apiTimes::Interpolate),
        Wire("times/count", &internal::apiTimes::Count),
        Wire("times/get", &internal::apiTimes::Get),
        Wire("timingpointrules/get", &internal::apiTimingPointRules::Get),
        Wire("timingpointrules/delete", &internal::apiTimingPointRules::Delete),
        Wire("timingpointrules/save", &internal::apiTimingPointRules::Save),
        Wire("timingpoints/get", &internal::apiTimingPoints::Get),
        Wire("timingpoints/delete", &internal::apiTimingPoints::Delete),
        Wire("timingpoints/save", &internal::apiTimingPoints::Save),
        Wire("userdefinedfields/get", &internal::apiUserFields::Get),
        Wire("userdefinedfields/set", &internal::apiUserFields::Set),
        Wire("trigger/create", &internal::apiTriggers::Create),
        Wire("trigger/update", &internal::apiTriggers::Update),
        Wire("trigger/delete", &internal::apiTriggers::Delete),
        Wire("trigger/replay", &internal::apiTriggers::Replay),
        Wire("vouchers/get", &internal::apiVouchers::Get),
        Wire("vouchers/delete", &internal::apiVouchers::Delete),
        Wire("vouchers/save", &internal::apiVouchers::Save),
        Wire("webhooks/get", &internal::apiWebHooks::Get),
        Wire("webhooks/delete", &internal::apiWebHooks::Delete),
        Wire("webhooks/save", &internal::apiWebHooks::Save),
        Wire("data/counter", &internal::apiData::Count),
        Wire("data/mapdata", &internal::apiData::TrackingData),
        Wire("history/counter", &internal::apiHistory::Count),
        Wire("times/swap", &internal::apiTimes::Swap2),
    };
    std::set<std::string> named;
    for (const Wiring& w : table) {
        EXPECT_TRUE(named.insert(w.path).second) << w.path << " is named twice";
        std::string upper = w.path;
        for (char& c : upper) c = char(std::toupper(static_cast<unsigned char>(c)));
        for (const std::string& request : {w.path, upper}) {
            EXPECT_TRUE(w.routes(*api, request)) << request << " is not bound to its operation";
            const JobResult r = Run(request);
            EXPECT_NE(r.Data, R"({"error":"command unknown"})") << request;
        }
    }
    for (const std::string& path : api->Paths())
        EXPECT_TRUE(named.contains(path)) << path << " is missing from the table";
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
        {job.RespondError(errors::Error()), 0, ""},  // a write that succeeded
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

#include "lib/qelbase/qelclient/participants.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/qelbase/qelclient/agegroups.h"
#include "lib/qelbase/qelclient/clienttest/clienttest.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/qelbase/qelclient/registration.h"

namespace lib::qelbase::qelclient {
namespace {

namespace variant = eventmodel::variant;

struct PartClient {
    PartClient() { EXPECT_FALSE(client->Connect("127.0.0.1", server.Port(), 0)); }
    std::vector<std::string> Texts() const {
        std::vector<std::string> out;
        for (const auto& r : server.Requests()) out.push_back(r.Text());
        return out;
    }
    clienttest::FakeEventServer server;
    std::shared_ptr<QELClient> client = NewQELClient();
};

TEST(ClientParticipants, RequestTextsAndBodies) {
    PartClient c;
    for (const char* path : {"part/savevalue", "part/savefields", "part/savevaluearray", "part/delete",
                             "part/datamanipulation", "part/reassignbibs"})
        c.server.Answer(path, {.Code = 0, .Body = ""});
    c.server.Answer("part/getfields", {.Code = 1, .Body = R"({"Lastname":"Meyer","bib":3})"});
    c.server.Answer("part/getfieldswithchanges", {.Code = 1, .Body = R"({"AgeGroup1":4})"});
    c.server.Answer("part/new", {.Code = 1, .Body = R"({"ID":9,"Bib":51})"});
    c.server.Answer("part/import", {.Code = 1, .Body = R"({"Added":1,"Updated":0,"PIDs":[9]})"});
    c.server.Answer("part/forbiddenbibs", {.Code = 1, .Body = "[13,666]"});
    c.server.Answer("part/bibranges", {.Code = 1, .Body = R"([{"ID":2,"BibStart":1,"BibEnd":99}])"});
    Participants& p = c.client->Participants();

    auto fields = p.GetFields("bib", 3, {"Lastname", "bib"});
    ASSERT_TRUE(fields) << fields.error().Text();
    EXPECT_EQ(fields->at("Lastname").toString(), "Meyer");
    // The value under exactly the name asked for; none when the answer leaves it out.
    auto missing = p.GetField("pid", 7, "Bib");
    ASSERT_TRUE(missing);
    EXPECT_TRUE(variant::IsEmpty(*missing));
    auto changed = p.GetFieldsWithChanges("", 0, {"AgeGroup1"}, {{"Sex", variant::RString("f")}});
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->at("AgeGroup1").toInt(), 4);
    auto created = p.New(0, 2, true);
    ASSERT_TRUE(created);
    EXPECT_EQ(created->Bib, 51);
    EXPECT_FALSE(p.SaveValue("pid", 7, "City", variant::RString("Bern West"), true));
    EXPECT_FALSE(p.SaveValue("bib", 3, "Club", Variant{}, false));
    EXPECT_FALSE(p.SaveFields("bib", 3, {{"City", variant::RString("Bern")}}, false));
    EXPECT_FALSE(p.SaveFieldsWithUserName("bib", 3, {{"City", variant::RString("Bern")}}, "online form"));
    EXPECT_FALSE(p.SaveValueArray({}, false));  // sends nothing
    EXPECT_FALSE(p.SaveValueArray({{.Bib = 3, .PID = 0, .FieldName = "City", .Value = variant::RString("Ulm")}}, true));
    EXPECT_FALSE(p.Delete("", 0, 0, "", true));
    EXPECT_FALSE(p.DataManipulation({{"Comment", "[Bib]&\"x\""}}, "[Contest]=1", false));
    auto imported = p.Import({{"Bib", "Lastname"}, {"9", "Neu"}}, true, false, 1);
    ASSERT_TRUE(imported);
    EXPECT_EQ(imported->Added, 1);
    auto forbidden = p.ForbiddenBibs();
    ASSERT_TRUE(forbidden);
    EXPECT_EQ(*forbidden, (std::vector<std::int64_t>{13, 666}));
    auto ranges = p.BibRanges(7, {{"Contest", variant::RInt(2)}});
    ASSERT_TRUE(ranges);
    EXPECT_EQ(ranges->at(0).BibEnd, 99);
    EXPECT_FALSE(p.ReassignBibs("", true, false));

    EXPECT_EQ(
        c.Texts(),
        (std::vector<std::string>{
            "part/getfields?bib=3", "part/getfields?pid=7", "part/getfieldswithchanges?fields=%5B%22AgeGroup1%22%5D",
            "part/new?bib=0&contest=2&firstFree=1&v2=1",
            "part/savevalue?fieldname=City&nohistory=1&pid=7&value=Bern+West",
            "part/savevalue?bib=3&fieldname=Club&nohistory=0&value=", "part/savefields?bib=3&nohistory=0",
            "part/savefields?bib=3&username=online+form", "part/savevaluearray?nohistory=1",
            "part/delete?contest=0&filter=&resetIDs=1", "part/datamanipulation?filter=%5BContest%5D%3D1&nohistory=0",
            "part/import?addParticipants=1&identityCols=1&updateParticipants=0", "part/forbiddenbibs",
            "part/bibranges?pid=7", "part/reassignbibs?filter=&inbetween=1&nohistory=0"}));
    const auto sent = c.server.Requests();
    ASSERT_EQ(sent.size(), 15u);
    EXPECT_EQ(sent[0].Body, R"(["Lastname","bib"])");
    EXPECT_EQ(sent[2].Body, R"({"Sex":"f"})");
    EXPECT_EQ(sent[6].Body, R"({"City":"Bern"})");
    EXPECT_NE(sent[8].Body.find(R"("FieldName":"City")"), std::string::npos) << sent[8].Body;
    EXPECT_EQ(sent[10].Body, R"({"Comment":"[Bib]&\"x\""})");
    EXPECT_EQ(sent[11].Body, R"([["Bib","Lastname"],["9","Neu"]])");
    EXPECT_EQ(sent[13].Body, R"({"Contest":2})");
}

TEST(ClientParticipants, EntryFeesKeyedByTheBibsTheServerAnswers) {
    PartClient c;
    c.server.Answer("part/entryfee", {.Code = 1, .Body = R"({"12":[{"ID":3,"Name":"Start","Fee":25}],"4":[]})"});
    auto byPID = c.client->Participants().EntryFeesByPIDs({7, 8});
    ASSERT_TRUE(byPID) << byPID.error().Text();
    ASSERT_EQ(byPID->size(), 2u);
    EXPECT_EQ(byPID->at(12).at(0).Name, "Start");
    EXPECT_TRUE(byPID->at(4).empty());
    ASSERT_TRUE(c.client->Participants().EntryFeesByBibs({12, 4}));
    EXPECT_EQ(c.Texts(), (std::vector<std::string>{"part/entryfee?pids=7%2C8", "part/entryfee?bibs=12%2C4"}));

    c.server.Answer("part/entryfee", {.Code = 1, .Body = R"({"x":[]})"});
    EXPECT_FALSE(c.client->Participants().EntryFeesByBibs({1}));
    c.server.Answer("part/savefields", {.Code = -400, .Body = R"({"error":"no bib given"})"});
    const auto err = c.client->Participants().SaveFields("", 0, {}, false);
    EXPECT_EQ(err.Text(), "no bib given");
    EXPECT_EQ(lib::log::errors::No(err), -400);
}

TEST(ClientRegistration, RequestCountsAndAgeGroups) {
    PartClient c;
    c.server.Answer("registration/request2",
                    {.Code = 1,
                     .Body = R"({"Records":[{"Expressions":{"Bib":5},"EntryFees":null,"HasDuplicate":true}],)"
                             R"("PaymentTerms":{"IBAN":"DE02"}})"});
    c.server.Answer("registration/count", {.Code = 1, .Body = "17"});
    c.server.Answer("registration/countpartanddummies", {.Code = 1, .Body = R"({"Participants":15,"Dummies":2})"});
    c.server.Answer("agegroups/get", {.Code = 1, .Body = R"([{"ID":1,"Name":"M40","Contest":2,"AGSet":1}])"});
    c.server.Answer("agegroups/save", {.Code = 1, .Body = "[1,2]"});
    for (const char* path : {"agegroups/delete", "agegroups/reassign"}) c.server.Answer(path, {.Code = 0, .Body = ""});

    eventmodel::RegistrationRequestRecord rec;
    rec.Record = VariantMap{{"Lastname", variant::RString("Neu")}};
    rec.Expressions = std::vector<std::string>{"Bib"};
    auto answer = c.client->Registration().Request("R 1", "dt", "pt", "Spring", {rec}, true);
    ASSERT_TRUE(answer) << answer.error().Text();
    EXPECT_TRUE(answer->Records->at(0).HasDuplicate);
    EXPECT_EQ(answer->PaymentTerms->IBAN, "DE02");
    auto n = c.client->Registration().Count(2, true, "R 1");
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 17);
    auto both = c.client->Registration().CountParticipantsAndDummies(0, "");
    ASSERT_TRUE(both);
    EXPECT_EQ(both->Dummies, 2);

    auto groups = c.client->AgeGroups().GetAll();
    ASSERT_TRUE(groups);
    EXPECT_EQ(groups->at(0).Contest, 2);
    eventmodel::AgeGroup g;
    g.Name = "W40";
    auto ids = c.client->AgeGroups().Save({g, g});
    ASSERT_TRUE(ids);
    EXPECT_EQ(*ids, (std::vector<std::int64_t>{1, 2}));
    EXPECT_FALSE(c.client->AgeGroups().Delete(0, 0, 0));
    EXPECT_FALSE(c.client->AgeGroups().Reassign(2, "bib", 12, 3, true));
    EXPECT_FALSE(c.client->AgeGroups().Reassign(0, "", 0, 1, false));

    EXPECT_EQ(
        c.Texts(),
        (std::vector<std::string>{
            "registration/request2?regID=R+1&save=1", "registration/count?contest=2&countDummies=1&stopAtRegID=R+1",
            "registration/countpartanddummies?contest=0&stopAtRegID=", "agegroups/get", "agegroups/save",
            "agegroups/delete?agset=0&contest=0&id=0", "agegroups/reassign?addOnly=1&bib=12&contest=2&set=3",
            "agegroups/reassign?addOnly=0&contest=0&set=1"}));
    const auto sent = c.server.Requests();
    const auto body = nlohmann::json::parse(sent.at(0).Body);
    EXPECT_EQ(body["DataToken"], "dt");
    EXPECT_EQ(body["PaymentToken"], "pt");
    EXPECT_EQ(body["RegName"], "Spring");
    EXPECT_EQ(body["Records"][0]["Record"]["Lastname"], "Neu");
    EXPECT_EQ(nlohmann::json::parse(sent.at(4).Body).size(), 2u);
}

}  // namespace
}  // namespace lib::qelbase::qelclient

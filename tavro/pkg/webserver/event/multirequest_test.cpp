// The multi-request route over an event on the fake event server with the real features, asked with
// libcurl: which keys are answered here, what the one job carries, how members are named and sorted.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "eventmodel/variant/variant.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::event {
namespace {

using eventmodel::variant::RString;
using testing::HasSubstr;

class MultiRequest : public ::testing::Test {
protected:
    void SetUp() override {
        sess = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", ev.Client(), 0};
        });
        ASSERT_TRUE(sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false));
        api.sessions = sess.get();
        api.www = www.Path();
        served = std::make_unique<eventtest::Served>(api.HandleWithEventConn(api.EventHandlerOf("HandleMultiRequest")));
    }
    lib::zvweb::testcurl::Reply post(std::string keys) {
        return served->Post("/_ev1/api/multirequest", std::move(keys));
    }
    // The bodies of the multi-request jobs the event server got.
    std::vector<std::string> jobs() const {
        std::vector<std::string> out;
        for (const auto& r : ev.Log()) {
            if (r.Path == "file/multirequest") out.push_back(r.Body);
        }
        return out;
    }

    tavro::event::eventtest::Event ev;
    lib::testsupport::TempDir www{"multirequest"};
    std::unique_ptr<sessions::Sessions> sess;
    API api;
    std::unique_ptr<eventtest::Served> served;
};

TEST_F(MultiRequest, AnswersEachKeyUnderItsMember) {
    ev.SetSetting("OUT_ListOrder", RString("c\nb"));
    ev.SetSetting("ApiTable", RString(R"([{"Key":"K","URL":"data/list","Label":"L"}])"));
    ev.AnswerData("file/rights", "", {.Code = 1, .Body = R"({"results":["edit","view"],"*":["*"]})"});
    ev.AnswerData("file/owner", "", {.Code = 1, .Body = "17"});
    struct Case {
        const char* name;
        std::string keys;
        std::string reply;    // of the multi-request job; "" when none is expected
        std::string forward;  // the job's body
        std::string answer;
    } const cases[] = {
        {"empty list", "[]", "", "", "{}"},
        {"null", "null", "", "", "{}"},
        {"unknown keys only", R"(["nothing","Settings","settings"])", "", "", "{}"},
        {"name list beside a kind", R"(["listnames","contests","Contests"])",
         R"({"list_":["a","b","c"],"contests":[1],"Contests":[2]})", R"(["SNP:List_","contests","Contests"])",
         R"({"Contests":[2],"Listnames":["c","b","a"],"contests":[1]})"},
        {"pictures keep their order, mixed arrays pass", R"(["pictures","labelnames"])",
         R"({"listpictures_":["z","a"],"label_":[1,"a"]})", R"(["SNP:ListPictures_","SNP:Label_"])",
         R"({"Labelnames":[1,"a"],"Pictures":["z","a"]})"},
        {"prefixes forwarded letter for letter", R"(["Settings:EventName,EventDate","grouptimes:ABC","CSettings:x"])",
         R"({"Settings":{"EventName":"Run"},"abc":[],"CSettings":{}})",
         R"(["Settings:EventName,EventDate","grouptimes:ABC","CSettings:x"])",
         R"({"CSettings":{},"Settings":{"EventName":"Run"},"abc":[]})"},
        {"local keys cost no multi-request job", R"(["Rights","userid","custno","rights","rights","simpleapi"])", "",
         "",
         R"({"Rights":{"*":["*"],"results":["edit","view"]},"custno":17,"rights":{"*":["*"],"results":["edit","view"]},)"
         R"("rights":{"*":["*"],"results":["edit","view"]},"simpleapi":[{"Disabled":false,"Key":"K","URL":"data/list","Label":"L"}],"userid":17})"},
        {"check-out state of an event server without it", R"(["ischeckedout"])", "", "", R"({"ischeckedout":false})"},
        {"plug-ins without files", R"(["plugins"])", "", "", R"({"plugins":{}})"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.reply.empty()) ev.AnswerData("file/multirequest", "", {.Code = 1, .Body = c.reply});
        const std::size_t before = jobs().size();
        const auto a = post(c.keys);
        EXPECT_EQ(a.status, 200) << a.body;
        EXPECT_EQ(a.body, c.answer + "\n");
        EXPECT_EQ(a.Header("Content-Type"), "application/json");
        const auto after = jobs();
        if (c.reply.empty()) {
            EXPECT_EQ(after.size(), before);
        } else {
            ASSERT_EQ(after.size(), before + 1) << "one job for all forwarded keys";
            EXPECT_EQ(after.back(), c.forward);
        }
    }
}

TEST_F(MultiRequest, FailuresThatEndTheRequest) {
    struct Case {
        const char* name;
        std::string path, match;
        lib::qelbase::qelclient::clienttest::Reply reply;
        std::string keys;
        long status;
        std::string body;  // part of the answer
    } const cases[] = {
        {"job refused",
         "file/multirequest",
         "",
         {.Code = -403, .Body = R"({"error":"no rights"})"},
         R"(["contests"])",
         403,
         "no rights"},
        {"answer not an object",
         "file/multirequest",
         "",
         {.Code = 1, .Body = "[1]"},
         R"(["contests"])",
         500,
         "error decoding multi-request answer"},
        {"rights job fails",
         "file/rights",
         "",
         {.Code = -500, .Body = R"({"error":"down"})"},
         R"(["contests","rights"])",
         500,
         "down"},
        {"rights that do not decode are null",
         "file/rights",
         "",
         {.Code = 1, .Body = R"({"x":"y"})"},
         R"(["rights"])",
         200,
         R"({"rights":null})"},
        {"an area without actions",
         "file/rights",
         "",
         {.Code = 1, .Body = R"({"b":null,"a":[]})"},
         R"(["rights"])",
         200,
         R"({"rights":{"a":[],"b":null}})"},
        {"not an array of texts", "", "", {}, R"(["a",1])", 400, "error parsing request: "},
        {"not JSON", "", "", {}, "[", 400, "error parsing request: "},
        {"empty body", "", "", {}, "", 400, "error parsing request: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.path.empty()) ev.AnswerData(c.path, c.match, c.reply);
        const auto a = post(c.keys);
        EXPECT_EQ(a.status, c.status);
        EXPECT_THAT(a.body, HasSubstr(c.body));
    }
}

TEST_F(MultiRequest, GetTakesTheKeysFromTheQuery) {
    ev.AnswerData("file/multirequest", "", {.Code = 1, .Body = R"({"contests":[]})"});
    const auto a = served->Get("/_ev1/api/multirequest?request=%5B%22contests%22%5D");
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.body, "{\"contests\":[]}\n");
    EXPECT_EQ(served->Get("/_ev1/api/multirequest").status, 400) << "no keys is no JSON";
    EXPECT_EQ(served->Get("/_ev1/api/multirequest?request=%5B").status, 400);
}

TEST_F(MultiRequest, NameListsOfEveryKindAreOrderedByTheirOwnSetting) {
    const std::pair<const char*, const char*> kinds[] = {
        {"kiosknames", "KiosksOrder"},
        {"labelnames", "LabelsOrder"},
        {"certificates", "CertificatesOrder"},
        {"presenternames", "PresentersOrder"},
        {"statisticnames", "StatisticsOrder"},
        {"registrationnames", "RegistrationsOrder"},
        {"certificatesetnames", "OUT_CSOrder"},
        {"emailtemplatesnames", "EmailTemplatesOrder"},
        {"registrationcomponentnames", "RegistrationComponentsOrder"},
    };
    std::string keys = "[", reply = "{";
    for (const auto& [key, order] : kinds) {
        ev.SetSetting(order, RString(std::string("z\n") + key));
        keys += std::string(keys.size() > 1 ? "," : "") + "\"" + key + "\"";
    }
    const char* members[] = {"checkin_",        "label_",         "certificate_",
                             "presenter_",      "statistic_",     "registration_",
                             "certificateset_", "emailtemplate_", "registrationcomponent_"};
    for (std::size_t i = 0; i < std::size(members); ++i) {
        reply += std::string(i ? "," : "") + "\"" + members[i] + "\":[\"a\",\"" + kinds[i].first + "\",\"z\"]";
    }
    ev.AnswerData("file/multirequest", "", {.Code = 1, .Body = reply + "}"});
    const auto a = post(keys + "]");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.body,
              R"({"Certificates":["z","certificates","a"],"Certificatesetnames":["z","certificatesetnames","a"],)"
              R"("EmailTemplatesNames":["z","emailtemplatesnames","a"],"KioskNames":["z","kiosknames","a"],)"
              R"("Labelnames":["z","labelnames","a"],"PresenterNames":["z","presenternames","a"],)"
              R"("RegistrationComponentNames":["z","registrationcomponentnames","a"],)"
              R"("RegistrationNames":["z","registrationnames","a"],"StatisticNames":["z","statisticnames","a"]})"
              "\n");
    EXPECT_EQ(jobs().size(), 1u);
}

}  // namespace
}  // namespace tavro::webserver::event

// The named-definition routes of every kind over the real features of an event on the fake event
// server (settings kept, names matched without regard to case), asked with libcurl.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "eventmodel/variant/variant.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::event {
namespace {

using eventmodel::variant::RString;
using nlohmann::json;
using testing::HasSubstr;

struct DefKind {
    std::string path;     // the route prefix after "/api/"
    std::string handler;  // "Handle" + this + operation
};
const DefKind kDefKinds[] = {
    {"lists", "Lists"},
    {"certificates", "Certificates"},
    {"certificatesets", "CertificateSets"},
    {"labels", "Labels"},
    {"emailtemplates", "EmailTemplates"},
    {"kiosks", "Kiosks"},
    {"presenters", "Presenters"},
    {"registrations", "Registrations"},
    {"registrations/components", "RegistrationsComponents"},
    {"statistics", "Statistics"},
};
const std::pair<const char*, const char*> kDefOps[] = {{"names", "Names"}, {"get", "Get"},       {"new", "New"},
                                                       {"save", "Save"},   {"delete", "Delete"}, {"rename", "Rename"},
                                                       {"copy", "Copy"}};

class Definitions : public ::testing::Test {
protected:
    void SetUp() override {
        // "de" has the texts of the defaults, the fallback language "en" none.
        ASSERT_TRUE(dir.Write("de.translation",
                              "2024-05-01 10:00:00\tu\tKIO_DEFAULT_LABEL2\tFind yourself\n"
                              "2024-05-01 10:00:00\tu\tKIO_DEFAULT_LABEL3\tBib or name\n"
                              "2024-05-01 10:00:00\tu\tKIO_DEFAULT_LABEL7\tCheck in\n"
                              "2024-05-01 10:00:00\tu\tGEN_SEX_FEMALE\tfemale\n"
                              "2024-05-01 10:00:00\tu\tGEN_SEX_MALE\tmale\n"
                              "2024-05-01 10:00:00\tu\tGEN_LABELS_CONTEST\tContest\n"
                              "2024-05-01 10:00:00\tu\tGEN_LABELS_DATEOFBIRTH\tBorn\n"
                              "2024-05-01 10:00:00\tu\tGEN_LABELS_AGEGROUP\tAge group\n"
                              "2024-05-01 10:00:00\tu\tPRESENTER_LABEL11\tScreen \n"
                              "2024-05-01 10:00:00\tu\tGEN_FIELDS_CONTEST\tWettbewerb\n"));
        ASSERT_TRUE(dir.Write("en.translation", "2024-05-01 10:00:00\tu\tOTHER\tx\n"));
        translator::Options o;
        o.translationsDir = dir.Path().string();
        tr = std::make_unique<translator::Translator>(o);
        sess = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", ev.Client(), 0};
        });
        ASSERT_TRUE(sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false));
        api.sessions = sess.get();
        api.translator = tr.get();
        std::map<std::string, request::Handle, std::less<>> handles;
        for (const DefKind& k : kDefKinds) {
            for (const auto& [word, op] : kDefOps) {
                auto h = api.EventHandlerOf("Handle" + k.handler + op);
                ASSERT_TRUE(h) << k.handler << op;
                handles[k.path + "/" + word] = api.HandleWithEventConn(std::move(h));
            }
        }
        served = std::make_unique<eventtest::Served>([handles](lib::zvweb::httpserver::ResponseWriter& w,
                                                               lib::zvweb::httpserver::Request& r, request::Params p) {
            const auto it = handles.find(std::string_view(r.path).substr(std::string_view("/_ev1/api/").size()));
            if (it == handles.end()) throw std::logic_error("no route " + r.path);
            it->second(w, r, std::move(p));
        });
    }
    lib::zvweb::testcurl::Reply get(const std::string& kind, const std::string& op, const std::string& query = "") {
        return served->Get("/_ev1/api/" + kind + "/" + op + (query.empty() ? "" : "?" + query));
    }
    lib::zvweb::testcurl::Reply save(const std::string& kind, std::string body, const std::string& query = "") {
        return served->Post("/_ev1/api/" + kind + "/save" + (query.empty() ? "" : "?" + query), std::move(body));
    }
    json names(const std::string& kind, const std::string& query = "") {
        const auto a = get(kind, "names", query);
        EXPECT_EQ(a.status, 200) << a.body;
        return json::parse(a.body, nullptr, false);
    }

    tavro::event::eventtest::Event ev;
    lib::testsupport::TempDir dir{"definitions"};
    std::unique_ptr<translator::Translator> tr;
    std::unique_ptr<sessions::Sessions> sess;
    API api;
    std::unique_ptr<eventtest::Served> served;
};

TEST_F(Definitions, EveryKindHasTheSameLifeCycle) {
    for (const DefKind& k : kDefKinds) {
        SCOPED_TRACE(k.path);
        EXPECT_EQ(names(k.path), json::array());

        EXPECT_EQ(get(k.path, "new", "name=Results").status, 200);
        const auto twice = get(k.path, "new", "name=results");
        EXPECT_EQ(twice.status, 400) << "names are compared without regard to case";
        EXPECT_THAT(twice.body, HasSubstr("already existing"));
        EXPECT_THAT(get(k.path, "new").body, HasSubstr("no name given"));

        EXPECT_EQ(get(k.path, "get").status, 400);
        EXPECT_EQ(get(k.path, "get", "name=Missing").status, 404);
        EXPECT_EQ(get(k.path, "get", "name=results").status, 200);

        // Rename may change the case of the name itself; copy onto a case variant may not.
        EXPECT_EQ(get(k.path, "rename", "name=Results&newName=RESULTS").status, 200);
        const auto copy = get(k.path, "copy", "name=RESULTS&newName=results");
        EXPECT_EQ(copy.status, 400);
        EXPECT_THAT(copy.body, HasSubstr("already existing"));
        EXPECT_EQ(get(k.path, "copy", "name=RESULTS&newName=Results%202").status, 200);
        EXPECT_EQ(get(k.path, "rename", "name=RESULTS").status, 400) << "no new name";
        EXPECT_EQ(names(k.path), json({"RESULTS", "Results 2"}));

        const auto empty = save(k.path, "");
        EXPECT_EQ(empty.status, 400);
        EXPECT_THAT(empty.body, HasSubstr("could not unmarshal"));

        EXPECT_EQ(get(k.path, "delete", "name=RESULTS").status, 200);
        EXPECT_EQ(get(k.path, "delete", "name=Results%202").status, 200);
        EXPECT_EQ(names(k.path), json::array());
    }
}

TEST_F(Definitions, MessagesOfTheHandlerBuiltKindsCarryNoName) {
    const std::pair<std::string, std::string> cases[] = {
        {"kiosks", R"({"error":"kiosk already existing"})"},
        {"presenters", R"({"error":"presenter already existing"})"},
        {"registrations", R"({"error":"registration already existing"})"},
        {"registrations/components", R"({"error":"registration component already existing"})"},
        {"lists", R"({"error":"list already existing"})"},
        {"labels", R"({"error":"label Start already existing"})"},
    };
    for (const auto& [kind, message] : cases) {
        ASSERT_EQ(get(kind, "new", "name=start").status, 200) << kind;
        EXPECT_EQ(get(kind, "new", "name=Start").body, message) << kind;
    }
    EXPECT_EQ(get("certificates", "get", "name=none").body, R"({"error":"certificate invalid"})");
    EXPECT_EQ(get("kiosks", "get", "name=none").body, R"({"error":"kiosk none not found"})");
}

TEST_F(Definitions, ListNamesAreJoinedFromTwoParameters) {
    ASSERT_EQ(get("lists", "new", "listname=Results%7C&name=Overall").status, 200);
    ASSERT_EQ(get("lists", "new", "listname=Start").status, 200);
    EXPECT_EQ(names("lists"), json({"Results|Overall", "Start"}));
    const auto l =
        json::parse(get("lists", "get", "listname=Results%7C&name=Overall&noTranslate=1").body, nullptr, false);
    EXPECT_EQ(l.value("ListName", ""), "Results|Overall") << l.dump();
    EXPECT_EQ(get("lists", "rename", "listname=Start&newlistName=Entries%7C&newName=All").status, 200);
    EXPECT_EQ(names("lists"), json({"Entries|All", "Results|Overall"}));
}

TEST_F(Definitions, SaveStoresUnderTheRecordsOwnName) {
    ASSERT_EQ(get("kiosks", "new", "name=Entrance").status, 200);
    auto kiosk = json::parse(get("kiosks", "get", "name=Entrance").body);
    const std::string key = kiosk["Key"];
    kiosk["Name"] = "Exit";
    kiosk["Title"] = "second door";
    ASSERT_EQ(save("kiosks", kiosk.dump(), "name=Entrance").status, 200);
    EXPECT_EQ(names("kiosks"), json({"Entrance", "Exit"}));
    EXPECT_EQ(json::parse(get("kiosks", "get", "name=Entrance").body)["Title"], "") << "the first is left as it was";
    EXPECT_EQ(json::parse(get("kiosks", "get", "name=Exit").body)["Title"], "second door");

    const auto bad = save("presenters", "{\"Name\":");
    EXPECT_EQ(bad.status, 400);
    EXPECT_THAT(bad.body, HasSubstr("could not unmarshal presenter: "));
}

TEST_F(Definitions, NewKioskAndPresenterAreBuiltInTheRequestsLanguage) {
    ASSERT_EQ(get("kiosks", "new", "name=Desk&lang=de").status, 200);
    const auto k = json::parse(get("kiosks", "get", "name=Desk").body);
    EXPECT_EQ(k["Enabled"], false);
    EXPECT_EQ(k["Key"].get<std::string>().size(), 12u);
    ASSERT_EQ(k["Steps"].size(), 2u);
    const auto& search = k["Steps"][0];
    EXPECT_EQ(search["Type"], "search");
    EXPECT_EQ(search["Label"], "Find yourself");
    EXPECT_EQ(search["SearchFields"][2]["Field"], "Contest.Name");
    EXPECT_EQ(search["DisplayFields"][1]["Value"], "EventDate");
    EXPECT_EQ(search["Settings"], json({{"AutoSel1", true}, {"Placeholder", "Bib or name"}}));
    EXPECT_TRUE(search["EditFields"].is_null());
    const auto& edit = k["Steps"][1];
    EXPECT_EQ(edit["Label"], "Check in");
    EXPECT_TRUE(edit["SearchFields"].is_null());
    EXPECT_EQ(edit["DisplayFields"].size(), 6u);
    EXPECT_EQ(edit["DisplayFields"][2]["Value"], R"(translate([Sex];"female";"male"))");
    EXPECT_EQ(edit["DisplayFields"][5]["Label"], "Age group");
    EXPECT_EQ(edit["EditFields"][1]["Field"], "transponder1");
    EXPECT_EQ(edit["EditFields"][1]["Mandatory"], true);

    // A language without the texts leaves them empty; the rest stays.
    ASSERT_EQ(get("kiosks", "new", "name=Bare&lang=fr").status, 200);
    const auto bare = json::parse(get("kiosks", "get", "name=Bare").body);
    EXPECT_EQ(bare["Steps"][0]["Label"], "");
    EXPECT_EQ(bare["Steps"][0]["Settings"]["Placeholder"], "");
    EXPECT_EQ(bare["Steps"][1]["DisplayFields"][2]["Value"], R"(translate([Sex];"";""))");

    ASSERT_EQ(get("presenters", "new", "name=Big&lang=de").status, 200);
    ASSERT_EQ(get("presenters", "new", "name=Small&lang=fr").status, 200);
    EXPECT_EQ(json::parse(get("presenters", "get", "name=Big").body)["Screens"][0]["Title"], "Screen 1");
    const auto small = json::parse(get("presenters", "get", "name=Small").body);
    ASSERT_EQ(small["Screens"].size(), 1u);
    EXPECT_EQ(small["Screens"][0]["Title"], "1");

    ASSERT_EQ(get("registrations/components", "new", "name=Address").status, 200);
    EXPECT_EQ(json::parse(get("registrations/components", "get", "name=Address").body)["Name"], "Address");
}

TEST_F(Definitions, KioskFieldsInTheUsersLanguageOnlyWhenAsked) {
    ASSERT_EQ(get("kiosks", "new", "name=Desk&lang=de").status, 200);
    const auto field = [](const json& k) { return k["Steps"][0]["SearchFields"][2]["Field"].get<std::string>(); };
    EXPECT_EQ(field(json::parse(get("kiosks", "get", "name=Desk&lang=de").body)), "Contest.Name");
    auto shown = json::parse(get("kiosks", "get", "name=Desk&lang=de&translate=1").body);
    EXPECT_EQ(field(shown), "Wettbewerb.Name");
    // Saved as shown, it is stored in the internal names again.
    ASSERT_EQ(save("kiosks", shown.dump(), "lang=de&translate=1").status, 200);
    const std::string stored = field(json::parse(get("kiosks", "get", "name=Desk").body));
    EXPECT_TRUE(eventmodel::record::EqualFoldASCII(stored, "Contest.Name")) << stored;
}

TEST_F(Definitions, RegistrationNamesWithoutChangeForms) {
    ev.SetSetting("Registration_Change", RString(R"({"Name":"Change","Type":"change_single"})"));
    EXPECT_EQ(names("registrations"), json({"Change"}));
    EXPECT_EQ(names("registrations", "noChangeForms=1"), json(nullptr)) << "none left";
    ev.SetSetting("Registration_Broken", RString("{"));
    ev.Changed();
    EXPECT_EQ(get("registrations", "names", "noChangeForms=true").status, 422) << "every form is read";
}

TEST_F(Definitions, WebsitesFollowDeleteAndRenameButNeverFailThem) {
    const auto website = [](std::string lists) {
        return RString(R"({"Label":"summer","Tabs":[{"URLName":"l","Type":"lists","Config":{"Lists":[)" + lists +
                       "]}}]}");
    };
    ev.SetSetting("Website_summer", website(R"({"Name":"Results"},{"Name":"Start"})"));
    for (const char* list : {"Results", "Start"})
        ASSERT_EQ(get("lists", "new", std::string("name=") + list).status, 200);

    EXPECT_EQ(get("lists", "rename", "name=Results&newName=Finish").status, 200);
    EXPECT_EQ(get("lists", "delete", "name=Start").status, 200);
    const auto stored = json::parse(eventmodel::variant::ToString(*ev.Setting("Website_summer")));
    const auto& published = stored["Tabs"][0]["Config"]["Lists"];
    ASSERT_EQ(published.size(), 1u) << stored.dump();
    EXPECT_EQ(published[0]["Name"], "Finish");

    // The websites cannot be stored: the list goes all the same, and the failure is logged.
    lib::testsupport::CapturedLog log;
    ev.SetSetting("Website_summer", website(R"({"Name":"Finish"})"));
    ev.AnswerData("settings/savesettings", "Website_", {.Code = -500, .Body = R"({"error":"disk full"})"});
    EXPECT_EQ(get("lists", "delete", "name=Finish").status, 200);
    EXPECT_EQ(names("lists"), json::array());
    EXPECT_TRUE(log.sink->Has("error removing list from list of published lists after delete")) << log.sink->Text();
    EXPECT_TRUE(log.sink->Has("\"EventID\":\"ev1\"")) << log.sink->Text();
}

}  // namespace
}  // namespace tavro::webserver::event

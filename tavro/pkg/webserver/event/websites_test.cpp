#include <gtest/gtest.h>

#include <fstream>

#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::event {
namespace {

// An event on the fake event server, open in the local session, served through one route.
struct SettingsServed : ::testing::Test {
    void Serve(const char* handler) {
        sess = sessions::NewSessions("", 0, "", nullptr, false,
                                     [this](const std::string&, bool) { return sessions::OpenedFile{"ev1", ev.Client(), 0}; });
        if (!sess->GetLocalSession()->GetEventConnFileName("/ev1.ses", false)) throw std::runtime_error("open");
        api.sessions = sess.get();
        served = std::make_unique<eventtest::Served>(api.HandleWithEventConn(api.EventHandlerOf(handler)));
    }
    int saves() {
        int n = 0;
        for (const auto& r : ev.Log()) n += r.Path.starts_with("settings/save") || r.Path.starts_with("settings/set");
        return n;
    }
    tavro::event::eventtest::Event ev;
    std::unique_ptr<sessions::Sessions> sess;
    API api;
    std::unique_ptr<eventtest::Served> served;
};

TEST_F(SettingsServed, AgeGroupPrintoutRenders) {
    Serve("HandleAgeGroupsPDF");
    ev.AnswerData("agegroups/get", "",
                  {.Code = 1, .Body = R"([{"ID":1,"Name":"Male 9 & Under","NameShort":"M0-9","AgeFrom":0,"AgeTo":9,"AGSet":1,"OrderPos":1,"Sex":"m"}])"});
    const auto a = served->Get("/_ev1/api/agegroups/pdf?lang=en");
    ASSERT_EQ(a.status, 200) << a.body;
    EXPECT_EQ(a.Header("Content-Type"), "application/pdf");
    EXPECT_EQ(a.Header("Content-Disposition"), "");
    lib::testsupport::TempDir dir("settingsroute");
    const std::string file = (dir.Path() / "a.pdf").string();
    std::ofstream(file, std::ios::binary) << a.body;
    EXPECT_EQ(std::system(("pdftoppm -r 30 -png '" + file + "' '" + (dir.Path() / "page").string() + "'").c_str()), 0);
    EXPECT_TRUE(std::filesystem::exists(dir.Path() / "page-1.png"));
}

TEST_F(SettingsServed, WebsiteFailingTheCheckIsNotStored) {
    Serve("HandleWebsitesSave");
    const auto a = served->Post("/_ev1/api/websites/save",
                                R"({"Label":"summer","Tabs":[{"URLName":"t","Type":"text","Config":{"InfoText":1}}]})");
    EXPECT_EQ(a.status, 400) << a.body;
    EXPECT_NE(a.body.find("text config for tab t"), std::string::npos) << a.body;
    EXPECT_EQ(saves(), 0);

    const auto bad = served->Post("/_ev1/api/websites/save", R"({"Label":)");
    EXPECT_EQ(bad.status, 400) << bad.body;
    EXPECT_EQ(saves(), 0);

    const auto ok = served->Post("/_ev1/api/websites/save", R"({"Label":"summer"})");
    EXPECT_EQ(ok.status, 200) << ok.body;
    EXPECT_TRUE(ev.Setting("Website_summer").has_value());
}

TEST_F(SettingsServed, PortalLoginBodyMustBeAnObject) {
    Serve("HandlePortalRegistrationLogin");
    const auto bad = served->Post("/_ev1/api/portal/registrationlogin?website=summer&tab=r", "[1]");
    EXPECT_EQ(bad.status, 500) << bad.body;
    // A well-formed login reaches the websites feature: the website is not there.
    const auto missing = served->Post("/_ev1/api/portal/registrationlogin?website=summer&tab=r", R"({"Bib":1})");
    EXPECT_EQ(missing.status, 404) << missing.body;
    EXPECT_NE(missing.body.find("website summer not found"), std::string::npos) << missing.body;
}

}  // namespace
}  // namespace tavro::webserver::event

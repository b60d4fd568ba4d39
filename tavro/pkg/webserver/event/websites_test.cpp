#include <gtest/gtest.h>

#include <fstream>

#include <atomic>
#include <nlohmann/json.hpp>

#include "lib/helpers/hash.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/log/log.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/webserver/event/event.h"
#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::event {
namespace {

// An event on the fake event server, open in the local session, served through one route.
struct SettingsServed : ::testing::Test {
    void Serve(const char* handler) {
        sess = sessions::NewSessions("", 0, "", nullptr, false, [this](const std::string&, bool) {
            return sessions::OpenedFile{"ev1", ev.Client(), 0};
        });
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
    ev.AnswerData(
        "agegroups/get", "",
        {.Code = 1,
         .Body =
             R"([{"ID":1,"Name":"Male 9 & Under","NameShort":"M0-9","AgeFrom":0,"AgeTo":9,"AGSet":1,"OrderPos":1,"Sex":"m"}])"});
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
    EXPECT_EQ(bad.status, 400) << bad.body;
    // A well-formed login reaches the websites feature: the website is not there.
    const auto missing = served->Post("/_ev1/api/portal/registrationlogin?website=summer&tab=r", R"({"Bib":1})");
    EXPECT_EQ(missing.status, 404) << missing.body;
    EXPECT_NE(missing.body.find("website summer not found"), std::string::npos) << missing.body;
}

TEST_F(SettingsServed, PortalLoginAttemptsAreLimitedPerAddressAndEvent) {
    auto now = std::chrono::steady_clock::time_point{};
    api.registrationLogins = std::make_shared<lib::helpers::attemptlimiter::AttemptLimiter>(
        lib::helpers::attemptlimiter::Options{.attempts = 3, .window = std::chrono::seconds(60)},
        [&now] { return now; });
    Serve("HandlePortalRegistrationLogin");
    const std::string url = "/_ev1/api/portal/registrationlogin?website=summer&tab=r";
    for (int i = 0; i < 3; ++i) EXPECT_EQ(served->Post(url, R"({"Bib":1})").status, 404) << i;
    const auto jobs = ev.Log().size();
    now += std::chrono::seconds(20);
    const auto refused = served->Post(url, R"({"Bib":1})");
    EXPECT_EQ(refused.status, 429) << refused.body;
    EXPECT_EQ(refused.Header("Retry-After"), "40");
    EXPECT_NE(refused.body.find("too many login attempts"), std::string::npos) << refused.body;
    EXPECT_EQ(ev.Log().size(), jobs) << "a refused attempt reached the event server";
    // The counts are kept by address and event: the same address has its own for another event.
    EXPECT_GT(api.registrationLogins->Attempt("127.0.0.1\nev1"), std::chrono::seconds(0));
    EXPECT_EQ(api.registrationLogins->Attempt("127.0.0.1\nev2"), std::chrono::seconds(0));
    now += std::chrono::seconds(40);
    EXPECT_EQ(served->Post(url, R"({"Bib":1})").status, 404);
}

TEST_F(SettingsServed, PortalEventDetailsInOneMultiRequest) {
    Serve("HandlePortalEventDetails");
    ev.AnswerData("file/multirequest", "",
                  {.Code = 1, .Body = R"({"Splits":[],"Settings":{"EventName":"City Run"},"Contests":[{"ID":1}]})"});
    const auto a = served->Get("/_ev1/api/portal/eventdetails");
    ASSERT_EQ(a.status, 200) << a.body;
    const auto j = nlohmann::ordered_json::parse(a.body);
    std::vector<std::string> members;
    for (const auto& [k, v] : j.items()) members.push_back(k);
    EXPECT_EQ(members, (std::vector<std::string>{"Contests", "Settings", "Splits"}));
    EXPECT_EQ(j["Settings"]["EventName"], "City Run");
    // One job; the settings key names the portal's settings in its order.
    std::vector<std::string> bodies;
    for (const auto& r : ev.Log()) {
        if (r.Path == "file/multirequest") bodies.push_back(r.Body);
    }
    ASSERT_EQ(bodies.size(), 1u);
    std::string settingsKey;
    for (const auto& k : nlohmann::json::parse(bodies[0])) {
        if (k.get<std::string>().starts_with("Settings:")) settingsKey = k.get<std::string>();
    }
    ASSERT_TRUE(settingsKey.starts_with("Settings:EventName,EventDate,EventDate2,EventTimeZone,")) << settingsKey;
    EXPECT_TRUE(settingsKey.ends_with(",PortalTestKey,Website_Default")) << settingsKey;
    EXPECT_EQ(std::count(settingsKey.begin(), settingsKey.end(), ','), 84);
}

// The reference-data service's stand-in: a position, or a failure while failing is set.
struct Geocoder {
    std::atomic<int> asked{0};
    std::atomic<bool> failing{false};
    std::string lastTarget;
    lib::helpers::testserver::LoopbackHTTPServer server{[this](const lib::helpers::testserver::Request& r) {
        ++asked;
        lastTarget = r.target;
        if (failing) return lib::helpers::testserver::Response(503, "text/plain", "down");
        return lib::helpers::testserver::Response(200, "application/json", R"({"Latitude":52.5,"Longitude":13.25})");
    }};
    lib::zvbase::Settings before = lib::zvbase::Current();
    Geocoder() {
        lib::zvbase::Settings s = before;
        s.Info.Address = server.URL();
        lib::zvbase::Set(s);
    }
    ~Geocoder() { lib::zvbase::Set(before); }
};

TEST_F(SettingsServed, GeocodingAsksOnlyWhenTheAddressChanged) {
    lib::testsupport::LogWriters keep;
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});  // the failing service is warned about
    Geocoder geo;
    Serve("HandleSettingsGeocode");
    ev.SetSetting("EventLocation", eventmodel::variant::RString("Berlin"));
    ev.SetSetting("EventCountry", eventmodel::variant::RInt(276));
    ev.SetSetting("EventStreet", eventmodel::variant::RString("Unter den Linden 1"));
    ev.Changed();
    auto geocode = [&] {
        const auto a = served->Get("/_ev1/api/settings/geocode");
        EXPECT_EQ(a.status, 200) << a.body;
        ev.Changed();
        return nlohmann::json::parse(a.body);
    };

    auto first = geocode();
    EXPECT_EQ(first, nlohmann::json::parse(R"({"Lat":52.5,"Lng":13.25})"));
    EXPECT_EQ(geo.asked, 1);
    EXPECT_NE(geo.lastTarget.find("Berlin"), std::string::npos) << geo.lastTarget;
    EXPECT_EQ(ev.Setting("EventLocationHash")->toString(),
              lib::helpers::GetMD5Hash("Berlin:276::Unter den Linden 1::"));
    EXPECT_EQ(ev.Setting("EventLocationLat")->toFloat64(), 52.5);

    // Same address: the stored position, no service.
    EXPECT_EQ(geocode(), first);
    EXPECT_EQ(geo.asked, 1);

    // Another street: asked again.
    ev.SetSetting("EventStreet", eventmodel::variant::RString("Unter den Linden 2"));
    ev.Changed();
    (void)geocode();
    EXPECT_EQ(geo.asked, 2);

    // A position with an empty longitude is looked up anew, though the hash fits.
    ev.SetSetting("EventLocationLng", eventmodel::variant::RString(""));
    ev.Changed();
    (void)geocode();
    EXPECT_EQ(geo.asked, 3);

    // The service down: 0, 0 with the reason, nothing stored, asked again next time.
    const std::string hash = ev.Setting("EventLocationHash")->toString();
    ev.SetSetting("EventZip", eventmodel::variant::RString("10117"));
    ev.Changed();
    geo.failing = true;
    auto down = geocode();
    EXPECT_EQ(down["Lat"], 0);
    EXPECT_EQ(down["Lng"], 0);
    EXPECT_TRUE(down.contains("Error")) << down;
    EXPECT_EQ(ev.Setting("EventLocationHash")->toString(), hash);
    (void)geocode();
    EXPECT_EQ(geo.asked, 5);
}

}  // namespace
}  // namespace tavro::webserver::event

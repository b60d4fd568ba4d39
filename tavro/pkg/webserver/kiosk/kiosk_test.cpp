#include "tavro/pkg/webserver/kiosk/kiosk.h"

#include <gtest/gtest.h>

#include "tavro/pkg/webserver/event/eventtest.h"

namespace tavro::webserver::kiosk {
namespace {

namespace errors = lib::log::errors;

// A translator that notes each language asked for among the features' calls.
class Translations final : public translator::Translator {
public:
    explicit Translations(std::shared_ptr<eventtest::Calls> c) : Translator({}), calls(std::move(c)) {}
    std::string GetStaticFileTranslation(std::string_view, std::string_view, int) override { return {}; }
    lib::log::errors::Result<void> Close() override { return {}; }
    std::shared_ptr<const translator::Translation> GetOrLoadTranslation(std::string_view lang, bool fallback) override {
        calls->Add("translation " + std::string(lang) + (fallback ? " with fallback" : ""));
        return Translator::GetOrLoadTranslation(lang, fallback);
    }
    std::shared_ptr<eventtest::Calls> calls;
};

TEST(HandleWithKioskConn, TranslationBeforeTheLookupThenTheKey) {
    eventtest::Events ev;
    ev.kiosks->kiosks["checkin"] = {.Name = "checkin", .Key = "Ki0sk", .Enabled = true};
    ev.kiosks->kiosks["off"] = {.Name = "off", .Key = "Ki0sk", .Enabled = false};
    Translations translations(ev.calls);
    API api{.sessions = ev.sessions.get(), .translator = &translations};
    std::vector<std::string> ran;
    auto handle = api.HandleWithKioskConn(
        [&](request::Request& req, tavro::event::EventConn&, kioskhandler::Handler& engine) -> Error {
            ran.push_back(engine.kiosk->Name + " " + engine.translation->Name());
            return errors::ErrorOf(req.WriteString("kiosk"));
        });
    struct Case {
        std::string query;
        long status;
        std::string body;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"?eventid=ev1&name=checkin&key=Ki0sk", 400, R"({"error":"no cname given"})", {}},
        {"?eventid=ev1&cname=checkin", 400, R"({"error":"no key given"})", {}},
        {"?eventid=ev1&cname=exit&key=Ki0sk",
         500,
         R"({"error":"kiosk exit not found"})",
         {"translation de with fallback", "kiosk exit"}},
        {"?eventid=ev1&cname=checkin&key=ki0sk",
         403,
         R"({"error":"key invalid"})",
         {"translation de with fallback", "kiosk checkin"}},
        {"?eventid=ev1&cname=off&key=Ki0sk",
         404,
         R"({"error":"kiosk not enabled"})",
         {"translation de with fallback", "kiosk off"}},
        {"?eventid=ev1&cname=checkin&key=Ki0sk&lang=FR",
         200,
         "kiosk",
         {"translation fr with fallback", "kiosk checkin"}},
    };
    eventtest::Served s(handle);
    for (const auto& c : cases) {
        ev.calls->list.clear();
        auto r = s.Get("/api/kiosk/search" + c.query, {"Accept-Language: de-DE,de;q=0.9"});
        EXPECT_EQ(r.status, c.status) << c.query;
        EXPECT_EQ(r.body, c.body) << c.query;
        EXPECT_EQ(ev.calls->list, c.calls) << c.query;
    }
    EXPECT_EQ(ran, std::vector<std::string>{"checkin en-fr"});
}

}  // namespace
}  // namespace tavro::webserver::kiosk

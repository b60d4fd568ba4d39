#include "timing/pkg/events/event/exporters/exporter/factory/factory.h"

#include <gtest/gtest.h>

#include <mutex>

#include "lib/helpers/testserver/testserver.h"
#include "lib/zvbase/settings.h"

namespace timing::events::event::exporters::exporter::factory {
namespace {

// The process's settings with the exporters' reach set, put back at the end.
class Reach {
public:
    Reach(bool lan, bool local) : saved_(::lib::zvbase::Current()) {
        auto s = saved_;
        s.ExporterLAN = lan;
        s.ExporterLocal = local;
        ::lib::zvbase::Set(std::move(s));
    }
    ~Reach() { ::lib::zvbase::Set(saved_); }

private:
    ::lib::zvbase::Settings saved_;
};

// A scoreboard or video overlay on this computer: HTTP, GET and tracking exporters reach it only when
// the setting names this computer explicitly.
TEST(Factory, ThisComputerIsATargetOnlyWhenTheSettingSaysSo) {
    std::mutex mu;
    std::vector<std::string> got;
    ::lib::helpers::testserver::LoopbackHTTPServer overlay([&](const ::lib::helpers::testserver::Request& r) {
        std::lock_guard l(mu);
        got.push_back(r.method + " " + r.body);
        return ::lib::helpers::testserver::Response(200, "text/plain", "ok");
    });
    types::AllowedSenders({"http", "httpget"});
    const struct { bool lan, local; } cases[] = {{true, false}, {false, false}, {true, true}, {false, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.lan ? "LAN" : "public") + (c.local ? " and this computer" : ""));
        Reach reach(c.lan, c.local);
        {
            std::lock_guard l(mu);
            got.clear();
        }
        auto post = NewSender("http", overlay.URL("/board"), "", nullptr, "ev", nullptr, nullptr, "");
        EXPECT_EQ(post.has_value(), c.local);
        if (post) {
            types::ExporterMessage m{.Bib = 7,
                                     .RawDataID = 1,
                                     .Data = {.DestType = "http", .Dest = "", .Data = "lap 7", .MTB = 0, .MQL = 0}};
            auto sent = (*post)->Send(m);
            EXPECT_TRUE(sent) << sent.error().Text();
        }
        auto get = NewSender("httpget", "", "", nullptr, "ev", nullptr, nullptr, "");
        ASSERT_TRUE(get) << get.error().Text();
        types::ExporterMessage m{
            .Bib = 7,
            .RawDataID = 1,
            .Data = {.DestType = "httpget", .Dest = "", .Data = overlay.URL("/lap?bib=7"), .MTB = 0, .MQL = 0}};
        EXPECT_EQ((*get)->Send(m).has_value(), c.local);
        std::lock_guard l(mu);
        const std::vector<std::string> want =
            c.local ? std::vector<std::string>{"POST lap 7", "GET "} : std::vector<std::string>{};
        EXPECT_EQ(got, want);
    }
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::factory

// The event run from several computers: the built event server and web server on this computer,
// listening on every interface, and "the tablet", another computer of the site's network, made as a
// network namespace of the test with a veth pair on a /30 of its own. No request goes to any other
// address; host names travel in the Host header only.
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <strings.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <thread>

#include "eventmodel/variant/variant.h"
#include "lib/excel/excel.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/desktop.h"
#include "lib/testsupport/netns.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/cmd/tavro/programtest.h"

namespace tavro::cmd::tavro {
namespace {

namespace fs = std::filesystem;

struct Answer {
    long status = 0;
    std::string body, setCookie, location;
};

// A GET (with a body, a POST) of http://<address>:<port><target> with the Host and Cookie given; no
// redirect followed, no proxy asked.
Answer fetch(const std::string& address, int port, const std::string& target, const std::string& host,
             const std::string& cookie = {}, const std::string* post = nullptr) {
    Answer a;
    CURL* c = curl_easy_init();
    const std::string url = "http://" + address + ":" + std::to_string(port) + target;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    if (post != nullptr) {
        curl_easy_setopt(c, CURLOPT_POSTFIELDS, post->data());
        curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(post->size()));
    }
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_slist* headers = curl_slist_append(nullptr, ("Host: " + host).c_str());
    if (!cookie.empty()) headers = curl_slist_append(headers, ("Cookie: " + cookie).c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* body) {
            static_cast<std::string*>(body)->append(p, n * m);
            return n * m;
        });
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &a);
    curl_easy_setopt(
        c, CURLOPT_HEADERFUNCTION, +[](char* p, size_t n, size_t m, void* out) {
            std::string line(p, n * m);
            while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
            auto* answer = static_cast<Answer*>(out);
            auto value = [&](std::string_view name) -> std::optional<std::string> {
                if (line.size() < name.size() || strncasecmp(line.c_str(), name.data(), name.size()) != 0)
                    return std::nullopt;
                return line.substr(name.size());
            };
            if (auto v = value("Set-Cookie: ")) answer->setCookie = v->substr(0, v->find(';'));
            if (auto v = value("Location: ")) answer->location = *v;
            return n * m;
        });
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(c);
    return a;
}

// A request from this computer, through loopback, without any key.
Answer local(int port, const std::string& target, const std::string& method = "GET", const std::string& body = {}) {
    if (method == "GET") return fetch("127.0.0.1", port, target, "127.0.0.1:" + std::to_string(port));
    Answer a;
    CURL* c = curl_easy_init();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + target;
    curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 30L);
    curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE, long(body.size()));
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &a.body);
    curl_easy_setopt(
        c, CURLOPT_WRITEFUNCTION, +[](char* p, size_t n, size_t m, void* out) {
            static_cast<std::string*>(out)->append(p, n * m);
            return n * m;
        });
    if (curl_easy_perform(c) == CURLE_OK) curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &a.status);
    curl_easy_cleanup(c);
    return a;
}

// Makes a keyed object of the event from this computer (as the organiser does in the browser),
// switched on and changed as given; returns its key.
std::string makeEnabled(int port, const std::string& eventID, const std::string& family, const std::string& name,
                        const std::function<void(nlohmann::ordered_json&)>& change = {}) {
    const std::string base = "/_" + eventID + "/api/" + family + "/";
    const Answer made = local(port, base + "new?name=" + name);
    EXPECT_EQ(made.status, 200) << family << ": " << made.body;
    const Answer got = local(port, base + "get?name=" + name);
    EXPECT_EQ(got.status, 200) << family << ": " << got.body;
    auto record = nlohmann::ordered_json::parse(got.body, nullptr, false);
    if (!record.is_object()) {
        ADD_FAILURE() << family << " record: " << got.body;
        return {};
    }
    record["Enabled"] = true;
    if (change) change(record);
    const Answer saved = local(port, base + "save", "POST", record.dump());
    EXPECT_EQ(saved.status, 200) << family << ": " << saved.body;
    return record.value("Key", std::string());
}

std::string hostName() {
    char name[256] = {};
    return ::gethostname(name, sizeof name - 1) == 0 ? name : "";
}

TEST(SiteNetwork, TabletsScreensAndASecondOperatorUseTheEventFromAnotherComputer) {
    // The office's computer is on the site's network from the start, so that this computer has an
    // address beside loopback when the web server starts, which a machine with only loopback lacks.
    // The tablet's addresses come after the web server started, so that it has to see the change.
    lib::testsupport::OtherComputer office, tablet;
    for (const auto* other : {&office, &tablet}) {
        ZV_REQUIRE_OR_SKIP(other->Error().empty(),
                           "no other computer (a network namespace of the test's own with a veth "
                           "pair: root, or CAP_NET_ADMIN, and ip of iproute2): "
                               << other->Error());
    }
    ASSERT_EQ(office.Connect(), "");
    const std::string here = tablet.HereAddress();

    lib::testsupport::TempDir dir{"tavro-lan"};
    const int qelPort = freePort();
    Program qel(dir.Path(), {"--port", std::to_string(qelPort)}, {}, QELSERVER2_PATH, "qel.txt");
    ASSERT_TRUE(qel.Says("Listening on port " + std::to_string(qelPort))) << qel.Output();
    const std::string event = (dir.Path() / "lan.qel").string();
    const std::string eventID = newEvent(qelPort, event);
    ASSERT_FALSE(eventID.empty());

    const std::string setting = "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort);
    const int port = freePort();
    const std::string p = std::to_string(port);
    Program web(dir.Path(), {"-port", p, "-listen", "0.0.0.0", "-hosts", "timing-desk"}, {setting});
    ASSERT_TRUE(web.Says("Starting IPC Service")) << web.Output();
    Program handOver(dir.Path(), {event}, {setting}, TAVRO_PATH, "second.txt");
    EXPECT_EQ(handOver.Wait(), 0);
    ASSERT_TRUE(web.Says("Finished opening event.")) << web.Output();

    // The key made at the first start, owner only.
    const fs::path keyFile = dir.Path() / "share" / "zelvar" / "TAVRO" / "data" / "organiser.key";
    std::ifstream keyIn(keyFile);
    std::string key{std::istreambuf_iterator<char>(keyIn), std::istreambuf_iterator<char>()};
    while (!key.empty() && key.back() == '\n') key.pop_back();
    ASSERT_EQ(key.size(), 26u);
    EXPECT_EQ(fs::status(keyFile).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // The log names the link but never the key, which is a secret.
    EXPECT_TRUE(web.Says("http://" + office.HereAddress() + ":" + p + "/?key=<the key in data/organiser.key"))
        << web.Output();
    EXPECT_EQ(web.Output().find(key), std::string::npos) << "the key in the log";

    const std::string presenterKey = makeEnabled(port, eventID, "presenters", "Finish", [](auto& r) {
        r["DisplayDimensions"] = {{"Width", 1280}, {"Height", 720}};
        r["Screens"][0]["Windows"] = nlohmann::ordered_json::array(
            {{{"ItemType", "clock"}, {"ItemName", "1"}, {"Left", 0}, {"Top", 0}, {"Width", 600}, {"Height", 200}}});
    });
    const std::string kioskKey = makeEnabled(port, eventID, "kiosks", "Desk");
    const std::string formKey =
        makeEnabled(port, eventID, "registrations", "Main", [](auto& r) { r["Type"] = "single"; });
    ASSERT_FALSE(presenterKey.empty() || kioskKey.empty() || formKey.empty());

    // The tablet joins the network now: the server learns the new address of its own.
    ASSERT_EQ(tablet.Connect(), "");
    const std::string byIP = here + ":" + p;
    ASSERT_TRUE(lib::testsupport::WaitUntil(
        [&] { return tablet.Inside([&] { return fetch(here, port, "/", byIP).status; }) == 200; },
        "the new address accepted as a Host", std::chrono::seconds(20)));

    const std::string ev = "eventid=" + eventID;
    const struct {
        std::string what, right, wrong;
    } keyed[] = {
        {"presenter window", "/api/presenter/config?" + ev + "&name=Finish&key=" + presenterKey,
         "/api/presenter/config?" + ev + "&name=Finish&key=x" + presenterKey},
        {"kiosk", "/api/kiosk/request?" + ev + "&cname=Desk&key=" + kioskKey,
         "/api/kiosk/request?" + ev + "&cname=Desk&key=x" + kioskKey},
        {"registration form", "/api/registrations/request?" + ev + "&rname=Main&key=" + formKey,
         "/api/registrations/request?" + ev + "&rname=Main&key=x" + formKey},
    };
    const std::string organiserRoute = "/_" + eventID + "/api/file/modjobid";
    for (const std::string& host : {byIP, "timing-desk:" + p, hostName() + ":" + p, hostName() + ".local"}) {
        SCOPED_TRACE(host);
        for (const auto& k : keyed) {
            SCOPED_TRACE(k.what);
            const Answer right = tablet.Inside([&] { return fetch(here, port, k.right, host); });
            EXPECT_EQ(right.status, 200) << right.body;
            const Answer wrong = tablet.Inside([&] { return fetch(here, port, k.wrong, host); });
            EXPECT_EQ(wrong.status, 403) << wrong.body;
        }
        EXPECT_EQ(tablet.Inside([&] { return fetch(here, port, organiserRoute, host).status; }), 401);
    }
    // A name nobody gave the server, as a rebinding page would send it.
    EXPECT_EQ(tablet.Inside([&] { return fetch(here, port, "/", "attacker.example:" + p).status; }), 403);
    EXPECT_EQ(tablet.Inside([&] { return fetch(here, port, keyed[0].right, "attacker.example").status; }), 403);

    // The second operator opens the key link once; the cookie is the organiser's from then on.
    EXPECT_EQ(tablet.Inside([&] { return fetch(here, port, "/?key=x" + key, byIP).status; }), 401);
    const Answer opened = tablet.Inside([&] { return fetch(here, port, "/?key=" + key, byIP); });
    ASSERT_EQ(opened.status, 303) << opened.body;
    EXPECT_EQ(opened.location, "/");
    ASSERT_FALSE(opened.setCookie.empty());
    const Answer asOrganiser = tablet.Inside([&] { return fetch(here, port, organiserRoute, byIP, opened.setCookie); });
    EXPECT_EQ(asOrganiser.status, 200) << asOrganiser.body;
    EXPECT_EQ(
        tablet.Inside([&] { return fetch(here, port, organiserRoute, "timing-desk:" + p, opened.setCookie).status; }),
        200);
    EXPECT_EQ(
        tablet.Inside([&] { return fetch(here, port, organiserRoute, "attacker.example", opened.setCookie).status; }),
        403);
    // The start page's list of open events, which "/" shows the operator.
    EXPECT_EQ(tablet.Inside([&] { return fetch(here, port, "/api/local/eventlist", byIP).status; }), 403);
    const Answer list =
        tablet.Inside([&] { return fetch(here, port, "/api/local/eventlist", byIP, opened.setCookie); });
    EXPECT_EQ(list.status, 200);
    EXPECT_NE(list.body.find(eventID), std::string::npos) << list.body;
    // At the same time the organiser on this computer works without any key.
    EXPECT_EQ(local(port, organiserRoute).status, 200);

    // A spreadsheet import reads the file first: the second operator as the organiser, nobody else.
    auto writer = lib::excel::ExcelWriter::New();
    ASSERT_TRUE(writer);
    writer->SetValue(1, 1, eventmodel::variant::RString("Bib"));
    writer->SetValue(1, 2, eventmodel::variant::RInt(7));
    const auto sheet = writer->Bytes();
    ASSERT_TRUE(sheet);
    const std::string read = "/api/exceltomatrix?filename=runners.xlsx";
    const Answer imported = tablet.Inside([&] { return fetch(here, port, read, byIP, opened.setCookie, &*sheet); });
    EXPECT_EQ(imported.status, 200) << imported.body;
    EXPECT_EQ(imported.body, R"([["Bib"],["7"]])");
    EXPECT_EQ(tablet.Inside([&] { return fetch(here, port, read, byIP, {}, &*sheet).status; }), 401);
    EXPECT_EQ(tablet.Inside([&] { return fetch(here, port, read, byIP, "zv_organiser=forged", &*sheet).status; }), 401);

    // The audience's screen: headless Chromium on the tablet opens the presenter page by the address.
    if (!lib::testsupport::ChromiumAvailable()) {
        ADD_FAILURE() << "chromium is not installed";
    } else {
        const std::string page = "http://" + byIP + "/presenters/index.html?" + ev + "&name=Finish&key=";
        const std::string shown = lib::testsupport::DumpDOM(dir, page + presenterKey, "presenter", tablet.Wrapper());
        EXPECT_NE(shown.find("window-clock"), std::string::npos) << shown;
        EXPECT_EQ(shown.find("class=\"failure"), std::string::npos) << shown;
        const std::string refused = lib::testsupport::DumpDOM(dir, page + "wrong", "refused", tablet.Wrapper());
        EXPECT_NE(refused.find("key invalid"), std::string::npos) << refused;
        // A spectator who opens the event's page learns what he may open, not a bare refusal.
        const std::string spectator =
            lib::testsupport::DumpDOM(dir, "http://" + byIP + "/_" + eventID + "/", "spectator", tablet.Wrapper());
        EXPECT_NE(spectator.find(
                      "This page is the organiser's. On another computer it opens with the organiser's access link"),
                  std::string::npos)
            << spectator;
        EXPECT_EQ(spectator.find("unauthorized"), std::string::npos) << spectator;
        // The start page, refused the event list, says where the list is and how to open an event's
        // page, in the page's language; it never claims that no event is open.
        const struct {
            std::string lang, elsewhere;
        } starts[] = {
            {"en",
             "<p id=\"elsewhere\">The list of open events is shown on the organiser's computer, not on this one. To "
             "open an event's page here, enter its event ID below, or go to the address /_&lt;event ID&gt;/ of this "
             "server."},
            {"de",
             "<p id=\"elsewhere\">Die Liste der geöffneten Veranstaltungen zeigt nur der Computer des Veranstalters."},
        };
        for (const auto& s : starts) {
            SCOPED_TRACE(s.lang);
            const std::string start = lib::testsupport::DumpDOM(dir, "http://" + byIP + "/?lang=" + s.lang,
                                                                "start-" + s.lang, tablet.Wrapper());
            EXPECT_NE(start.find(s.elsewhere), std::string::npos) << start;
            EXPECT_NE(start.find("<p id=\"noevents\" hidden=\"\">"), std::string::npos) << start;
            EXPECT_NE(start.find("id=\"eventid\""), std::string::npos) << start;
        }
    }

    EXPECT_EQ(web.Wait(SIGTERM), 0);

    // A new key at the next start: the old link and the cookie it gave end, the new link works.
    Program renewed(dir.Path(), {"-port", p, "-listen", "0.0.0.0", "-newAccessKey"}, {setting}, TAVRO_PATH,
                    "renewed.txt");
    ASSERT_TRUE(renewed.Says("Listening on port " + p)) << renewed.Output();
    std::ifstream newIn(keyFile);
    std::string newKey{std::istreambuf_iterator<char>(newIn), std::istreambuf_iterator<char>()};
    while (!newKey.empty() && newKey.back() == '\n') newKey.pop_back();
    ASSERT_EQ(newKey.size(), 26u);
    EXPECT_NE(newKey, key);
    EXPECT_TRUE(renewed.Says(":" + p + "/?key=<the key in data/organiser.key")) << renewed.Output();
    EXPECT_EQ(renewed.Output().find(newKey), std::string::npos) << "the key in the log";
    const std::string anyOrganiserRoute = "/api/local/eventlist";
    EXPECT_EQ(tablet.Inside([&] { return fetch(here, port, anyOrganiserRoute, byIP, opened.setCookie).status; }), 403);
    EXPECT_EQ(tablet.Inside([&] { return fetch(here, port, "/?key=" + key, byIP).status; }), 401);
    const Answer again = tablet.Inside([&] { return fetch(here, port, "/?key=" + newKey, byIP); });
    EXPECT_EQ(again.status, 303);
    EXPECT_EQ(tablet.Inside([&] { return fetch(here, port, anyOrganiserRoute, byIP, again.setCookie).status; }), 200);
    EXPECT_EQ(renewed.Wait(SIGTERM), 0);
    EXPECT_EQ(qel.Wait(SIGTERM), 0);
}

}  // namespace
}  // namespace tavro::cmd::tavro

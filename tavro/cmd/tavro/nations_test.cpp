// The built web server in front of the built event server, as an organiser imports a field of runners
// of many nations: the country list knows every country, the import keeps every nation and names the
// rows it did not take, and the list PDF shows each nation's flag. Both programs run on free ports of
// 127.0.0.1.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "lib/testsupport/testsupport.h"
#include "tavro/cmd/tavro/programtest.h"

namespace tavro::cmd::tavro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The distinct images of the PDF of the height of a shipped flag (11; most 16 wide, Switzerland's 11),
// as poppler lists them.
std::set<std::string> flagImages(const lib::testsupport::TempDir& dir, const std::string& pdf) {
    std::set<std::string> objects;
    if (!dir.Write("list.pdf", pdf)) return objects;
    const auto listed = lib::testsupport::CommandOutput("pdfimages -list '" + dir.File("list.pdf") + "'");
    if (!listed) return objects;
    std::istringstream lines(*listed);
    std::string line;
    while (std::getline(lines, line)) {
        // page num type width height color comp bpc enc interp object ID ...
        std::istringstream cells(line);
        std::string page, num, type, width, height, color, comp, bpc, enc, interp, object, id;
        if (!(cells >> page >> num >> type >> width >> height >> color >> comp >> bpc >> enc >> interp >> object >> id))
            continue;
        if (type == "image" && (width == "16" || width == "11") && height == "11") objects.insert(object + " " + id);
    }
    return objects;
}

// The country table of an older install, as its data folders hold it: five countries.
void olderInstallsTable(const fs::path& dataFolder) {
    fs::create_directories(dataFolder);
    fs::permissions(dataFolder.parent_path(), fs::perms::owner_all);
    fs::permissions(dataFolder, fs::perms::owner_all);
    std::ofstream(dataFolder / "Countries.csv") << "\"isono\";\"isoalpha2\";\"isoalpha3\";\"ioccode\";\"name\";\"EN\"\n"
                                                   "\"40\";\"AT\";\"AUT\";\"AUT\";\"\xC3\x96sterreich\";\"Austria\"\n"
                                                   "\"276\";\"DE\";\"DEU\";\"GER\";\"Deutschland\";\"Germany\"\n";
    fs::last_write_time(dataFolder / "Countries.csv", fs::file_time_type::clock::now() - std::chrono::hours(24));
}

TEST(Nations, EveryCountryIsKnownAndAnImportKeepsEveryNationWithItsFlagAndNamesWhatItDidNotTake) {
    lib::testsupport::TempDir dir{"tavro-nations"};
    // Both programs ran before on this computer with a build that shipped a table of a few countries.
    olderInstallsTable(dir.Path() / "share" / "zelvar" / "QEL");
    olderInstallsTable(dir.Path() / "share" / "zelvar" / "TAVRO");
    const int qelPort = freePort();
    Program qel(dir.Path(), {"--port", std::to_string(qelPort)}, {}, QELSERVER2_PATH, "qel.txt");
    ASSERT_TRUE(qel.Says("Listening on port " + std::to_string(qelPort))) << qel.Output();
    const fs::path demo = fs::path(TAVRO_PATH).parent_path().parent_path() / "Resources" / "Demo3en.qel";
    const fs::path event = dir.Path() / "nations.qel";
    ASSERT_TRUE(fs::copy_file(demo, event)) << demo;
    const std::string setting = "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort);
    const int port = freePort();
    Program web(dir.Path(), {"-port", std::to_string(port)}, {setting});
    ASSERT_TRUE(web.Says("Starting IPC Service")) << web.Output();

    // Every country of ISO 3166-1, with its IOC code where it has one.
    const auto [listed, countries] = getBody(port, "/api/information/countries");
    ASSERT_EQ(listed, 200) << countries;
    const json all = json::parse(countries, nullptr, false);
    ASSERT_TRUE(all.is_array()) << countries.substr(0, 200);
    std::ifstream isoFile("/usr/share/iso-codes/json/iso_3166-1.json");
    const json iso = json::parse(isoFile, nullptr, false);
    ASSERT_TRUE(iso.is_object());
    // Each entry is [number, name].
    std::set<std::int64_t> served;
    for (const auto& c : all) {
        ASSERT_TRUE(c.is_array() && c.size() == 2 && c[1].is_string() && !c[1].get<std::string>().empty()) << c.dump();
        served.insert(c[0].get<std::int64_t>());
    }
    for (const auto& c : iso.at("3166-1"))
        EXPECT_TRUE(served.contains(std::stoll(c.at("numeric").get<std::string>()))) << c.dump();
    EXPECT_EQ(served.size(), iso.at("3166-1").size());
    // A language without names of its own gets those of the language its page falls back to.
    const auto nameOf = [&](const std::string& lang, std::int64_t isoNo) {
        const auto [status, body] = getBody(port, "/api/information/countries?lang=" + lang);
        for (const auto& c : json::parse(body, nullptr, false))
            if (c.is_array() && c.size() == 2 && c[0] == isoNo) return c[1].get<std::string>();
        return "status " + std::to_string(status);
    };
    EXPECT_EQ(nameOf("zz", 818), nameOf("en", 818));
    EXPECT_EQ(nameOf("en", 818), "Egypt");
    const std::map<std::string, std::string> knownIOC = {{"SE", "SWE"}, {"DE", "GER"}, {"CH", "SUI"}, {"NL", "NED"},
                                                         {"HR", "CRO"}, {"ZA", "RSA"}, {"PT", "POR"}, {"IE", "IRL"}};
    for (const auto& [alpha2, code] : knownIOC) {
        const auto [found, country] = getBody(port, "/api/information/country?find=" + alpha2);
        ASSERT_EQ(found, 200) << country;
        EXPECT_EQ(json::parse(country, nullptr, false).value("IOCName", ""), code) << country;
    }

    Program handOver(dir.Path(), {event.string()}, {setting}, TAVRO_PATH, "second.txt");
    EXPECT_EQ(handOver.Wait(), 0);
    ASSERT_TRUE(web.Says("Finished opening event.")) << web.Output();
    const auto [eventsListed, events] = getBody(port, "/api/local/eventlist");
    ASSERT_EQ(eventsListed, 200) << events;
    const std::size_t idAt = events.find("\"ID\":\"");
    ASSERT_NE(idAt, std::string::npos) << events;
    const std::string id = events.substr(idAt + 6, events.find('"', idAt + 6) - idAt - 6);
    const std::string importPath = "/_" + id + "/api/part/import?addParticipants=1&lang=en";

    // The event server's list, through the event's API, has every country with its IOC code.
    const auto [eventListed, eventCountries] = getBody(port, "/_" + id + "/api/information/countries");
    ASSERT_EQ(eventListed, 200) << eventCountries;
    const json full = json::parse(eventCountries, nullptr, false);
    ASSERT_TRUE(full.is_array()) << eventCountries.substr(0, 200);
    EXPECT_EQ(full.size(), iso.at("3166-1").size());
    std::size_t withIOC = 0;
    for (const auto& c : full) {
        withIOC += !c.value("IOCName", "").empty();
        if (knownIOC.contains(c.value("Alpha2", ""))) {
            EXPECT_EQ(c.value("IOCName", ""), knownIOC.at(c.value("Alpha2", ""))) << c.dump();
        }
    }
    EXPECT_GE(withIOC, 200u);

    // 400 runners of 30 nations, the first of them already in the event, one more of a nation that is none.
    const std::vector<std::string> nations = {"SWE", "NOR", "POL", "ESP", "FRA", "CZE", "IRL", "GER", "AUT", "SUI",
                                              "GBR", "USA", "ITA", "NED", "BEL", "DEN", "FIN", "POR", "HUN", "SLO",
                                              "CRO", "SVK", "EST", "LAT", "LTU", "JPN", "CAN", "AUS", "BRA", "KEN"};
    constexpr int kRunners = 400, kFirstBib = 7001;
    const auto runner = [&](int i) {
        return std::to_string(kFirstBib + i) + ",Runner" + std::to_string(i) + ",Ann," + (i % 2 ? "f" : "m") +
               ",1990," + nations[std::size_t(i) % nations.size()] + "\r\n";
    };
    const std::string head = "Bib,Lastname,Firstname,Sex,Year,Nation\r\n";
    const auto [first, firstAnswer] = postBody(port, importPath, head + runner(0));
    ASSERT_EQ(first, 200) << firstAnswer;
    ASSERT_EQ(json::parse(firstAnswer, nullptr, false).value("Added", 0), 1) << firstAnswer;

    std::string csv = head;
    for (int i = 0; i < kRunners; ++i) csv += runner(i);
    csv += std::to_string(kFirstBib + kRunners) + ",Nowhere,Ann,f,1990,XYZ\r\n";
    const auto [imported, answer] = postBody(port, importPath, csv);
    ASSERT_EQ(imported, 200) << answer;
    const json result = json::parse(answer, nullptr, false);
    EXPECT_EQ(result.value("Added", 0), kRunners) << answer;  // 399 runners and the one of no nation
    EXPECT_EQ(result.value("Updated", -1), 0) << answer;
    ASSERT_TRUE(result.contains("Warnings")) << answer;
    EXPECT_EQ(result["Warnings"], json::parse(R"js([
        {"Row":2,"Message":"bib 7001 belongs to a participant of the event, who was not updated (updateParticipants is off)"},
        {"Row":402,"Message":"'Nation' 'XYZ' names no country: it was stored as written, without flag or codes"}])js"))
        << answer;

    // The list shows a flag for every nation: 30 distinct flag images, read back by poppler.
    const std::string list =
        "/_" + id + "/api/lists/create?name=Participants%7CParticipants%20123&format=pdf&filter=%5BBib%5D%3E%3D" +
        std::to_string(kFirstBib);
    const auto [made, pdf] = getBody(port, list);
    ASSERT_EQ(made, 200) << pdf.substr(0, 200);
    EXPECT_EQ(flagImages(dir, pdf).size(), nations.size());
    const std::string text = pdfText(dir, "text", pdf);
    for (const int i : {0, 1, kRunners - 1})
        EXPECT_NE(text.find("Runner" + std::to_string(i) + ", Ann"), std::string::npos) << i;

    EXPECT_EQ(web.Wait(SIGTERM), 0);
    EXPECT_EQ(qel.Wait(SIGTERM), 0);
}

}  // namespace
}  // namespace tavro::cmd::tavro

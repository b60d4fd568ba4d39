// demoevents OUT.qel LANG TRANSLATIONS: writes the demo event of the language LANG ("en", "de" or
// "fr") as a person's new event is made: an event server of this build runs in the process, the
// web server's new-event defaults (contests, timing, results, rankings, certificates, lists, forms,
// website) are written in that language, and a field of participants of a few nations is imported.
// The English demo is a run in the United States, the German one in Germany, the French one in France.
//
// demoevents --new OUT.qel LANG TRANSLATIONS NAME DATE COUNTRY: writes the road run that File > New
// event makes of these entries of its dialog (DATE as YYYY-MM-DD, COUNTRY ISO 3166-1 numeric), without
// participants: the event an organiser starts from, for the tests that follow the race guide.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "eventmodel/date/date.h"
#include "lib/log/writers.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "qelserver/pkg/events/events.h"
#include "qelserver/pkg/server/server.h"
#include "tavro/pkg/event/event.h"
#include "tavro/pkg/event/newfile/newfile.h"
#include "tavro/pkg/translator/translator.h"

namespace {

namespace fs = std::filesystem;

struct Demo {
    const char* eventName;
    std::int64_t country;  // ISO 3166-1 numeric
    const char* city;
    std::vector<const char*> nations;              // given in turn
    std::vector<std::vector<const char*>> people;  // first name, last name, sex, club, year of birth
};

Demo demoFor(const std::string& lang) {
    if (lang == "de") {
        return {"Demo-Stadtlauf",
                276,
                "Musterstadt",
                {"DEU", "AUT", "DEU", "CHE"},
                {{"Anna", "Berger", "f", "LG Musterstadt", "1988"},
                 {"Jonas", "Keller", "m", "TV Nordwald", "1979"},
                 {"Lena", "Hofmann", "f", "", "1995"},
                 {"Felix", "Wagner", "m", "LG Musterstadt", "1969"},
                 {"Marie", "Schulz", "f", "SC Seeblick", "2001"},
                 {"Paul", "Richter", "m", "", "1984"},
                 {"Sophie", "Krause", "f", "TV Nordwald", "1976"},
                 {"Lukas", "Braun", "m", "SC Seeblick", "1992"}}};
    }
    if (lang == "fr") {
        return {"Course de d\xC3\xA9monstration",
                250,
                "Villeneuve",
                {"FRA", "CHE", "FRA"},
                {{"Camille", "Martin", "f", "AC Villeneuve", "1988"},
                 {"Hugo", "Bernard", "m", "", "1979"},
                 {"L\xC3\xA9"
                  "a",
                  "Dubois", "f", "Stade Rivi\xC3\xA8re", "1995"},
                 {"Louis", "Moreau", "m", "AC Villeneuve", "1969"},
                 {"Chlo\xC3\xA9", "Laurent", "f", "", "2001"},
                 {"Jules", "Girard", "m", "Stade Rivi\xC3\xA8re", "1984"},
                 {"Manon", "Roux", "f", "AC Villeneuve", "1976"},
                 {"Nathan", "Fournier", "m", "", "1992"}}};
    }
    return {"Demo City Run",
            840,
            "Riverton",
            {"USA", "USA", "GBR"},
            {{"Emma", "Clarke", "f", "Riverton Runners", "1988"},
             {"Oliver", "Hughes", "m", "", "1979"},
             {"Grace", "Turner", "f", "Harbour AC", "1995"},
             {"Jack", "Morgan", "m", "Riverton Runners", "1969"},
             {"Lily", "Baker", "f", "", "2001"},
             {"Henry", "Price", "m", "Harbour AC", "1984"},
             {"Ruby", "Ward", "f", "Riverton Runners", "1976"},
             {"Noah", "Bennett", "m", "", "1992"}}};
}

int fail(const std::string& what) {
    std::fprintf(stderr, "demoevents: %s\n", what.c_str());
    return 1;
}

// What to write: the demo of the language, or a new event of the dialog's entries.
struct Wanted {
    std::string lang, translations;
    bool demo = true;
    std::string name;
    eventmodel::date::Date date;
    std::int64_t country = 0;
};

// Writes the event into the file; an error's text otherwise.
std::string write(const fs::path& file, const fs::path& work, const Wanted& w) {
    const std::string& lang = w.lang;
    const std::string& translations = w.translations;
    qelserver::events::Registry registry;
    auto srv = qelserver::server::NewServer({.port = 0, .address = "127.0.0.1", .dataDir = work.string()}, registry);
    if (auto started = srv->Start(); !started) return started.error().Text();
    struct Stop {
        qelserver::server::Server& srv;
        ~Stop() { srv.ShutDown(); }
    } stop{*srv};
    const int port = srv->Connections().Port();
    const tavro::event::FileOpener opener = [port](const std::string& path,
                                                   bool newFile) -> lib::log::errors::Result<tavro::event::OpenedFile> {
        auto client = lib::qelbase::qelclient::NewQELClient();
        client->SetAutoStart({.Port = port, .Start = false});
        auto started = newFile ? client->StartConnectNew(path, true) : client->StartConnectOpen(path);
        if (!started) {
            (void)client->Close();
            return std::unexpected(started.error());
        }
        return tavro::event::OpenedFile{started->EventID, std::move(client), 0, nullptr};
    };
    auto conn = tavro::event::NewEventConnFromFile(file.string(), work.string(), true, opener);
    if (!conn) return conn.error().Text();
    struct Close {
        tavro::event::EventConn& conn;
        ~Close() { (void)conn.Close(); }
    } close{**conn};

    tavro::translator::Translator translator({.translationsDir = translations,
                                              .dataPath = work.string(),
                                              .build = {},
                                              .watchInterval = std::chrono::seconds(5),
                                              .now = {}});
    const auto translation = translator.GetOrLoadTranslation(lang, false);
    const Demo d = demoFor(lang);
    auto defaults = (*conn)->NewFile.Load();
    if (!defaults) return "the event has no new-event defaults";
    // A road run, the dialog's first type, in its first mode.
    if (auto err = w.demo ? defaults->Configure(1, d.eventName, eventmodel::date::New(2026, 9, 13), d.country, 0, 0,
                                                *translation)
                          : defaults->Configure(1, w.name, w.date, w.country, 0, 0, *translation)) {
        return err.Text();
    }
    if (!w.demo) return {};

    std::vector<std::vector<std::string>> rows{
        {"Bib", "FirstName", "LastName", "Sex", "Club", "City", "Nation", "Contest", "Year"}};
    for (std::size_t i = 0; i < d.people.size(); ++i) {
        const auto& p = d.people[i];
        rows.push_back({std::to_string(101 + i), p[0], p[1], p[2], p[3], d.city, d.nations[i % d.nations.size()],
                        std::to_string(i % 2 + 1), p[4]});
    }
    auto client = (*conn)->QELClient();
    if (!client) return "not connected";
    auto imported = client->Participants().Import(rows, true, false, 0);
    if (!imported) return imported.error().Text();
    if (imported->Added != static_cast<std::int64_t>(d.people.size())) {
        return "imported " + std::to_string(imported->Added) + " of " + std::to_string(d.people.size()) +
               " participants";
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    Wanted w;
    if (args.size() == 7 && args[0] == "--new") {
        auto date = eventmodel::date::ParseISO(args[5]);
        char* end = nullptr;
        w.country = std::strtoll(args[6].c_str(), &end, 10);
        if (!date || *end != '\0' || w.country < 1 || w.country > 999)
            return fail("--new: DATE is YYYY-MM-DD, COUNTRY 1 to 999");
        w.lang = args[2];
        w.translations = args[3];
        w.demo = false;
        w.name = args[4];
        w.date = *date;
    } else if (args.size() == 3) {
        w.lang = args[1];
        w.translations = args[2];
    } else {
        std::fprintf(stderr,
                     "usage: demoevents OUT.qel LANG TRANSLATIONS\n"
                     "       demoevents --new OUT.qel LANG TRANSLATIONS NAME YYYY-MM-DD COUNTRY\n");
        return 2;
    }
    lib::log::SetDefaultWriter({lib::log::Level::Warn});
    const fs::path out = fs::absolute(w.demo ? args[0] : args[1]);
    const fs::path work = out.string() + ".work";
    std::error_code ec;
    fs::remove_all(work, ec);
    fs::create_directories(work, ec);
    if (ec) return fail(work.string() + ": " + ec.message());
    const fs::path file = work / out.filename();
    const std::string err = write(file, work, w);
    if (err.empty()) fs::rename(file, out, ec);
    fs::remove_all(work);
    if (!err.empty()) return fail(err);
    if (ec) return fail(ec.message());
    return 0;
}

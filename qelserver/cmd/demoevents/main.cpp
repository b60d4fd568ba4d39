// demoevents OUT.qel LANG: writes a small demo event — a run with two contests and a field of
// participants — in the language LANG ("en", "de" or "fr"), through the event's own job interface.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "lib/log/writers.h"
#include "qelserver/pkg/database/sqlite/sqlite.h"
#include "qelserver/pkg/events/api/api.h"
#include "qelserver/pkg/events/command/command.h"
#include "qelserver/pkg/events/engine/engine.h"

namespace {

namespace fs = std::filesystem;
using namespace qelserver::events;

struct Texts {
    const char* eventName;
    const char* contests[2];
    const char* city;
    std::vector<std::vector<const char*>> people;  // first name, last name, sex, club
};

Texts textsFor(const std::string& lang) {
    if (lang == "de") {
        return {"Demo-Stadtlauf", {"10 km", "5 km"}, "Musterstadt",
                {{"Anna", "Berger", "f", "LG Musterstadt"}, {"Jonas", "Keller", "m", "TV Nordwald"},
                 {"Lena", "Hofmann", "f", ""}, {"Felix", "Wagner", "m", "LG Musterstadt"},
                 {"Marie", "Schulz", "f", "SC Seeblick"}, {"Paul", "Richter", "m", ""},
                 {"Sophie", "Krause", "f", "TV Nordwald"}, {"Lukas", "Braun", "m", "SC Seeblick"}}};
    }
    if (lang == "fr") {
        return {"Course de d\xC3\xA9monstration", {"10 km", "5 km"}, "Villeneuve",
                {{"Camille", "Martin", "f", "AC Villeneuve"}, {"Hugo", "Bernard", "m", ""},
                 {"L\xC3\xA9" "a", "Dubois", "f", "Stade Rivi\xC3\xA8re"}, {"Louis", "Moreau", "m", "AC Villeneuve"},
                 {"Chlo\xC3\xA9", "Laurent", "f", ""}, {"Jules", "Girard", "m", "Stade Rivi\xC3\xA8re"},
                 {"Manon", "Roux", "f", "AC Villeneuve"}, {"Nathan", "Fournier", "m", ""}}};
    }
    return {"Demo City Run", {"10 km", "5 km"}, "Riverton",
            {{"Emma", "Clarke", "f", "Riverton Runners"}, {"Oliver", "Hughes", "m", ""},
             {"Grace", "Turner", "f", "Harbour AC"}, {"Jack", "Morgan", "m", "Riverton Runners"},
             {"Lily", "Baker", "f", ""}, {"Henry", "Price", "m", "Harbour AC"},
             {"Ruby", "Ward", "f", "Riverton Runners"}, {"Noah", "Bennett", "m", ""}}};
}

std::string quoted(const std::string& s) {
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out.push_back('\\');
        out.push_back(c);
    }
    return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: demoevents OUT.qel LANG\n");
        return 2;
    }
    lib::log::SetDefaultWriter({lib::log::Level::Warn});
    const std::string out = argv[1], lang = argv[2];
    const std::string tmp = out + ".tmp";
    std::error_code ec;
    fs::remove(tmp, ec);
    if (!qelserver::database::sqlite::SQLite(tmp).Create()) {
        std::fprintf(stderr, "demoevents: cannot create %s\n", tmp.c_str());
        return 1;
    }
    auto engine = engine::NewQELFile(tmp, nullptr);
    if (!engine) {
        std::fprintf(stderr, "demoevents: %s\n", engine.error().Text().c_str());
        return 1;
    }
    std::shared_ptr<engine::Engine> e(std::move(*engine));
    auto commands = command::NewCommands(e);
    auto jobs = api::NewHTTPAPI(commands);
    bool ok = true;
    const auto run = [&](const std::string& request, const std::string& body) {
        lib::qelbase::job::QELJob job{.Category = 21, .SubCategory = 1, .Param = {request, "1"}, .DataBytes = body};
        job.UserNameForHistory = "demo";
        const auto r = jobs->ProcessJob(job);
        if (r.Result < 0) {
            std::fprintf(stderr, "demoevents: %s: %lld %s\n", request.c_str(), static_cast<long long>(r.Result), r.Data.c_str());
            ok = false;
        }
        return r;
    };

    const Texts t = textsFor(lang);
    run("settings/savesetting?name=EventName", t.eventName);
    run("settings/savesetting?name=EventDate", "2026-09-13");
    std::vector<std::string> contestIDs;
    for (const char* name : t.contests) {
        const auto r = run("contests/save", "{\"Name\":" + quoted(name) + "}");
        const auto at = r.Data.find("\"ID\":");
        contestIDs.push_back(at == std::string::npos ? "0" : r.Data.substr(at + 5, r.Data.find_first_of(",}", at) - at - 5));
    }
    std::string people = "[";
    for (std::size_t i = 0; i < t.people.size(); ++i) {
        const auto& p = t.people[i];
        people += fmt::format("{}{{\"Bib\":{},\"Firstname\":{},\"Lastname\":{},\"Sex\":{},\"Club\":{},\"City\":{},\"Contest\":{}}}",
                              i ? "," : "", 101 + i, quoted(p[0]), quoted(p[1]), quoted(p[2]), quoted(p[3]), quoted(t.city),
                              contestIDs[i % contestIDs.size()]);
    }
    run("part/savefields", people + "]");

    commands->Close();
    if (auto closed = e->Close(true); !closed) {
        std::fprintf(stderr, "demoevents: %s\n", closed.error().Text().c_str());
        ok = false;
    }
    e.reset();
    if (!ok) {
        fs::remove(tmp, ec);
        return 1;
    }
    fs::rename(tmp, out, ec);
    if (ec) {
        std::fprintf(stderr, "demoevents: %s\n", ec.message().c_str());
        return 1;
    }
    return 0;
}

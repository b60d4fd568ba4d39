// A participant import as its request body brings it: the first byte holds the import's options (UTF-8,
// the handling of unknown heads, add, update, identity columns), the rest is the uploaded file. Any
// file is read as XLSX, XLS or CSV into a table or refused with a 400 and a message; a table that
// passes the checks has rows as long as its heads and unique bibs, and goes to the event server's
// import on a fresh copy of a small event, which imports it or refuses it with a message, loses none
// of the event's participants and answers jobs afterwards. The seeds are CSV texts and XLSX workbooks
// of our own writer.
//
// scripts/fuzz instruments only the readers, the checks and the import for this target
// (instrument.txt): every input opens an event, whose threads would otherwise add coverage at random.
#include <nlohmann/json.hpp>

#include <set>
#include <string>

#include "eventmodel/participant.h"
#include "fuzz/eventjobs.h"
#include "fuzz/fuzz.h"
#include "lib/excel/excel.h"
#include "lib/log/log.h"
#include "tavro/pkg/webserver/event/imports.h"

namespace {

namespace web = tavro::webserver::event;

// The imports are few and rows many: above this the event server's part is left out.
constexpr std::size_t kMaxImportRows = 200;

const fuzz::EventTemplate& eventTemplate() {
    static const fuzz::EventTemplate t("zv-fuzz-participantimport");
    return t;
}

const web::ImportFields& importFields() {
    static const tavro::translator::Translation t("", "", "en");
    static const web::ImportFields fields({}, {}, t);
    return fields;
}

bool badRequest(const lib::log::errors::Error& e) { return lib::log::errors::No(e) == 400 && !e.Text().empty(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > (std::size_t(1) << 20)) return 0;
    const std::uint8_t flags = data[0];
    const bool utf8 = flags & 1;
    const std::int64_t colHandling = (flags >> 1) % 3;
    const bool add = flags & 8, update = flags & 16;
    const std::int64_t identityCols = (flags >> 5) & 3;

    auto table = web::ReadImportFile(fuzz::Text(data + 1, size - 1), utf8, "dd.mm.yyyy");
    if (!table) {
        fuzz::Check(badRequest(table.error()), "a file refused without a 400 and a message", table.error().Text());
        return 0;
    }
    web::ImportFields fields = importFields();
    std::set<std::string> created;
    const web::ImportSource source{.Fields = [&]() -> lib::log::errors::Result<web::ImportFields*> { return &fields; },
                                   .CreateField =
                                       [&](const std::string& name) {
                                           created.insert(name);
                                           return lib::log::errors::Error{};
                                       }};
    if (auto err = web::PrepareImport(*table, source, colHandling)) {
        fuzz::Check(badRequest(err), "a table refused without a 400 and a message", err.Text());
        return 0;
    }
    for (const auto& row : *table) fuzz::Check(row.size() == table->front().size(), "a row not as long as the heads");
    if (table->size() > kMaxImportRows) return 0;

    fuzz::EventJobs ev(eventTemplate());
    const auto before = ev.Run("data/count");
    fuzz::Check(before.Result >= 0, "the fresh event does not count", before.Data);
    std::string body = nlohmann::json(*table).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    const auto imported =
        ev.Run("part/import?addParticipants=" + std::to_string(add) + "&updateParticipants=" + std::to_string(update) +
                   "&identityCols=" + std::to_string(identityCols),
               std::move(body));
    if (imported.Result < 0) fuzz::Check(!imported.Data.empty(), "an import refused without a message");
    const auto after = ev.Run("data/count");
    fuzz::Check(after.Result >= 0, "the event stopped answering after an import", after.Data);
    fuzz::Check(std::stoll(after.Data) >= std::stoll(before.Data), "an import lost participants", after.Data);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    const std::string csv =
        "Bib;Lastname;Firstname;Sex;DateOfBirth;Club;Shirt\n1;Muster;Anna;f;01.02.1990;LG Nord;M\n"
        "31;Meyer;Ben;m;3.4.1985;;L\n32; Schmidt ;\"Carl \"\"C\"\"\";m;;TV;\n";
    std::vector<std::string> seeds{std::string(1, char(1 | 2 | 8)) + csv,
                                   std::string(1, char(2 * 2 | 8 | 16 | 32)) + "ID,Bib,Lastname\n1,1,New\n2,5,Other\n",
                                   std::string(1, char(0)) + "Bib\tLastname\n1\tM\xfcller\n",
                                   std::string(1, char(8)) +
                                       "\xef\xbb\xbf"
                                       "Bib,Lastname,Bib\n4,A,4\n"};
    auto w = lib::excel::ExcelWriter::New();
    fuzz::Check(w.has_value(), "no workbook writer");
    const std::vector<std::vector<eventmodel::variant::Variant>> rows = {
        {eventmodel::variant::RString("Bib"), eventmodel::variant::RString("Lastname"),
         eventmodel::variant::RString("Year")},
        {eventmodel::variant::RInt(40), eventmodel::variant::RString("Wagner"), eventmodel::variant::RInt(1977)},
        {eventmodel::variant::RInt(41), eventmodel::variant::RString("Roth"), eventmodel::variant::RInt(2001)}};
    for (std::size_t r = 0; r < rows.size(); ++r)
        for (std::size_t c = 0; c < rows[r].size(); ++c) w->SetValue(int(c + 1), int(r + 1), rows[r][c]);
    auto xlsx = w->Bytes();
    fuzz::Check(xlsx.has_value(), "the workbook is not written");
    seeds.push_back(std::string(1, char(8)) + *xlsx);
    return seeds;
}

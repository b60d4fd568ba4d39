// The entry list an organiser brings, through the built web server in front of the built event server
// on free ports of 127.0.0.1: a spreadsheet's runners imported as the spreadsheet program saves them
// keep their names as typed, and the list PDF prints the names of every script, read back by poppler.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <unicode/normalizer2.h>
#include <unicode/unistr.h>
#include <nlohmann/json.hpp>

#include "eventmodel/variant/variant.h"
#include "lib/excel/excel.h"
#include "lib/helpers/win1252.h"
#include "lib/testsupport/testsupport.h"
#include "lib/utf8/utf8.h"
#include "tavro/cmd/tavro/programtest.h"
#include "tavro/pkg/event/eventtest/documents.h"
#include "tavro/pkg/webserver/event/imports.h"

namespace tavro::cmd::tavro {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

struct Runner {
    int bib;
    std::string last, first;
};

// Both programs on a temporary home with a copy of the demo event open in the web server.
struct System {
    lib::testsupport::TempDir dir{"tavro-entries"};
    int qelPort = freePort(), port = freePort();
    std::string setting = "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort);
    Program qel{dir.Path(), {"--port", std::to_string(qelPort)}, {}, QELSERVER2_PATH, "qel.txt"};
    std::optional<Program> web;
    std::string id;

    System() {
        if (!qel.Says("Listening on port " + std::to_string(qelPort))) {
            ADD_FAILURE() << qel.Output();
            return;
        }
        const fs::path demo = fs::path(TAVRO_PATH).parent_path().parent_path() / "Resources" / "Demo3en.qel";
        const fs::path event = dir.Path() / "entries.qel";
        if (!fs::copy_file(demo, event)) {
            ADD_FAILURE() << demo;
            return;
        }
        web.emplace(dir.Path(), std::vector<std::string>{"-port", std::to_string(port)},
                    std::vector<std::string>{setting});
        if (!web->Says("Starting IPC Service")) {
            ADD_FAILURE() << web->Output();
            return;
        }
        Program handOver(dir.Path(), {event.string()}, {setting}, TAVRO_PATH, "second.txt");
        EXPECT_EQ(handOver.Wait(), 0);
        if (!web->Says("Finished opening event.")) {
            ADD_FAILURE() << web->Output();
            return;
        }
        const auto [status, events] = getBody(port, "/api/local/eventlist");
        const json list = json::parse(events, nullptr, false);
        if (status == 200 && list.is_array() && !list.empty()) id = list[0].value("ID", "");
        EXPECT_FALSE(id.empty()) << events;
    }
    ~System() {
        if (web) {
            EXPECT_EQ(web->Wait(SIGTERM), 0);
        }
        EXPECT_EQ(qel.Wait(SIGTERM), 0);
    }

    // Returns the import's answer of the file.
    json import(const std::string& file) {
        const auto [status, answer] = postBody(port, "/_" + id + "/api/part/import?addParticipants=1&lang=en", file);
        EXPECT_EQ(status, 200) << answer;
        return json::parse(answer, nullptr, false);
    }
    // Returns the stored runners of the bibs from `from` on, by bib.
    std::vector<Runner> stored(int from) {
        const auto [status, rows] = getBody(
            port, "/_" + id +
                      "/api/data/list?fields=Bib,LastName,FirstName&sort=Bib&listformat=json&filter=%5BBib%5D%3E%3D" +
                      std::to_string(from));
        EXPECT_EQ(status, 200) << rows;
        std::vector<Runner> out;
        const json list = json::parse(rows, nullptr, false);
        if (!list.is_array()) return out;
        for (const auto& r : list)
            out.push_back({std::stoi(r[0].dump()), r[1].get<std::string>(), r[2].get<std::string>()});
        return out;
    }
};

bool operator==(const Runner& a, const Runner& b) { return a.bib == b.bib && a.last == b.last && a.first == b.first; }
void PrintTo(const Runner& r, std::ostream* os) { *os << r.bib << " " << r.last << ", " << r.first; }

std::vector<Runner> renumbered(std::vector<Runner> runners, int first) {
    for (auto& r : runners) r.bib = first++;
    return runners;
}

// The runners as a workbook's first sheet: Bib, Lastname, Firstname.
std::string workbook(const std::vector<Runner>& runners) {
    auto writer = lib::excel::ExcelWriter::New();
    if (!writer) return {};
    using eventmodel::variant::RInt;
    using eventmodel::variant::RString;
    writer->SetValue(1, 1, RString("Bib"));
    writer->SetValue(2, 1, RString("Lastname"));
    writer->SetValue(3, 1, RString("Firstname"));
    for (std::size_t i = 0; i < runners.size(); ++i) {
        const int row = int(i) + 2;
        writer->SetValue(1, row, RInt(runners[i].bib));
        writer->SetValue(2, row, RString(runners[i].last));
        writer->SetValue(3, row, RString(runners[i].first));
    }
    auto bytes = writer->Bytes();
    return bytes ? *bytes : std::string();
}

// The workbook's first sheet as LibreOffice saves it as "Text CSV" in UTF-8 with commas (no byte-order
// mark, as LibreOffice writes it); "" when the conversion fails.
std::string savedAsCSV(const lib::testsupport::TempDir& dir, const std::string& xlsx) {
    if (!dir.Write("book.xlsx", xlsx)) return {};
    // A home and a profile of its own: conversions of tests running at once do not meet.
    const std::string folder = dir.Path().string();
    const std::string command = "cd " + folder + " && HOME=" + folder + " soffice -env:UserInstallation=file://" +
                                dir.File("profile") +
                                " --headless --convert-to 'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir " +
                                folder + " book.xlsx >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) return {};
    std::ifstream in(dir.File("book.csv"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(EntryList, SpreadsheetFilesKeepTheNamesAsTyped) {
    System s;
    ASSERT_FALSE(s.id.empty());
    const std::vector<Runner> western = {
        {7001, "Müller", "Jürgen"}, {7002, "Ångström", "Zoë"}, {7003, "Œuvray", "François"}, {7004, "Núñez", "Begoña"}};
    const json noWarnings;

    // The workbook, for contrast: its texts are Unicode whatever the program.
    const std::string xlsx = workbook(western);
    ASSERT_FALSE(xlsx.empty());
    const json fromBook = s.import(xlsx);
    EXPECT_EQ(fromBook.value("Added", 0), 4) << fromBook.dump();
    EXPECT_EQ(fromBook.value("Warnings", noWarnings), noWarnings) << fromBook.dump();
    EXPECT_EQ(s.stored(7001), western);

    // The same sheet saved as CSV in UTF-8 by the spreadsheet program, every byte of it a character of
    // Windows-1252 too: read as UTF-8, and the answer says so.
    const std::vector<Runner> utf8 = renumbered(western, 7101);
    const std::string csv = savedAsCSV(s.dir, workbook(utf8));
    ASSERT_NE(csv.find("M\xC3\xBCller"), std::string::npos) << "soffice did not save the sheet as UTF-8 CSV: " << csv;
    ASSERT_FALSE(csv.starts_with("\xEF\xBB\xBF"));
    const json fromCSV = s.import(csv);
    EXPECT_EQ(fromCSV.value("Added", 0), 4) << fromCSV.dump();
    EXPECT_EQ(fromCSV.value("Warnings", noWarnings),
              json::parse(R"([{"Row":0,"Message":")" + std::string(webserver::event::kReadAsUTF8) + "\"}]"))
        << fromCSV.dump();
    EXPECT_EQ(s.stored(7101), utf8);

    // Saved in the Windows code page, as older programs do: still read as Windows-1252, without a word.
    const std::vector<Runner> cp1252 = renumbered(western, 7201);
    std::string text = "Bib;Lastname;Firstname\r\n";
    for (const auto& r : cp1252) text += std::to_string(r.bib) + ";" + r.last + ";" + r.first + "\r\n";
    const json fromCodePage = s.import(lib::helpers::StringToWindows1252(text));
    EXPECT_EQ(fromCodePage.value("Added", 0), 4) << fromCodePage.dump();
    EXPECT_EQ(fromCodePage.value("Warnings", noWarnings), noWarnings) << fromCodePage.dump();
    EXPECT_EQ(s.stored(7201), cp1252);
}

// Returns how often the text holds the part.
std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

// Returns the text in NFKC (Arabic presentation forms as their letters) without the directional
// marks pdftotext puts around right-to-left text.
std::string plain(const std::string& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status)) return text;
    icu::UnicodeString u = nfkc->normalize(icu::UnicodeString::fromUTF8(text), status);
    for (UChar32 c = 0x202A; c <= 0x202E; ++c) u.findAndReplace(icu::UnicodeString(c), "");
    std::string out;
    return U_FAILURE(status) ? text : u.toUTF8String(out);
}

TEST(EntryList, TheListPDFPrintsTheNamesOfEveryScript) {
    System s;
    ASSERT_FALSE(s.id.empty());
    // The names by the font that has their characters: the list's (Liberation Sans), else the fallbacks.
    const struct {
        Runner runner;
        std::string font;
    } field[] = {
        {{8001, "山田", "太郎"}, "IPAexGothic"},
        {{8002, "高橋", "さくら"}, "IPAexGothic"},
        {{8003, "Παπαδοπούλου", "Ελένη"}, "Liberation Sans"},
        {{8004, "Иванова", "Мария"}, "Liberation Sans"},
        {{8005, "Müller", "Jürgen"}, "Liberation Sans"},
        {{8006, "حسن", "علي"}, "DejaVu Sans"},
        {{8007, "በቀለ", "ቀነኒሳ"}, ""},  // Ethiopic, which no font of the list has
    };
    std::string csv = "Bib,Lastname,Firstname\r\n";
    for (const auto& [r, font] : field) csv += std::to_string(r.bib) + "," + r.last + "," + r.first + "\r\n";
    EXPECT_EQ(s.import(csv).value("Added", 0), int(std::size(field)));

    const std::string list =
        "/_" + s.id + "/api/lists/create?name=Participants%7CParticipants%20123&format=pdf&filter=%5BBib%5D%3E%3D8001";
    const auto [made, pdf] = getBody(s.port, list);
    ASSERT_EQ(made, 200) << pdf.substr(0, 200);
    const std::string text = plain(pdfText(s.dir, "list", pdf));
    const auto fonts = ::tavro::event::eventtest::FontsOfCharacters(pdf);
    ASSERT_FALSE(fonts.empty()) << "mutool read no text";
    for (const auto& [r, font] : field) {
        SCOPED_TRACE(r.last);
        EXPECT_NE(text.find(r.last), std::string::npos) << text;
        EXPECT_NE(text.find(r.first), std::string::npos) << text;
        if (font.empty()) continue;
        // Arabic letters are drawn as their presentation forms.
        for (const char32_t c : lib::utf8::ToRunes(plain(r.last + r.first))) {
            std::set<std::string> drawn;
            for (const auto& [shown, by] : fonts) {
                if (lib::utf8::ToRunes(plain(lib::utf8::FromRunes(std::u32string(1, shown)))) == std::u32string(1, c)) {
                    drawn.insert(by.begin(), by.end());
                }
            }
            EXPECT_EQ(drawn, std::set<std::string>{font}) << "U+" << std::hex << std::uint32_t(c);
        }
    }
    // Each character no font has is logged once for the document, however often it is printed.
    ASSERT_TRUE(s.web->Says("(U+1240)")) << s.web->Output();
    EXPECT_EQ(count(s.web->Output(), "(U+1240)"), 1u) << s.web->Output();
    EXPECT_EQ(count(s.web->Output(), "(U+1260)"), 1u);
    const auto again = getBody(s.port, list);
    ASSERT_EQ(again.first, 200);
    ASSERT_TRUE(lib::testsupport::WaitUntil([&] { return count(s.web->Output(), "(U+1240)") == 2; },
                                            "the second document's line"));
}

}  // namespace
}  // namespace tavro::cmd::tavro

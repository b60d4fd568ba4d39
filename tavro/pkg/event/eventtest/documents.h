// documents: what the tests of the document features (certificates, sets, labels, invoices, lists)
// share: DejaVu Sans as the font of the families a test names, a PDF read back by pdftotext, the font
// MuPDF sees drawing each character, and errors as "code text". Tests and benchmarks only.
//
//   certificates::Options{.fonts = eventtest::SansFonts({"Sans"})};   // "font Arial not found", 404
//   EXPECT_NE(eventtest::PDFText(*pdf).find("Muster"), std::string::npos);
//   EXPECT_EQ(eventtest::FontsOfCharacters(*pdf)[U'山'], std::set<std::string>{"IPAexGothic"});
//   EXPECT_EQ(eventtest::CodeAndText(err), "404 certificate invalid");
#pragma once

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "lib/helpers/files.h"
#include "lib/log/errors/errors.h"
#include "lib/testsupport/testsupport.h"
#include "lib/utf8/utf8.h"
#include "zvshared/genpdf/genpdf.h"

namespace tavro::event::eventtest {

inline constexpr const char* kSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";

// Returns a font loader that gives DejaVu Sans for the families named, for every family when none
// is named; 404 "font NAME not found" for the others.
inline zvshared::genpdf::FontLoader SansFonts(std::initializer_list<std::string_view> families = {}) {
    return [names = std::vector<std::string>(families.begin(), families.end())](
               const std::string& name) -> lib::log::errors::Result<zvshared::genpdf::FontFile> {
        if (!names.empty() && std::ranges::find(names, name) == names.end()) {
            return std::unexpected(lib::log::errors::New("font " + name + " not found", lib::log::errors::ErrNo{404}));
        }
        return zvshared::genpdf::FontFile{lib::helpers::ReadFile(kSans).value(), kSans};
    };
}

// Returns the text pdftotext reads from the PDF (pages end in a form feed); empty when it cannot.
inline std::string PDFText(const std::string& pdf) {
    lib::testsupport::TempDir dir("pdftext");
    const std::string file = (dir.Path() / "d.pdf").string();
    std::ofstream(file, std::ios::binary) << pdf;
    return lib::testsupport::CommandOutput("pdftotext '" + file + "' -").value_or("");
}

// Returns, for each character of the PDF's pages as MuPDF's text trace reads them, the names of the
// fonts that draw it; empty when it cannot.
inline std::map<char32_t, std::set<std::string>> FontsOfCharacters(const std::string& pdf) {
    std::map<char32_t, std::set<std::string>> out;
    lib::testsupport::TempDir dir("pdffonts");
    if (!dir.Write("d.pdf", pdf)) return out;
    const auto xml =
        lib::testsupport::CommandOutput("mutool draw -q -F stext -o - '" + dir.File("d.pdf") + "' 2>/dev/null");
    if (!xml) return out;
    std::istringstream lines(*xml);
    std::string line, font;
    const auto attribute = [&](std::string_view name) -> std::optional<std::string> {
        const std::size_t at = line.find(std::string(name) + "=\"");
        if (at == std::string::npos) return std::nullopt;
        const std::size_t from = at + name.size() + 2;
        return line.substr(from, line.find('"', from) - from);
    };
    while (std::getline(lines, line)) {
        if (line.find("<font ") != std::string::npos) font = attribute("name").value_or("");
        if (line.find("<char ") == std::string::npos) continue;
        const std::string c = attribute("c").value_or("");
        if (c.empty()) continue;
        const char32_t cp = c.starts_with("&#x") ? char32_t(std::stoul(c.substr(3), nullptr, 16))
                            : c == "&amp;"       ? U'&'
                            : c == "&lt;"        ? U'<'
                            : c == "&gt;"        ? U'>'
                            : c == "&quot;"      ? U'"'
                                                 : lib::utf8::Decode(c, 0).cp;
        out[cp].insert(font);
    }
    return out;
}

// Returns the error's code and text: "404 certificate invalid".
inline std::string CodeAndText(const lib::log::errors::Error& e) {
    return std::to_string(lib::log::errors::No(e)) + " " + e.Text();
}

}  // namespace tavro::event::eventtest

// documents: what the tests of the document features (certificates, sets, labels, invoices) share:
// DejaVu Sans as the font of the families a test names, a PDF read back by pdftotext, and errors as
// "code text". Tests and benchmarks only.
//
//   certificates::Options{.fonts = eventtest::SansFonts({"Sans"})};   // "font Arial not found", 404
//   EXPECT_NE(eventtest::PDFText(*pdf).find("Muster"), std::string::npos);
//   EXPECT_EQ(eventtest::CodeAndText(err), "404 certificate invalid");
#pragma once

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "lib/helpers/files.h"
#include "lib/log/errors/errors.h"
#include "lib/testsupport/testsupport.h"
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

// Returns the error's code and text: "404 certificate invalid".
inline std::string CodeAndText(const lib::log::errors::Error& e) {
    return std::to_string(lib::log::errors::No(e)) + " " + e.Text();
}

}  // namespace tavro::event::eventtest

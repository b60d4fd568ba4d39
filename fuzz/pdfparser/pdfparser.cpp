// The PDF parser on uploaded files: any bytes parse or fail with an error, never by a crash or an
// endless walk; a parsed file gives its pages and information or fails with a text, its first pages
// can be captured into a new document, and the parsed file can be written again.
#include <string>

#include "fuzz/fuzz.h"
#include "pdfcraft/parser/internal/testfiles.h"
#include "pdfcraft/parser/parser.h"
#include "pdfcraft/pdf/pdf.h"

namespace {

using namespace pdfcraft;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto parsed = parser::Parser::New(fuzz::Text(data, size));
    if (!parsed) {
        fuzz::Check(!parsed.error().Text().empty(), "parse failed without a text");
        return 0;
    }
    if (auto info = parsed->Info(); !info) fuzz::Check(!info.error().Text().empty(), "Info failed without a text");
    auto pages = parsed->GetAllPages();
    if (pages) {
        auto doc = pdf::NewFile();
        for (std::size_t n = 0; n < pages->size() && n < 3; ++n) {
            auto again = parsed->GetPage(static_cast<std::int64_t>(n + 1));
            fuzz::Check(again.has_value(), "GetPage failed after GetAllPages");
            auto form = doc->NewCapturedPage(parsed->File(), (*pages)[n]);
            if (!form) continue;
            doc->NewPage(100, 100).XObject_Do(*form);
        }
        std::string out;
        pdffile::StringWriter w(out);
        fuzz::Check(!doc->WriteTo(w).err, "a document of captured pages could not be written");
    } else {
        fuzz::Check(!pages.error().Text().empty(), "GetAllPages failed without a text");
    }
    std::string rewritten;
    pdffile::StringWriter w(rewritten);
    (void)parsed->File().WriteTo(w);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    auto doc = pdf::NewFile();
    pdf::Page& page = doc->NewPage(200, 100);
    page.Color_rg(1, 0, 0);
    page.Path_re(10, 10, 50, 50);
    page.Path_f();
    page.GraphicsState_gs(page.AddExtGState(types::Dictionary{{"ca", types::Number{0.5}}}));
    doc->Info.Title = "Ergebnisse";
    std::string ours;
    pdffile::StringWriter w(ours);
    (void)doc->WriteTo(w);
    return {
        ours, parser::internal::ObjectStreamFile(3, 40),
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 "
        "/MediaBox [0 0 10 10] /Resources << /Font << /F1 4 0 R >> >> >>\nendobj\n3 0 obj\n<< /Type /Page /Parent 2 0 "
        "R "
        "/Contents [5 0 R 5 0 R] >>\nendobj\n4 0 obj\n<< /Type /Font /Self 4 0 R /Missing 9 0 R >>\nendobj\n5 0 obj\n"
        "<< /Length 5 >>\nstream\n0 0 m\nendstream\nendobj\n6 0 obj\n5\nendobj\nxref\n0 1\n0000000000 65535 f \n"
        "trailer\n<< /Size 7 /Root 1 0 R >>\nstartxref\n330\n%%EOF\n"};
}

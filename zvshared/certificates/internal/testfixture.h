// testfixture: what the tests of this package share (tests and benchmarks only): layouts in a few
// lines, DejaVu fonts and in-memory pictures as loaders, a written PDF read back page by page, the
// content the page builder writes for elements placed straight (the oracle of the drawing tests), and
// outside readers run on a document.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "eventmodel/certificate/certificate.h"
#include "lib/helpers/files.h"
#include "lib/helpers/hash.h"
#include "pdfcraft/parser/parser.h"
#include "pdfcraft/pdfcraft.h"
#include "zvshared/certificates/chipbarcode.h"
#include "zvshared/genpdf/genpdf.h"

namespace zvshared::certificates::testfixture {

namespace cert = eventmodel::certificate;
namespace errors = lib::log::errors;
using eventmodel::decimal::Decimal;
using pdfcraft::kMillimeter;
using pdfcraft::Length;

inline Decimal D(double mm) { return Decimal::FromRaw(static_cast<std::int64_t>(mm * 10000 + (mm < 0 ? -0.5 : 0.5))); }
inline Length Mm(double mm) { return {mm, kMillimeter}; }

// An A4 portrait layout of the elements, every one on page 1 unless it says otherwise.
inline cert::Certificate A4(std::vector<cert::Element> elements) {
    cert::Certificate c;
    c.PageSize = cert::PageSize::kA4;
    for (auto& e : elements) {
        if (e.Page == 0) e.Page = 1;
    }
    c.Elements = std::move(elements);
    c.Version = 2;
    return c;
}

inline cert::Element Box(cert::ElementType type, double left, double top, double width, double height) {
    cert::Element e;
    e.Type = type;
    e.Left = D(left);
    e.Top = D(top);
    e.Width = D(width);
    e.Height = D(height);
    e.FontName = "DejaVu Sans";
    e.FontSize = 12;
    return e;
}

inline Record Values(std::initializer_list<std::string_view> texts) {
    Record r;
    for (const auto t : texts) r.push_back(eventmodel::variant::RString(t));
    return r;
}

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";

// Font files by full name: DejaVu Sans in its four styles, or only its plain face.
inline genpdf::FontLoader Fonts(bool onlyPlain = false) {
    return [onlyPlain](const std::string& name) -> genpdf::Result<genpdf::FontFile> {
        static const std::map<std::string, std::string> files = {
            {"DejaVu Sans", "DejaVuSans.ttf"},
            {"DejaVu Sans Bold", "DejaVuSans-Bold.ttf"},
            {"DejaVu Sans Italic", "DejaVuSans-Oblique.ttf"},
            {"DejaVu Sans Bold Italic", "DejaVuSans-BoldOblique.ttf"},
        };
        const auto it = files.find(name);
        if (it == files.end() || (onlyPlain && name != "DejaVu Sans"))
            return std::unexpected(errors::New("font " + name + " not found", errors::ErrNo{404}));
        auto data = lib::helpers::ReadFile(std::string(kDejaVu) + it->second);
        if (!data) return std::unexpected(data.error());
        return genpdf::FontFile{std::move(*data), it->second};
    };
}

// Pictures and PDF files by name, counting the loads; safe from several tasks.
struct Pictures {
    std::map<std::string, std::string> byName;
    std::mutex mu;
    std::map<std::string, int> loads;
    errors::Error missing = errors::New("picture not found", errors::ErrNo{404});

    genpdf::PictureLoader Loader() {
        return [this](const std::string& name) -> genpdf::Result<std::string> {
            std::lock_guard lock(mu);
            ++loads[name];
            auto it = byName.find(name);
            if (it == byName.end()) return std::unexpected(missing);
            return it->second;
        };
    }
};

// A written document read back (nothing when it does not parse): per page its media box (points) and decoded content.
struct Document {
    std::vector<pdfcraft::types::Rectangle> boxes;
    std::vector<std::string> contents;
    std::string title, keywords;
};

inline Document Read(const std::string& pdf) {
    Document d;
    auto p = pdfcraft::parser::Parser::New(pdf);
    if (!p) return d;
    auto pages = p->GetAllPages();
    if (!pages) return d;
    for (const auto& page : *pages) {
        d.boxes.push_back(page.MediaBox);
        std::string content;
        if (const auto* ref = page.Contents.Get<pdfcraft::types::Reference>()) {
            auto obj = p->File().GetObject(*ref);
            if (obj) {
                if (const auto* s = obj->Get<pdfcraft::types::StreamObject>())
                    content = s->Decode(p->File()).value_or("");
            }
        }
        d.contents.push_back(std::move(content));
    }
    if (auto info = p->Info()) {
        d.title = info->Title;
        d.keywords = info->Keywords;
    }
    return d;
}

// The content of one page of the size holding the elements, placed straight with the page builder
// whose fonts are added in the given order (DejaVu Sans files).
inline std::string Oracle(
    const pdfcraft::PageSize& size, const std::vector<std::string>& fontFiles,
    const std::function<void(pdfcraft::Builder&, const std::vector<pdfcraft::pdf::FontHandler*>&)>& place) {
    pdfcraft::Builder b = pdfcraft::New();
    b.CompressStreamsThreshold = 1 << 30;
    std::vector<pdfcraft::pdf::FontHandler*> fonts;
    for (const auto& f : fontFiles)
        fonts.push_back(*b.NewCompositeFont(*lib::helpers::ReadFile(std::string(kDejaVu) + f)));
    b.NewPage(size);
    place(b, fonts);
    auto pdf = b.Build();
    Document d = Read(pdf.value_or(""));
    return d.contents.empty() ? "" : d.contents[0];
}

inline const pdfcraft::PageSize kA4Size{Length{210, kMillimeter}, Length{297, kMillimeter}};

// Runs the command on the document ({in} its path, {out} a file stem beside it); returns its exit code.
inline int RunOn(const std::string& pdf, std::string command, std::string* output = nullptr) {
    const auto dir = std::filesystem::temp_directory_path() / ("certs_" + lib::helpers::GetMD5Hash(pdf));
    std::filesystem::create_directories(dir);
    const auto file = dir / "doc.pdf";
    std::ofstream(file, std::ios::binary) << pdf;
    command.replace(command.find("{in}"), 4, file.string());
    if (auto at = command.find("{out}"); at != std::string::npos) command.replace(at, 5, (dir / "out").string());
    const auto log = dir / "stdout";
    const int rc = std::system((command + " >" + log.string() + " 2>/dev/null").c_str());
    if (output) *output = lib::helpers::ReadFile(log.string()).value_or("");
    std::filesystem::remove_all(dir);
    return rc;
}

}  // namespace zvshared::certificates::testfixture

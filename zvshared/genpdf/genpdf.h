// genpdf: the PDF creator facade. One Creator fills one document through its page Builder and adds
// what the builder lacks: pictures by name or from base64 text, fonts by family and style, single pages
// of other PDF files, each read and embedded once per document, a memo of the last colour text, and
// text widths.
//
//   Creator c = NewCreator(pictures.GetPicture, localfonts::GetFontFile);
//   auto logo = c.GetOrAddPicture("logo.png", false);          // pdf::Image, cached by name
//   auto font = c.GetFont("Arial", true, false);               // the bold face, or the plain one
//   auto w = c.GetTextWidth("Anna Muster", "Arial", true, false, 12);
//   auto page = c.GetOrAddPDFPage("Background.pdf", 1);        // a Form to place
//   c.Builder.AddElement(*page);
//   Result<std::string> pdf = c.Builder.Build();
//
// Every font made here draws what it lacks with the first font of kFallbackFonts that has it, each
// loaded and embedded only once a text needs it; a character none has is logged once per document.
//
// GetOrAddPicture with concurrent set may run in several tasks at once (picture preloading); every
// other call runs on one task at a time and never during concurrent picture loads.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "pdfcraft/pdfcraft.h"

namespace pdfcraft::parser {
class Parser;
}

namespace zvshared::genpdf {

using pdfcraft::Error;
using pdfcraft::Result;

// A font file as a font loader returns it: its bytes and its file name (".otf" marks OpenType data).
struct FontFile {
    std::string Data;
    std::string FileName;
};

// Returns the bytes of a picture or PDF file by name.
using PictureLoader = std::function<Result<std::string>(const std::string& name)>;
// Returns the font file of a full font name ("Arial Bold Italic").
using FontLoader = std::function<Result<FontFile>(const std::string& name)>;

// The fonts, by full name, that draw the characters a document's fonts lack, in the order they are
// tried: Greek, Cyrillic, Arabic, Hebrew and more (fonts-dejavu-core), then Japanese and the CJK
// characters (fonts-ipaexfont-gothic).
inline constexpr std::array<std::string_view, 2> kFallbackFonts = {"DejaVu Sans", "IPAexGothic"};

// A font found for a family and style, and the styles it lacks that the text must simulate.
struct FontChoice {
    pdfcraft::pdf::FontHandler* Font = nullptr;
    bool SimulateBold = false;
    bool SimulateItalic = false;
};

class Creator {
public:
    pdfcraft::Builder Builder;

    Creator(PictureLoader pictureLoader, FontLoader fontLoader);
    ~Creator();
    Creator(const Creator&) = delete;
    Creator& operator=(const Creator&) = delete;

    // Returns the picture of the name, loaded and embedded on first use ("/graphics/flags/xx.svg" is
    // read as "/graphics/flags/xx.gif"). Errors: the loader's unchanged; 422 "could not read image <name>".
    Result<pdfcraft::pdf::Image> GetOrAddPicture(std::string name, bool concurrent);
    // Returns the picture of standard base64 text, embedded once per text (keyed by its MD5). Errors:
    // the decoder's; 422 "could not read image".
    Result<pdfcraft::pdf::Image> GetOrAddBase64Picture(std::string_view base64);
    // Returns the most specific face of the family that exists ("Bold Italic", "Bold", "Italic", the
    // family), and which asked styles it lacks; only the plain family's error is returned.
    Result<FontChoice> GetFont(std::string_view family, bool bold, bool italic);
    // Returns a new Form (position and size zero) over page `page` (from 1) of the PDF file, captured
    // once per file and page. Errors: the loader's unchanged; parsing or capturing failures with 422.
    Result<std::shared_ptr<pdfcraft::Form>> GetOrAddPDFPage(const std::string& name, std::int64_t page);
    // Returns the colour of the text as the page builder reads it, or no colour; remembers the last one.
    pdfcraft::Color ParseColor(std::string_view text);
    // Returns the width in points of the text in the family's face at size, each character measured in
    // the font that draws it (the face or a fallback font); simulated styles do not change it.
    // GetFont's error comes back as it is.
    Result<double> GetTextWidth(std::string_view text, std::string_view family, bool bold, bool italic, double size);

private:
    Result<pdfcraft::pdf::FontHandler*> getOrAddCompositeFont(const std::string& fullName);
    // Returns the composite font of the file, its fallback the fonts of kFallbackFonts from `from` on.
    Result<pdfcraft::pdf::FontHandler*> newCompositeFont(const std::string& fullName, const FontFile& file,
                                                         std::size_t from);
    // Returns the first font of kFallbackFonts from `from` on that the loader has, made on first
    // need (possibly by a task drawing a page); nullptr when there is none.
    pdfcraft::pdf::FontHandler* fallbackFont(std::size_t from);

    PictureLoader pictureLoader_;
    FontLoader fontLoader_;
    std::unordered_map<std::string, pdfcraft::pdf::Image> images_;
    std::shared_mutex imagesMux_;
    std::unordered_map<std::string, pdfcraft::pdf::FontHandler*> fonts_;  // by full name
    std::mutex fallbacksMux_;
    std::array<std::optional<pdfcraft::pdf::FontHandler*>, kFallbackFonts.size()>
        fallbacks_;  // tried: the font or nullptr
    // Resolved GetFont answers by family and style (bit 0 bold, bit 1 italic), and per style the last
    // family asked, so that measuring many texts (columns of several styles) costs no name building.
    std::map<std::string, std::array<std::optional<FontChoice>, 4>, std::less<>> choices_;
    struct LastChoice {
        std::string family;
        std::optional<FontChoice> choice;
    };
    std::array<LastChoice, 4> last_;
    // Parsed files by name (their pages share copied objects) and captured pages by name and page.
    std::map<std::string, std::unique_ptr<pdfcraft::parser::Parser>> pdfFiles_;
    std::map<std::pair<std::string, std::int64_t>, pdfcraft::Form> pdfPages_;
    std::string lastColor_;
    pdfcraft::Color lastColorParsed_;
};

// Returns a creator over a new builder (compression from 500 bytes, PDF 1.4) with the two loaders.
Creator NewCreator(PictureLoader pictureLoader, FontLoader fontLoader);

}  // namespace zvshared::genpdf

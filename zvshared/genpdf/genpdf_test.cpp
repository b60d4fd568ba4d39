#include "zvshared/genpdf/genpdf.h"

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "lib/helpers/files.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/imagetest.h"
#include "lib/log/errors/errors.h"

namespace zvshared::genpdf {
namespace {

namespace errors = lib::log::errors;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";
constexpr const char* kOTF = "/usr/share/fonts/opentype/urw-base35/C059-Roman.otf";

std::string readFile(const std::string& path) {
    auto data = lib::helpers::ReadFile(path);
    EXPECT_TRUE(data) << path;
    return data.value_or("");
}

// Pictures and PDF files by name, counting the loads.
struct Files {
    std::map<std::string, std::string> byName;
    std::mutex mu;
    std::map<std::string, int> loads;

    PictureLoader Loader() {
        return [this](const std::string& name) -> Result<std::string> {
            std::lock_guard lock(mu);
            ++loads[name];
            auto it = byName.find(name);
            if (it == byName.end())
                return std::unexpected(errors::New("picture " + name + " not found", errors::ErrNo{404}));
            return it->second;
        };
    }
};

// Font files by full name.
FontLoader Fonts(std::map<std::string, std::string> files, std::vector<std::string>* asked = nullptr) {
    return [files = std::move(files), asked](const std::string& name) -> Result<FontFile> {
        if (asked) asked->push_back(name);
        auto it = files.find(name);
        if (it == files.end()) return std::unexpected(errors::New("font " + name + " not found", errors::ErrNo{404}));
        return FontFile{readFile(it->second), it->second};
    };
}

// A PDF of n pages, page k of k x 100 points width.
std::string pdfOfPages(int n) {
    auto b = pdfcraft::New();
    for (int k = 1; k <= n; ++k) b.NewPage({pdfcraft::Length{100.0 * k}, pdfcraft::Length{200}});
    auto rect = std::make_shared<pdfcraft::RectElement>();
    b.AddElement(rect);
    return b.Build().value();
}

// Runs a reader on the document ({in} its file, {out} a prefix for output files); returns its status.
int runOn(const std::string& pdf, std::string command) {
    const auto dir = std::filesystem::temp_directory_path() / ("genpdf_" + lib::helpers::GetMD5Hash(pdf));
    std::filesystem::create_directories(dir);
    const auto file = dir / "doc.pdf";
    std::ofstream(file, std::ios::binary) << pdf;
    command.replace(command.find("{in}"), 4, file.string());
    if (auto at = command.find("{out}"); at != std::string::npos) command.replace(at, 5, (dir / "out").string());
    const int rc = std::system((command + " >/dev/null 2>&1").c_str());
    std::filesystem::remove_all(dir);
    return rc;
}

TEST(GetOrAddPicture, NamesCacheAndErrors) {
    Files files;
    files.byName["/graphics/flags/at.gif"] = lib::helpers::imagetest::MakeJpeg(4, 3);
    files.byName["/graphics/flags/at.png"] = lib::helpers::imagetest::MakeJpeg(5, 3);
    files.byName["logo.jpg"] = lib::helpers::imagetest::MakeJpeg(6, 3);
    files.byName["broken.png"] = "not a picture";
    Creator c = NewCreator(files.Loader(), Fonts({}));

    struct Case {
        std::string name, loaded;
        int width;
    } cases[] = {
        {"/graphics/flags/at.svg", "/graphics/flags/at.gif", 4},
        {"/graphics/flags/at.png", "/graphics/flags/at.png", 5},
        {"logo.jpg", "logo.jpg", 6},
    };
    for (const auto& k : cases) {
        for (bool concurrent : {false, true}) {
            auto img = c.GetOrAddPicture(k.name, concurrent);
            ASSERT_TRUE(img) << k.name << ": " << img.error().Text();
            EXPECT_EQ(img->Image->Width, k.width) << k.name;
        }
        EXPECT_EQ(files.loads[k.loaded], 1) << k.name;  // once per document, in both modes
    }
    EXPECT_EQ(c.GetOrAddPicture("/graphics/flags/at.svg", false)->Reference,
              c.GetOrAddPicture("/graphics/flags/at.gif", false)->Reference);
    // An older flag name with the code in upper case still finds the file of the lower-case code.
    EXPECT_EQ(c.GetOrAddPicture("/graphics/flags/AT.svg", false)->Reference,
              c.GetOrAddPicture("/graphics/flags/at.gif", false)->Reference);

    auto missing = c.GetOrAddPicture("nope.png", false);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "picture nope.png not found");  // the loader's, unchanged
    EXPECT_EQ(errors::No(missing.error()), 404);

    for (int i = 0; i < 2; ++i) {
        auto broken = c.GetOrAddPicture("broken.png", i == 1);
        ASSERT_FALSE(broken);
        EXPECT_TRUE(broken.error().Text().starts_with("could not read image broken.png: ")) << broken.error().Text();
        EXPECT_EQ(errors::No(broken.error()), 422);
    }
    EXPECT_EQ(files.loads["broken.png"], 2);  // a failure is not remembered
}

TEST(GetOrAddBase64Picture, OnceByTextAndBadText) {
    Files files;
    Creator c = NewCreator(files.Loader(), Fonts({}));
    const std::string text = lib::helpers::EncodeBase64(lib::helpers::imagetest::MakeJpeg(7, 2));
    auto a = c.GetOrAddBase64Picture(text);
    auto b = c.GetOrAddBase64Picture(text);
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->Reference, b->Reference);
    EXPECT_EQ(a->Image->Width, 7);

    EXPECT_FALSE(c.GetOrAddBase64Picture("%%% not base64"));
    auto notImage = c.GetOrAddBase64Picture(lib::helpers::EncodeBase64("plain text"));
    ASSERT_FALSE(notImage);
    EXPECT_TRUE(notImage.error().Text().starts_with("could not read image: "));
    EXPECT_EQ(errors::No(notImage.error()), 422);
    // Nothing of the failures reached the document: the next image follows the first directly.
    auto next = c.GetOrAddBase64Picture(lib::helpers::EncodeBase64(lib::helpers::imagetest::MakeJpeg(3, 3)));
    ASSERT_TRUE(next);
    EXPECT_EQ(c.GetOrAddBase64Picture(text)->Reference, a->Reference);
}

TEST(GetFont, StyleFallback) {
    const std::map<std::string, std::string> files = {
        {"Fam", std::string(kDejaVu) + "DejaVuSans.ttf"},
        {"Fam Bold", std::string(kDejaVu) + "DejaVuSans-Bold.ttf"},
        {"Fam Italic", std::string(kDejaVu) + "DejaVuSerif.ttf"},
        {"Fam Bold Italic", std::string(kDejaVu) + "DejaVuSerif-Bold.ttf"},
    };
    // The width of a probe text tells the faces apart.
    const auto widthOf = [](const std::string& path) {
        auto b = pdfcraft::New();
        return (*b.NewCompositeFont(readFile(path)))->GetWidth("Hello World", 10);
    };
    struct Case {
        std::vector<std::string> faces;  // what exists
        bool bold, italic;
        std::string want;
        bool simBold, simItalic;
    } cases[] = {
        {{"Fam", "Fam Bold", "Fam Italic", "Fam Bold Italic"}, true, true, "Fam Bold Italic", false, false},
        {{"Fam", "Fam Bold"}, true, true, "Fam Bold", false, true},
        {{"Fam", "Fam Italic"}, true, true, "Fam Italic", true, false},
        {{"Fam"}, true, true, "Fam", true, true},
        {{"Fam"}, true, false, "Fam", true, false},
        {{"Fam", "Fam Bold Italic"}, true, false, "Fam", true, false},
        {{"Fam", "Fam Bold", "Fam Italic"}, false, true, "Fam Italic", false, false},
        {{"Fam", "Fam Bold"}, false, false, "Fam", false, false},
    };
    for (const auto& k : cases) {
        std::map<std::string, std::string> have;
        for (const auto& f : k.faces) have[f] = files.at(f);
        Files pictures;
        Creator c = NewCreator(pictures.Loader(), Fonts(have));
        auto got = c.GetFont("Fam", k.bold, k.italic);
        ASSERT_TRUE(got) << k.want;
        EXPECT_EQ(got->Font->GetWidth("Hello World", 10), widthOf(files.at(k.want))) << k.want;
        EXPECT_EQ(got->SimulateBold, k.simBold) << k.want;
        EXPECT_EQ(got->SimulateItalic, k.simItalic) << k.want;
        auto w = c.GetTextWidth("Hello World", "Fam", k.bold, k.italic, 10);
        ASSERT_TRUE(w);
        EXPECT_EQ(*w, widthOf(files.at(k.want)));
    }
}

// Widths come from the font that draws each character: the family's, else the first fallback that
// has it, so that a column sized from them holds its Japanese names.
TEST(GetTextWidth, EachCharacterInTheFontThatDrawsIt) {
    const std::string liberation = "/usr/share/fonts/truetype/liberation/LiberationSans-Regular.ttf";
    const std::string ipaex = "/usr/share/fonts/opentype/ipaexfont-gothic/ipaexg.ttf";
    Files pictures;
    Creator c = NewCreator(
        pictures.Loader(),
        Fonts({{"Fam", liberation}, {"DejaVu Sans", std::string(kDejaVu) + "DejaVuSans.ttf"}, {"IPAexGothic", ipaex}}));
    auto b = pdfcraft::New();
    auto* latin = *b.NewCompositeFont(readFile(liberation));
    auto* japanese = *b.NewCompositeFont(readFile(ipaex));
    const struct {
        std::string text;
        double want;
    } cases[] = {
        {"Muster, Anna", latin->GetWidth("Muster, Anna", 10)},
        {"山田, さくら", japanese->GetWidth("山田", 10) + latin->GetWidth(", ", 10) + japanese->GetWidth("さくら", 10)},
        {"東京ランナーズ", japanese->GetWidth("東京ランナーズ", 10)},
    };
    for (const auto& k : cases) {
        auto w = c.GetTextWidth(k.text, "Fam", false, false, 10);
        ASSERT_TRUE(w) << k.text;
        EXPECT_DOUBLE_EQ(*w, k.want) << k.text;
    }
    EXPECT_GT(japanese->GetWidth("さくら", 10), latin->GetWidth("さくら", 10));  // the fault it mends
}

TEST(GetFont, ErrorsAndOpenType) {
    std::vector<std::string> asked;
    Files pictures;
    Creator c = NewCreator(pictures.Loader(), [&asked](const std::string& name) -> Result<FontFile> {
        asked.push_back(name);
        if (name == "Upper") return FontFile{readFile(kOTF), "/fonts/C059-ROMAN.OTF"};
        if (name == "Misnamed") return FontFile{readFile(kOTF), "/fonts/c059.ttf"};
        if (name == "Junk") return FontFile{"junk", "/fonts/junk.ttf"};
        return std::unexpected(errors::New("font " + name + " not found", errors::ErrNo{404}));
    });

    auto missing = c.GetFont("None", true, true);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "font None not found");  // only the plain family's error
    EXPECT_EQ(asked, (std::vector<std::string>{"None Bold Italic", "None Bold", "None Italic", "None"}));
    EXPECT_FALSE(c.GetTextWidth("x", "None", false, false, 10));
    EXPECT_EQ(asked.size(), 5u);  // a miss is asked again

    // The file name decides: upper-case ".OTF" is OpenType; the same data named ".ttf" is refused.
    auto otf = c.GetFont("Upper", false, false);
    ASSERT_TRUE(otf) << otf.error().Text();
    EXPECT_GT(otf->Font->GetWidth("Hello", 10), 0);
    auto misnamed = c.GetFont("Misnamed", false, false);
    ASSERT_FALSE(misnamed);
    EXPECT_TRUE(misnamed.error().Text().starts_with("error adding composite true type font Misnamed: "));
    EXPECT_EQ(errors::No(misnamed.error()), 422);
    auto junk = c.GetFont("Junk", false, false);
    ASSERT_FALSE(junk);
    EXPECT_EQ(errors::No(junk.error()), 422);
}

TEST(GetOrAddPDFPage, KeyedByFileAndPage) {
    Files files;
    files.byName["two.pdf"] = pdfOfPages(2);
    files.byName["bad.pdf"] = "%PDF-1.4 nothing else";
    Creator c = NewCreator(files.Loader(), Fonts({}));

    auto first = c.GetOrAddPDFPage("two.pdf", 1);
    auto again = c.GetOrAddPDFPage("two.pdf", 1);
    auto second = c.GetOrAddPDFPage("two.pdf", 2);
    ASSERT_TRUE(first && again && second);
    EXPECT_NE(first->get(), again->get());      // two Forms to place ...
    EXPECT_EQ((*first)->Form, (*again)->Form);  // ... over one form object
    EXPECT_EQ((*first)->BBox.URX, 100);
    EXPECT_NE((*second)->Form, (*first)->Form);  // page 2 is its own page
    EXPECT_EQ((*second)->BBox.URX, 200);
    EXPECT_EQ(files.loads["two.pdf"], 1);
    EXPECT_EQ((*again)->Left.Value, 0);
    (*first)->Left = {50};
    EXPECT_EQ((*c.GetOrAddPDFPage("two.pdf", 1))->Left.Value, 0);

    auto noPage = c.GetOrAddPDFPage("two.pdf", 3);
    ASSERT_FALSE(noPage);
    EXPECT_EQ(errors::No(noPage.error()), 422);
    for (int i = 0; i < 2; ++i) {
        auto bad = c.GetOrAddPDFPage("bad.pdf", 1);
        ASSERT_FALSE(bad);
        EXPECT_EQ(errors::No(bad.error()), 422);
    }
    EXPECT_EQ(files.loads["bad.pdf"], 2);
    auto none = c.GetOrAddPDFPage("none.pdf", 1);
    ASSERT_FALSE(none);
    EXPECT_EQ(errors::No(none.error()), 404);
}

TEST(ParseColor, MemoAndUnknown) {
    Files files;
    Creator c = NewCreator(files.Loader(), Fonts({}));
    struct Case {
        std::string_view text;
        pdfcraft::Color want;
    } cases[] = {
        {"255", pdfcraft::ColorRGB{255, 0, 0}},     {"255", pdfcraft::ColorRGB{255, 0, 0}},           {"nonsense", {}},
        {"255", pdfcraft::ColorRGB{255, 0, 0}},     {"0,0,0,100", pdfcraft::ColorCMYK{0, 0, 0, 100}}, {"", {}},
        {"#00FF00", pdfcraft::ColorRGB{0, 255, 0}},
    };
    for (const auto& k : cases) EXPECT_EQ(c.ParseColor(k.text), k.want) << k.text;
}

// Many tasks preload pictures into one document at once; every picture ends up in the document, and
// readers accept it.
TEST(GetOrAddPicture, ConcurrentLoadsMakeAReadableDocument) {
    Files files;
    for (int i = 0; i < 8; ++i)
        files.byName["p" + std::to_string(i) + ".jpg"] = lib::helpers::imagetest::MakeJpeg(10 + i, 10);
    Creator c = NewCreator(files.Loader(), Fonts({{"Sans", std::string(kDejaVu) + "DejaVuSans.ttf"}}));
    std::atomic<int> failed = 0;
    {
        std::vector<std::jthread> tasks;
        for (int t = 0; t < 16; ++t) {
            tasks.emplace_back([&, t] {
                for (int i = 0; i < 8; ++i) {
                    if (!c.GetOrAddPicture("p" + std::to_string((i + t) % 8) + ".jpg", true)) ++failed;
                }
            });
        }
    }
    EXPECT_EQ(failed, 0);
    for (int i = 0; i < 8; ++i) {
        auto image = std::make_shared<pdfcraft::ImageElement>();
        image->Img = *c.GetOrAddPicture("p" + std::to_string(i) + ".jpg", false);
        image->Left = image->Top = {10.0 + 20 * i, pdfcraft::kMillimeter};
        image->Width = image->Height = {15, pdfcraft::kMillimeter};
        c.Builder.AddElement(image);
    }
    auto text = std::make_shared<pdfcraft::TextElement>();
    text->Text = "Anna Muster";
    text->Font = c.GetFont("Sans", true, false)->Font;
    text->FontSize = 12;
    text->Left = text->Top = {20, pdfcraft::kMillimeter};
    c.Builder.AddElement(text);
    files.byName["two.pdf"] = pdfOfPages(2);
    c.Builder.AddElement(*c.GetOrAddPDFPage("two.pdf", 2));
    auto pdf = c.Builder.Build();
    ASSERT_TRUE(pdf) << pdf.error().Text();
    EXPECT_EQ(runOn(*pdf, "qpdf --check {in}"), 0);
    EXPECT_EQ(runOn(*pdf, "pdftoppm -r 20 -png {in} {out}"), 0);
}

}  // namespace
}  // namespace zvshared::genpdf

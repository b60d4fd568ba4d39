#include "tavro/pkg/event/gen/localfonts/localfonts.h"

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "lib/helpers/files.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/gen/localfonts/internal/registry.h"

namespace tavro::event::gen::localfonts {
namespace {

namespace fs = std::filesystem;
namespace errors = lib::log::errors;
using internal::FontNames;
using internal::Registry;
using lib::testsupport::TempDir;

constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/";

std::string fontBytes(const std::string& file) { return lib::helpers::ReadFile(std::string(kDejaVu) + file).value(); }

unsigned mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 07777;
}

// Registers a font the way a scan does, each name with its own made-up path.
void add(Registry& r, const std::string& full, const std::string& family = "", const std::string& sub = "") {
    r.addFont(FontNames{full, "", family, sub}, "/fonts/" + full);
}

TEST(GetFontFileName, ExactApproximateAndAliases) {
    Registry r;
    for (const char* f :
         {"Arial Bold", "Arial Bold Italic", "Helvetica Lt Std", "Foo", "Foo Condensed", "Bar B", "Bar A",
          "Liberation Sans", "Liberation Sans Bold", "Liberation Serif", "Liberation Mono Bold Italic"}) {
        add(r, f);
    }
    struct Case {
        std::string asked, want;  // "" for not found
    } cases[] = {
        {"Arial Bold", "/fonts/Arial Bold"},
        {"arial bold", "/fonts/Arial Bold"},  // shortest of the prefixed names
        {"ARIAL-BOLD-IT", "/fonts/Arial Bold Italic"},
        {"Helvetica Light", "/fonts/Helvetica Lt Std"},
        {"fo", "/fonts/Foo"},
        {"bar", "/fonts/Bar A"},         // equally short: by name
        {"Arial", "/fonts/Arial Bold"},  // a real Arial face comes before the alias
        {"Times New Roman", "/fonts/Liberation Serif"},
        {"Courier New Bold Italic", "/fonts/Liberation Mono Bold Italic"},
        {"Arial Black", ""},
        {"Verdana", ""},
    };
    for (const auto& k : cases) {
        auto got = r.getFontFileName(k.asked);
        if (k.want.empty()) {
            ASSERT_FALSE(got) << k.asked;
            EXPECT_EQ(got.error().Text(), "font " + k.asked + " not found");
            EXPECT_EQ(errors::No(got.error()), 404);
        } else {
            EXPECT_EQ(got.value_or("?"), k.want) << k.asked;
        }
    }
    EXPECT_EQ(r.BestMatches().at("arial bold"), "/fonts/Arial Bold");
    EXPECT_EQ(r.BestMatches().at("Verdana"), "");
    EXPECT_FALSE(r.BestMatches().contains("Arial Bold"));  // exact names need no memo

    Registry liberationOnly;
    add(liberationOnly, "Liberation Sans");
    add(liberationOnly, "Liberation Sans Narrow");
    add(liberationOnly, "Liberation Sans Bold");
    EXPECT_EQ(liberationOnly.getFontFileName("Arial").value_or(""), "/fonts/Liberation Sans");
    EXPECT_EQ(liberationOnly.getFontFileName("Arial Narrow").value_or(""), "/fonts/Liberation Sans Narrow");
    EXPECT_EQ(liberationOnly.getFontFileName("arial bold").value_or(""), "/fonts/Liberation Sans Bold");
}

TEST(GetFontFileName, AMissThenAnUpload) {
    Registry r;
    add(r, "Foo Condensed");
    EXPECT_FALSE(r.getFontFileName("Foo Bar"));
    EXPECT_EQ(r.getFontFileName("foo").value_or(""), "/fonts/Foo Condensed");
    add(r, "Foo Bar");
    add(r, "Foo");
    // The miss is forgotten once a font is registered; a found answer stays as it was.
    EXPECT_EQ(r.getFontFileName("Foo Bar").value_or(""), "/fonts/Foo Bar");
    EXPECT_EQ(r.getFontFileName("foo").value_or(""), "/fonts/Foo Condensed");
    EXPECT_EQ(r.getFontFileName("foo bar").value_or(""), "/fonts/Foo Bar");
}

TEST(ReadFontDir, NestedTrueTypeWinsAndFilesOnce) {
    TempDir dir("fonts");
    fs::create_directories(dir.Path() / "a" / "deep");
    fs::create_directories(dir.Path() / "b");
    ASSERT_TRUE(dir.Write("a/deep/DejaVuSans.ttf", fontBytes("DejaVuSans.ttf")));
    ASSERT_TRUE(dir.Write("a/Same.otf", fontBytes("DejaVuSans.ttf")));  // the same names in an ".otf" file
    ASSERT_TRUE(dir.Write("b/DejaVuSans-Bold.TTF", fontBytes("DejaVuSans-Bold.ttf")));
    ASSERT_TRUE(dir.Write("b/DejaVuSans.ttf", fontBytes("DejaVuSerif.ttf")));  // name seen in a/deep: skipped
    ASSERT_TRUE(dir.Write("b/broken.ttf", "not a font"));
    ASSERT_TRUE(dir.Write("b/readme.txt", "x"));

    Registry r;
    auto added = r.readFontDir(dir.Path().string());
    ASSERT_TRUE(added && *added);
    const auto fonts = r.Fonts();
    ASSERT_TRUE(fonts.contains("DejaVu Sans"));
    EXPECT_EQ(fonts.at("DejaVu Sans").FileName, dir.File("a/deep/DejaVuSans.ttf"));
    EXPECT_EQ(fonts.at("DejaVu Sans Book").FileName, dir.File("a/deep/DejaVuSans.ttf"));  // family + subfamily
    EXPECT_EQ(fonts.at("DejaVu Sans Bold").FileName, dir.File("b/DejaVuSans-Bold.TTF"));
    EXPECT_EQ(fonts.at("DejaVu Sans").ListName, "DejaVu Sans");
    EXPECT_FALSE(fonts.contains("DejaVu Serif"));
    EXPECT_EQ(r.FilesParsed(),
              (std::vector<std::string>{"Same.otf", "DejaVuSans.ttf", "DejaVuSans-Bold.TTF", "broken.ttf"}));
    EXPECT_EQ(r.FontList().value(), (std::vector<std::string>{"DejaVu Sans", "DejaVu Sans Bold"}));

    // Nothing new: nothing added; a missing folder is no error.
    EXPECT_EQ(r.readFontDir(dir.Path().string()).value_or(true), false);
    EXPECT_EQ(r.readFontDir(dir.File("missing")).value_or(true), false);
}

TEST(FontList, DistinctNamesInGermanOrder) {
    Registry r;
    for (const char* name : {"Zeta", "Ärger", "alpha", "Beta"}) r.addFont(FontNames{name, "", name, "Regular"}, "/f");
    r.addFont(FontNames{"Öl Full", "Öl", "Öl", ""}, "/f");
    EXPECT_EQ(r.FontList().value(), (std::vector<std::string>{"alpha", "Ärger", "Beta", "Öl", "Zeta"}));
}

// An online registry over a font folder, with the data folder in a temporary home.
struct Online : testing::Test {
    TempDir home{"home"};
    TempDir fontDir{"fontdir"};
    std::string oldXDG = std::getenv("XDG_DATA_HOME") ? std::getenv("XDG_DATA_HOME") : "";

    void SetUp() override {
        ::setenv("XDG_DATA_HOME", home.Path().c_str(), 1);
        ASSERT_TRUE(lib::helpers::resources::Init(home.Path().string(), "FONTTEST"));
    }
    void TearDown() override {
        if (oldXDG.empty())
            ::unsetenv("XDG_DATA_HOME");
        else
            ::setenv("XDG_DATA_HOME", oldXDG.c_str(), 1);
    }
};

TEST_F(Online, AddFontFileChecks) {
    Registry offline;
    auto none = offline.AddFontFile("x.ttf", fontBytes("DejaVuSans.ttf"));
    EXPECT_EQ(none.Text(), "no fontdir");
    EXPECT_EQ(errors::No(none), 422);

    Registry r;
    r.StartOnline(fontDir.Path().string(), "host", std::chrono::hours(1));
    r.WaitForScans();
    const std::string font = fontBytes("DejaVuSans-Bold.ttf");
    struct Case {
        std::string name;
        std::string_view bytes;
        std::string want;  // "" accepted
    } cases[] = {
        {"../x.ttf", font, "name not allowed"},
        {"a..b.ttf", font, "name not allowed"},
        {"sub/x.ttf", font, "name not allowed"},
        {"/etc/x.ttf", font, "name not allowed"},
        {"a\\x.ttf", font, "name not allowed"},
        {std::string("x\0.ttf", 6), font, "name not allowed"},
        {"x.woff", font, "file extension needs to be .ttf or .otf"},
        {"ttf", font, "file extension needs to be .ttf or .otf"},
        {"junk.ttf", "not a font at all", "could not parse file"},
        {"Upload.TTF", font, ""},
        {"Upload.TTF", font, "file already existing"},
    };
    for (const auto& k : cases) {
        Error err = r.AddFontFile(k.name, k.bytes);
        EXPECT_EQ(err.Text(), k.want) << k.name;
        EXPECT_EQ(errors::No(err), k.want.empty() ? 0 : 400) << k.name;
    }
    // Only the accepted upload is stored, readable by all, writable by its owner only.
    std::vector<std::string> files;
    for (const auto& e : fs::directory_iterator(fontDir.Path())) files.push_back(e.path().filename().string());
    EXPECT_EQ(files, std::vector<std::string>{"Upload.TTF"});
    EXPECT_EQ(mode(fontDir.File("Upload.TTF")), 0644u);
    EXPECT_FALSE(fs::exists("/etc/x.ttf"));

    r.WaitForScans();
    auto got = r.GetFontFile("DejaVu Sans Bold");
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Data, font);
    EXPECT_EQ(got->FileName, fontDir.File("Upload.TTF"));
    // The upload's scan leaves the cache file alone.
    EXPECT_FALSE(fs::exists(fontDir.File("fonts-host.json")));
}

TEST_F(Online, PersistAndRestoreReplaceAll) {
    Registry a;
    add(a, "Foo");
    a.addFont(FontNames{"Bar", "Bar Compat", "Bar", "Regular"}, "/fonts/bar.ttf");
    (void)a.getFontFileName("fo");
    (void)a.getFontFileName("nothing");
    const std::string file = fontDir.File("fonts-x.json");
    ASSERT_FALSE(a.persist(file));
    EXPECT_EQ(mode(file), 0644u);

    Registry b;
    add(b, "Other");
    ASSERT_FALSE(b.restore(file));
    EXPECT_EQ(b.Fonts(), a.Fonts());
    EXPECT_FALSE(b.Fonts().contains("Other"));
    EXPECT_EQ(b.BestMatches(), a.BestMatches());
    EXPECT_EQ(b.getFontFileName("nothing").error().Text(), "font nothing not found");

    // Bad files change nothing; an empty registry's file (null lists) reads as empty.
    for (std::string bad : {"{", "[]", R"({"Fonts": {"A": {"FileName": 3}}})", R"({"FilesParsed": "x"})"}) {
        ASSERT_TRUE(fontDir.Write("bad.json", bad));
        EXPECT_TRUE(b.restore(fontDir.File("bad.json"))) << bad;
        EXPECT_EQ(b.Fonts(), a.Fonts()) << bad;
    }
    EXPECT_TRUE(b.restore(fontDir.File("missing.json")));
    ASSERT_TRUE(fontDir.Write("empty.json", R"({"Fonts": null, "FilesParsed": null, "BestMatches": null})"));
    ASSERT_FALSE(b.restore(fontDir.File("empty.json")));
    EXPECT_TRUE(b.Fonts().empty());
}

TEST_F(Online, StartScanPersistAndLocalCopies) {
    lib::testsupport::CapturedLog log;
    ASSERT_TRUE(fontDir.Write("DejaVuSans.ttf", fontBytes("DejaVuSans.ttf")));
    Registry r;
    add(r, "Start Font");
    r.StartOnline(fontDir.Path().string(), "inst", std::chrono::hours(1));
    r.WaitForScans();
    EXPECT_TRUE(log.sink->Has("error restoring fonts"));  // no cache file yet: logged, fonts kept
    EXPECT_TRUE(r.Fonts().contains("Start Font"));
    const std::string cache = fontDir.File("fonts-inst.json");
    ASSERT_TRUE(fs::exists(cache));
    EXPECT_EQ(mode(cache), 0644u);

    // Read through a copy in the data folder, served from there from then on.
    const std::string path = fontDir.File("DejaVuSans.ttf");
    auto first = r.GetFontFile("DejaVu Sans");
    ASSERT_TRUE(first) << first.error().Text();
    const std::string copy = lib::helpers::resources::DynamicDir() + "/tmp/" + lib::helpers::GetMD5Hash(path);
    ASSERT_TRUE(fs::exists(copy));
    EXPECT_EQ(mode(copy), 0644u);
    fs::remove(path);
    auto again = r.GetFontFile("DejaVu Sans");
    ASSERT_TRUE(again);
    EXPECT_EQ(again->Data, first->Data);

    // A second registry starts from the cache file.
    Registry next;
    next.StartOnline(fontDir.Path().string(), "inst", std::chrono::hours(1));
    next.WaitForScans();
    EXPECT_EQ(next.Fonts(), r.Fonts());
}

TEST_F(Online, PeriodicRescanFindsNewFiles) {
    Registry r;
    r.StartOnline(fontDir.Path().string(), "p", std::chrono::milliseconds(20));
    r.WaitForScans();
    ASSERT_TRUE(fontDir.Write("DejaVuSerif.ttf", fontBytes("DejaVuSerif.ttf")));
    EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return r.Fonts().contains("DejaVu Serif"); }, "the rescan"));
    EXPECT_TRUE(
        lib::testsupport::WaitUntil([&] { return fs::exists(fontDir.File("fonts-p.json")); }, "the cache file"));
}

// Lookups while scans register fonts: the registry's lock keeps them apart (run under ThreadSanitizer).
TEST(Registry, RescanDuringLookups) {
    TempDir dir("fonts");
    for (const char* f : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf", "DejaVuSerif.ttf", "DejaVuSerif-Bold.ttf"}) {
        ASSERT_TRUE(dir.Write(f, fontBytes(f)));
    }
    Registry r;
    std::atomic<bool> done = false;
    std::atomic<int> found = 0;
    {
        std::vector<std::jthread> readers;
        for (int t = 0; t < 4; ++t) {
            readers.emplace_back([&, t] {
                while (!done) {
                    if (r.GetFontFile(t % 2 ? "DejaVu Serif Bold" : "dejavu sans")) ++found;
                    (void)r.FontList();
                }
            });
        }
        for (int i = 0; i < 20; ++i) {
            add(r, "Filler " + std::to_string(i));
            (void)r.readFontDir(dir.Path().string());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        done = true;
    }
    EXPECT_GT(found, 0);
    EXPECT_TRUE(r.Fonts().contains("DejaVu Serif Bold"));
}

// The process's registry over this computer's folders: layouts name Arial, the computer has Liberation.
TEST(Package, SystemFontsAndArial) {
    Start();
    auto sans = GetFontFile("DejaVu Sans");
    ASSERT_TRUE(sans) << sans.error().Text();
    EXPECT_EQ(sans->FileName, std::string(kDejaVu) + "DejaVuSans.ttf");
    auto arial = GetFontFile("Arial");
    ASSERT_TRUE(arial) << arial.error().Text();
    EXPECT_EQ(fs::path(arial->FileName).filename(), "LiberationSans-Regular.ttf");
    auto bold = GetFontFile("Arial Bold");
    ASSERT_TRUE(bold);
    EXPECT_EQ(fs::path(bold->FileName).filename(), "LiberationSans-Bold.ttf");
    auto names = FontList();
    ASSERT_TRUE(names);
    EXPECT_NE(std::find(names->begin(), names->end(), "Liberation Sans"), names->end());
    EXPECT_EQ(AddFontFile("x.ttf", "").Text(), "no fontdir");

    // The loader of the document creators.
    auto creator = zvshared::genpdf::NewCreator({}, GetFontFile);
    auto w = creator.GetTextWidth("Anna", "Arial", true, true, 10);
    ASSERT_TRUE(w) << w.error().Text();
    EXPECT_GT(*w, 0);
}

}  // namespace
}  // namespace tavro::event::gen::localfonts

#include "tavro/pkg/event/pictures/pictures.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "eventmodel/variant/variant.h"
#include "lib/helpers/files.h"
#include "lib/helpers/hash.h"
#include "lib/helpers/imagetest.h"
#include "lib/helpers/picture.h"
#include "lib/helpers/testserver/testserver.h"
#include "lib/helpers/text.h"
#include "lib/helpers/thumbnail.h"
#include "lib/qelbase/job/job.h"
#include "lib/qelbase/qelclient/qelclient.h"
#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/gen/renderpdf/renderpdf.h"
#include "tavro/pkg/event/pictures/internal/testimages.h"

namespace tavro::event::pictures {
namespace {

namespace fs = std::filesystem;
namespace errors = lib::log::errors;
namespace variant = eventmodel::variant;
using lib::helpers::testserver::LoopbackHTTPServer;
using namespace internal::testimages;

std::string readFile(const std::string& path) { return lib::helpers::ReadFile(path).value_or(""); }

lib::helpers::PictureProbe probe(const std::string& bytes) { return lib::helpers::ProbePicture(bytes).value(); }

// ---- the fixture: one event, a data folder and a working folder --------------------------------------

class Pictures : public ::testing::Test {
protected:
    Pictures() {
        ev.AnswerData("file/owner", "", {.Code = 1, .Body = "7"});
        data.Write("x", "");
    }
    Command make(Options o = {}) {
        o.dataPath = data.Path().string();
        o.eventID = "17";
        o.workDir = work.Path().string();
        return Command(ev.Client(), std::move(o));
    }
    void put(const std::string& rel, const std::string& bytes) {
        const fs::path p = data.Path() / rel;
        fs::create_directories(p.parent_path());
        ASSERT_TRUE(lib::helpers::WriteFile(p.string(), bytes, 0644));
    }
    static std::string text(const Result<Bytes>& r) { return r ? **r : "error: " + r.error().Text(); }
    static std::string err(const Error& e) { return std::to_string(errors::No(e)) + " " + e.Text(); }
    template <class T>
    static std::string err(const Result<T>& r) {
        return r ? "no error" : err(r.error());
    }

    eventtest::Event ev;
    lib::testsupport::TempDir data{"pictures-data"};
    lib::testsupport::TempDir work{"pictures-work"};
};

TEST_F(Pictures, NamesRouteToTheirSources) {
    Command pics = make();
    fs::create_directories(work.Path() / "www/graphics/flags");
    ASSERT_TRUE(work.Write("www/graphics/flags/de.gif", "flag"));
    ASSERT_TRUE(work.Write("www/graphics/logo.png", "graphic"));
    put("UserData/common/logos/a.png", "common a");
    put("UserData/7/x.png", "mine");
    put("RegUpload/17/ABC123.dat", "Pass port.jpg\r\nscan\r\nbytes");
    ev.SetSetting("ListPictures_logo.png", variant::RString(lib::helpers::EncodeBase64("event logo")));

    struct Case {
        std::string name, want;
    };
    const std::vector<Case> cases = {
        {"flags/de.gif", "flag"},
        {"/graphics/flags/de.gif", "flag"},
        {"/graphics/logo.png", "graphic"},
        {"/graphics/../secret", "error: open"},  // still inside "www"
        {"/graphics/../../secret", "error: name not allowed"},
        {"/graphics/flags/../../../secret", "error: name not allowed"},
        {"/graphics/missing.png", "error: open"},
        {"logo.png", "event logo"},
        {"other.png", "error: picture other.png not found"},
        {"common\\logos\\a.png", "common a"},
        {"common/logos/a.png", "common a"},
        {"common\\logos\\missing.png", "error: picture common\\logos\\missing.png not found"},
        {"common\\logos", "error: picture common\\logos not found"},
        {"my\\x.png", "mine"},
        {"my/x.png", "mine"},
        {"/upload/17/ABC123", "scan\r\nbytes"},
        {"/UPLOAD/17/ABC123", "error: name is not upload filename"},
        {"", "error: no name given"},
    };
    for (const auto& c : cases) EXPECT_EQ(text(pics.GetPicture(c.name)).substr(0, c.want.size()), c.want) << c.name;
    EXPECT_EQ(errors::No(pics.GetPicture("/graphics/missing.png").error()), 404);
    EXPECT_EQ(errors::No(pics.GetPicture("").error()), 400);
    EXPECT_EQ(pics.Loader()("my\\x.png").value(), "mine");
}

TEST_F(Pictures, UploadsOfOtherEventsAndBadKeysAreNotFound) {
    Command pics = make();
    put("RegUpload/17/KEY1.dat", "a.png\r\nok");
    put("RegUpload/18/KEY1.dat", "b.png\r\nother event");
    put("RegUpload/17/NOLINE.dat", "no line break");
    put("RegUpload/17.dat", "x\r\nthe event folder's neighbour");
    for (const std::string name : {"/upload/18/KEY1", "/upload/17/", "/upload/17/KEY-1", "/upload/17/KEY1/x",
                                   "/upload/1/7KEY1", "/upload/17", "/upload/170/KEY1", "/upload/17/MISSING"}) {
        EXPECT_EQ(err(pics.GetPicture(name)), "404 picture not found") << name;
    }
    EXPECT_EQ(err(pics.GetPicture("/upload/17/../18/KEY1")), "400 name not allowed");
    EXPECT_EQ(err(pics.GetPicture("/upload/17/NOLINE")), "404 file not found");
    EXPECT_EQ(text(pics.GetPicture("/upload/17/KEY1")), "ok");
}

// A copy of a copy reads the values of all the events before it from its own uploads, files it has
// already stay, and an event it was not copied from stays foreign.
TEST_F(Pictures, CopiedUploadsAreReadUnderTheIDsTheEventWasCopiedFrom) {
    put("RegUpload/10/KEY1.dat", "a.png\r\nfirst");
    put("RegUpload/10/KEY2.dat", "b.png\r\nsecond");
    put("RegUpload/10/notes.txt", "not an upload");
    put("RegUpload/11/KEY1.dat", "c.png\r\nunrelated");
    put("RegUpload/17/KEY2.dat", "d.png\r\nown");
    ASSERT_FALSE(CopyUploads(data.Path().string(), "10", "20"));
    ASSERT_FALSE(CopyUploads(data.Path().string(), "20", "17"));
    Command pics = make();
    EXPECT_EQ(text(pics.GetPicture("/upload/10/KEY1")), "first");
    EXPECT_EQ(text(pics.GetPicture("/upload/20/KEY1")), "first");
    EXPECT_EQ(text(pics.GetPicture("/upload/10/KEY2")), "own");
    EXPECT_EQ(err(pics.GetPicture("/upload/11/KEY1")), "404 picture not found");
    EXPECT_FALSE(fs::exists(data.Path() / "RegUpload" / "17" / "notes.txt"));
    // Copying again records nothing twice, a source without uploads is no error, bad IDs are refused.
    ASSERT_FALSE(CopyUploads(data.Path().string(), "20", "17"));
    EXPECT_EQ(readFile((data.Path() / "RegUpload/17/COPIEDFROM").string()), "10\n20\n");
    EXPECT_FALSE(CopyUploads(data.Path().string(), "99", "17"));
    EXPECT_EQ(errors::No(CopyUploads(data.Path().string(), "1/0", "17")), 400);
    EXPECT_EQ(errors::No(CopyUploads(data.Path().string(), "10", "")), 400);
}

TEST_F(Pictures, FolderNamesStayInTheirFolder) {
    Command pics = make();
    put("UserData/17/x.png", "user 17");
    put("UserData/commonx/y.png", "not common");
    for (const std::string name : {"my7\\x.png", "myfolder\\x.png", "commonx\\y.png", "other\\x.png", "\\x.png"}) {
        EXPECT_EQ(err(pics.GetPicture(name)), "400 folder invalid") << name;
        EXPECT_EQ(err(pics.Delete(name)), "400 folder invalid") << name;
        EXPECT_EQ(err(pics.AddPicture("x.png", name, "x")), "400 folder invalid") << name;
    }
    for (const std::string name : {"my..\\x.png", "common\\..\\17\\x.png", "my\\a\\..\\..\\17\\x.png"}) {
        EXPECT_EQ(err(pics.GetPicture(name)), "400 name not allowed") << name;
        EXPECT_EQ(err(pics.Info(name)), "400 name not allowed") << name;
    }
    EXPECT_EQ(readFile((data.Path() / "UserData/17/x.png").string()), "user 17");
}

TEST_F(Pictures, LegacyStoredValuesDecode) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"YWJj", "abc"},                // base64
        {"abc\\1\\\\x", "abc\x01\\x"},  // "\1" and "\\"
        {std::string("a\x01"
                     "b",
                     3),
         std::string("a\0b", 3)},  // byte 1 stands for 0
        {"a\\qb\\", "a\\qb\\"},    // other escapes and a final "\" stand for themselves
        {"a\\\\1", "a\\1"},        // "\\" then a plain "1"
        {"ä!", "\xe4!"},           // not base64: Windows-1252 bytes
    };
    for (const auto& [stored, want] : cases) EXPECT_EQ(pictureDecode(stored), want) << stored;

    Command pics = make();
    ev.SetSetting("ListPictures_old.png", variant::RString("abc\\1\\\\x"));
    EXPECT_EQ(text(pics.GetPicture("old.png")), "abc\x01\\x");
}

// A large event picture is decoded into a file of its own as it arrives and read back from it, once
// asked for; a small one is held; the legacy form of a large one still decodes. Files on disk are
// read back from the file, an upload from behind its name's line.
TEST_F(Pictures, LargePicturesAreReadBackFromAFile) {
    Command pics = make();
    std::string big(3u << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = char((i * 7919) >> 5);
    ev.SetSetting("ListPictures_big.png", variant::RString(lib::helpers::EncodeBase64(big)));
    ev.SetSetting("ListPictures_small.png", variant::RString(lib::helpers::EncodeBase64("small")));
    const std::string legacy(kHeldPictureBytes + 5, 'x');  // "x" a byte of its own: no base64 length
    ev.SetSetting("ListPictures_old.png", variant::RString(legacy + "\\1"));
    put("UserData/common/big.png", big);
    put("RegUpload/17/BIG1.dat", "scan.pdf\r\n" + big);
    auto readAll = [](const Picture& p) {
        auto text = lib::qelbase::job::ReadAll(*p.Source());
        return text ? *text : "error: " + text.error().Text();
    };
    struct Case {
        std::string name;
        const std::string& want;
        bool held;
    };
    const std::string small = "small", old = legacy + "\x01";
    const std::vector<Case> cases = {{"big.png", big, false},
                                     {"small.png", small, true},
                                     {"old.png", old, true},
                                     {"common\\big.png", big, false},
                                     {"/upload/17/BIG1", big, false}};
    for (const auto& c : cases) {
        for (int round = 0; round < 2; ++round) {
            auto p = pics.OpenPicture(c.name);
            ASSERT_TRUE(p) << c.name << ": " << p.error().Text();
            EXPECT_EQ(p->bytes != nullptr, c.held) << c.name;
            EXPECT_EQ(p->size, c.want.size()) << c.name;
            EXPECT_TRUE(readAll(*p) == c.want) << c.name;
        }
        EXPECT_TRUE(text(pics.GetPicture(c.name)) == c.want) << c.name;
    }
    // Asked once each, the legacy one twice (its base64 failed); the rest from the cache.
    EXPECT_EQ(ev.Count("settings/getsetting"), 4);
}

TEST_F(Pictures, StoringRaisesTheChangeNumberAndTheETag) {
    Command pics = make();
    ASSERT_FALSE(pics.AddPicture("logo.png", "", "one"));
    const auto first = variant::ToInt(*ev.Setting("PictureModID_logo.png"));
    EXPECT_GE(first, 0);
    EXPECT_LT(first, 1'000'000'000);
    EXPECT_EQ(pics.GetPictureEtag("logo.png").value(), std::to_string(first));
    EXPECT_EQ(text(pics.GetPicture("logo.png")), "one");
    ev.SetSetting("PictureInfo_logo.png", variant::RString("1;1;3"));
    ev.SetSetting("PictureThumb_logo.png", variant::RString("100x110\r\nAAAA"));

    ASSERT_FALSE(pics.AddPicture("logo.png", "", "two"));
    EXPECT_EQ(text(pics.GetPicture("logo.png")), "two");  // also before the client has seen the new counter
    ev.Changed();
    EXPECT_EQ(variant::ToInt(*ev.Setting("PictureModID_logo.png")), first + 1);
    EXPECT_EQ(pics.GetPictureEtag("logo.png").value(), std::to_string(first + 1));
    EXPECT_EQ(text(pics.GetPicture("logo.png")), "two");
    EXPECT_FALSE(ev.Setting("PictureInfo_logo.png"));  // derived values go with a new picture
    EXPECT_FALSE(ev.Setting("PictureThumb_logo.png"));
    EXPECT_EQ(lib::helpers::DecodeBase64(ev.Setting("ListPictures_logo.png")->toString()), "two");
    EXPECT_EQ(pics.Names("").value(), std::vector<std::string>{"logo.png"});

    EXPECT_EQ(pics.GetPictureEtag("never.png").value(), "0");
    ASSERT_FALSE(pics.Delete("logo.png"));
    ev.Changed();
    EXPECT_FALSE(ev.Setting("PictureModID_logo.png"));
    EXPECT_EQ(err(pics.GetPicture("logo.png")), "404 picture logo.png not found");
}

TEST_F(Pictures, FolderPicturesFilesAndETags) {
    Command pics = make();
    ASSERT_FALSE(pics.AddPicture("a.png", "my\\logos", "bytes"));
    const fs::path file = data.Path() / "UserData/7/logos/a.png";
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    EXPECT_EQ(err(pics.AddPicture("", "my", "x")), "0 filename invalid");
    EXPECT_EQ(err(pics.AddPicture("a\\b.png", "my", "x")), "0 filename invalid");

    ASSERT_FALSE(pics.AddPicture("b.png", "my", "b"));
    ASSERT_FALSE(pics.AddPicture("zz", "my\\aa", "z"));
    EXPECT_EQ(pics.Names("my").value(), (std::vector<std::string>{"aa", "logos", "b.png"}));
    EXPECT_EQ(pics.Names("common\\nothing").value(), std::vector<std::string>{});

    const std::time_t when = 1700000000;
    const fs::file_time_type ft = fs::file_time_type::clock::now() - std::chrono::seconds(std::time(nullptr) - when);
    fs::last_write_time(file, ft);
    std::tm tm{};
    ::localtime_r(&when, &tm);
    char want[32];
    std::strftime(want, sizeof want, "%Y%m%d%H%M%S", &tm);
    EXPECT_EQ(pics.GetPictureEtag("my\\logos\\a.png").value(), want);
    EXPECT_EQ(err(pics.GetPictureEtag("my\\logos\\none.png")), "404 picture my\\logos\\none.png not found");
    EXPECT_EQ(err(pics.GetPictureEtag("my\\logos")), "404 picture my\\logos not found");
    const std::time_t now = std::time(nullptr);
    ::localtime_r(&now, &tm);
    std::strftime(want, sizeof want, "%Y%m%d", &tm);
    EXPECT_EQ(pics.GetPictureEtag("HTTPS://example.org/a.png").value(), want);
    EXPECT_EQ(pics.GetPictureEtag("/upload/17/KEY").value(), want);

    EXPECT_EQ(pics.Info("my\\logos\\a.png").error().Text().substr(0, 22), "error decoding picture");
    put("UserData/7/doc.pdf", "%PDF-1.4 twelve");
    EXPECT_EQ(pics.Info("my\\doc.pdf").value(), "0;0;15");
    EXPECT_FALSE(pics.Delete("my\\logos\\a.png"));
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(pics.Delete("my\\logos\\a.png"));
}

TEST_F(Pictures, InfoIsMadeOnceAndKept) {
    Command pics = make();
    ev.SetSetting("ListPictures_doc.pdf", variant::RString(lib::helpers::EncodeBase64("%PDF-1.4 tiny")));
    EXPECT_EQ(pics.Info("doc.pdf").value(), "0;0;13");
    EXPECT_EQ(ev.Setting("PictureInfo_doc.pdf")->toString(), "0;0;13");
    const std::string p = png(30, 20);
    ev.SetSetting("ListPictures_p.png", variant::RString(lib::helpers::EncodeBase64(p)));
    EXPECT_EQ(pics.Info("p.png").value(), "30;20;" + std::to_string(p.size()));
    ev.SetSetting("PictureInfo_p.png", variant::RString("kept"));
    ev.Changed();
    EXPECT_EQ(pics.Info("p.png").value(), "kept");
    ev.SetSetting("ListPictures_bad.png", variant::RString(lib::helpers::EncodeBase64("not a picture")));
    EXPECT_EQ(errors::No(pics.Info("bad.png").error()), 422);
    EXPECT_EQ(err(pics.Info("")), "400 no name given");
}

TEST_F(Pictures, ThumbnailsOfEveryFormat) {
    struct Case {
        std::string name, bytes;
        int width, height;  // of the thumbnail in a 100 x 110 box
    };
    const std::vector<Case> cases = {
        {"png", png(400, 200, 128), 100, 50},
        {"jpeg", lib::helpers::imagetest::MakeJpeg(300, 600), 55, 110},
        {"gif",
         std::string("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\xff\xff\x00\x00\x00!\xf9\x04\x01\x00\x00\x00\x00,"
                     "\x00\x00\x00\x00\x01\x00\x01\x00\x00\x02\x02\x44\x01\x00;",
                     43),
         1, 1},
        {"bmp", bmp(200, 100), 100, 50},
        {"tiff", tiffGray(50, 220), 25, 110},
        {"ico", ico(64, 64), 64, 64},
        {"small png", png(10, 10), 10, 10},
    };
    for (const auto& c : cases) {
        auto thumb = createImageThumb(c.bytes, 100, 110);
        ASSERT_TRUE(thumb) << c.name << ": " << thumb.error().Text();
        const auto p = probe(*thumb);
        EXPECT_EQ(p.format, lib::helpers::PictureFormat::kPng) << c.name;
        EXPECT_EQ(p.width, c.width) << c.name;
        EXPECT_EQ(p.height, c.height) << c.name;
    }
    const std::string huge = "GIF89a" + le(10000, 2) + le(6000, 2) + std::string(3, '\0');
    EXPECT_EQ(err(createImageThumb(huge, 100, 110)),
              "422 creating thumbnails for images with more 50M Px not supported");
    std::string hugeTiff = tiffGray(1, 1);
    hugeTiff.replace(18, 4, le(0xFFFFFF80, 4)).replace(30, 4, le(0xF2FF000A, 4));  // a product past 2^63
    EXPECT_EQ(err(createImageThumb(hugeTiff, 100, 110)),
              "422 creating thumbnails for images with more 50M Px not supported");
    EXPECT_EQ(errors::No(createImageThumb("plain text", 100, 110).error()), 422);
    auto broken = createImageThumb(png(40, 40).substr(0, 60), 10, 10);
    ASSERT_FALSE(broken);
    EXPECT_EQ(errors::No(broken.error()), 422);
    EXPECT_EQ(broken.error().Text().substr(0, 19), "error reading image");
}

TEST_F(Pictures, ThumbnailOfAPictureWithoutItsPixelsIsRefused) {
    std::string tallIcon = ico(48, 48);
    tallIcon.replace(6 + 2 * 16 + png(4, 4).size() + 8, 4, le(2 * 400000, 4));  // 48 x 400,000 from 9 KB
    const std::vector<std::pair<std::string, std::string>> cases = {
        // The header's width makes a box of one pixel's height; the decoded picture has no rows to sample.
        {"tiff of height 0", tiffGray(200, 0)},
        {"bmp of height 0", bmp(200, 0)},
        {"bmp cut short", bmp(200, 100).substr(0, 54 + 600 * 99)},
        {"icon of more rows than it holds", tallIcon},
    };
    for (const auto& [name, bytes] : cases) {
        auto thumb = createImageThumb(bytes, 100, 110);
        ASSERT_FALSE(thumb) << name;
        EXPECT_EQ(errors::No(thumb.error()), 422) << name;
    }
}

TEST_F(Pictures, EventThumbnailsAreKeptInTheSettingsAtTheStoredSize) {
    Command pics = make();
    ASSERT_FALSE(pics.AddPicture("p.png", "", png(400, 400)));
    auto thumb = pics.GetThumbnail("p.png", 100, 110);
    ASSERT_TRUE(thumb) << thumb.error().Text();
    EXPECT_EQ(probe(*thumb).width, 100);
    const std::string stored = ev.Setting("PictureThumb_p.png")->toString();
    EXPECT_EQ(stored, "100x110\r\n" + lib::helpers::EncodeBase64(*thumb));
    EXPECT_EQ(probe(pics.GetThumbnail("p.png", 50, 50).value()).width, 50);
    EXPECT_FALSE(ev.Setting("PictureThumb_p.png")->toString().starts_with("50x50"));

    // A stored thumbnail counts only with exactly "100x110" before its line break.
    ev.SetSetting("PictureModID_q.png", variant::RInt(5));
    ev.SetSetting("ListPictures_q.png", variant::RString(lib::helpers::EncodeBase64(png(20, 20))));
    ev.SetSetting("PictureThumb_q.png", variant::RString("100x110\r\n" + lib::helpers::EncodeBase64("stored")));
    EXPECT_EQ(pics.GetThumbnail("q.png", 100, 110).value(), "stored");
    ev.SetSetting("PictureModID_r.png", variant::RInt(5));
    ev.SetSetting("ListPictures_r.png", variant::RString(lib::helpers::EncodeBase64(png(20, 20))));
    ev.SetSetting("PictureThumb_r.png", variant::RString("100x1100\r\n" + lib::helpers::EncodeBase64("stored")));
    EXPECT_EQ(probe(pics.GetThumbnail("r.png", 100, 110).value()).width, 20);

    ev.SetSetting("ListPictures_logo.svg", variant::RString(lib::helpers::EncodeBase64("<svg/>")));
    EXPECT_EQ(pics.GetThumbnail("logo.svg", 100, 110).value(), "<svg/>");
    EXPECT_EQ(err(pics.GetThumbnail("notes.txt", 100, 110)), "400 format not supported for thumbnail creation");
    EXPECT_EQ(err(pics.GetThumbnail("", 100, 110)), "400 no name given");
    EXPECT_EQ(err(pics.GetThumbnail("common\\none.png", 100, 110)), "404 common\\none.png not found");
    put("UserData/common/big.jpg", lib::helpers::imagetest::MakeJpeg(1000, 500));
    EXPECT_EQ(probe(pics.GetThumbnail("common\\big.jpg", 100, 110).value()).height, 50);
}

TEST_F(Pictures, PDFThumbnailsThroughTheRenderer) {
    ZV_REQUIRE_OR_SKIP(std::system("command -v mutool >/dev/null 2>&1") == 0, "mutool is not installed");
    gen::renderpdf::SetTool({.path = "mutool"});
    const std::string pdf =
        "%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 "
        ">>\nendobj\n"
        "3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 100] >>\nendobj\ntrailer\n<< /Root 1 0 R >>\n%%EOF\n";
    Command pics = make();
    ASSERT_FALSE(pics.AddPicture("doc.pdf", "", pdf));
    auto thumb = pics.GetThumbnail("doc.pdf", 90, 110);
    ASSERT_TRUE(thumb) << thumb.error().Text();
    EXPECT_EQ(probe(*thumb).width, 90);
    EXPECT_EQ(probe(*thumb).height, 30);
    put("UserData/common/doc.pdf", pdf);
    EXPECT_EQ(probe(pics.GetThumbnail("common\\doc.pdf", 60, 60).value()).width, 60);
}

TEST_F(Pictures, DataURLsByExtension) {
    Command pics = make();
    put("UserData/common/a.PNG", "p");
    put("UserData/common/b.jpeg", "j");
    put("UserData/common/c.pdf", "d");
    put("UserData/common/d.unknown", "u");
    put("UserData/common/e", "n");
    EXPECT_EQ(pics.GetDataURL("common\\a.PNG").value(), "data:image/png;base64,cA==");
    EXPECT_EQ(pics.GetDataURL("common\\b.jpeg").value(), "data:image/jpeg;base64,ag==");
    EXPECT_EQ(pics.GetDataURL("common\\c.pdf").value(), "data:application/pdf;base64,ZA==");
    EXPECT_EQ(pics.GetDataURL("common\\d.unknown").value(), "data:;base64,dQ==");
    EXPECT_EQ(pics.GetDataURL("common\\e").value(), "data:;base64,bg==");
    EXPECT_EQ(err(pics.GetDataURL("common\\none")), "404 picture common\\none not found");
}

TEST_F(Pictures, ManyTasksAtOnce) {
    Command pics = make();
    ASSERT_FALSE(pics.AddPicture("a.png", "", png(50, 50)));
    ASSERT_FALSE(pics.AddPicture("b.png", "", png(60, 30)));
    put("UserData/common/c.png", png(10, 10));
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> tasks;
        for (int t = 0; t < 16; ++t) {
            tasks.emplace_back([&, t] {
                for (int i = 0; i < 20; ++i) {
                    const std::string name = (t + i) % 3 == 0 ? "a.png" : (t + i) % 3 == 1 ? "b.png" : "common\\c.png";
                    auto bytes = pics.GetPicture(name);
                    auto thumb = pics.GetThumbnail(name, 20, 20);
                    if (!bytes || !thumb || probe(*thumb).width != (name == "common\\c.png" ? 10 : 20)) ++wrong;
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST(PictureDoubles, AnswerWithoutAnEvent) {
    struct Double : Command {};
    Double d;
    EXPECT_EQ(d.GetPicture("logo.png").error().Text(), "no event connection");
    EXPECT_EQ(d.GetPicture("http://127.0.0.1/a.png").error().Text(), "invalid URL");
    EXPECT_EQ(d.GetThumbnail("my\\a.png", 10, 10).error().Text(), "no event connection");
}

// ---- outside addresses -------------------------------------------------------------------------------

// Only the picture server itself may be fetched: another loopback port is what a private address is
// to the real check.
Options allowOnly(const LoopbackHTTPServer& server) {
    Options o;
    const std::string allowed = server.URL("");
    o.checkURL = [allowed](std::string_view url) -> Result<std::string> {
        // Schemes in any letter case, as the outbound check takes them.
        if (url.size() >= allowed.size() && lib::helpers::ToLower(url.substr(0, allowed.size())) == allowed)
            return std::string("127.0.0.1");
        return std::unexpected(errors::New("not a public address"));
    };
    o.guardCurl = [](void*) {};
    o.maxFetchBytes = 1000;
    return o;
}

TEST_F(Pictures, OutsidePicturesAreFetchedOnceAndFailuresCached) {
    LoopbackHTTPServer other([](const lib::helpers::testserver::Request&) {
        return lib::helpers::testserver::Response(200, "image/png", "secret");
    });
    const std::string otherURL = other.URL("/internal.png");
    LoopbackHTTPServer server([&](const lib::helpers::testserver::Request& r) {
        using lib::helpers::testserver::Response;
        if (r.target == "/a.png") return Response(200, "image/png", "picture bytes");
        if (r.target == "/hop.png") return Response(302, "text/plain", "", "Location: /a.png\r\n");
        if (r.target == "/inside.png") return Response(302, "text/plain", "", "Location: " + otherURL + "\r\n");
        if (r.target == "/big.png") return Response(200, "image/png", std::string(1001, 'x'));
        return Response(404, "text/plain", "gone");
    });
    Command pics = make(allowOnly(server));
    struct Case {
        std::string path, want;
    };
    const std::vector<Case> cases = {
        {"/a.png", "picture bytes"},
        {"/hop.png", "picture bytes"},
        {"/missing.png", "error: Image URL returned http status 404"},
        {"/inside.png", "error: error loading external picture: redirect to " + otherURL + " refused"},
        {"/big.png", "error: error loading external picture: picture larger than 1000 bytes"},
    };
    for (const auto& c : cases) {
        const int before = server.Connections();
        auto got = pics.GetPicture(server.URL(c.path));
        EXPECT_EQ(text(got).substr(0, c.want.size()), c.want) << c.path;
        if (!got) {
            EXPECT_EQ(errors::No(got.error()), 422) << c.path;
        }
        EXPECT_EQ(text(pics.GetPicture(server.URL(c.path))).substr(0, c.want.size()), c.want)
            << c.path << " from the cache";
        EXPECT_EQ(server.Connections() - before, c.path == "/hop.png" ? 2 : 1) << c.path;
    }
    EXPECT_EQ(other.Connections(), 0);

    // The scheme in capitals is an outside address too, fetched with the name unchanged.
    std::string upper = server.URL("/a.png");
    upper.replace(0, 4, "HTTP");
    EXPECT_EQ(text(pics.GetPicture(upper)), "picture bytes");

    // The real check refuses the loopback address before anything is sent.
    Command strict = make();
    const int before = server.Connections();
    EXPECT_EQ(err(strict.GetPicture(server.URL("/a.png"))), "422 invalid URL");
    EXPECT_EQ(server.Connections(), before);
}

// ---- uploads -------------------------------------------------------------------------------------------

// A picture of 4000 x 3000 pixels padded after its end to exactly n bytes.
std::string jpegOfSize(std::size_t n) {
    std::string j = lib::helpers::imagetest::MakeJpeg(4000, 3000);
    j.resize(n, '\0');
    return j;
}

TEST_F(Pictures, UploadsAreKeptPrivateAndLargePhotosScaled) {
    Command pics = make();
    auto name = pics.AddUpload("Pass\r\nport\x01.JPG", "tiny");
    ASSERT_TRUE(name) << name.error().Text();
    ASSERT_EQ(name->size(), 21u) << *name;
    EXPECT_EQ(name->substr(0, 11), "/upload/17/");
    EXPECT_EQ(name->find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789", 11), std::string::npos) << *name;
    const std::string key = name->substr(11);
    const fs::path file = data.Path() / "RegUpload/17" / (key + ".dat");
    EXPECT_EQ(readFile(file.string()), "Passport.JPG\r\ntiny");
    struct stat st {};
    ASSERT_EQ(::stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(file.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(text(pics.GetPicture(*name)), "tiny");
    EXPECT_EQ(pics.UploadOrgFilename(key).value(), "Passport.JPG");

    struct Case {
        std::string fileName, bytes;
        bool scaled;
        std::int64_t width;  // of what is kept
    };
    const std::vector<Case> cases = {
        {"photo.jpg", jpegOfSize(kUploadScaleAbove), false, 4000},
        {"photo.JPEG", jpegOfSize(kUploadScaleAbove + 1), true, 1920},
        {"photo.pdf", jpegOfSize(kUploadScaleAbove + 1), false, 4000},
        {"scan.bmp", bmp(2400, 160), true, 1920},
    };
    for (const auto& c : cases) {
        ASSERT_GE(c.bytes.size(), kUploadScaleAbove);
        auto up = pics.AddUpload(c.fileName, c.bytes);
        ASSERT_TRUE(up) << c.fileName << ": " << up.error().Text();
        const std::string kept = text(pics.GetPicture(*up));
        EXPECT_EQ(kept != c.bytes, c.scaled) << c.fileName;
        EXPECT_EQ(probe(kept).width, c.width) << c.fileName;
    }
    EXPECT_EQ(err(pics.AddUpload("broken.png", std::string(kUploadScaleAbove + 1, 'x'))).substr(0, 26),
              "400 error downsizing image");
    Command unwritable(ev.Client(), {.dataPath = data.File("x"), .eventID = "17"});  // "x" is a file
    EXPECT_EQ(err(unwritable.AddUpload("a.png", "tiny")), "500 error saving file");
}

TEST_F(Pictures, UploadKeysAndMetadata) {
    Command pics = make();
    put("RegUpload/17/PNG1.dat", "Photo.JPG\r\n" + png(2, 2));
    put("RegUpload/17/PDF1.dat", "scans/form.v2.PDF\r\n%PDF-1.7 ...");
    put("RegUpload/17/TXT1.dat", "notes\r\njust some words");
    put("RegUpload/17/EMPTY.dat", "empty.png\r\n");
    put("RegUpload/17/NOCR.dat", "never ends");
    struct Case {
        std::string key;
        UploadMetadata want;
    };
    const std::vector<Case> cases = {
        {"PNG1", {"Photo.JPG", "jpg", "image/png"}},
        {"PDF1", {"scans/form.v2.PDF", "pdf", "application/pdf"}},
        {"TXT1", {"notes", "", "text/plain"}},
    };
    for (const auto& c : cases) {
        auto m = pics.UploadFileMetadata(c.key);
        ASSERT_TRUE(m) << c.key << ": " << m.error().Text();
        EXPECT_EQ(m->fileName, c.want.fileName);
        EXPECT_EQ(m->extension, c.want.extension);
        EXPECT_EQ(m->contentType, c.want.contentType);
    }
    EXPECT_EQ(err(pics.UploadFileMetadata("EMPTY")), "400 file is empty");
    EXPECT_EQ(err(pics.UploadOrgFilename("")), "400 no fkey given");
    EXPECT_EQ(err(pics.UploadOrgFilename("../PNG1")), "400 fkey invalid");
    EXPECT_EQ(err(pics.UploadOrgFilename("MISSING")), "404 file not found");
    EXPECT_EQ(err(pics.UploadOrgFilename("NOCR")), "404 file not found");
}

}  // namespace
}  // namespace tavro::event::pictures

#include <gtest/gtest.h>

#include <filesystem>

#include "lib/helpers/imagetest.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/pkg/event/eventtest/eventtest.h"
#include "tavro/pkg/event/pictures/pictures.h"
#include "tavro/pkg/event/registrations/reghandler/internal/steps.h"

namespace tavro::event::registrations::reghandler {
namespace {

namespace reg = eventmodel::registration;
namespace fs = std::filesystem;

std::string status(const errors::Error& e) { return std::to_string(errors::No(e)) + " " + e.Text(); }

// A form with upload storage in a temporary data folder.
struct UploadForm {
    eventtest::Event ev;
    lib::testsupport::TempDir data{"reg-uploads"};
    Registration form;
    std::shared_ptr<pictures::Command> pics;

    UploadForm() {
        ev.AnswerData("file/owner", "", {.Code = 1, .Body = "7"});
        form.Name = "Main";
        form.Enabled = true;
        form.Type = "single";
        pics = std::make_shared<pictures::Command>(
            ev.Client(), pictures::Options{.dataPath = data.Path().string(), .eventID = "17"});
    }
    std::shared_ptr<Handler> handler() {
        auto h = NewHandler(std::make_shared<const Registration>(form), ev.Client(), nullptr, nullptr, pics, nullptr,
                            "17", nullptr, "");
        h->clock = [] { return eventmodel::zone::Time::FromUnix(1'750'000'000); };
        return h;
    }
    std::size_t stored() const {
        const fs::path dir = data.Path() / "RegUpload" / "17";
        if (!fs::exists(dir)) return 0;
        return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
    }
};

std::string photoOfSize(std::size_t n) {
    std::string j = lib::helpers::imagetest::MakeJpeg(400, 300);
    j.resize(n, '\0');
    return j;
}

TEST(Uploads, SizeLimits) {
    struct Case {
        std::string name, fileName;
        std::size_t size;
        std::string want;  // "" stored, else status and message
    };
    const std::vector<Case> cases = {
        {"4 MiB of any kind", "notes.pdf", kMaxPlainUploadBytes, ""},
        {"one byte more", "notes.pdf", kMaxPlainUploadBytes + 1, "400 max file size is 4MB"},
        {"name without extension", "scan", kMaxPlainUploadBytes + 1, "400 max file size is 4MB"},
        {"photograph by its name, any case", "Photo.JPeG", 5u << 20, ""},
        {"photograph at the cap", "photo.jpg", kMaxUploadBytes, ""},
        {"photograph above the cap", "photo.jpg", kMaxUploadBytes + 1, "413 max file size is 25MB"},
        {"other file above the cap", "notes.pdf", kMaxUploadBytes + 1, "413 max file size is 25MB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        UploadForm fx;
        auto r = fx.handler()->Upload(c.fileName, photoOfSize(c.size), "");
        if (c.want.empty()) {
            ASSERT_TRUE(r) << r.error().Text();
            EXPECT_TRUE(r->starts_with("/upload/17/")) << *r;
            EXPECT_EQ(fx.stored(), 1u);
            continue;
        }
        ASSERT_FALSE(r);
        EXPECT_EQ(status(r.error()), c.want);
        EXPECT_EQ(fx.stored(), 0u);
    }
}

TEST(Uploads, NameStoredCleanAndFoundByKeyOrAddress) {
    UploadForm fx;
    auto h = fx.handler();
    auto addr = h->Upload("Pass\r\nport.pdf", "%PDF-1.7 body", "");
    ASSERT_TRUE(addr) << addr.error().Text();
    const std::string key = addr->substr(addr->rfind('/') + 1);
    for (const std::string& given : {*addr, key}) {
        SCOPED_TRACE(given);
        auto name = h->UploadFileName(given, "");
        ASSERT_TRUE(name) << name.error().Text();
        EXPECT_EQ(*name, "Passport.pdf");
    }
    EXPECT_EQ(errors::No(h->UploadFileName("/upload/17/NOSUCHKEY0", "").error()), 404);
}

TEST(Uploads, ClosedFormRefusesUploadsAndPictures) {
    UploadForm fx;
    fx.form.Enabled = false;
    auto h = fx.handler();
    EXPECT_EQ(status(h->Upload("a.pdf", "x", "").error()), "400 registration not enabled");
    EXPECT_EQ(errors::No(h->UploadFileName("ABC", "").error()), 400);
    EXPECT_EQ(errors::No(h->HasPicture("logo.png", "").error()), 400);
    EXPECT_EQ(fx.stored(), 0u);
}

TEST(Uploads, PicturesOfTheFormOnly) {
    UploadForm fx;
    reg::Element box{.Type = "Box", .Enabled = true};
    box.Children = std::vector<reg::Element>{{.Type = "Picture", .Label = "deep/logo.png", .Enabled = true}};
    reg::Step on{.ID = 1, .Title = "On", .Enabled = true};
    on.Elements = std::vector<reg::Element>{{.Type = "Text", .Label = "text.png", .Enabled = true}};
    reg::Step off{.ID = 2, .Title = "Off", .Enabled = false};
    off.Elements = std::vector<reg::Element>{box};
    fx.form.Steps = std::vector<reg::Step>{on, off};
    auto h = fx.handler();
    for (const auto& [name, want] : std::vector<std::pair<std::string, bool>>{
             {"deep/logo.png", true}, {"deep/LOGO.png", false}, {"text.png", false}, {"", false}}) {
        SCOPED_TRACE(name);
        auto r = h->HasPicture(name, "");
        ASSERT_TRUE(r) << r.error().Text();
        EXPECT_EQ(*r, want);
    }
}

TEST(Uploads, FileTypeAllowed) {
    struct Case {
        std::vector<std::string> allowed;
        std::string extension, contentType;
        bool want;
    };
    const std::vector<Case> cases = {
        {{"pdf", "jpg"}, "pdf", "application/pdf", true},
        {{"pdf", "jpg"}, "png", "image/png", false},
        {{"pdf", "jpg"}, "jpg", "image/jpeg", true},
        {{"pdf"}, "png", "application/pdf", true},                   // known types go by content only
        {{"pdf"}, "pdf", "application/pdf; charset=binary", false},  // exact content type
        {{"gpx"}, "gpx", "text/xml", true},                          // unknown types go by extension
        {{"gpx"}, "", "application/gpx+xml", false},
        {{"pdf", ".jpg"}, "jpg", "image/jpeg", false},  // the kept dot matches nothing
        {{}, "pdf", "application/pdf", false},
        {{"3g2", "xul"}, "x", "application/vnd.mozilla.xul+xml", true},  // both ends of the table
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension + " " + c.contentType);
        EXPECT_EQ(internal::fileTypeAllowed(c.extension, c.contentType, c.allowed), c.want);
    }
    EXPECT_EQ(internal::extensionToMime("3g2"), "video/3gpp2");
    EXPECT_EQ(internal::extensionToMime("docx"),
              "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    EXPECT_EQ(internal::extensionToMime("PDF"), "");
}

}  // namespace
}  // namespace tavro::event::registrations::reghandler

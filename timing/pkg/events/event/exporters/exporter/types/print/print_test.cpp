#include "timing/pkg/events/event/exporters/exporter/types/print/print.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>

#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/testsupport.h"
#include "lib/zvbase/servicestub/servicestub.h"
#include "timing/pkg/events/event/exporters/exporter/types/template/template.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event::exporters::exporter::types::print {
namespace {

namespace errors = ::lib::log::errors;
namespace fs = std::filesystem;
namespace servicestub = ::lib::zvbase::servicestub;

class User final : public EventUser {
public:
    std::string GetAuth() const override { return "Bearer user-token"; }
    Result<std::shared_ptr<::lib::qelbase::qelclient::QELClient>> GetQEL() override {
        return std::unexpected(errors::New("no event server in this test"));
    }
};

TEST(ParseDest, Forms) {
    struct Case {
        const char* dest;
        Destination want;
    };
    const Case cases[] = {
        {R"(["Diploma"])", {"Diploma", "", 0, 0}},
        {R"(["Diploma","Office",1,0])", {"Diploma", "Office", 1, 0}},
        {R"([12,"",0,1])", {"12", "", 0, 1}},
        {R"(["Diploma","Office","2",true])", {"Diploma", "Office", 2, 1}},
    };
    for (const Case& c : cases) {
        auto d = ParseDest(c.dest);
        ASSERT_TRUE(d) << c.dest << ": " << d.error().Text();
        EXPECT_EQ(d->certificate, c.want.certificate) << c.dest;
        EXPECT_EQ(d->printer, c.want.printer) << c.dest;
        EXPECT_EQ(d->pageScaling, c.want.pageScaling) << c.dest;
        EXPECT_EQ(d->autoRotate, c.want.autoRotate) << c.dest;
    }
    for (const char* bad : {"[]", "{}", "\"Diploma\"", "not json", ""}) {
        auto d = ParseDest(bad);
        ASSERT_FALSE(d) << bad;
        EXPECT_EQ(d.error().Text(), "invalid dest format");
        EXPECT_EQ(errors::No(d.error()), 400);
    }
}

// The web server's certificate route on a stub, fake print tools first on PATH (recording their
// arguments and the print file's mode), and a data folder of the test's own.
class Printing : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(dir.Path() / "bin");
        for (const char* tool : {"lp", "lpstat"}) {
            const std::string d = dir.Path().string();
            const std::string script =
                "#!/bin/sh\nd=" + d + "\n" + "printf '%s\\n' \"$@\" >> \"$d/" + tool + ".args\"\n" +
                "for a; do last=$a; done\n" + "[ -f \"$last\" ] && stat -c %a \"$last\" >> \"$d/" + tool + ".mode\"\n" +
                "[ -f \"$d/" + tool + "$1.out\" ] && cat \"$d/" + tool + "$1.out\"\n" + "if [ -f \"$d/" + tool +
                ".err\" ]; then cat \"$d/" + tool + ".err\" >&2; exit 2; fi\n" + "exit 0\n";
            ASSERT_TRUE(dir.Write("bin/" + std::string(tool), script));
            ::chmod(dir.File("bin/" + std::string(tool)).c_str(), 0755);
        }
        ASSERT_TRUE(dir.Write("lpstat-e.out", "Office\nFront\n"));
        ASSERT_TRUE(dir.Write("lpstat-d.out", "system default destination: Front\n"));
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        ::setenv("PATH", (dir.File("bin") + ":" + oldPath).c_str(), 1);
        const char* data = std::getenv("XDG_DATA_HOME");
        oldData = data ? std::optional<std::string>(data) : std::nullopt;
        ::setenv("XDG_DATA_HOME", dir.File("data").c_str(), 1);
        fs::create_directories(dir.Path() / "src");
        ASSERT_TRUE(::lib::helpers::resources::Init(dir.File("src"), "printtest"));
    }
    void TearDown() override {
        ::setenv("PATH", oldPath.c_str(), 1);
        if (oldData)
            ::setenv("XDG_DATA_HOME", oldData->c_str(), 1);
        else
            ::unsetenv("XDG_DATA_HOME");
    }
    std::vector<std::string> printFiles() const {
        std::vector<std::string> out;
        for (const auto& e : fs::directory_iterator(::lib::helpers::resources::DynamicDir())) {
            if (e.path().filename().string().starts_with("print_pdf_")) out.push_back(e.path().string());
        }
        return out;
    }

    ::lib::testsupport::TempDir dir{"printsender"};
    std::string oldPath;
    std::optional<std::string> oldData;
    std::atomic<int> status{200};
    servicestub::Stub stub{[this](const servicestub::Recorded&) {
        return servicestub::Answer{status.load(),
                                   status == 200 ? "%PDF-1.4 certificate" : R"({"error":"no such certificate"})",
                                   "application/pdf"};
    }};
    std::shared_ptr<API> sender = New(stub.URL(), "ab12", std::make_shared<User>(), template_::NewClient());
};

TEST_F(Printing, FetchesPrintsAndRemovesTheFile) {
    EXPECT_EQ(sender->MaxParallel(), 1);
    auto shown = sender->Send(typestest::Message("", 17, R"(["Diploma 2026","Office",1,0])"));
    ASSERT_TRUE(shown) << shown.error().Text();
    EXPECT_EQ(*shown, "printed for bib 17");
    const auto r = stub.Requests().back();
    EXPECT_EQ(r.target, "/_ab12/api/certificates/create?name=Diploma+2026&bib=17");
    EXPECT_EQ(r.Header("Authorization"), "Bearer user-token");
    const std::string args = dir.Read("lp.args");
    ASSERT_TRUE(
        args.starts_with("-d\nOffice\n-o\nfit-to-page\n" + ::lib::helpers::resources::DynamicDir() + "/print_pdf_"))
        << args;
    EXPECT_TRUE(args.ends_with(".pdf\n")) << args;
    EXPECT_EQ(dir.Read("lp.mode"), "600\n") << "only its owner could read the certificate";
    EXPECT_TRUE(printFiles().empty());
}

TEST_F(Printing, TheDefaultPrinterWithoutScaling) {
    ASSERT_TRUE(sender->Send(typestest::Message("", 3, R"(["Diploma"])")));
    EXPECT_TRUE(
        dir.Read("lp.args").starts_with("-d\nFront\n" + ::lib::helpers::resources::DynamicDir() + "/print_pdf_"))
        << dir.Read("lp.args");

    ASSERT_TRUE(dir.Write("lpstat-d.out", "no system default destination\n"));
    auto none = sender->Send(typestest::Message("", 3, R"(["Diploma",""])"));
    ASSERT_FALSE(none);
    EXPECT_EQ(none.error().Text(), "no default printer configured");
    EXPECT_TRUE(printFiles().empty());
}

TEST_F(Printing, FailuresLeaveNoFile) {
    ASSERT_TRUE(dir.Write("lp.err", "lp: Error - The printer or class does not exist."));
    auto failed = sender->Send(typestest::Message("", 4, R"(["Diploma","Gone"])"));
    ASSERT_FALSE(failed);
    EXPECT_FALSE(IsFinal(failed.error())) << "printing is tried again";
    EXPECT_NE(failed.error().Text().find("The printer or class does not exist."), std::string::npos)
        << failed.error().Text();
    EXPECT_TRUE(printFiles().empty());

    ::unlink(dir.File("lp.args").c_str());
    status = 404;
    auto missing = sender->Send(typestest::Message("", 4, R"(["Diploma"])"));
    ASSERT_FALSE(missing);
    EXPECT_TRUE(IsFinal(missing.error()));
    EXPECT_EQ(missing.error().Text(), "status code 404: no such certificate");
    status = 502;
    auto down = sender->Send(typestest::Message("", 4, R"(["Diploma"])"));
    ASSERT_FALSE(down);
    EXPECT_FALSE(IsFinal(down.error()));
    EXPECT_EQ(dir.Read("lp.args"), "") << "nothing printed";

    const std::size_t asked = stub.Requests().size();
    EXPECT_EQ(sender->Send(typestest::Message("", 0, R"(["Diploma"])")), "no bib, not sent");
    auto empty = sender->Send(typestest::Message("", 5, "[]"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().Text(), "invalid dest format");
    EXPECT_EQ(stub.Requests().size(), asked);
    EXPECT_TRUE(printFiles().empty());
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::types::print

#include "tavro/pkg/event/gen/renderpdf/renderpdf.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"

namespace tavro::event::gen::renderpdf {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for the tool, with TMPDIR pointed at a folder of the test so that leftovers show.
class FakeTool : public ::testing::Test {
protected:
    void SetUp() override {
        old_ = CurrentTool();
        const char* t = std::getenv("TMPDIR");
        oldTmp_ = t != nullptr ? t : "";
        ::setenv("TMPDIR", tmp_.Path().c_str(), 1);
    }
    void TearDown() override {
        SetTool(old_);
        if (oldTmp_.empty())
            ::unsetenv("TMPDIR");
        else
            ::setenv("TMPDIR", oldTmp_.c_str(), 1);
    }
    // Installs a shell script as the tool.
    void Script(const std::string& body, std::chrono::milliseconds timeout = 10s) {
        const std::string path = bin_.File("fake tool");
        ASSERT_TRUE(bin_.Write("fake tool", "#!/bin/sh\n" + body));
        ::chmod(path.c_str(), 0700);
        SetTool({.path = path, .timeout = timeout});
    }
    // True when no call's private folder is left in TMPDIR.
    bool TmpEmpty() const {
        for (const auto& e : fs::directory_iterator(tmp_.Path())) {
            if (e.path().filename().string().starts_with("zv-render-")) return false;
        }
        return true;
    }

    lib::testsupport::TempDir tmp_{"render-tmp"};
    lib::testsupport::TempDir bin_{"render-bin"};
    Tool old_;
    std::string oldTmp_;
};

// Writes every argument on a line of its own into the file after "-o", and notes the mode of the PDF.
constexpr const char* kEcho = R"(out=""; prev=""; for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done
for a in "$@"; do printf '%s\n' "$a" >> "$out"; done
n=$#; eval pdf=\${$((n-1))}; [ -f "$pdf" ] && stat -c 'mode %a' "$pdf" >> "$out"
exit 0
)";

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    for (std::size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1)
        out.push_back(text.substr(start, nl - start));
    return out;
}

TEST_F(FakeTool, ArgumentsInOrderAndTemporaryFilesGone) {
    Script(kEcho);
    struct Case {
        std::int64_t page, resolution, width, height;
        std::vector<std::string> middle;  // between the output path and the PDF path
    };
    const std::vector<Case> cases = {
        {1, 0, 0, 0, {}},
        {2, 0, 100, 0, {"-w", "100"}},
        {1, 0, -5, 0, {"-w", "-5"}},
        {3, 150, 100, 110, {"-r", "150", "-w", "100", "-h", "110"}},
        {-1, 0, 0, 7, {"-h", "7"}},
    };
    for (const auto& c : cases) {
        auto png = RenderBytes("%PDF-1.4 test", c.page, c.resolution, c.width, c.height);
        ASSERT_TRUE(png) << png.error().Text();
        const auto got = lines(*png);
        ASSERT_GE(got.size(), 5u + c.middle.size()) << *png;
        EXPECT_EQ(got[0], "draw");
        EXPECT_EQ(got[1], "-o");
        EXPECT_EQ(fs::path(got[2]).extension(), ".png");
        EXPECT_EQ(std::vector<std::string>(got.begin() + 3, got.begin() + 3 + long(c.middle.size())), c.middle);
        EXPECT_EQ(fs::path(got[3 + c.middle.size()]).extension(), ".pdf");
        EXPECT_EQ(got[4 + c.middle.size()], std::to_string(c.page));
        EXPECT_EQ(got.back(), "mode 600");  // the PDF is nobody else's to read
        EXPECT_TRUE(TmpEmpty());
    }
}

TEST_F(FakeTool, PathWithBlanksIsOneArgument) {
    Script(kEcho);
    lib::testsupport::TempDir docs("render docs");
    ASSERT_TRUE(docs.Write("my layout.pdf", "%PDF-1.4"));
    auto png = RenderFile(docs.File("my layout.pdf"), 1, 0, 0, 0);
    ASSERT_TRUE(png) << png.error().Text();
    const auto got = lines(*png);
    ASSERT_EQ(got.size(), 6u);
    EXPECT_EQ(got[3], docs.File("my layout.pdf"));
    EXPECT_TRUE(TmpEmpty());
}

TEST_F(FakeTool, FailuresLeaveNothingBehind) {
    struct Case {
        std::string name, script;
        std::chrono::milliseconds timeout;
        std::string want;
    };
    const std::vector<Case> cases = {
        {"exit status", "exit 3\n", 10s, "exit status 3"},
        {"no image written", "exit 0\n", 10s, "page.png"},
        {"empty image", "for a in \"$@\"; do [ \"$prev\" = \"-o\" ] && : > \"$a\"; prev=\"$a\"; done\n", 10s,
         "wrote no image"},
        {"hangs", "sleep 30\n", 300ms, "killed after 300 ms"},
    };
    for (const auto& c : cases) {
        Script(c.script, c.timeout);
        const auto start = std::chrono::steady_clock::now();
        auto png = RenderBytes("%PDF-1.4", 1, 0, 10, 10);
        ASSERT_FALSE(png) << c.name;
        EXPECT_NE(png.error().Text().find(c.want), std::string::npos) << c.name << ": " << png.error().Text();
        EXPECT_LT(std::chrono::steady_clock::now() - start, 10s) << c.name;
        EXPECT_TRUE(TmpEmpty()) << c.name;
    }
    SetTool({.path = bin_.File("missing"), .timeout = 1s});
    auto png = RenderBytes("%PDF-1.4", 1, 0, 0, 0);
    ASSERT_FALSE(png);
    EXPECT_NE(png.error().Text().find("No such file"), std::string::npos) << png.error().Text();
    EXPECT_TRUE(TmpEmpty());
}

// A one-page PDF of 200 x 100 points with a filled rectangle, written by hand.
std::string onePagePDF() {
    const std::string content = "0 0 1 rg 20 20 160 60 re f";
    std::vector<std::string> objects = {
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R >>",
        "<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content + "\nendstream",
    };
    std::string pdf = "%PDF-1.4\n";
    std::vector<std::size_t> offsets;
    for (std::size_t i = 0; i < objects.size(); ++i) {
        offsets.push_back(pdf.size());
        pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const std::size_t xref = pdf.size();
    pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (auto o : offsets) {
        char line[32];
        std::snprintf(line, sizeof line, "%010zu 00000 n \n", o);
        pdf += line;
    }
    pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
           std::to_string(xref) + "\n%%EOF\n";
    return pdf;
}

std::pair<int, int> pngSize(const std::string& png) {
    auto be32 = [&](std::size_t at) {
        return int(std::uint8_t(png[at]) << 24 | std::uint8_t(png[at + 1]) << 16 | std::uint8_t(png[at + 2]) << 8 |
                   std::uint8_t(png[at + 3]));
    };
    return {be32(16), be32(20)};
}

TEST_F(FakeTool, RealToolRendersThePage) {
    SetTool({.path = "mutool", .timeout = 60s});
    ZV_REQUIRE_OR_SKIP(std::system("command -v mutool >/dev/null 2>&1") == 0, "mutool is not installed");
    auto png = RenderBytes(onePagePDF(), 1, 0, 100, 110);
    ASSERT_TRUE(png) << png.error().Text();
    ASSERT_GT(png->size(), 8u);
    EXPECT_EQ(png->substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
    const auto [w, h] = pngSize(*png);
    EXPECT_EQ(w, 100);  // 200 x 100 points fitted into 100 x 110
    EXPECT_EQ(h, 50);
    EXPECT_TRUE(TmpEmpty());

    auto broken = RenderBytes("not a PDF at all", 1, 72, 0, 0);
    ASSERT_FALSE(broken);
    EXPECT_EQ(broken.error().Text(), "exit status 1");
    EXPECT_TRUE(TmpEmpty());
}

}  // namespace
}  // namespace tavro::event::gen::renderpdf

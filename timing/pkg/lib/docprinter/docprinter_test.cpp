#include "timing/pkg/lib/docprinter/docprinter.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>

#include "lib/testsupport/testsupport.h"
#include "timing/pkg/lib/docprinter/internal/run.h"

namespace timing::lib::docprinter {
namespace {

// Fake print tools first on PATH: each records its arguments one a line and prints the canned output
// of its first argument, failing with the canned error text and status when there is one.
class FakeTools : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* tool : {"lp", "lpstat"}) {
            const std::string script = std::string("#!/bin/sh\n") + "d=" + dir.Path().string() + "\n" +
                                       "printf '%s\\n' \"$@\" >> \"$d/" + tool + ".args\"\n" + "[ -f \"$d/" + tool +
                                       "$1.out\" ] && cat \"$d/" + tool + "$1.out\"\n" + "if [ -f \"$d/" + tool +
                                       ".err\" ]; then cat \"$d/" + tool + ".err\" >&2; exit 3; fi\n" + "exit 0\n";
            ASSERT_TRUE(dir.Write(tool, script));
            ::chmod(dir.File(tool).c_str(), 0755);
        }
        const char* path = std::getenv("PATH");
        oldPath = path ? path : "";
        ::setenv("PATH", (dir.Path().string() + ":" + oldPath).c_str(), 1);
        ASSERT_TRUE(dir.Write("doc.pdf", "%PDF-1.4\n"));
    }
    void TearDown() override { ::setenv("PATH", oldPath.c_str(), 1); }

    void printers(std::string_view list) { ASSERT_TRUE(dir.Write("lpstat-e.out", list)); }
    void defaultLine(std::string_view text) { ASSERT_TRUE(dir.Write("lpstat-d.out", text)); }
    std::string args(const char* tool) { return dir.Read(std::string(tool) + ".args"); }

    ::lib::testsupport::TempDir dir{"docprinter"};
    std::string oldPath;
};

TEST_F(FakeTools, PrintArgumentsInOrder) {
    const std::string doc = dir.File("doc.pdf");
    struct Case {
        const char* printer;
        int toPage, scaling, rotate;
        std::string want;
    };
    const Case cases[] = {
        {"Office", 2, 1, 0, "-d\nOffice\n-o\npage-ranges=1-2\n-o\nfit-to-page\n" + doc + "\n"},
        {"", 0, 0, 0, doc + "\n"},
        {"", 0, 0, 1, "-o\nfit-to-page\n" + doc + "\n"},
        {"Front Desk", 1, 0, 0, "-d\nFront Desk\n-o\npage-ranges=1-1\n" + doc + "\n"},
    };
    for (const Case& c : cases) {
        ::unlink(dir.File("lp.args").c_str());
        EXPECT_FALSE(New(c.printer).PrintDoc(doc, c.toPage, c.scaling, c.rotate)) << c.printer;
        EXPECT_EQ(args("lp"), c.want);
    }
}

TEST_F(FakeTools, NothingRunsForBadInput) {
    auto negative = New("Office").PrintDoc(dir.File("doc.pdf"), -1, 0, 0);
    ASSERT_TRUE(negative);
    EXPECT_EQ(negative.Text(), "toPage must not be negative");
    auto missing = New("Office").PrintDoc(dir.File("none.pdf"), 0, 0, 0);
    ASSERT_TRUE(missing);
    EXPECT_TRUE(missing.Text().starts_with("file not found: " + dir.File("none.pdf"))) << missing.Text();
    EXPECT_EQ(args("lp"), "");
}

TEST_F(FakeTools, AToolsErrorOutputIsInTheError) {
    ASSERT_TRUE(dir.Write("lp.err", "lp: The printer or class does not exist.\n"));
    auto err = New("Nope").PrintDoc(dir.File("doc.pdf"), 0, 0, 0);
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(),
              "lp -d Nope " + dir.File("doc.pdf") + ": exit status 3: lp: The printer or class does not exist.");
    ASSERT_TRUE(dir.Write("lpstat.err", "   "));
    auto list = GetPrinters();
    ASSERT_FALSE(list);
    EXPECT_EQ(list.error().Text(), "get printer list with lpstat: lpstat -e: exit status 3");
}

TEST_F(FakeTools, PrintersAndTheDefault) {
    printers("  Office \n\nFront_Desk\n   \nLabel\n");
    EXPECT_EQ(GetPrinters(), (std::vector<std::string>{"Office", "Front_Desk", "Label"}));

    defaultLine("system default destination: Office\n");
    EXPECT_EQ(GetDefault(), "Office");
    EXPECT_EQ(args("lpstat"), "-e\n-d\n-e\n");
    defaultLine("noise\n  system default destination:   Label  \n");
    EXPECT_EQ(GetDefault(), "Label");

    defaultLine("system default destination: Basement\n");
    auto unlisted = GetDefault();
    ASSERT_FALSE(unlisted);
    EXPECT_EQ(unlisted.error().Text(), "no default printer found");

    defaultLine("no system default destination\n");
    auto unset = GetDefault();
    ASSERT_FALSE(unset);
    EXPECT_EQ(unset.error().Text(), "no default printer configured");
}

TEST(RunCommand, NoShellAndAMissingProgram) {
    auto echoed = internal::runCommand("printf", {"%s|", "a b", "$HOME", "; rm -rf /"});
    ASSERT_TRUE(echoed);
    EXPECT_EQ(*echoed, "a b|$HOME|; rm -rf /|");
    auto missing = internal::runCommand("zv-no-such-tool", {"-x"});
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().Text(), "zv-no-such-tool -x: exec: \"zv-no-such-tool\": No such file or directory");
}

}  // namespace
}  // namespace timing::lib::docprinter

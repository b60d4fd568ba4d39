#include "timing/pkg/events/event/exporters/exporter/types/file/file.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "lib/helpers/resources/resources.h"
#include "lib/testsupport/testsupport.h"
#include "timing/pkg/events/event/exporters/exporter/types/typestest/typestest.h"

namespace timing::events::event::exporters::exporter::types::file {
namespace {

namespace errors = ::lib::log::errors;
namespace fs = std::filesystem;

TEST(API, CreatesOwnerOnlyAndAppends) {
    ::lib::testsupport::TempDir dir("filesender");
    ::lib::testsupport::ScopedUmask openUmask(0);
    const std::string path = dir.File("finish.txt");
    auto sender = New(path);
    ASSERT_TRUE(sender) << sender.error().Text();
    EXPECT_EQ((*sender)->MaxParallel(), 1);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    auto shown = (*sender)->Send(typestest::Message("1;10:00:00\r\n"));
    ASSERT_TRUE(shown);
    EXPECT_EQ(*shown, "1;10:00:00\r\n");
    ASSERT_TRUE((*sender)->Send(typestest::Message("2;10:00:01\r\n")));
    EXPECT_EQ(dir.Read("finish.txt"), "1;10:00:00\r\n2;10:00:01\r\n");

    // A later sender on the same file appends to what is there.
    EXPECT_FALSE((*sender)->Close());
    auto closedTwice = (*sender)->Close();
    ASSERT_TRUE(closedTwice) << "no open file";
    EXPECT_EQ(closedTwice.Text(), "close " + path + ": Invalid argument");
    auto other = New(path);
    ASSERT_TRUE(other);
    ASSERT_TRUE((*other)->Send(typestest::Message("3\n")));
    EXPECT_EQ(dir.Read("finish.txt"), "1;10:00:00\r\n2;10:00:01\r\n3\n");
    // The closed sender opens the file again at its next message.
    ASSERT_TRUE((*sender)->Send(typestest::Message("4\n")));
    EXPECT_EQ(dir.Read("finish.txt"), "1;10:00:00\r\n2;10:00:01\r\n3\n4\n");
}

TEST(New, RefusesPathsThatEventDataShouldNotChoose) {
    ::lib::testsupport::TempDir dir("filesender");
    const fs::path d = dir.Path();
    fs::create_directory(d / "real");
    fs::create_directory(d / ".hidden");
    fs::create_symlink(d / "real", d / "linked");
    dir.Write("real/target.txt", "keep");
    fs::create_symlink(d / "real" / "target.txt", d / "real" / "link.txt");
    ASSERT_EQ(::mkfifo((d / "real" / "fifo").c_str(), 0600), 0);

    struct Case {
        std::string path;
        const char* why;
    };
    const Case cases[] = {
        {"results.txt", "not an absolute path"},
        {"", "not an absolute path"},
        {(d / ".hidden" / "x.txt").string(), "a name begins with a dot"},
        {(d / "real" / ".profile").string(), "a name begins with a dot"},
        {(d / "real" / ".." / "x.txt").string(), "a name begins with a dot"},
        {(d / "real/").string(), "no file name"},
        {(d / "linked" / "x.txt").string(), "its folder is reached through a link"},
        {(d / "real" / "link.txt").string(), "not a regular file"},
        {(d / "real" / "fifo").string(), "not a regular file"},
        {(d / "real").string(), "not a regular file"},
        {"/dev/null", "not a regular file"},
        {(d / "missing" / "x.txt").string(), "No such file or directory"},
    };
    for (const Case& c : cases) {
        auto s = New(c.path);
        ASSERT_FALSE(s) << c.path;
        EXPECT_EQ(errors::No(s.error()), 400) << c.path << ": " << s.error().Text();
        EXPECT_NE(s.error().Text().find(c.why), std::string::npos) << c.path << ": " << s.error().Text();
    }
    EXPECT_EQ(dir.Read("real/target.txt"), "keep") << "nothing written through the link";
}

TEST(New, RefusesTheProgramsOwnFolders) {
    ::lib::testsupport::TempDir dir("filesender");
    fs::create_directory(dir.Path() / "src");
    const char* old = std::getenv("XDG_DATA_HOME");
    const std::string saved = old ? old : "";
    ::setenv("XDG_DATA_HOME", (dir.Path() / "data").c_str(), 1);
    ASSERT_TRUE(::lib::helpers::resources::Init((dir.Path() / "src").string(), "filesendertest"));
    for (const std::string& path :
         {::lib::helpers::resources::DynamicDir() + "/settings.json", (dir.Path() / "src" / "www.html").string()}) {
        auto s = New(path);
        ASSERT_FALSE(s) << path;
        EXPECT_NE(s.error().Text().find("inside a folder of the program"), std::string::npos) << s.error().Text();
    }
    EXPECT_TRUE(New(dir.File("outside.txt")));
    if (old)
        ::setenv("XDG_DATA_HOME", saved.c_str(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

}  // namespace
}  // namespace timing::events::event::exporters::exporter::types::file

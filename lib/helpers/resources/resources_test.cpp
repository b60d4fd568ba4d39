#include "lib/helpers/resources/resources.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/testsupport/testsupport.h"

namespace lib::helpers::resources {
namespace {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;

// A temporary home with a shipped source folder; the environment points the data folder into it.
class ResourcesTest : public ::testing::Test {
protected:
    void SetUp() override {
        saveEnv("HOME", oldHome_);
        saveEnv("XDG_DATA_HOME", oldXdg_);
        ::setenv("HOME", (root_ / "home").c_str(), 1);
        ::setenv("XDG_DATA_HOME", (root_ / "xdg").c_str(), 1);
        fs::create_directories(source());
        put(source() / "shipped.txt", "shipped");
        put(source() / "Countries.csv", "shipped countries");
        put(source() / "Names2.csv", "shipped names");
        put(source() / "readme.md", "not reference data");
        put(source() / "www" / "index.html", "shipped index");
        ASSERT_TRUE(Init(source().string(), "QEL"));
    }
    void TearDown() override {
        restoreEnv("HOME", oldHome_);
        restoreEnv("XDG_DATA_HOME", oldXdg_);
    }

    fs::path source() const { return root_ / "src"; }
    fs::path data() const { return root_ / "xdg" / "zelvar" / "QEL"; }
    static void put(const fs::path& path, const std::string& bytes) {
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string get(const fs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    static mode_t modeOf(const fs::path& path) {
        struct stat st {};
        ::stat(path.c_str(), &st);
        return st.st_mode & 07777;
    }
    static std::string readFd(const File& file) {
        std::string out;
        char buffer[256];
        ssize_t n;
        while ((n = ::read(file.Fd(), buffer, sizeof buffer)) > 0) out.append(buffer, std::size_t(n));
        return out;
    }

    lib::testsupport::TempDir tmp_{"resources"};
    const fs::path root_ = tmp_.Path();
    lib::testsupport::ScopedUmask umask_{022};

private:
    static void saveEnv(const char* name, std::optional<std::string>& into) {
        if (const char* v = std::getenv(name)) into = v;
    }
    static void restoreEnv(const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    }
    std::optional<std::string> oldHome_, oldXdg_;
};

TEST_F(ResourcesTest, InitCreatesThePrivateDataFolder) {
    EXPECT_EQ(DynamicDir(), data().string());
    EXPECT_EQ(SourceDir(), source().string());
    EXPECT_EQ(modeOf(data()), 0700u);
    EXPECT_EQ(modeOf(data().parent_path()), 0700u) << "the zelvar folder too";
}

TEST_F(ResourcesTest, DataFolderFallBack) {
    EXPECT_EQ(UserDataDir("TAVRO").value(), (root_ / "xdg" / "zelvar" / "TAVRO").string());
    ::setenv("XDG_DATA_HOME", "relative/ignored", 1);
    EXPECT_EQ(UserDataDir("TAVRO").value(), (root_ / "home" / ".local" / "share" / "zelvar" / "TAVRO").string());
    ::unsetenv("XDG_DATA_HOME");
    ASSERT_TRUE(Init(source().string(), "TAVRO"));
    EXPECT_EQ(DynamicDir(), (root_ / "home" / ".local" / "share" / "zelvar" / "TAVRO").string());
    EXPECT_EQ(modeOf(root_ / "home" / ".local"), 0700u);

    ::unsetenv("HOME");
    auto failed = Init(source().string(), "TAVRO");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().Text(), "$HOME is not defined");
    EXPECT_EQ(DynamicDir(), "");
}

TEST_F(ResourcesTest, InitWithoutSourceUsesTheExecutableFolder) {
    ASSERT_TRUE(Init("", "QEL"));
    EXPECT_EQ(SourceDir(), fs::canonical("/proc/self/exe").parent_path().string());
    EXPECT_EQ(DefaultResourcesDir().value(),
              (fs::canonical("/proc/self/exe").parent_path().parent_path() / "Resources").string());
}

TEST_F(ResourcesTest, InitFailsWhenTheFolderCannotBeMade) {
    put(root_ / "blocked", "a file where a folder should be");
    ::setenv("XDG_DATA_HOME", (root_ / "blocked").c_str(), 1);
    auto failed = Init(source().string(), "QEL");
    ASSERT_FALSE(failed);
    EXPECT_EQ(DynamicDir(), "");
}

TEST_F(ResourcesTest, ReadFallsBackToTheShippedFile) {
    EXPECT_EQ(Read("shipped.txt").value(), "shipped");
    ASSERT_TRUE(Write("shipped.txt", "written"));
    EXPECT_EQ(Read("shipped.txt").value(), "written");
    EXPECT_EQ(get(source() / "shipped.txt"), "shipped") << "the source folder is never written";

    auto missing = Read("missing.txt");
    ASSERT_FALSE(missing);
    EXPECT_TRUE(errors::Is(missing.error(), errors::ErrNotExist()));
    EXPECT_EQ(missing.error().Text(), "open " + (source() / "missing.txt").string() + ": No such file or directory");

    EXPECT_EQ(Stat("shipped.txt").value().size, 7);
    EXPECT_EQ(Stat("Countries.csv").value().size, 17);
    EXPECT_TRUE(Stat("www").value().isDir);
}

TEST_F(ResourcesTest, OnlyDoesNotExistFallsBack) {
    fs::create_directories(data() / "shipped.txt");  // a folder in the way: EISDIR, not "missing"
    auto read = Read("shipped.txt");
    ASSERT_FALSE(read);
    EXPECT_FALSE(errors::Is(read.error(), errors::ErrNotExist()));
}

TEST_F(ResourcesTest, WriteModesAndFolders) {
    ASSERT_TRUE(Write("sub/deeper/settings.json", "{}"));
    EXPECT_EQ(get(data() / "sub" / "deeper" / "settings.json"), "{}");
    EXPECT_EQ(modeOf(data() / "sub"), 0700u);
    EXPECT_EQ(modeOf(data() / "sub" / "deeper"), 0700u);
    EXPECT_EQ(modeOf(data() / "sub" / "deeper" / "settings.json"), 0600u);

    ASSERT_TRUE(Write("Cities276.csv", "a;b", 0644));
    EXPECT_EQ(modeOf(data() / "Cities276.csv"), 0644u);
    ASSERT_TRUE(Write("asked.txt", "x", 0777));
    EXPECT_EQ(modeOf(data() / "asked.txt"), 0644u) << "never executable, never writable by others";

    ASSERT_TRUE(Write("sub/deeper/settings.json", "replaced"));
    EXPECT_EQ(get(data() / "sub" / "deeper" / "settings.json"), "replaced");
    int entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(data() / "sub" / "deeper")) ++entries;
    EXPECT_EQ(entries, 1) << "no temporary file is left behind";
}

TEST_F(ResourcesTest, NamesStayInsideTheirFolder) {
    ASSERT_TRUE(Write("../../escaped.txt", "x"));
    EXPECT_FALSE(fs::exists(root_ / "xdg" / "escaped.txt"));
    EXPECT_EQ(get(data() / "escaped.txt"), "x");
    EXPECT_EQ(Read("/../../escaped.txt").value(), "x");
}

TEST_F(ResourcesTest, OpenFileCreatesPrivateFiles) {
    {
        auto file = OpenFile("handover.txt", O_WRONLY | O_CREAT | O_TRUNC, 0777);
        ASSERT_TRUE(file);
        ASSERT_EQ(::write(file->Fd(), "abc", 3), 3);
    }
    EXPECT_EQ(modeOf(data() / "handover.txt"), 0644u);
    {
        auto file = OpenFile("private.txt", O_WRONLY | O_CREAT);
        ASSERT_TRUE(file);
    }
    EXPECT_EQ(modeOf(data() / "private.txt"), 0600u);
    auto missing = OpenFile("missing.txt", O_RDONLY);
    ASSERT_FALSE(missing);
    EXPECT_TRUE(errors::Is(missing.error(), errors::ErrNotExist()));
}

TEST_F(ResourcesTest, HttpDirOpenStaysInsideAndFallsBack) {
    put(data() / "secret.txt", "outside www");
    put(data() / "www" / "own.html", "own");
    auto shipped = HttpDirOpen("www", "/index.html");
    ASSERT_TRUE(shipped);
    EXPECT_EQ(readFd(*shipped), "shipped index");
    put(data() / "www" / "index.html", "translated index");
    EXPECT_EQ(readFd(HttpDirOpen("www", "index.html").value()), "translated index");
    EXPECT_EQ(readFd(HttpDirOpen("www", "/a/../own.html").value()), "own");

    for (const char* path : {"../secret.txt", "/../secret.txt", "../../xdg/zelvar/QEL/secret.txt", "..%2fsecret.txt"}) {
        auto climbed = HttpDirOpen("www", path);
        ASSERT_FALSE(climbed) << path;
        EXPECT_TRUE(errors::Is(climbed.error(), errors::ErrNotExist())) << path;
    }
    auto nul = HttpDirOpen("www", std::string_view("index.html\0x", 12));
    ASSERT_FALSE(nul);
    EXPECT_EQ(nul.error().Text(), "http: invalid character in file path");
}

TEST_F(ResourcesTest, RemoveAndRemoveAll) {
    ASSERT_TRUE(Write("tree/a/b.txt", "x"));
    ASSERT_TRUE(Write("single.txt", "x"));
    ASSERT_TRUE(Remove("single.txt"));
    EXPECT_FALSE(fs::exists(data() / "single.txt"));
    EXPECT_FALSE(Remove("single.txt"));
    EXPECT_FALSE(Remove("tree")) << "a folder that is not empty";
    ASSERT_TRUE(RemoveAll("tree"));
    EXPECT_FALSE(fs::exists(data() / "tree"));
    EXPECT_TRUE(RemoveAll("tree")) << "missing is no error";
    EXPECT_TRUE(fs::exists(source() / "shipped.txt"));
}

// A shipped file changed after the data folder's copy replaces it; a copy changed after the shipped
// file stays, and a file that is not shipped is no error.
TEST_F(ResourcesTest, RefreshFileReplacesOnlyACopyOlderThanTheShippedFile) {
    const auto setTime = [](const fs::path& p, int secondsAgo) {
        fs::last_write_time(p, fs::file_time_type::clock::now() - std::chrono::seconds(secondsAgo));
    };
    put(data() / "Countries.csv", "an older install's countries");
    setTime(data() / "Countries.csv", 3600);
    setTime(source() / "Countries.csv", 60);
    ASSERT_TRUE(RefreshFile("Countries.csv"));
    EXPECT_EQ(get(data() / "Countries.csv"), "shipped countries");
    EXPECT_EQ(modeOf(data() / "Countries.csv"), 0644u);

    put(data() / "Countries.csv", "edited by hand after the install");
    ASSERT_TRUE(RefreshFile("Countries.csv"));
    EXPECT_EQ(get(data() / "Countries.csv"), "edited by hand after the install");

    fs::remove(data() / "Countries.csv");
    ASSERT_TRUE(RefreshFile("Countries.csv"));
    EXPECT_EQ(get(data() / "Countries.csv"), "shipped countries");
    EXPECT_TRUE(RefreshFile("NotShipped.csv"));
    EXPECT_FALSE(fs::exists(data() / "NotShipped.csv"));
    EXPECT_TRUE(RefreshFile("../../../../etc/passwd")) << "a name stays inside the folders";
    EXPECT_FALSE(fs::exists(data() / "etc"));
}

TEST_F(ResourcesTest, CopyNewFilesCopiesOnlyMissingMatches) {
    put(data() / "Names2.csv", "learned names");
    ASSERT_TRUE(CopyNewFiles("*.csv"));
    EXPECT_EQ(get(data() / "Countries.csv"), "shipped countries");
    EXPECT_EQ(modeOf(data() / "Countries.csv"), 0644u);
    EXPECT_EQ(get(data() / "Names2.csv"), "learned names") << "existing files are never overwritten";
    EXPECT_FALSE(fs::exists(data() / "readme.md"));
    EXPECT_FALSE(fs::exists(data() / "shipped.txt"));

    ASSERT_TRUE(CopyNewFiles("*.none"));
    auto bad = CopyNewFiles("[.csv");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().Text(), "syntax error in pattern");
}

TEST_F(ResourcesTest, CopyNewFilesReportsCheckErrors) {
    put(data() / "blocker", "a file where a folder is needed");
    put(source() / "blocker" / "x.csv", "x");
    auto copied = CopyNewFiles("blocker/*.csv");
    ASSERT_FALSE(copied);
    EXPECT_FALSE(errors::Is(copied.error(), errors::ErrNotExist()));
}

}  // namespace
}  // namespace lib::helpers::resources

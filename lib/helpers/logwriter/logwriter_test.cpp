#include "lib/helpers/logwriter/logwriter.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zlib.h>

#include <fstream>
#include <set>

#include "lib/log/log.h"
#include "lib/testsupport/testsupport.h"

namespace lib::helpers::logwriter {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

TEST(ChannelWriter, QueuesTenCopiesAndDropsTheRest) {
    ChannelWriter w;
    std::string buf;
    for (int i = 0; i < 11; ++i) {
        buf = "record " + std::to_string(i);
        EXPECT_TRUE(w.Write(buf));
        buf[0] = 'X';  // the queued text is a copy
    }
    w.Close();
    EXPECT_TRUE(w.Write("late"));
    std::vector<std::string> got;
    while (auto s = w.GetChannel().Receive()) got.push_back(*s);
    ASSERT_EQ(got.size(), 10u);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(got[std::size_t(i)], "record " + std::to_string(i));
}

TEST(ChannelWriter, ServesAsALogSink) {
    lib::testsupport::LogWriters keep;
    auto w = std::make_shared<ChannelWriter>();
    lib::log::SetWriter("guiLogWriter", {lib::log::FormatJSON, lib::log::WithOutput(w)});
    lib::log::Msg("to the window");
    auto line = w->GetChannel().TryReceive();
    ASSERT_TRUE(line);
    EXPECT_NE(line->find(R"("msg":"to the window"})"), std::string::npos);
    EXPECT_EQ(line->back(), '\n');
}

class RotatingFileTest : public ::testing::Test {
protected:
    std::set<std::string> Files() const {
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
        return names;
    }
    static std::string Read(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    static std::string Gunzip(const fs::path& p) {
        gzFile gz = gzopen(p.c_str(), "rb");
        std::string out;
        char buf[4096];
        int n;
        while ((n = gzread(gz, buf, sizeof buf)) > 0) out.append(buf, std::size_t(n));
        gzclose(gz);
        return out;
    }
    RotatingFileOptions Opts(const char* name, int maxSizeMB = 100, int maxBackups = 0, int maxAgeDays = 0,
                             bool compress = false) {
        RotatingFileOptions o;
        o.filename = dir / name;
        o.maxSizeMB = maxSizeMB;
        o.maxBackups = maxBackups;
        o.maxAgeDays = maxAgeDays;
        o.compress = compress;
        o.now = [this] { return clock; };
        return o;
    }
    lib::testsupport::TempDir tmp{"rotating"};
    fs::path dir = tmp.Path() / "logs";  // made by the file itself unless a test makes it first
    system_clock::time_point clock = sys_days{2024y / 5 / 3} + 12h + 22min + 1s + 123ms;
};

TEST_F(RotatingFileTest, RotatesBeforePassingTheLimitAndNamesOldFilesByUTCTime) {
    auto f = RotatingFile::Open(Opts("logfile.txt", 1));
    ASSERT_TRUE(f) << f.error().Text();
    const std::string half(600 * 1024, 'a');
    ASSERT_TRUE((*f)->Write(half));
    ASSERT_TRUE((*f)->Write(std::string(600 * 1024, 'b')));  // would pass 1 MB: the first part moves aside
    EXPECT_EQ(Files(), (std::set<std::string>{"logfile.txt", "logfile-2024-05-03T12-22-01.123.txt"}));
    EXPECT_EQ(Read(dir / "logfile-2024-05-03T12-22-01.123.txt"), half);
    EXPECT_EQ(Read(dir / "logfile.txt"), std::string(600 * 1024, 'b'));
    struct stat st {};
    ASSERT_EQ(::stat((dir / "logfile.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Two rotations in the same millisecond keep both old files.
    ASSERT_TRUE((*f)->Rotate());
    EXPECT_EQ(Files().size(), 3u);
    EXPECT_TRUE(Files().contains("logfile-2024-05-03T12-22-01.124.txt"));

    const auto tooLong = (*f)->Write(std::string(1024 * 1024 + 1, 'c'));
    ASSERT_FALSE(tooLong);
    EXPECT_EQ(tooLong.error().Text(), "write length 1048577 exceeds maximum file size 1048576");
}

TEST_F(RotatingFileTest, AppendsToAnExistingFile) {
    fs::create_directories(dir);
    std::ofstream(dir / "app.log") << "old\n";
    auto f = RotatingFile::Open(Opts("app.log"));
    ASSERT_TRUE(f);
    ASSERT_TRUE((*f)->Write("new\n"));
    EXPECT_EQ(Read(dir / "app.log"), "old\nnew\n");
}

TEST_F(RotatingFileTest, KeepsBackupsByCountAndAgeAndCompressesThem) {
    fs::create_directories(dir);
    auto f = RotatingFile::Open(Opts("app.log", 100, 2, 90, true));
    ASSERT_TRUE(f);
    // Old files of earlier runs: one past the age limit, one already compressed, one foreign file.
    std::ofstream(dir / "app-2023-01-01T00-00-00.000.log") << "ancient";
    std::ofstream(dir / "app-2024-05-01T00-00-00.000.log.gz") << "x";
    std::ofstream(dir / "app-2024-05-02T00-00-00.000.log") << "keep me";
    std::ofstream(dir / "other.log") << "not ours";
    ASSERT_TRUE((*f)->Write("current"));
    ASSERT_TRUE((*f)->Rotate());  // 2024-05-03T12-22-01.123 becomes the newest old file
    (*f)->MillNow();
    EXPECT_EQ(Files(), (std::set<std::string>{"app.log", "other.log", "app-2024-05-03T12-22-01.123.log.gz",
                                              "app-2024-05-02T00-00-00.000.log.gz"}));
    EXPECT_EQ(Gunzip(dir / "app-2024-05-03T12-22-01.123.log.gz"), "current");
    EXPECT_EQ(Gunzip(dir / "app-2024-05-02T00-00-00.000.log.gz"), "keep me");
    EXPECT_TRUE((*f)->Close());
}

TEST_F(RotatingFileTest, ServesAsAConsoleLogSink) {
    auto f = RotatingFile::Open(Opts("log.txt"));
    ASSERT_TRUE(f);
    lib::testsupport::LogWriters keep;
    lib::log::SetWriter("file", {lib::log::Level::Info, lib::log::FormatConsole, lib::log::WithOutput(*f)});
    lib::log::Warn().EventID("e1").Msg("written");
    const std::string text = Read(dir / "log.txt");
    EXPECT_EQ(text.substr(0, 4), "WRN ");
    EXPECT_NE(text.find(" written  \n    eventID                    e1 \n"), std::string::npos) << text;
}

}  // namespace
}  // namespace lib::helpers::logwriter

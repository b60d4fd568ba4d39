#include "timing/pkg/devices/types/usbbox/passingsfile/passingsfile.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "lib/testsupport/logcapture.h"
#include "lib/testsupport/testsupport.h"

namespace timing::devices::types::usbbox::passingsfile {
namespace {

namespace fs = std::filesystem;
using eventmodel::decimal::FromString;
using lib::testsupport::TempDir;

// Sets an environment variable for the test's length.
class Env {
public:
    Env(const char* name, const std::string& value) : name_(name) {
        if (const char* v = std::getenv(name)) old_ = v;
        ::setenv(name, value.c_str(), 1);
    }
    ~Env() {
        if (old_)
            ::setenv(name_, old_->c_str(), 1);
        else
            ::unsetenv(name_);
    }

private:
    const char* name_;
    std::optional<std::string> old_;
};

Entry sample() {
    Entry e;
    e.PassingNo = 12;
    e.BibTransponderCode = "ABC1234";
    e.Date = "2024-05-04";
    e.Time = "09:15:02.125";
    e.Hits = 3;
    e.MaxRSSI = 70;
    e.IsActive = true;
    e.Channel = 2;
    e.LoopID = 1;
    e.WakeupCounter = 17;
    e.Battery = *FromString("3.7");
    e.Temperature = 21;
    e.BoxName = "A123";
    e.BoxID = "A123";
    return e;
}

TEST(Entry, LineBytes) {
    struct Case {
        const char* name;
        std::function<void(Entry&)> change;
        std::string want;
    };
    const Case cases[] = {
        {"example", [](Entry&) {}, "12;ABC1234;2024-05-04;09:15:02.125;;3;70;;1;2;1;0;17;3.7;21;0;A123;0;0;A123\r\n"},
        {"empty transponder, RSSI 0, battery 4, channel 1",
         [](Entry& e) {
             e.BibTransponderCode.clear();
             e.MaxRSSI = 0;
             e.Battery = *FromString("4");
             e.Channel = 1;
         },
         "12;;2024-05-04;09:15:02.125;;3;0;;1;1;1;0;17;4;21;0;A123;0;0;A123\r\n"},
        {"battery 3.75, loop only, negative temperature",
         [](Entry& e) {
             e.Battery = *FromString("3.75");
             e.LoopOnly = true;
             e.Temperature = -4;
         },
         "12;ABC1234;2024-05-04;09:15:02.125;;3;70;;1;2;1;1;17;3.75;-4;0;A123;0;0;A123\r\n"},
        {"negative battery keeps its sign", [](Entry& e) { e.Battery = *FromString("-0.5"); },
         "12;ABC1234;2024-05-04;09:15:02.125;;3;70;;1;2;1;0;17;-0.5;21;0;A123;0;0;A123\r\n"},
        {"a ';' in a text is not escaped", [](Entry& e) { e.BibTransponderCode = "A;B"; },
         "12;A;B;2024-05-04;09:15:02.125;;3;70;;1;2;1;0;17;3.7;21;0;A123;0;0;A123\r\n"},
    };
    for (const Case& c : cases) {
        Entry e = sample();
        c.change(e);
        EXPECT_EQ(e.String(), c.want) << c.name;
    }
}

class WriterTest : public testing::Test {
protected:
    WriterTest() : xdg_("XDG_DATA_HOME", tmp_.Path().string()) { SetUpPassingFileDirectory(); }
    ~WriterTest() override { SetUpPassingFileDirectory(); }

    std::shared_ptr<Writer> writer(const std::string& base = "usbserial-A1") {
        auto w = NewWriter(
            base, eventmodel::zone::Time::FromCivil({2024, 5, 4, 9, 0, 0, 0}, eventmodel::zone::Location::Local()));
        EXPECT_TRUE(w.has_value()) << (w ? "" : w.error().Text());
        return w ? *w : nullptr;
    }

    TempDir tmp_{"passingsfile"};
    Env xdg_;
};

TEST_F(WriterTest, NameFolderAndModes) {
    lib::testsupport::CapturedLog log;
    auto w = writer();
    ASSERT_TRUE(w);
    const fs::path want = tmp_.Path() / "zelvar" / "TAVRO" / "timing" / "usbserial-A1_2024-05-04.txt";
    EXPECT_EQ(w->FileName(), want.string());
    EXPECT_TRUE(log.sink->Has("Using backup passing file '" + want.string() + "'")) << log.sink->Text();
    struct stat st {};
    ASSERT_EQ(::stat(want.c_str(), &st), 0) << "the writer checks the file by creating it";
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(want.parent_path().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(fs::file_size(want), 0u);
}

TEST_F(WriterTest, ASlashInThePortNameStaysInTheFolder) {
    auto w = writer("../pts/3");
    ASSERT_TRUE(w);
    EXPECT_EQ(fs::path(w->FileName()).filename(), ".._pts_3_2024-05-04.txt");
    EXPECT_EQ(fs::path(w->FileName()).parent_path(), tmp_.Path() / "zelvar" / "TAVRO" / "timing");
}

TEST_F(WriterTest, AppendsAcrossWritesClosesAndWriters) {
    auto w = writer();
    ASSERT_TRUE(w);
    ASSERT_FALSE(w->Write({}));
    EXPECT_FALSE(w->Write({sample()}));
    w->Close();
    w->Close();  // nothing open: nothing to do
    Entry second = sample();
    second.PassingNo = 13;
    EXPECT_FALSE(w->Write({second}));
    // A box found again on the same day continues the same file.
    auto again = writer();
    ASSERT_TRUE(again);
    EXPECT_FALSE(again->Write({sample()}));
    w->Close();
    again->Close();
    const std::string line = sample().String();
    std::string text;
    {
        std::ifstream in(w->FileName(), std::ios::binary);
        text.assign(std::istreambuf_iterator<char>(in), {});
    }
    EXPECT_EQ(text, line + second.String() + line);
}

TEST_F(WriterTest, ConcurrentWritesKeepWholeLines) {
    auto w = writer();
    ASSERT_TRUE(w);
    constexpr int kLines = 300;
    const auto run = [&](std::int64_t base) {
        for (int i = 0; i < kLines; ++i) {
            Entry e = sample();
            e.PassingNo = base + i;
            ASSERT_FALSE(w->Write({e}));
        }
    };
    { std::jthread a(run, 0), b(run, 1000); }
    w->Close();
    std::ifstream in(w->FileName(), std::ios::binary);
    std::string line;
    int count = 0;
    while (std::getline(in, line)) {
        ++count;
        ASSERT_TRUE(line.ends_with(";A123\r")) << line;
        ASSERT_EQ(std::count(line.begin(), line.end(), ';'), 19) << line;
    }
    EXPECT_EQ(count, 2 * kLines);
}

TEST_F(WriterTest, FailedWriteIsRetriedOnceOnAReopenedFile) {
    auto w = writer();
    ASSERT_TRUE(w);
    const std::string path = w->FileName();
    // The open file can take nothing; the file opened anew can.
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
    ASSERT_FALSE(w->Write({})) << "opens the file";
    ASSERT_EQ(::unlink(path.c_str()), 0);
    Entry second = sample();
    second.PassingNo = 13;
    EXPECT_FALSE(w->Write({sample(), second}));
    w->Close();
    std::ifstream in(path, std::ios::binary);
    const std::string text(std::istreambuf_iterator<char>(in), {});
    EXPECT_EQ(text, sample().String() + second.String());
}

TEST_F(WriterTest, WriteThatFailsTwiceReturnsTheErrorAndStops) {
    auto w = writer();
    ASSERT_TRUE(w);
    const std::string path = w->FileName();
    ASSERT_EQ(::unlink(path.c_str()), 0);
    ASSERT_EQ(::symlink("/dev/full", path.c_str()), 0);
    const Error err = w->Write({sample(), sample()});
    ASSERT_TRUE(err);
    EXPECT_NE(err.Text().find("No space left on device"), std::string::npos) << err.Text();
    w->Close();
}

TEST_F(WriterTest, DeletedBetweenWritesComesBack) {
    auto w = writer();
    ASSERT_TRUE(w);
    ASSERT_FALSE(w->Write({sample()}));
    w->Close();
    ASSERT_TRUE(fs::remove(w->FileName()));
    ASSERT_FALSE(w->Write({sample()}));
    w->Close();
    EXPECT_EQ(fs::file_size(w->FileName()), sample().String().size());
}

TEST(Directory, FallsBackToTheTemporaryFolder) {
    TempDir tmp("passingsfile");
    ASSERT_TRUE(tmp.Write("file", "x"));
    // A data folder below a plain file cannot be made.
    Env xdg("XDG_DATA_HOME", tmp.File("file"));
    Env tmpdir("TMPDIR", tmp.Path().string());
    {
        lib::testsupport::CapturedLog log;
        EXPECT_EQ(SetUpPassingFileDirectory(), (tmp.Path() / "timing").string());
        EXPECT_TRUE(log.sink->Has("failed to create / get directory for writing passing files")) << log.sink->Text();
        EXPECT_TRUE(log.sink->Has("fallback to temp directory '" + tmp.Path().string() + "'")) << log.sink->Text();
    }
    // When "timing" cannot be made there either, the files go into the temporary folder itself.
    fs::remove_all(tmp.Path() / "timing");
    ASSERT_TRUE(tmp.Write("timing", "x"));
    {
        lib::testsupport::CapturedLog log;
        EXPECT_EQ(SetUpPassingFileDirectory(), tmp.Path().string());
        EXPECT_TRUE(log.sink->Has("failed to create timing directory for passing files")) << log.sink->Text();
    }
    auto w = NewWriter("ttyUSB0");
    ASSERT_TRUE(w.has_value());
    EXPECT_EQ(fs::path((*w)->FileName()).parent_path(), tmp.Path());
    ::unsetenv("XDG_DATA_HOME");
    SetUpPassingFileDirectory();
}

}  // namespace
}  // namespace timing::devices::types::usbbox::passingsfile

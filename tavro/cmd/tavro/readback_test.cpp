// Large pictures read back through the built web server from the built event server, four at once:
// each program's resident size grows by less than one picture, and every picture comes back byte for
// byte. Pictures kept in the event file and in the event server's settings folder alike.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "lib/helpers/hash.h"
#include "lib/qelbase/qelconn/qelconn.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/cmd/tavro/programtest.h"

namespace tavro::cmd::tavro {
namespace {

// Four pictures of this size; a program may grow by less than one of them while they go out.
constexpr std::size_t kPicture = std::size_t(16) << 20;

// settingsFolder: the event server keeps pictures in its settings folder.
void readFourAtOnce(bool settingsFolder) {
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    struct CurlCleanup {
        ~CurlCleanup() { curl_global_cleanup(); }
    } curlCleanup;
    lib::testsupport::TempDir dir{"tavro-readback"};
    const int qelPort = freePort();
    std::vector<std::string> qelArgs{"--port", std::to_string(qelPort)};
    if (settingsFolder) {
        qelArgs.push_back("--settingsDir");
        qelArgs.push_back((dir.Path() / "settings").string());
    }
    // Under AddressSanitizer the programs keep the blocks they free for a while (256 MB by default) to
    // catch late uses; that memory is the sanitizer's, not theirs: a few MB of it are kept here.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string kept = std::string("ASAN_OPTIONS=") + (asan ? asan : "") + ":quarantine_size_mb=4";
    Program qel(dir.Path(), qelArgs, {kept}, QELSERVER2_PATH, "qel.txt");
    ASSERT_TRUE(qel.Says("Listening on port " + std::to_string(qelPort))) << qel.Output();
    const std::string event = (dir.Path() / "pictures.qel").string();
    const std::string eventID = newEvent(qelPort, event);
    ASSERT_FALSE(eventID.empty());

    std::vector<std::string> pictures;
    {
        lib::qelbase::qelconn::QELConn saver;
        ASSERT_FALSE(saver.Connect("127.0.0.1", qelPort, 0));
        auto opened = saver.FileOpenByFileName(event);
        ASSERT_TRUE(opened) << opened.error().Text();
        for (int i = 0; i < 4; ++i) {
            pictures.push_back(lib::testsupport::RandomBytes(kPicture - std::size_t(i) * 1000, std::uint64_t(i) + 1));
            auto a = saver.Exec("settings/savesetting?name=ListPictures_p" + std::to_string(i) + ".png",
                                lib::helpers::EncodeBase64(pictures.back()));
            ASSERT_FALSE(a.Err) << a.Err.Text();
        }
        (void)saver.Close();
    }
    if (settingsFolder) {
        EXPECT_TRUE(std::filesystem::exists(dir.Path() / "settings")) << "no picture went to the settings folder";
    }

    const std::string setting = "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort);
    const int port = freePort();
    Program web(dir.Path(), {"-port", std::to_string(port)}, {setting, kept});
    ASSERT_TRUE(web.Says("Starting IPC Service")) << web.Output();
    Program handOver(dir.Path(), {event}, {setting}, TAVRO_PATH, "second.txt");
    EXPECT_EQ(handOver.Wait(), 0);
    ASSERT_TRUE(web.Says("Finished opening event.")) << web.Output();
    const std::string get = "/_" + eventID + "/api/pictures/get?name=p";
    ASSERT_EQ(getBody(port, "/_" + eventID + "/api/pictures/names").first, 200);

    const long qelBefore = lib::testsupport::ProcStatus(qel.PID(), "VmRSS");
    const long webBefore = lib::testsupport::ProcStatus(web.PID(), "VmRSS");
    lib::testsupport::Peaks qelPeaks(qel.PID()), webPeaks(web.PID());
    std::vector<std::pair<long, std::string>> got(4);
    {
        std::vector<std::jthread> readers;
        for (std::size_t i = 0; i < 4; ++i)
            readers.emplace_back([&, i] { got[i] = getBody(port, get + std::to_string(i) + ".png"); });
    }
    const long qelGrown = qelPeaks.MostKB() - qelBefore, webGrown = webPeaks.MostKB() - webBefore;
    testing::Test::RecordProperty("event_server_grown_kb", int(qelGrown));
    testing::Test::RecordProperty("web_server_grown_kb", int(webGrown));
    for (std::size_t i = 0; i < 4; ++i) {
        EXPECT_EQ(got[i].first, 200) << "picture " << i << ": " << got[i].second.substr(0, 200);
        EXPECT_TRUE(got[i].second == pictures[i])
            << "picture " << i << ": " << got[i].second.size() << " bytes of " << pictures[i].size();
    }
    EXPECT_LT(qelGrown, long(kPicture / 1024)) << "event server grew by " << qelGrown << " KiB";
    EXPECT_LT(webGrown, long(kPicture / 1024)) << "web server grew by " << webGrown << " KiB";

    // Once more, from the web server's copies: the same bytes.
    const auto again = getBody(port, get + "2.png");
    EXPECT_EQ(again.first, 200);
    EXPECT_TRUE(again.second == pictures[2]) << again.second.size() << " bytes";
}

TEST(PicturesReadBack, FourLargePicturesOfTheEventFileAtOnceCostEachProgramLessThanOne) { readFourAtOnce(false); }

TEST(PicturesReadBack, FourLargePicturesOfTheSettingsFolderAtOnceCostEachProgramLessThanOne) { readFourAtOnce(true); }

}  // namespace
}  // namespace tavro::cmd::tavro

// The built web server in front of the built event server while many large documents are asked at
// once: every one is answered whole, the resident size stays within the bound of the documents made at
// once, and it comes back once they are done. Both programs run on free ports of 127.0.0.1.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "lib/testsupport/require.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/cmd/tavro/programtest.h"

namespace tavro::cmd::tavro {
namespace {

namespace fs = std::filesystem;

using lib::testsupport::Peaks;

long residentKB(pid_t pid) { return lib::testsupport::ProcStatus(pid, "VmRSS"); }

bool wholePDF(const std::string& body) {
    return body.starts_with("%PDF-") &&
           body.find("%%EOF", body.size() > 64 ? body.size() - 64 : 0) != std::string::npos;
}

TEST(Documents, SixtyListPDFsAtOnceAreAllAnsweredWithinTheBoundOfThoseMadeAtOnce) {
    // Before the threads below: libcurl's global set-up is not safe beside them.
    ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK);
    struct CurlCleanup {
        ~CurlCleanup() { curl_global_cleanup(); }
    } curlCleanup;
    ZV_REQUIRE_OR_SKIP(lib::testsupport::CommandOutput("command -v pdftotext"), "pdftotext is not installed");
    lib::testsupport::TempDir dir{"tavro-documents"};
    const int qelPort = freePort();
    Program qel(dir.Path(), {"--port", std::to_string(qelPort)}, {}, QELSERVER2_PATH, "qel.txt");
    ASSERT_TRUE(qel.Says("Listening on port " + std::to_string(qelPort))) << qel.Output();
    // The demo event the build makes, with its lists.
    const fs::path demo = fs::path(TAVRO_PATH).parent_path().parent_path() / "Resources" / "Demo3en.qel";
    const fs::path event = dir.Path() / "documents.qel";
    ASSERT_TRUE(fs::copy_file(demo, event)) << demo;

    constexpr int kSlots = 4;
    const std::string setting = "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort);
    // The sanitizer's quarantine would keep up to 256 MB of freed memory resident, and its allocator
    // gives pages back only now and then: both kept small, so that what is measured is the program's.
    const char* asan = std::getenv("ASAN_OPTIONS");
    const std::string asanOptions = std::string("ASAN_OPTIONS=") + (asan ? std::string(asan) + ":" : "") +
                                    "quarantine_size_mb=8:allocator_release_to_os_interval_ms=200";
    const int port = freePort();
    Program web(dir.Path(), {"-port", std::to_string(port)},
                {setting, "ZV_DOCUMENTS_AT_ONCE=" + std::to_string(kSlots), asanOptions});
    ASSERT_TRUE(web.Says("Starting IPC Service")) << web.Output();
    Program handOver(dir.Path(), {event.string()}, {setting}, TAVRO_PATH, "second.txt");
    EXPECT_EQ(handOver.Wait(), 0);
    ASSERT_TRUE(web.Says("Finished opening event.")) << web.Output();
    const auto [listed, events] = getBody(port, "/api/local/eventlist");
    ASSERT_EQ(listed, 200) << events;
    const std::size_t idAt = events.find("\"ID\":\"");
    ASSERT_NE(idAt, std::string::npos) << events;
    const std::string id = events.substr(idAt + 6, events.find('"', idAt + 6) - idAt - 6);

    constexpr int kRows = 3000;
    std::string csv = "Bib,Lastname,Firstname,Sex,Year,Club,City\r\n";
    for (int i = 1; i <= kRows; ++i) {
        csv += std::to_string(i) + ",Lastname" + std::to_string(i) + ",Firstname" + std::to_string(i % 977) + "," +
               (i % 2 ? "m" : "f") + "," + std::to_string(1950 + i % 60) + ",Club " + std::to_string(i % 300) +
               ",City" + std::to_string(i % 1000) + "\r\n";
    }
    const auto [imported, importAnswer] = postBody(
        port, "/_" + id + "/api/part/import?addParticipants=1&updateParticipants=1&identityColumns=1&lang=en", csv);
    ASSERT_EQ(imported, 200) << importAnswer;

    const std::string list =
        "/_" + id + "/api/lists/create?name=Participants%7CParticipants%20123&format=pdf&filter=%5BBib%5D%3C%3D" +
        std::to_string(kRows);
    // One document alone: the first loads what every later one shares (fonts, the list's definition).
    ASSERT_EQ(getBody(port, list).first, 200);
    // The size after the work of a user's start, once the freed memory went back.
    auto settled = [&] {
        long least = residentKB(web.PID());
        for (int i = 0; i < 40; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            least = std::min(least, residentKB(web.PID()));
        }
        return least;
    };
    const long startKB = settled();
    long oneKB = 0;
    {
        Peaks watch(web.PID());
        const auto [status, pdf] = getBody(port, list);
        ASSERT_EQ(status, 200);
        ASSERT_TRUE(wholePDF(pdf));
        oneKB = std::max(0L, watch.MostKB() - startKB);
    }

    constexpr int kAtOnce = 60;
    std::vector<std::pair<long, std::string>> answers(kAtOnce);
    long mostKB = 0;
    std::pair<long, std::string> version;
    {
        Peaks watch(web.PID());
        {
            std::vector<std::jthread> askers;
            for (auto& a : answers) askers.emplace_back([&] { a = getBody(port, list); });
            // The rest of the program is served meanwhile: the documents wait without taking every thread.
            version = getBody(port, "/version");
        }
        mostKB = watch.MostKB();
    }
    EXPECT_EQ(version.first, 200);
    int whole = 0;
    for (const auto& [status, body] : answers) {
        EXPECT_EQ(status, 200) << body.substr(0, 200);
        if (status == 200 && wholePDF(body)) ++whole;
    }
    EXPECT_EQ(whole, kAtOnce) << "answers that are a whole PDF";
    // No more than the documents made at once, each as one alone costs, and a margin for the
    // connections and the allocator's arenas (which move by tens of MB with the machine's load);
    // sixty made at once cost more than 1 GB over the start.
    const long boundKB = startKB + kSlots * oneKB + 400 * 1024;
    RecordProperty("start_kb", int(startKB));
    RecordProperty("one_document_kb", int(oneKB));
    RecordProperty("peak_kb", int(mostKB));
    EXPECT_LE(mostKB, boundKB) << "kB resident at most with " << kAtOnce << " documents asked at once (start "
                               << startKB << " kB, one document " << oneKB << " kB)";
    // And it comes back: the allocator's trim gives the freed memory back within seconds.
    long afterKB = 0;
    EXPECT_TRUE(lib::testsupport::WaitUntil([&] { return (afterKB = residentKB(web.PID())) <= startKB + 50 * 1024; },
                                            "the resident size back within 50 MB of the start",
                                            std::chrono::seconds(30)))
        << afterKB << " kB now, " << startKB << " kB at the start";

    // A real reader finds every row in one of them.
    const std::string text = pdfText(dir, "list", answers.front().second);
    for (const int bib : {1, kRows / 2, kRows}) {
        const std::string row = "Lastname" + std::to_string(bib) + ", Firstname" + std::to_string(bib % 977) + " ";
        EXPECT_NE(text.find(row), std::string::npos) << row << " in:\n" << text.substr(0, 2000);
    }
    EXPECT_EQ(web.Wait(SIGTERM), 0);
    EXPECT_EQ(qel.Wait(SIGTERM), 0);
}

}  // namespace
}  // namespace tavro::cmd::tavro

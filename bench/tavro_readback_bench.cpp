// Four large pictures read back at once through the built web server (tavro) from the built event
// server (QELServer2) on 127.0.0.1, as browsers read them: the argument is each picture's size in MB.
// Reports the most each program grew in resident memory while the four went out (tavro_MB and
// QELServer2_MB, sampled every few milliseconds); more than one picture's size in either is an error in
// the optimised build.
#include <benchmark/benchmark.h>

#include <string>
#include <thread>
#include <vector>

#include "bench/support/process.h"
#include "lib/helpers/hash.h"
#include "lib/qelbase/qelconn/qelconn.h"
#include "lib/testsupport/testsupport.h"
#include "tavro/cmd/tavro/programtest.h"

namespace {

namespace prog = tavro::cmd::tavro;

void BM_PicturesReadBack(benchmark::State& state) {
    const std::size_t size = std::size_t(state.range(0)) << 20;
    lib::testsupport::TempDir dir{"bench-readback"};
    const int qelPort = prog::freePort();
    prog::Program qel(dir.Path(), {"--port", std::to_string(qelPort)}, {}, QELSERVER2_PATH, "qel.txt");
    if (!qel.Says("Listening on port " + std::to_string(qelPort))) return state.SkipWithError("no event server");
    const std::string event = (dir.Path() / "pictures.qel").string();
    const std::string eventID = prog::newEvent(qelPort, event);
    if (eventID.empty()) return state.SkipWithError("no event");
    std::vector<std::size_t> sizes;
    {
        lib::qelbase::qelconn::QELConn saver;
        if (saver.Connect("127.0.0.1", qelPort, 0) || !saver.FileOpenByFileName(event))
            return state.SkipWithError("no event connection");
        for (int i = 0; i < 4; ++i) {
            const std::string text =
                lib::helpers::EncodeBase64(lib::testsupport::RandomBytes(size, std::uint64_t(i) + 1));
            if (saver.Exec("settings/savesetting?name=ListPictures_p" + std::to_string(i) + ".png", text).Err)
                return state.SkipWithError("picture not saved");
        }
        (void)saver.Close();
    }
    const std::string setting = "ZV_LOCAL_EVENT_SERVER_PORT=" + std::to_string(qelPort);
    const int port = prog::freePort();
    prog::Program web(dir.Path(), {"-port", std::to_string(port)}, {setting});
    if (!web.Says("Starting IPC Service")) return state.SkipWithError("no web server");
    prog::Program handOver(dir.Path(), {event}, {setting}, TAVRO_PATH, "second.txt");
    if (handOver.Wait() != 0) return state.SkipWithError("event not handed over");
    const std::string get = "/_" + eventID + "/api/pictures/get?name=p";

    long tavroMost = 0, qelMost = 0;
    bool failed = false;
    for (auto _ : state) {
        const long tavroBefore = lib::testsupport::ProcStatus(web.PID(), "VmRSS");
        const long qelBefore = lib::testsupport::ProcStatus(qel.PID(), "VmRSS");
        lib::testsupport::Peaks tavroPeaks(web.PID()), qelPeaks(qel.PID());
        {
            std::vector<std::jthread> readers;
            for (int i = 0; i < 4; ++i) {
                readers.emplace_back([&, i] {
                    const auto got = prog::getBody(port, get + std::to_string(i) + ".png");
                    if (got.first != 200 || got.second.size() != size) failed = true;
                });
            }
        }
        tavroMost = std::max(tavroMost, tavroPeaks.MostKB() - tavroBefore);
        qelMost = std::max(qelMost, qelPeaks.MostKB() - qelBefore);
    }
    state.SetBytesProcessed(std::int64_t(state.iterations()) * 4 * std::int64_t(size));
    state.counters["tavro_MB"] = double(tavroMost) / 1024;
    state.counters["QELServer2_MB"] = double(qelMost) / 1024;
    if (failed) return state.SkipWithError("a picture did not come back whole");
    // Under the sanitizers the freed blocks they hold back count in a program's memory: only reported.
    if (!bench::support::kSanitized && std::max(tavroMost, qelMost) > long(size >> 10))
        state.SkipWithError("a program grew by more than one picture");
}
BENCHMARK(BM_PicturesReadBack)
    ->ArgsProduct({bench::support::Sizes({16, 94}, 16)})
    ->Iterations(2)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

// The lines a network decoder sends: the answers to the driver's commands, pushed passings and lines
// that answer nothing. Each input is one decoder on loopback: a line that names one of the driver's
// commands is that command's answer (a file download's lines follow its header up to an empty line),
// a line beginning "#P;" a pushed passing, any other line sent to the driver unasked; the commands the
// input leaves out get a well-formed answer. A new decoder then connects, negotiates, reads its whole
// status, its files and a file, passes a command through and reads the pushed passings. Every answer
// is read or refused, never a crash or a wait past the command's limit; the decoder's ID and name come
// only from the box-name answer, and a stream hands out each passing once, never one of a file before
// the last one's.
#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "timing/pkg/devices/types/decoder/decoder.h"
#include "timing/pkg/devices/types/decoder/decodersim/decodersim.h"
#include "timing/pkg/devices/types/decoder/internal/internal.h"

namespace {

namespace decoder = timing::devices::types::decoder;
using decoder::decodersim::Simulator;
using namespace std::chrono_literals;

constexpr std::string_view kBoxName = "GETCONFIG;GENERAL;BOXNAME";
constexpr std::string_view kFile = "GETFILE;2;1;999999";

// The command lines the driver sends for the calls below, in the order it sends them.
const std::vector<std::string>& commands() {
    static const std::vector<std::string> all = [] {
        std::vector<std::string> c;
        for (const auto& [command, lines] : Simulator::DefaultAnswers(3.4f)) c.push_back(command);
        for (const char* more : {"GETPROTOCOL", "SETPROTOCOL;1.8", "SETPUSHPASSINGS;1;0", "PING"}) c.emplace_back(more);
        return c;
    }();
    return all;
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> out;
    while (!text.empty()) {
        const std::size_t nl = text.find('\n');
        std::string_view line = text.substr(0, nl);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        out.push_back(line);
        if (nl == std::string_view::npos) break;
        text.remove_prefix(nl + 1);
    }
    return out;
}

Simulator& simulator() {
    static Simulator sim;
    return sim;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    // The simulator starts threads, so it is made on first use: a fuzzing engine may fork after this.
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > (1 << 16)) return 0;
    Simulator& sim = simulator();
    sim.SetProtocol(3.4f);
    sim.ClearCommands();
    std::map<std::string, std::vector<std::string>> answers;
    std::vector<std::string> pushed, stray;
    const auto all = lines(fuzz::Text(data, size));
    for (std::size_t i = 0; i < all.size(); ++i) {
        const std::string_view line = all[i];
        if (line.starts_with("#P;")) {
            pushed.emplace_back(line.substr(3));
            continue;
        }
        bool answered = false;
        for (const std::string& command : commands()) {
            if (!decoder::internal::answers(command, line)) continue;
            std::vector<std::string> answer{std::string(line)};
            if (command == kFile) {
                while (i + 1 < all.size() && !all[i + 1].empty()) answer.emplace_back(all[++i]);
                answer.emplace_back();  // the end of the download
            }
            answers[command] = std::move(answer);
            answered = true;
            break;
        }
        if (!answered) stray.emplace_back(line);
    }
    for (auto& [command, answer] : answers) sim.SetAnswer(command, answer);

    decoder::Options o;
    o.port = sim.Port();
    o.commandTimeout = 2s;
    o.fileLineTimeout = 2s;
    o.pollInterval = 1h;
    auto d = decoder::New("127.0.0.1", true, o);
    for (const std::string& line : stray) sim.Push(line);
    (void)d->updateStatus(true);
    (void)d->Files();
    (void)d->File(2);
    (void)d->Command("PING", "");
    (void)d->DeviceEntryData(std::nullopt, std::nullopt);

    // The ID and name come from the box-name answer alone, or stay empty.
    std::string id = "D-1234", name = "Start";
    if (auto a = answers.find(std::string(kBoxName)); a != answers.end()) {
        const auto f = decoder::internal::splitFields(a->second.front());
        id = f.size() >= 5 ? std::string(f.back()) : "";
        name = f.size() >= 5 ? std::string(f[3]) : "";
    }
    fuzz::Check(d->DeviceID().empty() || d->DeviceID() == id, "device ID not from the box-name answer", d->DeviceID());
    fuzz::Check(d->DeviceName().empty() || d->DeviceName() == name, "device name not from the box-name answer",
                d->DeviceName());

    // The pushed lines reach a started stream as the decoder sends them; once a command's answer behind
    // them is read, every passing the stream took is held for its reader.
    auto s = d->GetPassingsStream();
    const bool started = !s->Start();
    std::mutex mu;
    std::vector<std::pair<std::int64_t, std::int64_t>> got;
    std::jthread reader([&] {
        while (auto p = s->Recv(eventmodel::zone::Location::Fixed(3600))) {
            std::lock_guard lock(mu);
            got.emplace_back(p->FileNo, p->PassingNo);
        }
    });
    std::string burst;
    for (const std::string& line : pushed) burst += "#P;" + line + "\n";
    if (started && !burst.empty()) {
        sim.SendRaw(burst);
        (void)d->Command("PING", "");
        // The reader takes what is held without waiting on anything: until its count stands still.
        for (std::size_t before = SIZE_MAX, n = 0; n != before;) {
            before = n;
            std::this_thread::sleep_for(1ms);
            std::lock_guard lock(mu);
            n = got.size();
        }
    }
    (void)s->Close();
    reader.join();
    // A passing past a gap comes at once and the gap's passings after it, so the order is that of
    // files only: each passing once, none of a file before the last one handed out.
    std::int64_t lastFile = 0;
    std::set<std::pair<std::int64_t, std::int64_t>> handedOut;
    for (const auto& [file, no] : got) {
        const std::string at = std::to_string(no) + " of file " + std::to_string(file);
        fuzz::Check(file >= lastFile, "a passing handed out of a file before the last one", at);
        fuzz::Check(handedOut.emplace(file, no).second, "a passing handed out twice", at);
        lastFile = file;
    }
    d->Close();
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    // The stand-in decoder's answers for each protocol it speaks, with passings pushed and lines that
    // answer nothing between them.
    std::vector<std::string> seeds;
    const std::string passings =
        "#P;18;KX1234;2024-06-01;10:00:01.250;0;3;80;ab;0\n"
        "#P;19;KX7;2024-06-01;10:00:02.5;7;1;0;;0;2;1;0;17;3.1;22;5;Start;3;4;D-99\n"
        "#P;1;12;0000-00-03;10:00:00,5;0;1;0;;0;1;1;0;0;x;0;0;Finish;4\n";
    for (float v : {3.4f, 2.9f, 2.2f, 0.0f}) {
        std::string text;
        for (const auto& [command, lines] : Simulator::DefaultAnswers(v)) {
            for (const std::string& l : lines) text += l + "\n";
        }
        seeds.push_back(text + passings + "STRAY;1\n");
    }
    seeds.push_back("GETSTATUS;2024-06-01;10:00:00;1;1111;1;3;0;;1\nGETCONFIG;GENERAL;BOXNAME;x\n" + passings);
    seeds.push_back(
        "GETSTATUS;2024-06-01;10:00:00.000;1;1111;1;3;1;47.5;1;80;35.5;40.25;865;1\n"
        "GETACTIVESTATUS;12,1,3,1,80%,1,1,1,12.9,0,5,9,1,2,3,30,2,1,x,y;ERROR\nGETUHFINFO;EU;1,865.7;x,902\n");
    return seeds;
}

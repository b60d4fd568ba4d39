// The lines of the serial timers and scanners: each line of the input is recognised, read by every
// model's parser and by a port's box (which keeps the model of its first recognised line), and made a
// passing. A line is read or refused; what is read points into the line, a time is a time of day, and
// the passing carries the bib.
#include <charconv>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "timing/pkg/devices/types/serialline/serialline.h"

namespace {

namespace serialline = timing::devices::types::serialline;

const serialline::SerialCP520 kCP520;
const serialline::SerialCP540 kCP540;
const serialline::SerialTdC8000 kTdC8000;
const serialline::SerialAlgeTimy kTimy;
const serialline::SerialREI2 kREI2;
const serialline::SerialTimeMachine kTimeMachine;
const serialline::SerialBibScanner kBibScanner;
const serialline::SerialParser* const kParsers[] = {&kCP520, &kCP540,       &kTdC8000,   &kTimy,
                                                    &kREI2,  &kTimeMachine, &kBibScanner};

bool within(std::string_view part, std::string_view line) {
    return part.empty() || (part.data() >= line.data() && part.data() + part.size() <= line.data() + line.size());
}

void checkRead(const serialline::serialData& d, std::string_view line) {
    fuzz::Check(d.Raw.data() == line.data() && d.Raw.size() == line.size(), "the raw line is not the line read", line);
    fuzz::Check(within(d.Channel, line), "the channel lies outside the line", line);
    const std::int64_t day = d.Time.Unix() - eventmodel::zone::kZeroUnix;
    fuzz::Check(day >= 0 && day < 86400 && d.Time.Nanosecond() >= 0 && d.Time.Nanosecond() < 1'000'000'000,
                "a line's time is no time of day", line);
    const eventmodel::Passing p = serialline::passingOf(d);
    char bib[24];
    const auto end = std::to_chars(bib, bib + sizeof bib, d.Bib).ptr;
    fuzz::Check(p.Transponder == std::string_view(bib, std::size_t(end - bib)), "the passing lost the bib", line);
}

void readLine(std::string_view line, serialline::Box& box) {
    const serialline::SerialParser* model = serialline::determineDeviceByLine(line);
    for (const serialline::SerialParser* p : kParsers) {
        auto d = p->Parse(line);
        if (d) checkRead(*d, line);
        if (model == p) fuzz::Check(!p->Type().empty(), "a recognised model has no name");
    }
    if (auto d = box.parseLine(line)) checkRead(*d, line);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});  // every bad field is logged
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::Text(data, size);
    // The box is never started: its port stays closed, only its recognition runs.
    auto box = serialline::New("/dev/zv-fuzz-serial", 9600);
    // Lines as the reception task hands them on: ended by a line feed, a carriage return taken off.
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        readLine(line, *box);
        at = end + 1;
    }
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    // One line of each model, as the driver's tests know them, then lines mixing the forms.
    const std::vector<std::string> lines = {
        "TT 0012"
        "0042"
        " "
        "C1 "
        "12:34:56.789012",
        "T  0042"
        "  M1 C1 "
        " "
        " 12:34:56.7890"
        "  0000 0000",
        "A  0042"
        "  M1 C1 "
        " "
        "    34:56.7890"
        "  0000 0000",
        " 0042 C1  12:34:56.7891  0",
        "n0042",
        " 0042 C0  12:34:56,7890",
        "0R0000000000"
        "00042"
        "0000000000000"
        "123456"
        "7890"
        "00000000",
        "0R0000000000"
        "00042"
        "0000000000000"
        "123456"
        "7890"
        "00000000"
        " 1",
        "001 002 0003 12:34:56.7 00000042",
        "42",
        "-7",
    };
    std::vector<std::string> seeds;
    for (const std::string& l : lines) seeds.push_back(l + "\r\n" + l + "\n");
    seeds.push_back(lines[9] + "\n" + lines[0] + "\n" + lines[3]);
    return seeds;
}

// The answers of a USB timing box: the input is the lines a box sends, answers separated by an empty
// line as on the wire. Each answer is read by every reader of the protocol (box type, clock reference,
// passing memory, loop boxes, stored passings, numbers); a reader takes it or refuses it with an error,
// and what it reads stays within the answer's bounds.
#include <limits>
#include <string>
#include <vector>

#include "fuzz/fuzz.h"
#include "lib/log/log.h"
#include "timing/pkg/devices/types/usbbox/internal/internal.h"

namespace {

namespace usbbox = timing::devices::types::usbbox;
namespace internal = usbbox::internal;

void readAnswer(const std::vector<std::string>& lines) {
    (void)internal::echoes(lines, "INFOGET");
    (void)internal::listText(lines);
    if (auto t = internal::boxTypeOfAnswer(lines); t && *t) {
        fuzz::Check(**t == usbbox::kKordala || **t == usbbox::kVestora, "an unknown box type", lines[1]);
    }
    (void)internal::epochRefOfAnswer(lines);
    if (auto info = internal::passingInfoOfAnswer(lines)) {
        fuzz::Check(lines.size() == 2, "a passing memory read from other than two lines");
    }
    std::vector<std::string_view> f;
    for (const std::string& line : lines) {
        const std::size_t n = internal::splitFields(line, f);
        fuzz::Check(n == f.size(), "the field count is not the fields'", line);
        for (std::string_view field : f) {
            fuzz::Check(field.data() >= line.data() && field.data() + field.size() <= line.data() + line.size(),
                        "a field lies outside its line", line);
            lib::log::errors::Error err;
            const std::int64_t v = internal::parseHexErr(field, err);
            auto strict = internal::parseHexStrict(field);
            fuzz::Check(bool(strict) == !err && (!strict || *strict == v), "the hex readers disagree", field);
            (void)internal::atoi(field);
            (void)internal::tickTime(
                eventmodel::zone::Time::FromUnix(1'700'000'000, 0, eventmodel::zone::Location::UTC()), 1000, 2048,
                static_cast<std::uint64_t>(v));
        }
        (void)internal::parseBeacon(line, f);
    }
    if (lines.size() >= 2) {
        const internal::PassingContext ctx{.deviceID = "A7", .ticksPerSecond = 2048};
        // The first number of a PASSINGGET answer is the box's own; any is taken.
        for (const std::int64_t first : {std::int64_t{0}, std::numeric_limits<std::int64_t>::max()}) {
            auto passings = internal::passingsOfLines(first, std::span<const std::string>(lines).subspan(1), ctx);
            if (passings) fuzz::Check(passings->size() == lines.size() - 1, "passings lost or made up");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});  // every bad number is logged
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::Text(data, size);
    std::vector<std::string> lines;
    for (std::size_t at = 0; at <= text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(at, end - at);
        while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() && !lines.empty()) {
            readAnswer(lines);
            lines.clear();
        } else if (!line.empty()) {
            lines.emplace_back(line);
        }
        at = end + 1;
    }
    if (!lines.empty()) readAnswer(lines);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    // Answers as the box protocol has them (the driver's simulator answers alike), one a seed and all
    // together.
    const std::vector<std::string> answers = {
        "INFOGET;04\n04;28\n",
        "INFOGET;04\n04;1E\n",
        "INFOGET;02\n02;19\n",
        "EPOCHREFGET\n6553a1c0;3e80\n",
        "TIMESTAMPGET\n1f400\n",
        "PASSINGINFOGET\n2;0;3e8;1;7d0\n",
        "PASSINGGET;00\n0;2\nKX1234;1;3e8;3;46;25;15;0;0;1;0;0\n_____127;2;7d0;1;0;25;15;0;0;0;0;0\n",
        "PASSINGGET;10\n0;5\n",
        "BEACONGET;00\n1\n5;1;2;0;3;4;5;1;1;0;3e8;0;10;20;30;40;50\n"
        "6;1;2;0;3;4;5;1;1;0;3e8;0;10;20;30;40;50;60;1a;28;1;14;0;3;1;2\n",
        "COMMANDNOTEXISTING\n",
    };
    std::vector<std::string> seeds = answers;
    std::string all;
    for (const std::string& a : answers) all += a + "\n";
    seeds.push_back(all);
    return seeds;
}

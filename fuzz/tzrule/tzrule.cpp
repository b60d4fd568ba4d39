// The rule texts of zone files' footers ("CET-1CEST,M3.5.0,M10.5.0/3"), read for every instant after a
// zone's last listed change. Any text is read or refused; a rule that reads gives, for any instant, one
// of its two offsets and a stretch that holds the instant.
#include <array>
#include <cstdint>
#include <string>

#include "eventmodel/zone/internal/posix_rule.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::Text(data, size);
    auto rule = eventmodel::zone::internal::ParsePosixRule(text);
    if (!rule) return 0;
    if (rule->hasDst) {
        for (std::int64_t year : {1970, 2024, 2038, 2100, 9999}) (void)rule->ChangesIn(year);
    }
    static constexpr std::array<std::int64_t, 6> kInstants = {
        0, 1'700'000'000, 2'147'483'648, 4'102'444'800, 253'402'300'799, -2'208'988'800};
    for (std::int64_t t : kInstants) {
        const auto info = rule->At(t);
        fuzz::Check(info.offset == rule->stdOffset || (rule->hasDst && info.offset == rule->dstOffset),
                    "offset is neither of the rule's", text);
        fuzz::Check(info.start <= t && t < info.end, "stretch does not hold the instant", text);
    }
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    return {"CET-1CEST,M3.5.0,M10.5.0/3",
            "EST5EDT,M3.2.0,M11.1.0",
            "<+0330>-3:30",
            "UTC0",
            "AEST-10AEDT,M10.1.0,M4.1.0/3",
            "IST-2IDT,M3.4.4/26,M10.5.0",
            "<-03>3<-02>,M3.5.0/-2,M10.5.0/-1",
            "XXX3YYY,J60/2,300",
            "WART4WARST,J1/0,J365/25"};
}

// Range texts typed by users (bib ranges, entry-fee conditions, IN conditions): any text is read, and
// the three ways of asking whether a number lies in it agree.
#include <array>
#include <cstdint>
#include <limits>
#include <string>

#include "fuzz/fuzz.h"
#include "lib/helpers/ranges.h"

namespace variant = eventmodel::variant;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::Text(data, size);
    static constexpr std::array<std::int64_t, 10> kValues = {0,
                                                             1,
                                                             5,
                                                             17,
                                                             99,
                                                             100,
                                                             1000,
                                                             -3,
                                                             std::numeric_limits<std::int64_t>::max(),
                                                             std::numeric_limits<std::int64_t>::min()};
    const auto flags = lib::helpers::InRangeNumbers(kValues, text);
    fuzz::Check(flags.size() == kValues.size(), "one flag per value");
    const lib::helpers::VariantRanges ranges(text);
    for (std::size_t i = 0; i < kValues.size(); ++i) {
        const bool one = lib::helpers::InRangeNumber(kValues[i], text);
        fuzz::Check(one == flags[i], "InRangeNumber and InRangeNumbers differ", text);
        fuzz::Check(ranges.Match(variant::RInt(kValues[i])) == one, "VariantRanges and InRangeNumber differ", text);
    }
    (void)lib::helpers::InRangeVariant(variant::RString("abc"), text);
    (void)lib::helpers::InRangeVariant(variant::RFloat(2.5), text);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    return {"1-3;5;7-9",
            "100-199, 300",
            "18;20-25",
            "ABC; x",
            "1\xe2\x80\x93"
            "5",
            "-5",
            "5-",
            "1.5-2.5",
            "9223372036854775807",
            "0-9223372036854775807;-9223372036854775808",
            ";;,,",
            ""};
}

// The chip-file reader in both line modes (an upload, the stored text): every text gives entries, the
// entries write a text that reads back to the same entries, and the look-ups find every entry's chip and
// identification.
#include <algorithm>
#include <string>

#include "eventmodel/timing.h"
#include "fuzz/fuzz.h"
#include "qelserver/pkg/events/memdb/chipfile/chipfile.h"

namespace {

using eventmodel::ChipFileEntry;
using eventmodel::ChipFileLines;

bool sameEntries(const std::vector<ChipFileEntry>& a, const std::vector<ChipFileEntry>& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (a[i].Transponder != b[i].Transponder || a[i].Identification != b[i].Identification) return false;
    return true;
}

void oneMode(std::string_view text, ChipFileLines lines) {
    std::vector<std::size_t> skipped;
    auto entries = eventmodel::ParseChipFile(text, &skipped, lines);
    const std::string written = eventmodel::FormatChipFile(entries);
    auto back = eventmodel::ParseChipFile(written, nullptr, ChipFileLines::kCRLFOnly);
    fuzz::Check(sameEntries(entries, back), "written chip file reads back changed", written);
    qelserver::events::memdb::chipfile::Data data(std::move(entries));
    const auto& items = data.Items();
    // FindChip walks the list, so it is asked for a sample of 64 entries: asked for every entry, a file
    // of 20,000 lines took seconds and large inputs slowed the whole search.
    const std::size_t step = std::max<std::size_t>(1, items.size() / 64);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const ChipFileEntry& e = items[i];
        fuzz::Check(data.GetIdentification(e.Transponder).has_value(), "chip not found", e.Transponder);
        fuzz::Check(data.GetTransponder(e.Identification).has_value(), "identification not found", e.Identification);
        if (i % step == 0 || i + 1 == items.size())
            fuzz::Check(eventmodel::FindChip(items, e.Transponder) != nullptr, "FindChip misses a chip", e.Transponder);
    }
    (void)data.Text();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::Text(data, size);
    oneMode(text, ChipFileLines::kCRLFOrLF);
    oneMode(text, ChipFileLines::kCRLFOnly);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    const std::vector<ChipFileEntry> entries = {{"A1B2C3", "101"}, {"a1b2c3", "102"},     {"ÄÖÜ", "ß"},
                                                {"", "7"},         {"X9", "line\nin it"}, {"Y", "ends\r"}};
    return {eventmodel::FormatChipFile(entries), "A1;101\nA2;102\r\nbad line\r\n;;\r\n", ""};
}

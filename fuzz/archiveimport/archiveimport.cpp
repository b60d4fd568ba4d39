// A participant archive imported into an event, as the archive import's request body brings it: any
// body replaces the archive or is refused with a message and the old archive kept; an accepted archive
// downloads as JSON that imports again to the same download, its people can be searched, and the event
// answers jobs afterwards. The event is opened once and every input starts from the same archive (the
// first seed, imported again before it), so that what the last input stored changes nothing the next
// one reaches. The seeds are archives our own writer makes, one of them written from the event's
// participants.
//
// scripts/fuzz instruments only the archive code for this target (instrument.txt): the event's own
// threads (commits, recalculation after a write) run beside the inputs, and coverage they add at
// random would hide what an input reaches.
#include <map>
#include <string>
#include <vector>

#include "eventmodel/archives/archives.h"
#include "eventmodel/record/record.h"
#include "fuzz/eventjobs.h"
#include "fuzz/fuzz.h"
#include "lib/log/log.h"

namespace {

// The archive every input starts from.
std::string baseArchive() {
    namespace archives = eventmodel::archives;
    archives::Archive a;
    a.Events = std::vector<archives::Event>{{.ID = "EV1", .Name = "City Run"}};
    a.Participants = std::vector<archives::Participant>{
        {.ID = 1,
         .RegNo = "7",
         .Lastname = "Müller",
         .Firstname = "Anna",
         .Sex = "f",
         .City = "Köln",
         .Country = 276,
         .Club = "LG Nord",
         .AddFields = std::map<std::string, eventmodel::record::RawJSON>{{"Shirt", {"\"M\""}}}},
        {.ID = 2, .RegNo = "8", .Lastname = "Meyer", .Firstname = "Ben", .Sex = "m", .Nation = 40}};
    return eventmodel::record::ToJSON(a);
}

struct Harness {
    fuzz::EventTemplate t{"zv-fuzz-archiveimport"};
    fuzz::EventJobs ev{t};
    const std::string base = baseArchive();
    std::string baseDownload;

    std::string download() {
        const auto d = ev.Run("archives/download");
        fuzz::Check(d.Result >= 0, "the archive does not download", d.Data);
        return d.Data;
    }
    // Stores the base archive again and returns its download.
    const std::string& reset() {
        const auto r = ev.Run("archives/import", base);
        fuzz::Check(r.Result >= 0, "the base archive does not import", r.Data);
        return baseDownload;
    }

    // The paths an input takes run once with the base archive, so that what they load on first use is
    // there before the search measures what an input reaches.
    Harness() {
        reset();
        baseDownload = download();
        (void)ev.Run("archives/import", "{");
        (void)ev.Run("archives/getmatches?prefix=m&maxnumber=3");
        (void)ev.Run("data/count");
    }
};

Harness& harness() {
    static Harness h;
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 65536) return 0;
    Harness& h = harness();
    const std::string& before = h.reset();
    const auto imported = h.ev.Run("archives/import", std::string(fuzz::Text(data, size)));
    const std::string after = h.download();
    if (imported.Result < 0) {
        fuzz::Check(!imported.Data.empty(), "an archive refused without a message");
        fuzz::Check(after == before, "a refused archive changed the stored one", imported.Data);
    } else {
        const auto again = h.ev.Run("archives/import", after);
        fuzz::Check(again.Result >= 0, "a downloaded archive does not import", again.Data);
        fuzz::Check(h.download() == after, "a downloaded archive imports changed", after);
        const auto matches = h.ev.Run("archives/getmatches?prefix=m&maxnumber=3");
        fuzz::Check(matches.Result >= 0, "an archive that cannot be searched", matches.Data);
    }
    const auto count = h.ev.Run("data/count");
    fuzz::Check(count.Result >= 0, "the event stopped answering", count.Data);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    std::vector<std::string> seeds{baseArchive(), "{}", "null"};
    // The archive the event writes of its own participants.
    Harness& h = harness();
    fuzz::Check(h.ev.Run("archives/write").Result >= 0, "the event's participants are not archived");
    seeds.push_back(h.download());
    return seeds;
}

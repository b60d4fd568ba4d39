// Whole path-addressed jobs of the event server on an open event: the first byte says whether the
// query is Windows-1252, the first line is the request text (path, "?", query), the rest is the body.
// Every job is answered — a result or an error, never a crash — and the event stays usable. The event
// has a few participants and is opened once; jobs change it as they go (opening it afresh after every
// job that writes made those inputs 20-100 times slower). Jobs that reach other computers or write files
// outside the event are left out.
#include <string>

#include "fuzz/eventjobs.h"
#include "fuzz/fuzz.h"
#include "lib/log/log.h"

namespace {

fuzz::EventJobs& event() {
    static const fuzz::EventTemplate t("zv-fuzz-apijobs");
    static fuzz::EventJobs ev(t);
    return ev;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    lib::log::SetDefaultWriter({lib::log::Level::Fatal});
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 65536) return 0;
    const bool windows1252 = data[0] & 1;
    const std::string_view rest = fuzz::Text(data + 1, size - 1);
    const std::size_t nl = rest.find('\n');
    const std::string request(rest.substr(0, nl));
    const std::string body(nl == std::string_view::npos ? std::string_view{} : rest.substr(nl + 1));
    if (fuzz::ReachesOutside(request)) return 0;
    fuzz::EventJobs& ev = event();
    (void)ev.Run(request, body, windows1252);
    // The event still answers.
    const auto count = ev.Run("data/count");
    fuzz::Check(count.Result >= 0, "the event stopped answering", request);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    auto seed = [](std::string request, std::string body = {}) {
        return std::string(1, '\0') + request + (body.empty() ? "" : "\n" + body);
    };
    return {seed("data/count?filter=[Bib]>1"),
            seed("data/list?fields=Bib,Lastname&filter=&sort=Lastname&limitFrom=0&limitTo=10"),
            seed("part/getfields?bib=1&fields=Lastname"),
            seed("part/save?bib=2", R"({"Lastname":"Muster","Firstname":"Anna"})"),
            seed("contests/save", R"({"ID":1,"Name":"10 km","Length":10000})"),
            seed("contests/get"),
            seed("settings/savesettings", R"([{"Name":"EventName","Value":"Fuzz Run"}])"),
            seed("settings/getsettings?names=EventName,EventDate"),
            seed("agegroups/save", R"([{"ID":1,"Name":"M40","AgeFrom":40,"AgeTo":44}])"),
            seed("rawdata/addmanual?bib=1&timingPoint=Finish&time=3600.5"),
            seed("results/get"),
            seed("file/checkexpression?expression=[Bib]*2"),
            seed("file/multirequest", R"(["Settings","Contests"])"),
            seed("statistics/get"),
            std::string(1, '\1') + "data/list?fields=Lastname&filter=[Lastname]=%22M%FCller%22"};
}

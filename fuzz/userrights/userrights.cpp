// A user's rights as a session or the user table hands them over: any text is read or refused, and the
// rights read are written and read back to the same rights.
#include <string>

#include "eventmodel/server.h"
#include "fuzz/fuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto text = fuzz::Text(data, size);
    auto rights = eventmodel::UserRightsFromJSON(text);
    if (!rights) return 0;
    const std::string json = eventmodel::UserRightsToJSON(*rights);
    auto back = eventmodel::UserRightsFromJSON(json);
    fuzz::Check(back.has_value(), "written rights do not read back", json);
    fuzz::Check(back->areas == rights->areas, "rights changed on the way back", json);
    for (std::string_view right : {"data", "data.read", "*", "settings.write", "", ".", "a.b.c"}) {
        fuzz::Check(back->Has(right) == rights->Has(right), "a right changed on the way back", json);
    }
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    std::vector<std::string> seeds = {R"({"data":["read"],"*":[]})",
                                      R"({"data":["*"],"settings":["read","write"]})",
                                      "null",
                                      "{}",
                                      R"({"a":null})",
                                      R"({"a":[1]})"};
    seeds.push_back(eventmodel::UserRightsToJSON(eventmodel::UserRights::All()));
    return seeds;
}

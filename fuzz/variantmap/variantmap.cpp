// VariantMap's JSON reader: any input is read or refused, a refused one leaves the map as it was, and
// what was read writes JSON that reads back to the same JSON.
#include "eventmodel/variant/variantmap.h"

#include "eventmodel/variant/json.h"
#include "fuzz/fuzz.h"

using eventmodel::variant::VariantMap;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    VariantMap m{{"Kept", eventmodel::variant::RString("old")}};
    const std::string before = m.MarshalJSON();
    if (!m.UnmarshalJSON(fuzz::Text(data, size))) {
        fuzz::Check(m.MarshalJSON() == before, "refused input changed the map");
        return 0;
    }
    const std::string json = m.MarshalJSON();
    VariantMap back;
    fuzz::Check(back.UnmarshalJSON(json).has_value(), "written map does not read back", json);
    fuzz::Check(back.MarshalJSON() == json, "written map reads back changed", json);
    for (const auto& [key, value] : m) fuzz::Check(m.GetItem(key).has_value(), "key not found", key);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    VariantMap m{{"Name", eventmodel::variant::RString("Anna \"A\" <b>")},
                 {"Bib", eventmodel::variant::RInt(5)},
                 {"Birth", eventmodel::variant::TextToVariant("1990-05-01", false)},
                 {"Start", eventmodel::variant::TextToVariant("2024-05-17 10:30:00", false)},
                 {"Ä", eventmodel::variant::RString("ß")}};
    return {m.MarshalJSON(), R"({"a":[1,{"b":null}],"A":1e400,"x":"\ud800","y":-0.0})", "null", "{}"};
}

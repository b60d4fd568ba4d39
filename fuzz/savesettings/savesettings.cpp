// The body of a batch settings save, as a browser or an import sends it: any body is read or refused
// with an error, and every value that reads becomes a value to store.
#include <string>

#include "fuzz/fuzz.h"
#include "qelserver/pkg/events/command/settings/settings.h"

namespace settings = qelserver::events::command::settings;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto items = settings::DecodeSettingsToSave(fuzz::Text(data, size));
    if (!items) return 0;
    for (const auto& item : *items) (void)settings::ValueToSave(item.Value);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    return {R"([{"Name":"EventName","Value":"City Run"}])",
            R"([{"name":"Date","value":"2024-05-17"},{"NAME":"Start","VALUE":"2024-05-17T10:00:00+02:00","Result":3}])",
            R"([{"Name":"X","Value":[1,{"a":null}],"Contest":7},{"Name":"Y","Value":1e308},{"Name":"Z","Value":true}])",
            R"([])",
            R"(null)",
            R"({"Name":"x"})"};
}

// A website as the browser posts it and as it is stored: any input is read or refused with an error; what
// was read writes JSON that reads back to the same JSON, before and after the conversion to the current
// form, and the check before saving answers without crashing, however deep the elements nest.
#include <string>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/variant.h"
#include "fuzz/fuzz.h"
#include "tavro/pkg/event/websites/websites.h"
#include "zvshared/websitehelper/websitehelper.h"

namespace {

namespace record = eventmodel::record;
namespace website = eventmodel::website;

void checkRoundTrip(const website::Website& site) {
    const std::string json = record::ToJSON(site);
    auto back = record::FromJSON<website::Website>(json);
    fuzz::Check(back.has_value(), "written website does not read back", json);
    fuzz::Check(record::ToJSON(*back) == json, "written website reads back changed", json);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    auto site = record::FromJSON<website::Website>(fuzz::Text(data, size));
    if (!site) {
        fuzz::Check(!site.error().Text().empty(), "refused without a message");
        return 0;
    }
    checkRoundTrip(*site);
    tavro::event::websites::Command check(nullptr, nullptr, "500000");
    (void)check.Validate(*site);
    zvshared::websitehelper::ConvertWebsiteToCurrentFormat(*site);
    fuzz::Check(site->HomeTab.has_value(), "converted website without home tab");
    checkRoundTrip(*site);
    return 0;
}

std::vector<std::string> fuzz::FuzzSeeds() {
    using eventmodel::variant::RString;
    const auto legacy = zvshared::websitehelper::GetWebsiteDefaultFromLegacySettings({
        {"PortalListsJSON", RString(R"([{"Name":"R","Details":"X"}])")},
        {"PortalDetailsHead", RString("[Name]")},
        {"PortalCertificateSetsJSON", RString(R"([{"Name":"C"}])")},
    });
    std::string old = record::ToJSON(legacy);
    old.replace(old.find(R"("HomeTab":{)"), std::string::npos, R"("HomeTab":null})");
    return {
        record::ToJSON(legacy),
        old,
        R"({"Label":"x","Tabs":[null,{"URLName":"Home","Type":"text","Enabled":true,"ShowInMenu":true,"Config":{"InfoText":"a"}},)"
        R"({"URLName":"info","Type":"text","Enabled":true,"ShowInMenu2":"always","Config":{"InfoText":"b"}},)"
        R"({"URLName":"d","Type":"details","Config":{"Head":"h","SplitConfig":"0101","Links":[{"URL":"u"}]}},)"
        R"({"URLName":"pv","Type":"participantview","Config":{"Elements":[{"Type":"box","Config":{"Label":"L"},)"
        R"("Children":[{"Type":"favorite"}]},{"Type":"comments","Children":[{"Type":"field","Config":[]}]}]}}]})",
        "null",
        "{}",
    };
}

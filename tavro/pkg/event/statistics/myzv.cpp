#include <cstdio>

#include "lib/zvbase/genapi/genapi.h"
#include "lib/zvbase/settings.h"
#include "tavro/pkg/event/statistics/statistics.h"

namespace tavro::event::statistics {

namespace variant = eventmodel::variant;
using lib::zvbase::myzv::Statistic;

errors::Result<std::vector<Statistic>> Command::MyZVStatistics() const {
    auto portalID = qel_->Settings().GetValue("PortalID");
    if (!portalID) return std::unexpected(portalID.error());
    auto md5 = qel_->Settings().GetValue("eventmd5");
    if (!md5) return std::unexpected(md5.error());
    const std::string id = variant::ToString(*portalID), key = variant::ToString(*md5);
    if (id.empty() || key.empty()) {
        return std::unexpected(errors::New("event not linked to online events", errors::ErrNo{422}));
    }
    // The client's pool gives the whole exchange 30 seconds.
    auto api = lib::zvbase::genapi::NewAPI({lib::zvbase::genapi::WithServer(lib::zvbase::Current().PortalStatistics)});
    std::vector<Statistic> records;
    if (auto r = api->GetObject("/statistics/get", {{"eventID", id}, {"eventmd5", key}}, records); !r) {
        return std::unexpected(r.error());
    }
    return records;
}

errors::Result<Table> Command::loadMyZVStats(const TranslationPtr& lang) const {
    auto records = MyZVStatistics();
    if (!records) return std::unexpected(records.error());
    Table t;
    auto& head = t.emplace_back();
    for (const char* key : {"OVERVIEW_YSSTATCOL0", "OVERVIEW_YSSTATCOL2", "OVERVIEW_YSSTATCOL3", "OVERVIEW_YSSTATCOL9",
                            "OVERVIEW_YSSTATCOL4", "OVERVIEW_YSSTATCOL5", "OVERVIEW_YSSTATCOL6", "OVERVIEW_YSSTATCOL8",
                            "OVERVIEW_YSSTATCOL7"}) {
        head.push_back(variant::RString(lang ? lang->GetItem(key) : std::string()));
    }
    for (const Statistic& s : *records) {
        std::string period = std::to_string(s.Year);
        char two[8];
        if (s.Month != 0) {
            std::snprintf(two, sizeof two, "-%02lld", static_cast<long long>(s.Month));
            period += two;
        }
        if (s.Day != 0) {
            std::snprintf(two, sizeof two, "-%02lld", static_cast<long long>(s.Day));
            period += two;
        }
        const std::string mobile =
            s.Hits > 0 && s.HitsMobile > 0 ? std::to_string(s.HitsMobile * 100 / s.Hits) + "%" : "-";
        t.push_back({variant::RString(period), variant::RInt(s.ListParticipants), variant::RInt(s.ListResults),
                     variant::RInt(s.ListLive), variant::RInt(s.Certificates), variant::RInt(s.Complaints),
                     variant::RInt(s.Visitors), variant::RString(mobile),
                     variant::RString(std::to_string(s.Bytes / 1048576) + " MB")});
    }
    return t;
}

}  // namespace tavro::event::statistics

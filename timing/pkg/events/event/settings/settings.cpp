#include "timing/pkg/events/event/settings/settings.h"

namespace timing::events::event::settings {

namespace zone = eventmodel::zone;
namespace variant = eventmodel::variant;

namespace {

const variant::Variant& valueOf(const std::map<std::string, variant::Variant>& values, const std::string& name) {
    static const variant::Variant kEmpty;
    const auto it = values.find(name);
    return it == values.end() ? kEmpty : it->second;
}

// The calendar day of the value's own date at the clock time in the zone.
zone::Time dayAt(const zone::Time& t, int hour, int minute, int second, zone::Location tz) {
    const zone::CivilTime c = t.Civil();
    return zone::Time::FromCivil({c.year, c.month, c.day, hour, minute, second, 0}, tz);
}

}  // namespace

EventSettings FromValues(const std::map<std::string, variant::Variant>& values, std::int64_t modJobIDSettings) {
    EventSettings s;
    // The zone itself, not its offset of now: a passing of a summer day read in winter keeps its own
    // local time. The offset stays for an event whose zone this computer does not know.
    const std::string name = variant::ToString(valueOf(values, "EventTimeZone"));
    std::expected<zone::Location, std::string> named = std::unexpected(std::string());
    if (!name.empty()) named = zone::Location::Load(name);
    s.Timezone =
        named ? *named
              : zone::Location::FixedSec(static_cast<std::int32_t>(variant::ToInt(valueOf(values, "UTCOffset"))));
    s.KeepRunning = variant::ToBool(valueOf(values, "TMKeepRunning"));
    const auto first = variant::ToDateTime(valueOf(values, "EventDate"));
    auto last = variant::ToDateTime(valueOf(values, "EventDate2"));
    if (last.IsZero()) last = first;
    s.EventDate = dayAt(first, 0, 0, 0, s.Timezone);
    s.EventDate2 = dayAt(last, 23, 59, 59, s.Timezone);
    if (s.EventDate2.Sub(s.EventDate) >= std::chrono::seconds(86400)) {
        const variant::Variant& start = valueOf(values, "TMStartDate");
        if (variant::ToString(start) == "eventdate") {
            s.StartDate = s.EventDate;
        } else if (const auto at = variant::ToDateTime(start); !at.IsZero()) {
            s.StartDate = at.ToTime();
        }
    }
    if (auto key = variant::ToString(valueOf(values, "custmd5")); !key.empty()) s.CustMD5s.push_back(std::move(key));
    const std::string more = variant::ToString(valueOf(values, "TMAddCustMD5"));
    if (!more.empty()) {
        std::size_t from = 0;
        for (;;) {
            const std::size_t comma = more.find(',', from);
            s.CustMD5s.push_back(more.substr(from, comma == std::string::npos ? std::string::npos : comma - from));
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
    }
    s.ModJobIDSettings = modJobIDSettings;
    return s;
}

}  // namespace timing::events::event::settings

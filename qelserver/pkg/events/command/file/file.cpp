#include "qelserver/pkg/events/command/file/file.h"

#include <map>

#include "eventmodel/record/fields.h"
#include "eventmodel/variant/variant.h"
#include "qelserver/pkg/events/command/entities/wire.h"

namespace qelserver::events::command::file {

namespace record = eventmodel::record;
namespace variant = eventmodel::variant;
namespace zone = eventmodel::zone;
using eventmodel::date::Date;

const record::Table& JSONTable(const TimeInfo*) {
    using T = TimeInfo;
    using record::F;
    static constexpr record::Field kFields[] = {
        F<&T::ServerTime>("ServerTime"),           F<&T::ServerTimeETZ>("ServerTimeETZ"),
        F<&T::EventTimeZone>("EventTimeZone"),     F<&T::EventDate>("EventDate"),
        F<&T::TimingStartDate>("TimingStartDate"), F<&T::EventDay>("EventDay"),
        F<&T::EventElapsed>("EventElapsed"),
    };
    static constexpr record::Table kTable{"TimeInfo", kFields};
    return kTable;
}

namespace {

constexpr std::int64_t kDayUnits = 864'000'000;  // 1/10000 s

std::int64_t dayIn(std::int64_t unixSeconds, zone::Location loc) {
    return zone::FloorDiv(unixSeconds + loc.OffsetAt(unixSeconds), 86400);
}

std::string lowerASCII(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Returns the JSON of a list read (the entity groups' form) or its error.
template <class T>
Result<std::string> listJSON(Result<T> items) {
    if (!items) return std::unexpected(std::move(items).error());
    return entities::ToJSON(*items);
}

template <class T>
std::string recordsJSON(const std::vector<T>& items) {
    std::string out = "[";
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i != 0) out += ',';
        record::AppendJSON(out, items[i]);
    }
    out += ']';
    return out;
}

}  // namespace

std::vector<std::string> SplitAtComma(std::string_view text) {
    std::vector<std::string> out;
    for (std::size_t pos = 0;;) {
        const std::size_t at = text.find(',', pos);
        out.emplace_back(text.substr(pos, at == std::string_view::npos ? std::string_view::npos : at - pos));
        if (at == std::string_view::npos) return out;
        pos = at + 1;
    }
}

File::File(forwarding::Forwarding& forwarding, settings::Settings& settings, grouptimes::GroupTimes& groupTimes,
           engine::Engine& engine, jobsync::Sync& sync, const memdb::gen::locked::Clock& clock)
    : cmdForwarding_(forwarding),
      cmdSettings_(settings),
      cmdGroupTimes_(groupTimes),
      engine_(engine),
      sync_(sync),
      clock_(clock) {}

std::pair<std::int64_t, std::int64_t> File::ModJobIDs() const {
    return {engine_.ModJobIDs->GetMIDGeneral(), engine_.ModJobIDs->GetMIDSettings()};
}

void File::Rescore(const QELJob& job) {
    (void)sync_.WriteJob(false, job, [&]() -> Error {
        engine_.Rankings->Rescore();
        if (auto r = engine_.Results->Rescore(); !r) return r.error();
        engine_.TeamScores->Rescore();
        engine_.Splits->Rescore();
        return {};
    });
}

zone::Time File::ServerTime() const {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now().time_since_epoch()).count();
    return zone::Time::FromUnix(0, ns, engine_.Settings->TimeZone());
}

Result<file::TimeInfo> File::TimeInfo() const {
    const auto wall = std::chrono::time_point_cast<std::chrono::nanoseconds>(now());
    const zone::Location loc = engine_.Settings->TimeZone();
    const zone::Time nowETZ = zone::Time::FromUnix(0, wall.time_since_epoch().count(), loc);
    const std::int64_t today = zone::FloorDiv(nowETZ.LocalSeconds(), 86400);

    file::TimeInfo info;
    auto eventDate = engine_.Settings->GetValueExt("EventDate", 0, 0);
    if (!eventDate) return std::unexpected(eventDate.error());
    if (!variant::IsEmpty(*eventDate)) info.EventDate = variant::ToDate(*eventDate);

    auto first = engine_.RawData->FirstReceived();
    if (!first) return std::unexpected(first.error());
    if (!first->IsZero())
        info.TimingStartDate = Date(static_cast<eventmodel::date::PeriodOfDays>(dayIn(first->seconds, loc)));

    auto latest = engine_.RawData->LatestByTime();
    if (!latest) return std::unexpected(latest.error());
    if (*latest) {
        const eventmodel::RawData& rd = **latest;
        info.EventDay = rd.Time.Raw() / 10000 / 86400;
        if (!rd.Passing.Received.IsZero()) {
            const std::int64_t behind = today - dayIn(rd.Passing.Received.seconds, loc);
            if (behind > 0) info.EventDay += behind;
        }
    }
    info.EventElapsed = nowETZ.Hour() * 3600 + nowETZ.Minute() * 60 + nowETZ.Second() + info.EventDay * 86400;
    info.ServerTime = record::Timestamp::FromSysTime(wall, zone::Location::Local().OffsetAt(nowETZ.Unix()));
    info.ServerTimeETZ = record::Timestamp::FromSysTime(wall, nowETZ.Offset());
    info.EventTimeZone = std::string(loc.Name());
    return info;
}

Error File::CompactRepair() {
    // VACUUM cannot run inside a transaction, and a writer meeting it would wait and then fail: keep
    // every write job out while the file is copied.
    auto& mux = sync_.GlobalMux();
    mux.Lock();
    struct Unlock {
        jobsync::PriorityRWMutex& m;
        ~Unlock() { m.Unlock(); }
    } unlock{mux};
    if (auto r = engine_.CompactRepair(); !r) return r.error();
    return {};
}

std::string File::CheckExpression(std::string_view expression, bool tree) const {
    engine::fields::GetFieldEnv env;
    env.NoSimplification = true;
    const engine::fields::FieldPtr f = engine_.Fields->GetField(expression, &env);
    return f ? f->ToString(tree, 0) : std::string();
}

Result<lib::helpers::MapSlice> File::Info(const std::vector<std::string>& settingNames) const {
    return engine_.FileListItem(settingNames);
}

void File::SetDecoderTime(std::int64_t reading, const QELJob& job) {
    const auto at = now();
    {
        std::lock_guard lock(decoderMux_);
        decoderTimeOffset_ = at - std::chrono::duration_cast<std::chrono::system_clock::duration>(
                                      std::chrono::nanoseconds(reading) * 100'000);
        decoderTimeOffsetSet_ = at;
        decoderTimeSet_ = true;
    }
    cmdForwarding_.ForwardJob(job);
}

std::string File::DecoderTime() const {
    const auto at = now();
    std::chrono::system_clock::time_point offset;
    {
        std::lock_guard lock(decoderMux_);
        if (!decoderTimeSet_ || at - decoderTimeOffsetSet_ > kDecoderTimeValid) return {};
        offset = decoderTimeOffset_;
    }
    // Nanoseconds / 100,000 gives 1/10000 s exactly; multiplying first would overflow after ten days.
    const std::int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(at - offset).count();
    return eventmodel::decimal::Decimal::FromRaw(ns / 100'000).ToString();
}

Result<std::string> File::MultiRequest(const std::vector<std::string>& names) {
    std::map<std::string, std::string> answers;  // key -> JSON
    const auto plain = [&](const std::string& lower) -> std::optional<Result<std::string>> {
        engine::Engine& e = engine_;
        if (lower == "ranks") return listJSON(entities::Rankings(e, sync_).Get());
        if (lower == "fields") return listJSON(e.CustomFields->Get());
        if (lower == "splits") return listJSON(entities::Splits(e, sync_).Get());
        if (lower == "results") return listJSON(entities::Results(e, sync_).Get("", false, false));
        if (lower == "contests") return listJSON(entities::Contests(e, sync_).Get());
        if (lower == "webhooks") return recordsJSON(entities::WebHooks(e, sync_).Get());
        if (lower == "agegroups") return listJSON(e.AgeGroups->Get(0, 0, "", true));
        if (lower == "bibranges") return listJSON(entities::BibRanges(e, sync_).Get());
        if (lower == "entryfees") return listJSON(entities::EntryFees(e, sync_).Get());
        if (lower == "teamscores") return listJSON(entities::TeamScores(e, sync_).Get());
        if (lower == "timingpoints") return listJSON(entities::TimingPoints(e, sync_).Get());
        if (lower == "userdefinedfields") return recordsJSON(e.UserFields->Get());
        return std::nullopt;
    };
    const auto mapSlice = [](Result<lib::helpers::MapSlice> m) -> Result<std::string> {
        if (!m) return std::unexpected(std::move(m).error());
        return m->MarshalJSON();
    };
    for (const std::string& name : names) {
        const std::string lower = lowerASCII(name);
        std::string key = name;
        Result<std::string> value;
        if (auto listed = plain(lower)) {
            value = std::move(*listed);
        } else if (lower.starts_with("settings:")) {
            key = "Settings";
            value = mapSlice(cmdSettings_.settingsJSON(SplitAtComma(std::string_view(name).substr(9))));
        } else if (lower.starts_with("csettings:")) {
            key = "CSettings";
            value = mapSlice(cmdSettings_.contestSettingsJSON(SplitAtComma(std::string_view(name).substr(10))));
        } else if (lower.starts_with("snp:")) {
            key = lower.substr(4);
            auto found = engine_.Settings->NamesByPrefix(std::string_view(name).substr(4));
            if (!found) return std::unexpected(found.error());
            std::string out = "[";
            for (std::size_t i = 0; i < found->size(); ++i) {
                if (i != 0) out += ',';
                record::AppendJSONString(out, (*found)[i]);
            }
            value = out + "]";
        } else if (lower.starts_with("grouptimes:")) {
            key = lower.substr(11);
            auto groups = cmdGroupTimes_.Get(key);
            if (!groups) return std::unexpected(groups.error());
            value = record::ToJSON(*groups);
        } else {
            value = std::string("null");
        }
        if (!value) return std::unexpected(std::move(value).error());
        answers[std::move(key)] = std::move(*value);
    }
    std::string out = "{";
    for (const auto& [key, json] : answers) {
        if (out.size() > 1) out += ',';
        record::AppendJSONString(out, key);
        out += ':';
        out += json;
    }
    out += '}';
    return out;
}

}  // namespace qelserver::events::command::file

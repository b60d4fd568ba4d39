#include "qelserver/pkg/events/command/grouptimes/grouptimes.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

#include <nlohmann/json.hpp>

#include "eventmodel/collate/collate.h"
#include "eventmodel/record/record.h"
#include "eventmodel/variant/json.h"
#include "qelserver/pkg/events/engine/results/calculator/calculator.h"

namespace qelserver::events::command::grouptimes {

namespace {

using eventmodel::record::RawJSON;
using eventmodel::variant::RString;
using eventmodel::variant::Variant;

// The settings of one kind of group time.
struct Kind {
    std::string_view mode, waveField, waveTable;
};
constexpr Kind kStartTimes{"TimeDifferenceMode", "WaveStartField", "WaveStartTable"};
constexpr Kind kFinishTimeLimits{"FinishTimeLimitMode", "WaveFinishTimeLimitField", "WaveFinishTimeLimitTable"};

constexpr std::string_view kWaveMode = "Wave";
constexpr std::string_view kBibRangeMode = "BibRange";

const Kind& kindOf(bool startTimes) { return startTimes ? kStartTimes : kFinishTimeLimits; }

Result<std::string> settingText(engine::Engine& e, std::string_view name) {
    auto v = e.Settings->GetValue(name);
    if (!v) return std::unexpected(std::move(v).error());
    return v->toString();
}

Result<void> saveSetting(engine::Engine& e, std::string_view name, std::string_view value) {
    auto saved = e.Settings->SaveValue(name, RString(std::string(value)), 0, 0);
    if (!saved) return std::unexpected(std::move(saved).error());
    return {};
}

// The Variant of an item's ID as the client sent it (empty for a missing or unreadable ID).
Variant groupIDValue(const RawJSON& id) {
    if (id.IsEmpty()) return {};
    const auto json = nlohmann::json::parse(id.text, nullptr, false);
    if (json.is_discarded()) return {};
    return eventmodel::variant::ToVariant2(json, false);
}

std::optional<std::int64_t> wholeNumber(std::string_view s) {
    std::int64_t v = 0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return std::nullopt;
    return v;
}

// Counts the participants per value of the field (as text, upper-cased, or as integer).
template <class Key>
std::unordered_map<Key, std::int64_t> countByField(engine::Engine& e, std::string_view text) {
    std::unordered_map<Key, std::int64_t> counts;
    const auto field = e.Fields->GetField(text, nullptr);
    const auto pids = e.PartIDs().AllPIDs();
    if (!field || pids.empty()) return counts;
    auto env = memdb::gen::NewGetValueEnv();
    auto values = field->GetValueMulti(pids, env.get());
    if constexpr (std::is_same_v<Key, std::string>) {
        const auto texts = values->ToString();
        for (const auto& v : texts->Values()) ++counts[eventmodel::collate::ToUpper(v)];
    } else {
        const auto numbers = values->ToInt();
        for (const auto v : numbers->Values()) ++counts[v];
    }
    return counts;
}

// Sorts wave items by name: numerically when both names are integers, else by the collator. Integer
// and other names do not form one consistent order under that rule (9 < 10 numerically, "10" < "1A" <
// "9" by collation), so each kind is sorted alone and the two runs are merged by the collator.
void sortWaves(std::vector<GroupTime>& items, std::vector<std::string>& names,
               const eventmodel::collate::Collator& collator) {
    struct Entry {
        std::string name;
        std::optional<std::int64_t> number;
        GroupTime item;
    };
    std::vector<Entry> numbers, others;
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto n = wholeNumber(names[i]);
        (n ? numbers : others).push_back({std::move(names[i]), n, std::move(items[i])});
    }
    std::sort(numbers.begin(), numbers.end(), [](const Entry& a, const Entry& b) { return *a.number < *b.number; });
    std::sort(others.begin(), others.end(),
              [&](const Entry& a, const Entry& b) { return collator.Less(a.name, b.name); });
    items.clear();
    auto n = numbers.begin();
    auto o = others.begin();
    while (n != numbers.end() || o != others.end()) {
        const bool takeNumber = o == others.end() || (n != numbers.end() && !collator.Less(o->name, n->name));
        items.push_back(std::move(takeNumber ? (n++)->item : (o++)->item));
    }
}

std::string contestLabel(std::int64_t id, std::string_view name) { return fmt::format("{}: {}", id, name); }

}  // namespace

Result<eventmodel::GroupTimes> GroupTimes::Get(std::string_view type) {
    auto parsed = eventmodel::ParseGroupTimesType(type);
    if (!parsed) return std::unexpected(std::move(parsed).error());
    const bool startTimes = *parsed == eventmodel::GroupTimesType::kStartTimes;
    const Kind& kind = kindOf(startTimes);

    eventmodel::GroupTimes out;
    auto mode = settingText(engine_, kind.mode);
    if (!mode) return std::unexpected(std::move(mode).error());
    auto waveField = settingText(engine_, kind.waveField);
    if (!waveField) return std::unexpected(std::move(waveField).error());
    out.Mode = std::move(*mode);
    out.WaveField = std::move(*waveField);
    std::vector<GroupTime> items;

    if (out.Mode == kWaveMode) {
        auto table = settingText(engine_, kind.waveTable);
        if (!table) return std::unexpected(std::move(table).error());
        auto times = engine::results::calculator::CreateWaveTimeTable(*table);
        auto counts = countByField<std::string>(engine_, out.WaveField);
        for (const auto& [name, n] : counts) times.try_emplace(name, Decimal{});
        std::vector<std::string> names;
        for (auto& [name, time] : times) {
            const auto c = counts.find(name);
            items.push_back({.ID = RawJSON::Text(name), .Time = time, .Count = c == counts.end() ? 0 : c->second});
            names.push_back(name);
        }
        sortWaves(items, names, engine_.Settings->GetCollator());
    } else if (out.Mode == kBibRangeMode) {
        auto ranges = engine_.BibRanges->Get();
        if (!ranges) return std::unexpected(std::move(ranges).error());
        const auto counts = countByField<std::int64_t>(engine_, "BIBRANGE.ID");
        for (const auto& r : *ranges) {
            const auto c = counts.find(r->ID);
            items.push_back({.ID = RawJSON::Int(r->ID),
                             .Time = startTimes ? r->TimeDifference : r->FinishTimeLimit,
                             .Item = eventmodel::record::ToRawJSON(*r),
                             .Count = c == counts.end() ? 0 : c->second});
        }
    } else {
        auto contests = engine_.Contests->Get();
        if (!contests) return std::unexpected(std::move(contests).error());
        const auto counts = countByField<std::int64_t>(engine_, "CONTEST");
        for (const auto& c : *contests) {
            const auto n = counts.find(c->ID());
            items.push_back({.ID = RawJSON::Int(c->ID()),
                             .Time = startTimes ? c->TimeDifference() : c->FinishTimeLimit(),
                             .Item = RawJSON{c->MarshalJSON()},
                             .Count = n == counts.end() ? 0 : n->second});
        }
    }
    if (!items.empty()) out.Items = std::move(items);
    return out;
}

Error GroupTimes::Save(std::string_view mode, std::string_view waveField, const std::vector<GroupTime>& items,
                       std::string_view type, const QELJob& job) {
    auto parsed = eventmodel::ParseGroupTimesType(type);
    if (!parsed) return std::move(parsed).error();
    const bool startTimes = *parsed == eventmodel::GroupTimesType::kStartTimes;
    return sync_.WriteJob(
        true, job, [&]() -> Error { return lib::log::errors::ErrorOf(saveItems(mode, waveField, items, startTimes)); });
}

Result<void> GroupTimes::saveItems(std::string_view mode, std::string_view waveField,
                                   const std::vector<GroupTime>& items, bool startTimes) {
    const Kind& kind = kindOf(startTimes);
    std::string effective(mode);
    if (!mode.empty()) {
        if (auto r = saveSetting(engine_, kind.mode, mode); !r) return r;
    } else {
        auto stored = settingText(engine_, kind.mode);
        if (!stored) return std::unexpected(std::move(stored).error());
        effective = std::move(*stored);
    }
    if (!waveField.empty()) {
        if (auto r = saveSetting(engine_, kind.waveField, waveField); !r) return r;
    }
    if (effective == kWaveMode) return saveWaves(items, startTimes);
    if (effective == kBibRangeMode) return saveBibRanges(items, startTimes);
    return saveContests(items, startTimes);
}

Result<void> GroupTimes::saveWaves(const std::vector<GroupTime>& items, bool startTimes) {
    if (items.empty()) return {};
    const Kind& kind = kindOf(startTimes);
    auto text = settingText(engine_, kind.waveTable);
    if (!text) return std::unexpected(std::move(text).error());
    auto table = engine::results::calculator::CreateWaveTimeTable(*text);
    for (const GroupTime& item : items) {
        // The table holds upper-case names: a name in another case is the same wave.
        std::string name = eventmodel::collate::ToUpper(groupIDValue(item.ID).toString());
        if (startTimes) {
            const auto it = table.find(name);
            const Decimal old = it == table.end() ? Decimal{} : it->second;
            if (old == item.Time) continue;
            if (auto r = AddToStartTimesHistory(name, "", old, item.Time); !r) return r;
        }
        table.insert_or_assign(std::move(name), item.Time);
    }
    return saveSetting(engine_, kind.waveTable, engine::results::calculator::EncodeWaveTimeTable(table));
}

Result<void> GroupTimes::saveBibRanges(const std::vector<GroupTime>& items, bool startTimes) {
    for (const GroupTime& item : items) {
        auto range = engine_.BibRanges->GetByID(groupIDValue(item.ID).toInt());
        if (!range) return std::unexpected(std::move(range).error());
        eventmodel::BibRange copy = **range;
        if (!startTimes) {
            copy.FinishTimeLimit = item.Time;
            if (auto r = engine_.BibRanges->InsertChange({copy}); !r) return std::unexpected(std::move(r).error());
            continue;
        }
        if (copy.TimeDifference == item.Time) continue;
        const Decimal old = copy.TimeDifference;
        copy.TimeDifference = item.Time;
        if (auto r = engine_.BibRanges->InsertChange({copy}); !r) return std::unexpected(std::move(r).error());
        auto contest = engine_.Contests->GetByID(copy.Contest);
        if (!contest) {
            // A range of a contest that is gone changes without a log line.
            if (lib::log::errors::No(contest.error()) == -404) continue;
            return std::unexpected(std::move(contest).error());
        }
        const auto label = contestLabel((*contest)->ID(), (*contest)->Name());
        if (auto r = AddToStartTimesHistory(label, fmt::format("{}-{}", copy.BibStart, copy.BibEnd), old, item.Time);
            !r)
            return r;
    }
    return {};
}

Result<void> GroupTimes::saveContests(const std::vector<GroupTime>& items, bool startTimes) {
    for (const GroupTime& item : items) {
        const std::int64_t id = groupIDValue(item.ID).toInt();
        auto contest = engine_.Contests->GetByID(id);
        if (!contest) return std::unexpected(std::move(contest).error());
        eventmodel::Contest copy = (*contest)->Model();
        const Decimal old = copy.TimeDifference;
        if (startTimes) {
            if (old == item.Time) continue;
            copy.TimeDifference = item.Time;
        } else {
            copy.FinishTimeLimit = item.Time;
        }
        if (auto saved = engine_.Contests->InsertChange(id, copy); !saved)
            return std::unexpected(std::move(saved.error));
        if (!startTimes) continue;
        if (auto r = AddToStartTimesHistory(contestLabel(copy.ID, copy.Name), "", old, item.Time); !r) return r;
    }
    return {};
}

Result<void> GroupTimes::AddToStartTimesHistory(std::string_view group, std::string_view range, Decimal oldTime,
                                                Decimal newTime) {
    auto stored = settingText(engine_, kStartTimesHistorySetting);
    if (!stored) return std::unexpected(std::move(stored).error());

    using namespace std::chrono;
    const std::int64_t now = time_point_cast<seconds>(clock_.Wall()).time_since_epoch().count();
    const sys_seconds local{seconds(now + engine_.Settings->TimeZone().OffsetAt(now))};
    const auto day = floor<days>(local);
    const year_month_day ymd{day};
    const hh_mm_ss hms{local - day};

    // Lines stay CR LF separated whatever the stored text used; the first line of an empty log is empty.
    std::string text;
    text.reserve(stored->size() + group.size() + range.size() + 64);
    for (const char c : *stored) {
        if (c == '\r') continue;
        if (c == '\n') text += '\r';
        text += c;
    }
    fmt::format_to(std::back_inserter(text), "\r\n{:04}-{:02}-{:02} {:02}:{:02}:{:02}\t{}\t{}\t{}\t{}",
                   static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                   hms.hours().count(), hms.minutes().count(), hms.seconds().count(), group, range, oldTime.ToString(),
                   newTime.ToString());
    return saveSetting(engine_, kStartTimesHistorySetting, text);
}

}  // namespace qelserver::events::command::grouptimes

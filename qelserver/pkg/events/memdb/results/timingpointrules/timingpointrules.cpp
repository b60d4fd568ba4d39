#include "qelserver/pkg/events/memdb/results/timingpointrules/timingpointrules.h"

#include <memory>

#include "eventmodel/collate/collate.h"

namespace qelserver::events::memdb::results::timingpointrules {

namespace {

namespace collate = eventmodel::collate;
using Table = entitytable::ListTable<StoredRule>;

StoredRule stored(const TimingPointRule& r) { return StoredRule{r, collate::FoldCase(r.DecoderID)}; }

Table::Config rulesConfig(database::Connection& db) {
    return {
        .words = {"timing point rule", "Start loading timing point rules", "Timing points rules loaded [%d]",
                  "could not load timing point rules"},
        .save = nullptr,  // InsertChange below places the rule and folds its DecoderID first
        .remove = [&db](const std::int64_t& id) { return db.TimingPointRuleDelete(id); },
        .sorter =
            [](const StoredRule& a, const StoredRule& b) {
                if (a.OrderPos != b.OrderPos) return a.OrderPos < b.OrderPos;
                return a.ID < b.ID;
            },
        .cacheTTL = std::chrono::seconds(600),
    };
}

Result<std::vector<StoredRule>> loadRules(database::Connection& db) {
    auto rows = db.TimingPointRulesLoad();
    if (!rows) return std::unexpected(std::move(rows).error());
    std::vector<StoredRule> out;
    out.reserve(rows->size());
    for (const auto& r : *rows) out.push_back(stored(*r));
    return out;
}

// The passing's DeviceID folded on first need, once per search.
class FoldedDevice {
public:
    explicit FoldedDevice(const std::string& deviceID) : deviceID_(deviceID) {}
    const std::string& get() {
        if (!done_) folded_ = collate::FoldCase(deviceID_), done_ = true;
        return folded_;
    }

private:
    const std::string& deviceID_;
    std::string folded_;
    bool done_ = false;
};

// The criteria in the order they are tried; 0 and the empty text hold for any passing.
bool matches(const StoredRule& r, const eventmodel::RawData& rd, FoldedDevice& device) {
    const auto& p = rd.Passing;
    if (r.LoopID != 0 && r.LoopID != p.LoopID) return false;
    if (r.ChannelID != 0 && r.ChannelID != p.Channel) return false;
    if (!r.foldedDecoderID.empty() && r.foldedDecoderID != device.get()) return false;
    if (r.OrderID != 0 && r.OrderID != p.OrderID) return false;
    if (r.MinTime.Raw() != 0 && rd.Time < r.MinTime) return false;
    if (r.MaxTime.Raw() != 0 && rd.Time > r.MaxTime) return false;
    return true;
}

}  // namespace

TimingPointRules::TimingPointRules(database::Connection& db, const gen::LogAugmentor& aug,
                                   const gen::locked::Clock& clock)
    : ListTable(
          db, aug, rulesConfig(db), [&db] { return loadRules(db); }, clock) {}

Result<std::vector<Ref<TimingPointRule>>> TimingPointRules::Get() {
    return Read([](const Reader& rd) -> Result<std::vector<Ref<TimingPointRule>>> {
        std::vector<Ref<TimingPointRule>> out;
        out.reserve(rd.Length());
        rd.Iterate([&](const Ref<StoredRule>& r) { out.push_back(r); });
        return out;
    });
}

Result<Ref<TimingPointRule>> TimingPointRules::GetByID(std::int64_t id) {
    auto r = ListTable::GetByID(id);
    if (!r) return std::unexpected(std::move(r).error());
    return Ref<TimingPointRule>(std::move(*r));
}

Result<std::int64_t> TimingPointRules::InsertChange(const TimingPointRule& rule) {
    return Write([&](Writer& wr) -> Result<std::int64_t> {
        auto copy = std::make_shared<StoredRule>(stored(rule));
        if (copy->OrderPos <= 0) {
            copy->OrderPos = entitytable::NextOrderPos(
                wr, [](const StoredRule& r) { return r.OrderPos; }, std::int64_t{100});
        }
        auto id = db_.TimingPointRuleCreateOrUpdate(*copy);
        if (!id) return std::unexpected(std::move(id).error());
        copy->ID = *id;
        wr.AddOrUpdate(std::move(copy));
        return *id;
    });
}

Result<Ref<TimingPointRule>> TimingPointRules::GetFirstMatchingRules(const eventmodel::RawData& rd) {
    return Read([&](const Reader& list) -> Result<Ref<TimingPointRule>> {
        FoldedDevice device(rd.Passing.DeviceID);
        return Ref<TimingPointRule>(list.Find([&](const Ref<StoredRule>& r) { return matches(*r, rd, device); }));
    });
}

Result<void> TimingPointRules::OnTimingPointRenamed(std::string_view oldName, std::string_view newName) {
    auto renamed = Read([&](const Reader& rd) -> Result<std::vector<TimingPointRule>> {
        std::vector<TimingPointRule> out;
        rd.Iterate([&](const Ref<StoredRule>& r) {
            if (!collate::EqualFold(r->TimingPoint, oldName)) return;
            TimingPointRule copy = *r;
            copy.TimingPoint = newName;
            out.push_back(std::move(copy));
        });
        return out;
    });
    if (!renamed) return std::unexpected(std::move(renamed).error());
    for (const TimingPointRule& r : *renamed) {
        if (auto id = InsertChange(r); !id) return std::unexpected(std::move(id).error());
    }
    return {};
}

Result<void> TimingPointRules::OnTimingPointDeleted(std::string_view name) {
    auto ids = Read([&](const Reader& rd) -> Result<std::vector<std::int64_t>> {
        std::vector<std::int64_t> out;
        rd.Iterate([&](const Ref<StoredRule>& r) {
            if (collate::EqualFold(r->TimingPoint, name)) out.push_back(r->ID);
        });
        return out;
    });
    if (!ids) return std::unexpected(std::move(ids).error());
    for (std::int64_t id : *ids) {
        if (auto r = Delete(id); !r) return r;
    }
    return {};
}

}  // namespace qelserver::events::memdb::results::timingpointrules

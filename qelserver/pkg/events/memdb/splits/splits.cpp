#include "qelserver/pkg/events/memdb/splits/splits.h"

#include <mutex>
#include <unordered_set>

#include "eventmodel/collate/collate.h"

namespace qelserver::events::memdb::splits {

namespace {

namespace errors = lib::log::errors;
using Table = entitytable::ListTable<Split>;

Table::Config splitsConfig(database::Connection& db) {
    return {
        .words = {"split", "Start loading splits", "Splits loaded [%d]", "could not load splits"},
        .save = [&db](const Split& s) { return db.SplitCreateOrUpdate(s); },
        .remove = [&db](const std::int64_t& id) { return db.SplitDelete(id); },
        .sorter =
            [](const Split& a, const Split& b) {
                if (a.OrderPos != b.OrderPos) return a.OrderPos < b.OrderPos;
                return a.ID < b.ID;
            },
        .cacheTTL = std::chrono::seconds(600),
    };
}

}  // namespace

Splits::Splits(database::Connection& db, const gen::LogAugmentor& aug, const gen::locked::Clock& clock)
    : ListTable(
          db, aug, splitsConfig(db), [&db] { return db.SplitsLoad(); }, clock) {}

void Splits::clearNames() {
    std::unique_lock lock(namesCacheMux_);
    namesCache_.reset();
}

Result<std::vector<Ref<Split>>> Splits::GetByContest(std::int64_t contestID) {
    return Read([&](const Reader& rd) -> Result<std::vector<Ref<Split>>> {
        return rd.Filter([&](const Ref<Split>& s) { return s->Contest == contestID; });
    });
}

Result<Names> Splits::GetNames() {
    {
        std::shared_lock lock(namesCacheMux_);
        if (namesCache_) return namesCache_;
    }
    std::unique_lock lock(namesCacheMux_);
    if (namesCache_) return namesCache_;
    auto names = Read([](const Reader& rd) -> Result<Names> {
        auto out = std::make_shared<std::vector<std::string>>();
        std::unordered_set<std::string_view> seen;
        rd.Iterate([&](const Ref<Split>& s) {
            if (seen.insert(s->Name).second) out->push_back(s->Name);
        });
        return out;
    });
    if (!names) return names;
    if (!(*names)->empty()) namesCache_ = *names;  // with no splits nothing is kept
    return names;
}

Result<std::vector<std::string>> Splits::GetUsedTimingPoints() {
    return Read([](const Reader& rd) -> Result<std::vector<std::string>> {
        std::vector<std::string> out;
        std::unordered_set<std::string_view> seen;
        auto add = [&](const std::string& name) {
            if (!name.empty() && seen.insert(name).second) out.push_back(name);
        };
        rd.Iterate([&](const Ref<Split>& s) {
            if (s->SplitType == kSplitTypeLeg) return;
            add(s->TimingPoint);
            add(s->Backup);
        });
        return out;
    });
}

Result<Ref<Split>> Splits::GetFirstContestSplit(std::int64_t contestID) {
    return Read([&](const Reader& rd) -> Result<Ref<Split>> {
        return rd.Find([&](const Ref<Split>& s) { return s->Contest == contestID && s->SplitType != kSplitTypeLeg; });
    });
}

Result<SaveResult> Splits::InsertChange(const Split& split) {
    auto saved = Write([&](Writer& wr) -> Result<SaveResult> {
        auto copy = std::make_shared<Split>(split);
        if (copy->OrderPos <= 0) {
            copy->OrderPos = entitytable::NextOrderPos(
                wr, [](const Split& s) { return s.OrderPos; }, std::int64_t{100});
        }
        auto id = db_.SplitCreateOrUpdate(*copy);
        if (!id) return std::unexpected(errors::WithMsg(std::move(id).error(), "could not save split"));
        copy->ID = *id;
        const Ref<Split>& stored = wr.GetByPK(*id);
        const bool newOrRenamed = !stored || stored->Name != copy->Name;
        wr.AddOrUpdate(std::move(copy));
        return SaveResult{*id, newOrRenamed};
    });
    clearNames();
    return saved;
}

Result<void> Splits::Delete(std::int64_t id) {
    auto deleted = Write([&](Writer& wr) -> Result<void> {
        if (!wr.GetByPK(id)) return {};
        if (auto r = db_.SplitDelete(id); !r) return r;
        wr.RemovePK(id);
        return {};
    });
    clearNames();
    return deleted;
}

Result<void> Splits::OnContestIDChanged(std::int64_t oldID, std::int64_t newID) {
    if (auto r = db_.SplitsUpdateContest(oldID, newID); !r) return r;
    if (!IsLoaded()) return {};  // the next load reads the new contest IDs
    return Write([&](Writer& wr) -> Result<void> {
        for (const auto& s : wr.Filter([&](const Ref<Split>& s) { return s->Contest == oldID; })) {
            auto moved = std::make_shared<Split>(*s);
            moved->Contest = newID;
            wr.AddOrUpdate(std::move(moved));
        }
        return {};
    });
}

Result<bool> Splits::OnContestDeleted(std::int64_t contestID) {
    bool any = false;
    auto deleted = DeleteWhere([&](const Split& s) {
        const bool match = s.Contest == contestID;
        any = any || match;
        return match;
    });
    clearNames();
    if (!deleted) return std::unexpected(std::move(deleted).error());
    return any;
}

Result<void> Splits::OnTimingPointRenamed(std::string_view oldName, std::string_view newName) {
    using eventmodel::collate::EqualFold;
    return ChangeWhere(
        [&](const Split& s) { return EqualFold(s.TimingPoint, oldName) || EqualFold(s.Backup, oldName); },
        [&](Split& s) {
            if (EqualFold(s.TimingPoint, oldName)) s.TimingPoint = newName;
            if (EqualFold(s.Backup, oldName)) s.Backup = newName;
        });
}

}  // namespace qelserver::events::memdb::splits

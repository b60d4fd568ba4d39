#include "qelserver/pkg/events/memdb/results/overwritevalues/overwritevalues.h"

#include <memory>
#include <unordered_set>
#include <utility>

namespace qelserver::events::memdb::results::overwritevalues {

namespace {

Key keyOf(const OverwriteValue& v) { return {v.PID, v.Overwrite.ResultID}; }

Ref<OverwriteValue> held(eventmodel::Overwrite rec, PartID pid) {
    return std::make_shared<const OverwriteValue>(OverwriteValue{std::move(rec), pid});
}

entitytable::ListTable<OverwriteValue, Key>::Config config() {
    return {.words = {"overwrite value", "Start loading overwrite values", "OverwriteValues loaded [%d]",
                      "could not load overwrite values"},
            // The table's own InsertChange and Delete write the file.
            .save = nullptr,
            .remove = nullptr,
            .primaryKey = keyOf,
            .setKey = [](OverwriteValue&, const Key&) {},
            .sorter = nullptr};  // load order, new keys at the end
}

}  // namespace

OverwriteValues::OverwriteValues(database::Connection& db, gen::PartIDs& pids, const gen::LogAugmentor& aug,
                                 const gen::locked::Clock& clock)
    : ListTable(
          db, aug, config(),
          [&db, &pids]() -> Result<std::vector<OverwriteValue>> {
              auto rows = db.OverwritesLoad();
              if (!rows) return std::unexpected(std::move(rows).error());
              std::vector<OverwriteValue> out;
              out.reserve(rows->size());
              // A row whose participant has no handle stays in the file only.
              pids.IDIndex->Read([&](const gen::IndexReader& ids) {
                  for (auto& row : *rows) {
                      const auto [pid, ok] = ids.Get(row->PID);
                      if (ok && pid != 0) out.push_back({std::move(*row), pid});
                  }
              });
              return out;
          },
          clock),
      pids_(pids) {}

OverwriteValues::Match OverwriteValues::matcher(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs) {
    return [pidSet = std::unordered_set<PartID>(pids.begin(), pids.end()),
            resultSet = std::unordered_set<std::int64_t>(resultIDs.begin(), resultIDs.end())](const OverwriteValue& v) {
        return (pidSet.empty() || pidSet.contains(v.PID)) &&
               (resultSet.empty() || resultSet.contains(v.Overwrite.ResultID));
    };
}

void OverwriteValues::rebuild(Writer& wr, const Match& keep, std::vector<Ref<OverwriteValue>> added) {
    auto kept = wr.Filter([&](const Ref<OverwriteValue>& v) { return keep(*v); });
    if (kept.size() == wr.Length() && added.empty()) return;
    wr.Clear();
    for (auto& v : kept) wr.AddOrUpdate(std::move(v));
    for (auto& v : added) wr.AddOrUpdate(std::move(v));
}

Result<lists::VariantListPtr> OverwriteValues::Get(const PartIDList& pids, std::int64_t resultID) {
    auto out = lists::VariantList::New(static_cast<std::int64_t>(pids.size()));
    auto& values = out->Values();
    auto r = Read([&](const Reader& rd) -> Result<void> {
        for (std::size_t i = 0; i < pids.size(); ++i) {
            if (const auto& v = rd.GetByPK(Key{pids[i], resultID}))
                values[i] = eventmodel::variant::RDecimal(v->Overwrite.Value);
        }
        return {};
    });
    if (!r) return std::unexpected(std::move(r).error());
    return out;
}

Result<void> OverwriteValues::InsertChange(PartID pid, std::int64_t resultID, eventmodel::Decimal value) {
    return Write([&](Writer& wr) -> Result<void> {
        eventmodel::Overwrite rec;
        if (const auto& v = wr.GetByPK(Key{pid, resultID})) {
            rec = v->Overwrite;
        } else {
            auto id = pids_.IDByPID(pid);
            if (!id) return std::unexpected(std::move(id).error());
            rec.PID = *id;
            rec.ResultID = resultID;
        }
        rec.Value = value;
        auto id = db_.OverwriteCreateOrUpdate(rec);
        if (!id) return std::unexpected(std::move(id).error());
        rec.ID = *id;
        wr.AddOrUpdate(held(std::move(rec), pid));
        return {};
    });
}

Result<PartIDList> OverwriteValues::Delete(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs) {
    const Match match = matcher(pids, resultIDs);
    return Write([&](Writer& wr) -> Result<PartIDList> {
        const auto gone = wr.Filter([&](const Ref<OverwriteValue>& v) { return match(*v); });
        auto written = entitytable::InTransaction(db_, [&]() -> Result<void> {
            for (const auto& v : gone) {
                if (auto d = db_.OverwriteDeleteByID(v->Overwrite.ID); !d) return d;
            }
            return {};
        });
        if (!written) return std::unexpected(std::move(written).error());
        rebuild(wr, [&](const OverwriteValue& v) { return !match(v); });
        PartIDList out;
        out.reserve(gone.size());
        for (const auto& v : gone) out.push_back(v->PID);
        return out;
    });
}

Result<std::int64_t> OverwriteValues::Count(const PartIDList& pids, const std::vector<std::int64_t>& resultIDs) {
    const Match match = matcher(pids, resultIDs);
    return Read([&](const Reader& rd) -> Result<std::int64_t> {
        std::int64_t n = 0;
        rd.Iterate([&](const Ref<OverwriteValue>& v) { n += match(*v) ? 1 : 0; });
        return n;
    });
}

Result<void> OverwriteValues::OnParticipantDeleted(const PartIDList& pids) {
    if (!IsLoaded()) return {};
    return Write([&](Writer& wr) -> Result<void> {
        if (pids.empty()) {
            wr.Clear();
        } else {
            const std::unordered_set<PartID> gone(pids.begin(), pids.end());
            rebuild(wr, [&](const OverwriteValue& v) { return !gone.contains(v.PID); });
        }
        return {};
    });
}

Result<void> OverwriteValues::OnResultIDChanged(std::int64_t oldID, std::int64_t newID) {
    if (auto r = db_.OverwriteUpdateResultID(oldID, newID); !r) return r;
    if (!IsLoaded()) return {};
    return Write([&](Writer& wr) -> Result<void> {
        // New records under the new result ID; the moved value replaces one the participant held there
        // already.
        std::vector<Ref<OverwriteValue>> moved;
        wr.Iterate([&](const Ref<OverwriteValue>& v) {
            if (v->Overwrite.ResultID != oldID) return;
            auto rec = v->Overwrite;
            rec.ResultID = newID;
            moved.push_back(held(std::move(rec), v->PID));
        });
        rebuild(
            wr, [&](const OverwriteValue& v) { return v.Overwrite.ResultID != oldID; }, std::move(moved));
        return {};
    });
}

Result<void> OverwriteValues::OnResultDeleted(std::int64_t resultID) {
    if (auto r = db_.OverwriteDeleteByResultID(resultID); !r) return r;
    if (!IsLoaded()) return {};
    return Write([&](Writer& wr) -> Result<void> {
        rebuild(wr, [&](const OverwriteValue& v) { return v.Overwrite.ResultID != resultID; });
        return {};
    });
}

}  // namespace qelserver::events::memdb::results::overwritevalues

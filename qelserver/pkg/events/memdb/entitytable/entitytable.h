// entitytable: the shape every in-memory table of an open event shares.
//
// A table keeps the rows of one entity of the event file in a locked container, loads them on first
// use, answers reads from memory and writes every change to the file first and to memory second, so
// a failed file write leaves memory as it was. This package holds that shape once:
//
//   NotFound, NotFoundName   the "<entity> <key> not found" errors (-404 lookups, -400 deletes)
//   Words, LoadLogged        the loader: start line, load, "could not load …" wrap, loaded line
//   InTransaction            a multi-row write in one level of the file's transaction, undone on failure
//   NextOrderPos             the order position after the last record of a list
//   ListTable<Row, Key>      Get, GetByID, InsertChange, Delete over a locked::List, and the
//                            multi-row InsertChangeAll, ChangeWhere and DeleteWhere, all or
//                            nothing
//
//   class TeamScores : public ListTable<eventmodel::TeamScore> {
//    public:
//     TeamScores(database::Connection& db, const gen::LogAugmentor& aug)
//         : ListTable(db, aug,
//                     {.words = {"team score", "Start loading team scores", "Team scores loaded [%d]",
//                                "could not load team scores"},
//                      .save = [&db](const auto& t) { return db.TeamScoreCreateOrUpdate(t); },
//                      .remove = [&db](std::int64_t id) { return db.TeamScoreDelete(id); }},
//                     [&db] { return db.TeamScoresLoad(); }) {}
//   };
//   auto ts = table.GetByID(3);          // Result<Ref<TeamScore>>; -404 when missing
//   auto id = table.InsertChange(copy);  // the file first, then the list
#pragma once

#include <algorithm>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "lib/log/errors/errors.h"
#include "qelserver/pkg/database/connection.h"
#include "qelserver/pkg/events/memdb/gen/env.h"
#include "qelserver/pkg/events/memdb/gen/locked/clock.h"
#include "qelserver/pkg/events/memdb/gen/locked/list.h"
#include "qelserver/pkg/events/memdb/gen/locked/rows.h"

namespace qelserver::events::memdb::entitytable {

namespace locked = gen::locked;
using lib::log::errors::Error;
using lib::log::errors::Result;
using locked::Ref;

// The codes of a missing key: a lookup, and a delete or refused change.
inline constexpr std::int64_t kErrNoNotFound = -404;
inline constexpr std::int64_t kErrNoRefused = -400;

// Returns the error "<entity> <key> not found" with the code errNo.
Error NotFound(std::string_view entity, std::int64_t key, std::int64_t errNo = kErrNoNotFound);
// Returns the error "<entity> \"<name>\" not found" with the code errNo.
Error NotFoundName(std::string_view entity, std::string_view name, std::int64_t errNo = kErrNoNotFound);
// Returns an error with the message and the code -400, for a change the table refuses.
Error Refused(std::string msg);

// The texts of one table. An empty line is not logged; an empty loadFailure returns the load
// error unchanged.
struct Words {
    std::string_view entity;       // "contest": the word of the not-found errors
    std::string_view startLine;    // "Start loading contests"
    std::string_view loadedLine;   // "Contests loaded [%d]": one decimal placeholder, the row count
    std::string_view loadFailure;  // "could not load contests"
};

// Logs a line at info level with the event's augmentor.
void LogInfo(const gen::LogAugmentor& aug, std::string_view line);
// Logs the loaded line with the row count at info level with the event's augmentor.
void LogLoaded(const gen::LogAugmentor& aug, std::string_view format, std::size_t count);
// Returns err wrapped with the load-failure text of words (unchanged when that text is empty).
Error LoadFailed(const Words& words, Error err);

namespace internal {
// A shared row as a shared immutable row; a row by value moved into a new shared row.
struct AsRef {
    template <class T>
    Ref<T> operator()(std::shared_ptr<T>&& p) const {
        return std::move(p);
    }
    template <class T>
    Ref<T> operator()(const std::shared_ptr<T>& p) const {
        return p;
    }
    template <class T>
    requires(!requires { typename T::element_type; }) Ref<T>
    operator()(T&& v) const { return std::make_shared<const T>(std::move(v)); }
};
// The default preparation of InsertChangeAll: none.
struct Unchanged {
    template <class T>
    void operator()(T&) const noexcept {}
};
}  // namespace internal

// Runs a table's loader: logs the start line, calls load() (-> Result<std::vector<X>>), wraps its
// failure with the load-failure text, turns each row into a record with wrap (X&& -> Ref<Row>;
// by default the row itself, shared), logs the loaded line and returns the records in row order.
template <class Row, class LoadFn, class WrapFn = internal::AsRef>
Result<std::vector<Ref<Row>>> LoadLogged(const gen::LogAugmentor& aug, const Words& words, LoadFn&& load,
                                         WrapFn&& wrap = {}) {
    LogInfo(aug, words.startLine);
    auto rows = load();
    if (!rows) return std::unexpected(LoadFailed(words, std::move(rows).error()));
    std::vector<Ref<Row>> out;
    out.reserve(rows->size());
    for (auto& row : *rows) out.push_back(wrap(std::move(row)));
    LogLoaded(aug, words.loadedLine, out.size());
    return out;
}

// Runs fn() (-> Result<T>) inside one level of the file's transaction: kept when fn succeeds,
// rolled back when it fails. Returns fn's result, or the begin's or commit's failure.
template <class F>
auto InTransaction(database::Connection& db, F&& fn) -> decltype(fn()) {
    if (auto b = db.StartTransaction(); !b) return std::unexpected(std::move(b).error());
    auto result = fn();
    if (!result) {
        (void)db.RollbackTransaction();
        return result;
    }
    if (auto c = db.CommitTransaction(); !c) return std::unexpected(std::move(c).error());
    return result;
}

// Returns the not-found error of a key: decimal for an integer key, in double quotes for a text.
template <class Key>
Error NotFoundKey(std::string_view entity, const Key& key, std::int64_t errNo) {
    if constexpr (std::is_integral_v<Key>) {
        return NotFound(entity, static_cast<std::int64_t>(key), errNo);
    } else {
        return NotFoundName(entity, key, errNo);
    }
}

// Returns the place of a record added at the end of a list: the highest orderPos(row) of its rows,
// counted from 0, plus step. For the tables that give a record without an order position the last.
template <class Row, class Key, class OrderPos, class T>
T NextOrderPos(const locked::ListReader<Row, Key>& rd, OrderPos&& orderPos, T step) {
    T highest{};
    rd.Iterate([&](const Ref<Row>& r) { highest = std::max<T>(highest, orderPos(*r)); });
    return highest + step;
}

// The common operations of a table held in a locked::List of shared immutable rows with a primary
// key. A derived table adds its own lookups and changes through Read and Write, keeping to the
// write path: check in memory, write the file, then change memory.
template <class Row, class Key = std::int64_t>
class ListTable {
public:
    using List = locked::List<Row, Key>;
    using Reader = locked::ListReader<Row, Key>;
    using Writer = locked::ListWriter<Row, Key>;

    struct Config {
        Words words{};
        // InsertChange's file write of a record; returns its key (the file's new ID for ID 0).
        std::function<Result<Key>(const Row&)> save{};
        // Delete's file write.
        std::function<Result<void>(const Key&)> remove{};
        // The primary key of a record; by default its ID member.
        std::function<Key(const Row&)> primaryKey = [](const Row& r) -> Key { return r.ID; };
        // Stores the key that save returned in the record; by default into its ID member.
        std::function<void(Row&, const Key&)> setKey = [](Row& r, const Key& k) { r.ID = k; };
        // The list order (strictly before); empty keeps the load order and appends new records.
        std::function<bool(const Row&, const Row&)> sorter{};
        // How long unused rows stay loaded; 0 keeps them for good.
        std::chrono::seconds cacheTTL{600};
    };

    // A table that is not loaded; no file access. load() (-> Result<std::vector<X>>, X a shared
    // row or a row by value) reads the rows of the file; the table runs it through LoadLogged.
    template <class LoadFn>
    ListTable(database::Connection& db, const gen::LogAugmentor& aug, Config cfg, LoadFn load,
              const locked::Clock& clock = locked::CoarseClock())
        : db_(db),
          aug_(aug),
          cfg_(std::move(cfg)),
          list_([this, load = std::move(load)]() { return LoadLogged<Row>(aug_, cfg_.words, load); }, cfg_.primaryKey,
                cfg_.cacheTTL, clock) {
        if (cfg_.sorter) list_.SetSorter(cfg_.sorter);
    }

    // Returns all records in list order (the stored records themselves).
    Result<std::vector<Ref<Row>>> Get() {
        return list_.Read([](const Reader& rd) -> Result<std::vector<Ref<Row>>> { return rd.GetAll(); });
    }

    // Returns the record with that key; missing: the not-found error with -404.
    Result<Ref<Row>> GetByID(const Key& id) {
        return list_.Read([&](const Reader& rd) -> Result<Ref<Row>> {
            const Ref<Row>& r = rd.GetByPK(id);
            if (!r) return std::unexpected(NotFoundKey(cfg_.words.entity, id, kErrNoNotFound));
            return r;
        });
    }

    // Writes a copy of the record to the file, sets the key the file returned and stores the copy.
    // Returns the key; on failure the record's own key and the error (memory unchanged).
    Result<Key> InsertChange(const Row& record) {
        return list_.Write([&](Writer& wr) -> Result<Key> {
            auto copy = std::make_shared<Row>(record);
            auto key = cfg_.save(*copy);
            if (!key) return std::unexpected(std::move(key).error());
            cfg_.setKey(*copy, *key);
            wr.AddOrUpdate(std::move(copy));
            return *key;
        });
    }

    // Deletes the record from the file, then from memory; missing: the not-found error with -400
    // and nothing written.
    Result<void> Delete(const Key& id) {
        return list_.Write([&](Writer& wr) -> Result<void> {
            if (!wr.GetByPK(id)) return std::unexpected(NotFoundKey(cfg_.words.entity, id, kErrNoRefused));
            if (auto r = cfg_.remove(id); !r) return r;
            wr.RemovePK(id);
            return {};
        });
    }

    // Saves a copy of each record in list order, prepare(Row&) applied to it first (under the write
    // lock), all in one transaction of the file; memory takes the copies only when every save
    // succeeded. Returns the keys in list order; on failure the save's error wrapped with
    // saveFailure, and nothing changed.
    template <class Prepare = internal::Unchanged>
    Result<std::vector<Key>> InsertChangeAll(const std::vector<Row>& records, std::string_view saveFailure,
                                             Prepare&& prepare = {}) {
        return list_.Write([&](Writer& wr) -> Result<std::vector<Key>> {
            std::vector<std::shared_ptr<Row>> saved;
            saved.reserve(records.size());
            auto written = InTransaction(db_, [&]() -> Result<void> {
                for (const Row& record : records) {
                    auto copy = std::make_shared<Row>(record);
                    prepare(*copy);
                    auto key = cfg_.save(*copy);
                    if (!key)
                        return std::unexpected(
                            lib::log::errors::WithMsg(std::move(key).error(), std::string(saveFailure)));
                    cfg_.setKey(*copy, *key);
                    saved.push_back(std::move(copy));
                }
                return {};
            });
            if (!written) return std::unexpected(std::move(written).error());
            std::vector<Key> keys;
            keys.reserve(saved.size());
            for (auto& row : saved) {
                keys.push_back(cfg_.primaryKey(*row));
                wr.AddOrUpdate(std::move(row));
            }
            return keys;
        });
    }

    // Deletes the records for which pred(const Row&) holds from the file, in list order and in one
    // transaction, then from memory (loading the table first when needed). On failure the file's
    // error unchanged, and nothing changed. No match is success.
    template <class Pred>
    Result<void> DeleteWhere(Pred&& pred) {
        return list_.Write([&](Writer& wr) -> Result<void> {
            const auto gone = wr.Filter([&](const Ref<Row>& r) { return pred(*r); });
            if (gone.empty()) return {};
            auto written = InTransaction(db_, [&]() -> Result<void> {
                for (const auto& r : gone) {
                    if (auto d = cfg_.remove(cfg_.primaryKey(*r)); !d) return d;
                }
                return {};
            });
            if (!written) return written;
            for (const auto& r : gone) wr.RemovePK(cfg_.primaryKey(*r));
            return {};
        });
    }

    // Stores changed copies of the records for which pred(const Row&) holds, change(Row&) applied to
    // each: saved in list order in one transaction of the file, then stored in memory (loading the
    // table first when needed). On failure the save's error unchanged, and nothing changed. No match
    // is success.
    template <class Pred, class Change>
    Result<void> ChangeWhere(Pred&& pred, Change&& change) {
        return list_.Write([&](Writer& wr) -> Result<void> {
            std::vector<std::shared_ptr<Row>> changed;
            for (const auto& r : wr.Filter([&](const Ref<Row>& r) { return pred(*r); })) {
                changed.push_back(std::make_shared<Row>(*r));
                change(*changed.back());
            }
            if (changed.empty()) return {};
            auto written = InTransaction(db_, [&]() -> Result<void> {
                for (const auto& r : changed) {
                    if (auto s = cfg_.save(*r); !s) return std::unexpected(std::move(s).error());
                }
                return {};
            });
            if (!written) return written;
            for (auto& r : changed) wr.AddOrUpdate(std::move(r));
            return {};
        });
    }

    // The container's own operations, for the table's code and the idle sweep.
    template <class F>
    auto Read(F&& fn) {
        return list_.Read(std::forward<F>(fn));
    }
    template <class F>
    auto Write(F&& fn) {
        return list_.Write(std::forward<F>(fn));
    }
    void ReduceMem() { list_.ReduceMem(); }
    bool IsLoaded() const noexcept { return list_.IsLoaded(); }
    void AddKey(std::shared_ptr<locked::ListKey<Row>> key) { list_.AddKey(std::move(key)); }
    // Sets the list order; loaded records take it at once (locked::List::SetSorter).
    void SetSorter(typename List::Sorter sorter) { list_.SetSorter(std::move(sorter)); }

    const Words& words() const { return cfg_.words; }

protected:
    database::Connection& db_;
    const gen::LogAugmentor& aug_;
    Config cfg_;
    List list_;
};

}  // namespace qelserver::events::memdb::entitytable

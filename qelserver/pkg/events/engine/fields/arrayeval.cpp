#include "qelserver/pkg/events/engine/fields/arrayeval.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>

#include "eventmodel/variant/compare.h"
#include "lib/gofmt/gofmt.h"
#include "lib/helpers/pool/pool.h"
#include "lib/helpers/rpanic/rpanic.h"
#include "lib/log/log.h"

namespace qelserver::events::engine::fields {

namespace lists = eventmodel::variant::lists;

namespace {

std::int64_t elapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

RListPtr emptyColumn(std::size_t n) { return lists::NewVariantList(static_cast<std::int64_t>(n)); }

// Returns the field's values, a column of empty values when the field is missing or answers none.
RListPtr columnOf(const Field* f, const PartIDList& pids, GetValueEnv* env) {
    RListPtr r = f ? f->GetValueMulti(pids, env) : nullptr;
    return r ? r : emptyColumn(pids.size());
}

// Runs column(i) for every i < n as tasks on the pool, the first in the calling task, each under the
// crash guard; a crashed column becomes empty values.
template <class F>
void runColumns(std::size_t n, std::size_t rows, std::string_view place, std::vector<RListPtr>& out, F&& column) {
    auto task = [&](std::size_t i) {
        out[i] = lib::helpers::rpanic::Handler(place, [&]() -> RListPtr { return column(i); });
        if (!out[i]) out[i] = emptyColumn(rows);
    };
    lib::helpers::pool::TaskGroup group;
    for (std::size_t i = 1; i < n; ++i) group.Run([&task, i] { task(i); });
    if (n > 0) task(0);
    group.Wait();
}

// Returns text with every "{n}" replaced by the number.
std::string withCopyNumber(std::string_view text, std::int64_t n) {
    const std::string num = std::to_string(n);
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t pos = 0;;) {
        const std::size_t at = text.find("{n}", pos);
        if (at == std::string_view::npos) {
            out.append(text.substr(pos));
            return out;
        }
        out.append(text.substr(pos, at - pos)).append(num);
        pos = at + 3;
    }
}

// The values of one column text, with the copy-number template expanded.
RListPtr multiEvalArrayCol(Fields& fields, const PartIDList& pids, const std::string& text,
                           std::span<const std::int64_t> copyNumbers, GetValueEnv* env) {
    if (copyNumbers.empty() || text.find("{n}") == std::string::npos) {
        FieldPtr f = fields.GetField(text, nullptr);
        return columnOf(f.get(), pids, env);
    }
    const std::size_t rows = pids.size();
    if (copyNumbers.size() == 1 && rows > 1) {
        // Every record occurs k times in a row: evaluate each copy number for the records once.
        const std::int64_t k = copyNumbers[0];
        auto out = lists::NewVariantList(static_cast<std::int64_t>(rows));
        if (k < 1) return out;
        const std::size_t step = static_cast<std::size_t>(k);
        PartIDList records;
        records.reserve(rows / step);
        for (std::size_t j = 0; j < rows / step; ++j) records.push_back(pids[j * step]);
        auto& values = out->Values();
        for (std::int64_t i = 1; i <= k; ++i) {
            FieldPtr f = fields.GetField(withCopyNumber(text, i), nullptr);
            RListPtr col = columnOf(f.get(), records, env);
            const std::size_t m = std::min(records.size(), static_cast<std::size_t>(col->Len()));
            for (std::size_t j = 0; j < m; ++j) {
                values[j * step + static_cast<std::size_t>(i) - 1] = col->Item(static_cast<std::int64_t>(j));
            }
        }
        return out;
    }
    if (text == "{n}")
        return lists::IntList::FromValues(std::vector<std::int64_t>(copyNumbers.begin(), copyNumbers.end()));
    // One copy number per row: one evaluation per copy number, over the rows that have it.
    auto out = lists::NewVariantList(static_cast<std::int64_t>(rows));
    auto& values = out->Values();
    const std::size_t n = std::min(rows, copyNumbers.size());
    std::int64_t largest = 0;
    for (std::size_t r = 0; r < n; ++r) largest = std::max(largest, copyNumbers[r]);
    PartIDList group;
    std::vector<std::size_t> at;
    for (std::int64_t c = 0; c <= largest; ++c) {
        group.clear();
        at.clear();
        for (std::size_t r = 0; r < n; ++r) {
            if (copyNumbers[r] != c) continue;
            group.push_back(pids[r]);
            at.push_back(r);
        }
        if (group.empty()) continue;
        FieldPtr f = fields.GetField(withCopyNumber(text, c), nullptr);
        RListPtr col = columnOf(f.get(), group, env);
        const std::size_t m = std::min(at.size(), static_cast<std::size_t>(col->Len()));
        for (std::size_t j = 0; j < m; ++j) values[at[j]] = col->Item(static_cast<std::int64_t>(j));
    }
    return out;
}

}  // namespace

std::vector<RListPtr> MultiEvalArraySimple(const Fields& fields, const PartIDList& pids,
                                           std::span<const FieldPtr> fieldList, GetValueEnv* env) {
    const auto start = std::chrono::steady_clock::now();
    std::vector<RListPtr> out(fieldList.size());
    if (fieldList.size() == 1) {
        out[0] = columnOf(fieldList[0].get(), pids, env);
    } else {
        runColumns(fieldList.size(), pids.size(), "arrayeval.MultiEvalArraySimple", out, [&](std::size_t i) {
            std::unique_ptr<GetValueEnv> child = memdb::gen::Copy(env);
            return columnOf(fieldList[i].get(), pids, child.get());
        });
    }
    lib::log::Info().Msg(lib::gofmt::Sprintf("MultiEvalSimple for %d records, %d columns in %d ms", pids.size(),
                                             fieldList.size(), elapsedMs(start)),
                         fields.LogAugmentor(), memdb::gen::EnvLog{env});
    return out;
}

std::vector<RListPtr> MultiEvalArray(Fields& fields, const PartIDList& pids, std::span<const std::string> columns,
                                     std::span<const std::int64_t> copyNumbers, GetValueEnv* env) {
    const auto start = std::chrono::steady_clock::now();
    std::unique_ptr<GetValueEnv> own;
    if (!env) {
        own = memdb::gen::NewGetValueEnv();
        env = own.get();
    }
    std::vector<RListPtr> out(columns.size());
    // The grouping-column count of each position column; -1 for the others.
    std::vector<int> positionX(columns.size(), -1);
    {
        std::vector<RListPtr> computed(columns.size());
        runColumns(columns.size(), pids.size(), "arrayeval.MultiEvalArray", computed, [&](std::size_t i) -> RListPtr {
            FieldPtr f = fields.GetField(columns[i], nullptr);
            if (f) {
                if (std::optional<int> x = f->HasPositionX(nullptr)) {
                    positionX[i] = *x;
                    return nullptr;
                }
            }
            std::unique_ptr<GetValueEnv> child = memdb::gen::Copy(env);
            return multiEvalArrayCol(fields, pids, columns[i], copyNumbers, child.get());
        });
        // Position columns stay unset until their turn below: the ones to their right count as changed.
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (positionX[i] < 0) out[i] = std::move(computed[i]);
        }
    }
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (positionX[i] < 0) continue;
        env->PositionXList =
            std::make_shared<const std::unordered_map<PartID, std::int64_t>>(GetPositionXList(pids, positionX[i], out));
        RListPtr col = lib::helpers::rpanic::Handler("arrayeval.MultiEvalArray", [&]() -> RListPtr {
            FieldPtr f = fields.GetField(columns[i], nullptr);
            return columnOf(f.get(), pids, env);
        });
        out[i] = col ? col : emptyColumn(pids.size());
    }
    lib::log::Info().Msg(lib::gofmt::Sprintf("MultiEval for %d records, %d columns in %d ms", pids.size(),
                                             columns.size(), elapsedMs(start)),
                         fields.LogAugmentor(), memdb::gen::EnvLog{env});
    return out;
}

std::unordered_map<PartID, std::int64_t> GetPositionXList(const PartIDList& pids, int n,
                                                          std::span<const RListPtr> columns) {
    std::unordered_map<PartID, std::int64_t> table;
    if (n < 0 || columns.size() < static_cast<std::size_t>(n)) return table;
    table.reserve(pids.size());
    std::vector<Variant> remembered(static_cast<std::size_t>(n));
    std::int64_t running = 0;
    for (std::size_t r = 0; r < pids.size(); ++r) {
        for (std::size_t c = 0; c < static_cast<std::size_t>(n); ++c) {
            const RListPtr& col = columns[c];
            if (!col || static_cast<std::size_t>(col->Len()) <= r) {
                running = 0;
                continue;
            }
            Variant v = col->Item(static_cast<std::int64_t>(r));
            // Different kinds always differ; two empty values are equal.
            if (v.getType() != remembered[c].getType() || !eventmodel::variant::Equals(v, remembered[c], true)) {
                remembered[c] = std::move(v);
                running = 0;
            }
        }
        ++running;
        table.try_emplace(pids[r], running);
    }
    return table;
}

}  // namespace qelserver::events::engine::fields

#include "qelserver/pkg/events/engine/fields/query.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <numeric>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "eventmodel/collate/collate.h"
#include "eventmodel/variant/compare.h"
#include "lib/gofmt/gofmt.h"
#include "lib/log/log.h"
#include "qelserver/pkg/events/engine/fields/arrayeval.h"

namespace qelserver::events::engine::fields {

namespace lists = eventmodel::variant::lists;
using eventmodel::collate::Collator;

namespace {

// One evaluated sort key, read by row index. Integers and decimals compare as numbers and texts as
// texts without making Variants; every other kind goes through the Variant comparison.
struct SortKey {
    enum class Form : std::uint8_t { kInt, kDecimal, kText, kVariant, kTextPlace };
    Form form = Form::kVariant;
    bool descending = false;
    bool exact = false;
    RListPtr holder;
    // kTextPlace: a text key's rows by the place of their text among its distinct texts in collation
    // order (equal texts share a place); the texts stay in holder.
    std::vector<std::uint32_t> places;
    const std::int64_t* ints = nullptr;
    const eventmodel::variant::Decimal* decimals = nullptr;
    const std::string* texts = nullptr;
    const Variant* variants = nullptr;

    // Returns whether the collator may order two of its rows: texts do, and values of mixed kinds only
    // where both are texts. Made only then, the collator costs a list of numbers nothing.
    bool needsCollator(std::size_t rows) const {
        if (exact) return false;
        if (form == Form::kText) return true;
        return form == Form::kVariant && std::any_of(variants, variants + rows, [](const Variant& v) {
                   return v.getType() == eventmodel::variant::kTypeString;
               });
    }

    int compareTexts(std::string_view x, std::string_view y, const Collator* collator) const {
        if (exact) return x.compare(y);
        if (eventmodel::collate::EqualFold(x, y)) return 0;
        return collator->Compare(x, y);
    }

    // Collates a text key's distinct texts once, so that its rows compare places instead of texts: a
    // collation per comparison costs most of a sort of many rows by a text of few values (a sex, a club).
    void placeTexts(std::size_t rows, const Collator* collator) {
        std::unordered_map<std::string_view, std::uint32_t> index;
        std::vector<std::string_view> distinct;
        places.resize(rows);
        for (std::size_t i = 0; i < rows; ++i) {
            auto [it, added] = index.try_emplace(texts[i], std::uint32_t(distinct.size()));
            if (added) distinct.push_back(texts[i]);
            places[i] = it->second;
        }
        std::vector<std::uint32_t> order(distinct.size());
        std::iota(order.begin(), order.end(), 0U);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return compareTexts(distinct[a], distinct[b], collator) < 0;
        });
        std::vector<std::uint32_t> placeOf(distinct.size());
        for (std::size_t j = 1; j < order.size(); ++j) {
            const bool same = compareTexts(distinct[order[j - 1]], distinct[order[j]], collator) == 0;
            placeOf[order[j]] = placeOf[order[j - 1]] + (same ? 0 : 1);
        }
        for (std::uint32_t& p : places) p = placeOf[p];
        form = Form::kTextPlace;
    }

    // Returns <0, 0 or >0 as row a sorts before, with or after row b in ascending order.
    int compare(std::size_t a, std::size_t b, const Collator* collator) const {
        switch (form) {
            case Form::kInt:
                return ints[a] < ints[b] ? -1 : (ints[a] > ints[b] ? 1 : 0);
            case Form::kTextPlace:
                return places[a] < places[b] ? -1 : (places[a] > places[b] ? 1 : 0);
            case Form::kDecimal: {
                const std::int64_t x = decimals[a].Raw(), y = decimals[b].Raw();
                return x < y ? -1 : (x > y ? 1 : 0);
            }
            case Form::kText:
                return compareTexts(texts[a], texts[b], collator);
            case Form::kVariant:
            default: {
                const Variant& x = variants[a];
                const Variant& y = variants[b];
                if (eventmodel::variant::Equals(x, y, exact)) return 0;
                const Collator* c = exact ? nullptr : collator;
                // Less and Greater are asked separately: the Variant order need not be symmetric.
                if (descending) return eventmodel::variant::Greater(x, y, c) ? 1 : -1;
                return eventmodel::variant::Less(x, y, c) ? -1 : 1;
            }
        }
    }
};

SortKey sortKeyOf(RListPtr values, std::size_t rows, SortMode mode) {
    SortKey k;
    const int m = static_cast<int>(mode);
    k.descending = m == 1 || m == 3;
    k.exact = m == 2 || m == 3;
    if (!values || static_cast<std::size_t>(values->Len()) < rows) {
        // A short column reads empty values for the rows it lacks.
        auto padded = lists::NewVariantList(static_cast<std::int64_t>(rows));
        for (std::int64_t i = 0; values && i < values->Len(); ++i)
            padded->Values()[static_cast<std::size_t>(i)] = values->Item(i);
        values = padded;
    }
    switch (values->Kind()) {
        case lists::ListKind::kInt:
            k.form = SortKey::Form::kInt;
            k.ints = static_cast<lists::IntList&>(*values).Values().data();
            break;
        case lists::ListKind::kDecimal:
            k.form = SortKey::Form::kDecimal;
            k.decimals = static_cast<lists::DecimalList&>(*values).Values().data();
            break;
        case lists::ListKind::kString:
            k.form = SortKey::Form::kText;
            k.texts = static_cast<lists::StringList&>(*values).Values().data();
            break;
        default: {
            auto vl = values->ToVariant();
            k.form = SortKey::Form::kVariant;
            k.variants = vl->Values().data();
            values = vl;
            break;
        }
    }
    k.holder = std::move(values);
    return k;
}

// From this many rows on, a collated text key is sorted by the places of its texts.
constexpr std::size_t kPlaceTextsFrom = 256;

// Orders the rows (indexes into pids) by the keys, then by handle.
void sortQueryRows(Fields& fields, std::vector<SortKey>& keys, bool useCollator, const PartID* pids,
                   std::vector<std::uint32_t>& order) {
    std::optional<Collator> collator;
    if (useCollator) {
        if (const Settings* s = fields.GetSettings()) {
            collator.emplace(s->GetCollator());
        } else if (auto root = Collator::ForLanguage("")) {
            collator.emplace(std::move(*root));
        }
    }
    const Collator* coll = collator ? &*collator : nullptr;
    if (coll && order.size() >= kPlaceTextsFrom) {
        for (SortKey& k : keys)
            if (k.form == SortKey::Form::kText && !k.exact) k.placeTexts(order.size(), coll);
    }
    // Rows are sorted by their place in the unsorted list; handles are distinct before multiplying, so
    // the handle decides every tie and no two rows are equal.
    // stable_sort stays within the list even when mixed kinds make the order inconsistent.
    std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
        for (const SortKey& k : keys) {
            if (k.form == SortKey::Form::kText && !k.exact && !coll) {
                // No collator at all: byte order is all there is.
                const int c = k.texts[a].compare(k.texts[b]);
                if (c != 0) return k.descending ? c > 0 : c < 0;
                continue;
            }
            const int c = k.compare(a, b, coll);
            if (c != 0) return k.descending ? c > 0 : c < 0;
        }
        return pids[a] < pids[b];
    });
}

std::int64_t queryElapsedMs(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

Query GetQuery(Fields& fields, FieldPtr filter, std::vector<FieldPtr> sort, std::vector<SortMode> sortMode,
               FieldPtr multiplier, std::int64_t limitFrom, std::int64_t limitTo, GetValueEnv* env) {
    return GetQuery(fields, std::move(filter), std::move(sort), std::move(sortMode), std::move(multiplier), limitFrom,
                    limitTo, env, false);
}

Query GetQuery(Fields& fields, FieldPtr filter, std::vector<FieldPtr> sort, std::vector<SortMode> sortMode,
               FieldPtr multiplier, std::int64_t limitFrom, std::int64_t limitTo, GetValueEnv* env,
               bool keepSortValues) {
    std::unique_ptr<GetValueEnv> own;
    if (!env) {
        own = memdb::gen::NewGetValueEnv();
        env = own.get();
    }
    Query q;
    q.filter_ = std::move(filter);
    q.sort_ = std::move(sort);
    q.sortMode_ = std::move(sortMode);
    q.multiplier_ = std::move(multiplier);
    q.limitFrom_ = limitFrom;
    q.limitTo_ = limitTo;
    q.selector_ = env->Selector;
    q.autoRankID_ = env->AutoRankID;
    q.keepSortValues_ = keepSortValues;
    q.execute(fields, env);
    return q;
}

void Query::execute(Fields& fields, GetValueEnv* env) {
    const auto start = std::chrono::steady_clock::now();
    env->Selector = selector_;
    pids_ = fields.PartIDs().AllPIDs();
    if (filter_) pids_ = filter_->Filter(pids_, env);
    sort(fields, env);
    multiply(env);
    applyLimits();
    const std::string filterText = filter_ ? filter_->ToString(false, 0) : std::string();
    lib::log::Info().Msg(lib::gofmt::Sprintf("QUERY: %d ms for filter %s, %d records matched.", queryElapsedMs(start),
                                             filterText, pids_.size()),
                         fields.LogAugmentor(), memdb::gen::EnvLog{env});
}

void Query::sort(Fields& fields, GetValueEnv* env) {
    if (sort_.empty()) {
        std::sort(pids_.begin(), pids_.end());
        return;
    }
    const std::size_t n = pids_.size();
    // One row needs no sorting, but a caller keeping the values still gets them.
    if (n == 0 || (n < 2 && !keepSortValues_)) return;
    sortMode_.resize(sort_.size(), SortMode::kAscending);
    std::vector<RListPtr> values = MultiEvalArraySimple(fields, pids_, sort_, env);
    std::vector<SortKey> keys;
    keys.reserve(values.size());
    bool useCollator = false;
    for (std::size_t i = 0; i < values.size(); ++i) {
        keys.push_back(sortKeyOf(std::move(values[i]), n, sortMode_[i]));
        useCollator = useCollator || keys.back().needsCollator(n);
    }
    std::vector<std::uint32_t> order(n);
    std::iota(order.begin(), order.end(), 0U);
    if (n >= 2) sortQueryRows(fields, keys, useCollator, pids_.data(), order);
    if (keepSortValues_) {
        sortValues_.reserve(keys.size());
        for (SortKey& k : keys) sortValues_.push_back(std::move(k.holder));
    }
    PartIDList sorted;
    sorted.reserve(n);
    for (std::uint32_t i : order) sorted.push_back(pids_[i]);
    pids_ = std::move(sorted);
    if (keepSortValues_) sortRows_ = std::move(order);
}

void Query::multiply(GetValueEnv* env) {
    if (!multiplier_ || pids_.empty()) return;
    RListPtr values = multiplier_->GetValueMulti(pids_, env);
    std::vector<std::int64_t> counts(pids_.size(), 0);
    if (values) {
        auto ints = values->Val()->ToInt();
        const auto& v = ints->Values();
        std::copy_n(v.begin(), std::min(v.size(), counts.size()), counts.begin());
    }
    PartIDList rows;
    std::vector<std::int64_t> ns;
    std::vector<std::uint32_t> valueRows;
    const bool withValueRows = !sortRows_.empty();
    std::size_t total = 0;
    for (std::int64_t c : counts) total += c > 0 ? static_cast<std::size_t>(c) : 0;
    rows.reserve(total);
    ns.reserve(total);
    if (withValueRows) valueRows.reserve(total);
    for (std::size_t i = 0; i < pids_.size(); ++i) {
        for (std::int64_t k = 1; k <= counts[i]; ++k) {
            rows.push_back(pids_[i]);
            ns.push_back(k);
            if (withValueRows) valueRows.push_back(sortRows_[i]);
        }
    }
    pids_ = std::move(rows);
    multiplierNs_ = std::move(ns);
    if (withValueRows) sortRows_ = std::move(valueRows);
}

void Query::applyLimits() {
    auto cut = [&](std::size_t from, std::size_t to) {
        auto cutOne = [&](auto& v) {
            v.erase(v.begin() + static_cast<std::ptrdiff_t>(to), v.end());
            v.erase(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(from));
        };
        cutOne(pids_);
        if (multiplierNs_) cutOne(*multiplierNs_);
        if (!sortRows_.empty()) cutOne(sortRows_);
    };
    std::size_t rows = pids_.size();
    if (limitTo_ > 0 && static_cast<std::size_t>(limitTo_) < rows) {
        rows = static_cast<std::size_t>(limitTo_);
        cut(0, rows);
    }
    if (limitFrom_ > 0 && rows < static_cast<std::size_t>(limitFrom_)) {
        cut(0, 0);
    } else if (limitFrom_ > 1) {
        cut(static_cast<std::size_t>(limitFrom_ - 1), rows);
    }
}

}  // namespace qelserver::events::engine::fields

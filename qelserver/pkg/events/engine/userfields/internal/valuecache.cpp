#include "qelserver/pkg/events/engine/userfields/internal/valuecache.h"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <type_traits>

namespace qelserver::events::engine::userfields::internal {

namespace lists = eventmodel::variant::lists;
using lists::ListKind;
using memdb::gen::PartID;

namespace {

template <class L>
using ListOf = std::remove_cvref_t<L>;

// Writes value(r) at out[h[r]] and sets has[h[r]] for each row whose handle is in [from, size); returns
// the largest handle at or beyond size, -1 for none. Plain arguments, so the loop keeps them in registers.
template <class T, class Value>
PartID scatter(const PartID* h, std::size_t n, PartID from, PartID size, T* out, std::uint8_t* has,
               const Value& value) {
    PartID beyond = -1;
    for (std::size_t r = 0; r < n; ++r) {
        const PartID i = h[r];
        if (i < from) continue;
        if (i >= size) {
            beyond = std::max(beyond, i);
            continue;
        }
        out[i] = value(r);
        has[i] = 1;
    }
    return beyond;
}

// Returns whether the n handles from h are one run h[0], h[0] + 1, ... of handles from 0 on (the usual
// whole list of an event), told in blocks so that another list stops at its first block.
bool consecutive(const PartID* h, std::size_t n) {
    if (n == 0 || h[0] < 0 ||
        static_cast<std::int64_t>(h[0]) + static_cast<std::int64_t>(n) > std::numeric_limits<PartID>::max())
        return false;
    // Whole blocks of a fixed length, so that the compiler compares them several handles at a time.
    constexpr std::size_t kBlock = 1024;
    const PartID first = h[0];
    std::size_t b = 0;
    for (; b + kBlock <= n; b += kBlock) {
        const PartID* block = h + b;
        const auto want = static_cast<std::uint32_t>(first) + static_cast<std::uint32_t>(b);
        std::uint32_t off = 0;  // nonzero once a handle is not its place in the run
        for (std::uint32_t r = 0; r < kBlock; ++r) off |= (static_cast<std::uint32_t>(block[r]) - want) ^ r;
        if (off != 0) return false;
    }
    for (; b < n; ++b)
        if (h[b] != first + static_cast<PartID>(b)) return false;
    return true;
}

// Copies from[h[r]] to out[r] for each row whose handle has a value; returns how many rows have none.
template <class T>
std::size_t gather(const PartID* h, std::size_t n, const T* from, const std::uint8_t* has, std::size_t size, T* out) {
    std::size_t misses = 0;
    for (std::size_t r = 0; r < n; ++r) {
        const auto i = static_cast<std::size_t>(h[r]);  // a negative handle becomes a huge index
        if (i < size && has[i]) {
            out[r] = from[i];
        } else {
            ++misses;
        }
    }
    return misses;
}

}  // namespace

RListPtr ValueCache::Read(const PartIDList& pids, std::vector<std::uint8_t>& missingRows, PartIDList& missing) const {
    if (!values_ || empty_) return nullptr;
    const std::size_t n = pids.size();
    return lists::Visit(*values_, [&](auto& cached) -> RListPtr {
        auto out = ListOf<decltype(cached)>::New(static_cast<std::int64_t>(n));
        const std::size_t misses =
            gather(pids.data(), n, cached.Values().data(), has_.data(), has_.size(), out->Values().data());
        if (misses == 0) return out;
        // Few rows are missing as a rule; the second pass finds them.
        missingRows.assign(n, 0);
        missing.reserve(missing.size() + misses);
        for (std::size_t r = 0; r < n; ++r) {
            const PartID h = pids[r];
            if (h >= 0 && static_cast<std::size_t>(h) < has_.size() && has_[static_cast<std::size_t>(h)]) continue;
            missingRows[r] = 1;
            missing.push_back(h);
        }
        return out;
    });
}

void ValueCache::Store(const PartIDList& pids, RList& values) {
    if (values.Len() < static_cast<std::int64_t>(pids.size())) throw std::out_of_range("user field: short column");
    if (pids.empty()) return;
    // Texts become Variants once here instead of text copies at every read.
    const ListKind kind = values.Kind() == ListKind::kString ? ListKind::kVariant : values.Kind();
    if (!values_ || (empty_ && values_->Kind() != kind)) {
        values_ = kind == ListKind::kVariant
                      ? lists::NewVariantList(0)
                      : lists::Visit(values, [](auto& v) -> RListPtr { return ListOf<decltype(v)>::New(0); });
    } else if (values_->Kind() != kind && values_->Kind() != ListKind::kVariant) {
        values_ = values_->ToVariant();
    }
    empty_ = false;
    const PartID* h = pids.data();
    const std::size_t n = pids.size();
    lists::Visit(*values_, [&](auto& cached) {
        using L = ListOf<decltype(cached)>;
        auto& c = cached.Values();
        // Rows of handles the column already has are written in the first pass; the column grows once for
        // the others, which a second pass writes.
        const auto store = [&](const auto& value) {
            const auto size = static_cast<PartID>(std::min(c.size(), has_.size()));
            const PartID beyond = scatter(h, n, 0, size, c.data(), has_.data(), value);
            if (beyond < 0) return;
            c.resize(static_cast<std::size_t>(beyond) + 1);
            has_.resize(static_cast<std::size_t>(beyond) + 1, 0);
            scatter(h, n, size, beyond + 1, c.data(), has_.data(), value);
        };
        if (values.Kind() == L::kKind) {
            const auto* v = static_cast<const L&>(values).Values().data();
            if (consecutive(h, n)) {
                // One block copy instead of a write per handle.
                const std::size_t first = static_cast<std::size_t>(h[0]), end = first + n;
                if (c.size() < end) c.resize(end);
                if (has_.size() < end) has_.resize(end, 0);
                std::copy_n(v, n, c.begin() + static_cast<std::ptrdiff_t>(first));
                std::fill_n(has_.begin() + static_cast<std::ptrdiff_t>(first), n, std::uint8_t{1});
                return;
            }
            store([v](std::size_t r) { return v[r]; });
        } else if constexpr (std::is_same_v<L, lists::VariantList>) {
            store([&values](std::size_t r) { return values.Item(static_cast<std::int64_t>(r)); });
        }
    });
}

void ValueCache::Drop(const PartIDList& pids) {
    if (!values_) return;
    auto* variants = values_->Kind() == ListKind::kVariant ? static_cast<lists::VariantList*>(values_.get()) : nullptr;
    for (const PartID h : pids) {
        const auto i = static_cast<std::size_t>(h);
        if (h <= 0 || i >= has_.size()) continue;
        has_[i] = 0;
        if (variants) variants->Values()[i] = {};  // lets go of a text
    }
}

void ValueCache::Clear() {
    // A typed column keeps its memory for the next evaluation; texts are let go.
    if (values_ && values_->Kind() == ListKind::kVariant) {
        values_.reset();
        std::vector<std::uint8_t>().swap(has_);
        return;
    }
    std::fill(has_.begin(), has_.end(), 0);
    empty_ = true;
}

RListPtr FillRows(RListPtr rows, const std::vector<std::uint8_t>& flagged, RList& computed) {
    if (rows->Kind() != computed.Kind() && rows->Kind() != ListKind::kVariant) rows = rows->ToVariant();
    lists::Visit(*rows, [&](auto& out) {
        using L = ListOf<decltype(out)>;
        auto& o = out.Values();
        std::size_t next = 0;
        for (std::size_t r = 0; r < flagged.size() && r < o.size(); ++r) {
            if (!flagged[r]) continue;
            if constexpr (std::is_same_v<L, lists::VariantList>) {
                o[r] = computed.Item(static_cast<std::int64_t>(next++));
            } else {
                o[r] = static_cast<const L&>(computed).Values().at(next++);
            }
        }
    });
    return rows;
}

}  // namespace qelserver::events::engine::userfields::internal

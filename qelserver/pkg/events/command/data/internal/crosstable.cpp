#include "qelserver/pkg/events/command/data/internal/crosstable.h"

#include <algorithm>
#include <numeric>
#include <unordered_map>

#include "eventmodel/record/record.h"
#include "eventmodel/variant/compare.h"
#include "eventmodel/variant/json.h"
#include "lib/gofmt/gofmt.h"

namespace qelserver::events::command::data::internal {

namespace lists = eventmodel::variant::lists;
using eventmodel::variant::Variant;

bool endsWithUpper(std::string_view s, std::string_view suffix) {
    if (s.size() < suffix.size()) return false;
    const std::string_view tail = s.substr(s.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return (a >= 'a' && a <= 'z' ? static_cast<char>(a - 'a' + 'A') : a) == b;
    });
}

namespace {

// One evaluated column, compared record against record without a Variant per read where it is typed.
class CrossColumn {
public:
    explicit CrossColumn(const lists::RListPtr& list)
        : list_(list),
          strings_(dynamic_cast<const lists::StringList*>(list.get())),
          ints_(dynamic_cast<const lists::IntList*>(list.get())) {}

    Variant Item(std::size_t i) const { return list_->Item(static_cast<std::int64_t>(i)); }
    // Returns whether record i's value equals record j's (Equals with the case flag).
    bool Same(std::size_t i, std::size_t j, bool caseSensitive) const {
        if (strings_) {
            const std::string& a = strings_->Values()[i];
            const std::string& b = strings_->Values()[j];
            return caseSensitive ? a == b : eventmodel::collate::EqualFold(a, b);
        }
        if (ints_) return ints_->Values()[i] == ints_->Values()[j];
        return eventmodel::variant::Equals(Item(i), Item(j), caseSensitive);
    }

private:
    lists::RListPtr list_;
    const lists::StringList* strings_;
    const lists::IntList* ints_;
};

// The distinct column values: per record the entry it belongs to, per entry the record standing for it.
struct CrossEntries {
    std::vector<std::uint32_t> ofRecord;
    std::vector<std::size_t> firstRecord;
};

struct CrossTextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

// Returns s under simple case folding, in buf when it is plain ASCII.
std::string_view crossFold(std::string_view s, std::string& buf) {
    buf.clear();
    for (const char c : s) {
        if (static_cast<unsigned char>(c) >= 0x80) {
            buf = eventmodel::collate::FoldCase(s);
            return buf;
        }
        buf.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    return buf;
}

// Entries by a key that equals exactly when Equals does: a map look-up per record, but for a record
// equal to the one before (the query sorts by the column within a line).
template <class Key, class Map, class KeyOf, class SameAsPrevious>
void crossByKey(std::size_t n, Map& map, CrossEntries& e, KeyOf keyOf, SameAsPrevious sameAsPrevious) {
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0 && sameAsPrevious(i)) {
            e.ofRecord[i] = e.ofRecord[i - 1];
            continue;
        }
        const auto k = keyOf(i);
        auto it = map.find(k);
        if (it == map.end()) {
            it = map.emplace(Key(k), static_cast<std::uint32_t>(e.firstRecord.size())).first;
            e.firstRecord.push_back(i);
        }
        e.ofRecord[i] = it->second;
    }
}

CrossEntries crossDistinct(const lists::RListPtr& col, bool caseSensitive, std::size_t n) {
    namespace variant = eventmodel::variant;
    CrossEntries e;
    e.ofRecord.resize(n);
    std::string buf;
    const auto textKeys = [&](auto textOf) {
        std::unordered_map<std::string, std::uint32_t, CrossTextHash, std::equal_to<>> map;
        crossByKey<std::string>(
            n, map, e,
            [&](std::size_t i) {
                const std::string_view s = textOf(i);
                return caseSensitive ? s : crossFold(s, buf);
            },
            [&](std::size_t i) {
                return caseSensitive ? textOf(i) == textOf(i - 1)
                                     : eventmodel::collate::EqualFold(textOf(i), textOf(i - 1));
            });
    };
    // Whole numbers, and floats as themselves (0 and -0 one key, NaN equal to nothing, as Equals has them).
    const auto numberKeys = [&](auto numberOf) {
        using Key = decltype(numberOf(std::size_t{0}));
        std::unordered_map<Key, std::uint32_t> map;
        crossByKey<Key>(n, map, e, numberOf, [&](std::size_t i) { return numberOf(i) == numberOf(i - 1); });
    };
    const auto intKeys = numberKeys;

    if (const auto* s = dynamic_cast<const lists::StringList*>(col.get())) {
        textKeys([&](std::size_t i) { return std::string_view(s->Values()[i]); });
        return e;
    }
    if (const auto* l = dynamic_cast<const lists::IntList*>(col.get())) {
        intKeys([&](std::size_t i) { return l->Values()[i]; });
        return e;
    }
    if (const auto* l = dynamic_cast<const lists::DecimalList*>(col.get())) {
        intKeys([&](std::size_t i) { return l->Values()[i].Raw(); });
        return e;
    }
    if (const auto* l = dynamic_cast<const lists::Float64List*>(col.get())) {
        numberKeys([&](std::size_t i) { return l->Values()[i]; });
        return e;
    }
    if (const auto* l = dynamic_cast<const lists::BoolList*>(col.get())) {
        intKeys([&](std::size_t i) { return std::int64_t{l->Values()[i] != 0}; });
        return e;
    }
    if (const auto* l = dynamic_cast<const lists::DateList*>(col.get())) {
        // Two dates are equal on the same day with the same defined flag.
        intKeys([&](std::size_t i) {
            const eventmodel::date::Date& d = l->Values()[i];
            return std::int64_t{d.DaysSinceEpoch()} * 2 + (d.IsDefined() ? 1 : 0);
        });
        return e;
    }
    const auto* vl = dynamic_cast<const lists::VariantList*>(col.get());
    if (vl) {
        // One kind besides empty values, which equal that kind's zero (0, "", false): keys still agree
        // with Equals.
        variant::Type kind = variant::kTypeEmpty;
        bool single = true;
        for (const Variant& v : vl->Values()) {
            const variant::Type t = variant::GetType(v);
            if (t == variant::kTypeEmpty || t == kind) continue;
            if (kind != variant::kTypeEmpty) single = false;
            kind = t;
        }
        const auto& vs = vl->Values();
        if (single && (kind == variant::kTypeEmpty || kind == variant::kTypeString)) {
            std::vector<std::string> texts(n);
            for (std::size_t i = 0; i < n; ++i) texts[i] = variant::ToString(vs[i]);
            textKeys([&](std::size_t i) { return std::string_view(texts[i]); });
            return e;
        }
        if (single && kind == variant::kTypeInt) {
            intKeys([&](std::size_t i) { return variant::ToInt(vs[i]); });
            return e;
        }
        if (single && kind == variant::kTypeDecimal) {
            intKeys([&](std::size_t i) { return variant::ToDecimal(vs[i]).Raw(); });
            return e;
        }
        if (single && kind == variant::kTypeFloat) {
            numberKeys([&](std::size_t i) { return variant::ToFloat64(vs[i]); });
            return e;
        }
        if (single && kind == variant::kTypeBool) {
            intKeys([&](std::size_t i) { return std::int64_t{variant::ToBool(vs[i])}; });
            return e;
        }
    }
    // Any other mix, and date-times: each value against the entries found so far.
    std::vector<Variant> entries;
    for (std::size_t i = 0; i < n; ++i) {
        const Variant v = col->Item(static_cast<std::int64_t>(i));
        std::size_t j = 0;
        while (j < entries.size() && !variant::Equals(v, entries[j], caseSensitive)) ++j;
        if (j == entries.size()) {
            entries.push_back(v);
            e.firstRecord.push_back(i);
        }
        e.ofRecord[i] = static_cast<std::uint32_t>(j);
    }
    return e;
}

// One line of the table while it is built; its counts and values live in the table's flat arrays.
struct CrossLine {
    std::size_t firstRecord = 0;  // its row values are this record's
    std::size_t prevColumn = 0;
    Variant sortValue;
};

void crossAppendCell(std::string& out, std::int64_t mode, std::int64_t count, const Variant& value) {
    switch (mode) {
        case 1:
            out.append(std::to_string(count));
            return;
        case 2:
        case 3:
        case 5:
        case 6:
            out.append(eventmodel::variant::ToJSON(value, false));
            return;
        case 4:
            if (count <= 0) {
                out.push_back('0');
                return;
            }
            out.append(lib::gofmt::FormatFloat(
                eventmodel::variant::ToDecimal(value).ToFloat64() / static_cast<double>(count), 'g', -1));
            return;
        default:
            out.append("null");
            return;
    }
}

}  // namespace

std::string crossTable(const CrossTableShape& shape, const lists::RListPtr& col, const lists::RListPtr& value,
                       std::span<const lists::RListPtr> rows,
                       const std::function<void(std::string_view)>& onOutOfOrder) {
    namespace variant = eventmodel::variant;
    const std::size_t n = static_cast<std::size_t>(value->Len());
    const std::int64_t mode = shape.mode;
    const variant::Collator* collator = shape.collator;

    // Columns: the distinct values in ascending order, then the total.
    std::vector<Variant> columns;
    std::vector<std::uint32_t> columnOf(n, 0);
    if (shape.hasColumns) {
        const CrossEntries e = crossDistinct(col, shape.colCase, n);
        std::vector<Variant> entries;
        entries.reserve(e.firstRecord.size());
        for (const std::size_t r : e.firstRecord) entries.push_back(col->Item(static_cast<std::int64_t>(r)));
        std::vector<std::uint32_t> order(entries.size());
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
            return variant::Less(entries[a], entries[b], collator);
        });
        std::vector<std::uint32_t> position(entries.size());
        for (std::uint32_t p = 0; p < order.size(); ++p) {
            position[order[p]] = p;
            columns.push_back(entries[order[p]]);
        }
        for (std::size_t i = 0; i < n; ++i) columnOf[i] = position[e.ofRecord[i]];
    } else {
        columns.push_back(variant::RString(""));
    }
    const std::size_t k = columns.size();
    const std::size_t width = k + 1;  // the total last

    std::vector<CrossColumn> rowColumns;
    rowColumns.reserve(rows.size());
    for (const lists::RListPtr& r : rows) rowColumns.emplace_back(r);
    const bool keepsValues = mode >= 2 && mode <= 6;
    const bool sums = mode == 4 || mode == 5;
    lists::DecimalListPtr decimals;
    if (sums) decimals = value->ToDecimal();
    std::vector<eventmodel::decimal::Decimal> sum;  // modes 4 and 5, made values once all are added

    std::vector<CrossLine> lines;
    std::vector<std::int64_t> counts;
    std::vector<Variant> values;
    for (std::size_t i = 0; i < n; ++i) {
        bool newLine = lines.empty();
        for (std::size_t r = 0; !newLine && r < rowColumns.size(); ++r) {
            newLine = !rowColumns[r].Same(i, lines.back().firstRecord, shape.rowCase[r]);
        }
        if (newLine) {
            lines.push_back({.firstRecord = i, .prevColumn = 0, .sortValue = Variant()});
            counts.resize(counts.size() + width, 0);
            if (keepsValues) values.resize(values.size() + width);
            if (sums) sum.resize(sum.size() + width);
        }
        CrossLine& line = lines.back();
        const std::size_t c = columnOf[i];
        if (c < line.prevColumn && onOutOfOrder) {
            // The query put this value after a later column of the line: counted in its own column all the same.
            std::string text = variant::ToString(col->Item(static_cast<std::int64_t>(i)));
            text.push_back(' ');
            for (std::size_t j = 0; j < k; ++j) {
                if (j > 0) text.append(" / ");
                text.append(variant::ToString(columns[j]));
            }
            onOutOfOrder(text);
        }
        line.prevColumn = c;
        const std::size_t base = (lines.size() - 1) * width;
        ++counts[base + c];
        ++counts[base + k];
        if (sums) {
            const eventmodel::decimal::Decimal d = decimals->Values()[i];
            sum[base + c] = sum[base + c] + d;
            sum[base + k] = sum[base + k] + d;
            continue;
        }
        if (!keepsValues) continue;
        Variant& cell = values[base + c];
        Variant& total = values[base + k];
        switch (mode) {
            case 2:
            case 3: {
                const Variant v = value->Item(static_cast<std::int64_t>(i));
                for (Variant* slot : {&cell, &total}) {
                    const bool better =
                        mode == 2 ? variant::Less(v, *slot, collator) : variant::Greater(v, *slot, collator);
                    if (variant::IsEmpty(*slot) || better) *slot = v;
                }
                break;
            }
            case 6:
                if (variant::IsEmpty(cell)) {
                    cell = variant::RInt(1);
                    total = variant::RInt(variant::ToInt(total) + 1);
                }
                break;
        }
    }

    // A sum is empty where no record was added.
    for (std::size_t at = 0; at < sum.size(); ++at) {
        if (counts[at] > 0) values[at] = variant::RDecimal(sum[at]);
    }

    std::vector<std::size_t> order(lines.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    if (shape.sortByValue) {
        for (std::size_t l = 0; l < lines.size(); ++l) {
            const std::size_t t = l * width + k;
            if (mode == 1) {
                lines[l].sortValue = variant::RInt(counts[t]);
            } else if (mode == 4) {
                lines[l].sortValue =
                    variant::RFloat(variant::ToDecimal(values[t]).ToFloat64() / static_cast<double>(counts[t]));
            } else if (keepsValues) {
                lines[l].sortValue = values[t];
            }
        }
        // Descending compares the other way round, which keeps the order strict.
        std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
            return shape.sortDesc ? variant::Less(lines[b].sortValue, lines[a].sortValue, collator)
                                  : variant::Less(lines[a].sortValue, lines[b].sortValue, collator);
        });
    }

    std::string out;
    out.reserve((rows.size() + width) * (lines.size() + 1) * 8);
    out.push_back('[');
    for (std::size_t r = 0; r < rows.size(); ++r) {
        if (r > 0) out.push_back(',');
        out.push_back('[');
        eventmodel::record::AppendJSONString(out, shape.rowTexts[r]);
        for (const std::size_t l : order) {
            out.push_back(',');
            out.append(variant::ToJSON(rowColumns[r].Item(lines[l].firstRecord), false));
        }
        out.push_back(']');
    }
    const Variant none;
    for (std::size_t c = 0; c < width; ++c) {
        if (c > 0 || !rows.empty()) out.push_back(',');
        out.push_back('[');
        out.append(variant::ToJSON(c < k ? columns[c] : none, false));
        for (const std::size_t l : order) {
            out.push_back(',');
            const std::size_t at = l * width + c;
            crossAppendCell(out, mode, counts[at], keepsValues ? values[at] : none);
        }
        out.push_back(']');
    }
    out.push_back(']');
    return out;
}

}  // namespace qelserver::events::command::data::internal

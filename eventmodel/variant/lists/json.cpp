// The table of lists as JSON rows: the "JSON" and "JSON#" outputs of the data and list commands.
#include <fmt/format.h>

#include <array>
#include <charconv>
#include <cmath>
#include <span>
#include <vector>

#include "eventmodel/variant/json.h"
#include "eventmodel/variant/jsonstring/jsonstring.h"
#include "eventmodel/variant/lists/internal/kernel.h"
#include "eventmodel/variant/lists/lists.h"

namespace eventmodel::variant::lists {

namespace {

// One column of the table: its elements and the writer of one element, chosen once per column so that the
// row loop makes no switch on the list type and no Variant per cell.
struct JSONColumn {
    const void* values = nullptr;
    void (*write)(const void* values, std::size_t r, std::string& out, bool typed) = nullptr;
};

// Writes element r in the cell form of writeAsJSON.
template <class T>
void WriteJSONCell(const void* values, std::size_t r, std::string& out, bool typed) {
    const T& x = static_cast<const T*>(values)[r];
    if constexpr (std::is_same_v<T, std::string>) {
        jsonstring::WriteJSONString(x, out);
    } else if constexpr (std::is_same_v<T, std::int64_t>) {
        char buf[24];
        out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, x).ptr - buf));
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        out.append(x != 0 ? "true" : "false");
    } else if constexpr (std::is_same_v<T, Decimal>) {
        x.AppendTo(out);
    } else if constexpr (std::is_same_v<T, double>) {
        if (std::isfinite(x)) {
            AppendFloat(out, x);
        } else {
            out.append("\"\"");
        }
    } else {
        writeAsJSON(internal::AsVariant(x), out, typed);  // dates and Variants: the rare kinds
    }
}

// Returns a guess of the output bytes of the first rows elements, separator included: the texts are
// measured, the other kinds given a typical width. Escapes may need more; the buffer then grows.
template <class T>
std::size_t JSONColumnBytes(const std::vector<T>& v, std::size_t rows) {
    if constexpr (std::is_same_v<T, std::string>) {
        std::size_t n = 0;
        for (std::size_t r = 0; r < rows; ++r) n += v[r].size();
        return n + rows * 3;
    } else if constexpr (std::is_same_v<T, Variant>) {
        std::size_t n = 0;
        for (std::size_t r = 0; r < rows; ++r) n += v[r].getType() == kTypeString ? v[r].asText().size() + 3 : 12;
        return n;
    } else if constexpr (std::is_same_v<T, std::uint8_t>) {
        return rows * 6;
    } else {
        return rows * 12;
    }
}

}  // namespace

std::string RListArrayToJSON(std::span<const RListPtr> columns, bool typed) {
    if (columns.empty()) return "[]";
    for (const RListPtr& c : columns)
        if (c == nullptr) throw std::invalid_argument("RListArrayToJSON: missing column");
    const std::int64_t rows = columns[0]->Len();
    for (std::size_t c = 1; c < columns.size(); ++c)
        if (columns[c]->Len() < rows)
            throw std::out_of_range(fmt::format("RListArrayToJSON: column {} has {} rows, the first column {}", c,
                                                columns[c]->Len(), rows));
    const auto n = static_cast<std::size_t>(rows);

    // The writers of a usual table stay on the stack; only a very wide one takes an allocation.
    std::array<JSONColumn, 64> fewColumns;
    std::vector<JSONColumn> manyColumns;
    if (columns.size() > fewColumns.size()) manyColumns.resize(columns.size());
    const std::span<JSONColumn> table =
        manyColumns.empty() ? std::span(fewColumns).first(columns.size()) : std::span(manyColumns);
    std::size_t bytes = n * 3 + 2;  // brackets and commas of the rows
    for (std::size_t c = 0; c < columns.size(); ++c) {
        internal::Visit(*columns[c], [&](const auto& list) {
            using T = typename std::decay_t<decltype(list.Values())>::value_type;
            table[c] = JSONColumn{list.Values().data(), &WriteJSONCell<T>};
            bytes += JSONColumnBytes(list.Values(), n);
        });
    }

    std::string out;
    out.reserve(bytes + bytes / 16);  // room for a few escapes
    out += '[';
    for (std::size_t r = 0; r < n; ++r) {
        if (r > 0) out += ',';
        out += '[';
        for (std::size_t c = 0; c < table.size(); ++c) {
            if (c > 0) out += ',';
            table[c].write(table[c].values, r, out, typed);
        }
        out += ']';
    }
    out += ']';
    return out;
}

}  // namespace eventmodel::variant::lists

// The table of lists as JSON rows: the "JSON" and "JSON#" outputs of the data and list commands.
#include <fmt/format.h>

#include "eventmodel/variant/json.h"
#include "eventmodel/variant/jsonstring/jsonstring.h"
#include "eventmodel/variant/lists/internal/kernel.h"
#include "eventmodel/variant/lists/lists.h"

namespace eventmodel::variant::lists {

std::string RListArrayToJSON(std::span<const RListPtr> columns, bool typed) {
    if (columns.empty()) return "[]";
    for (const RListPtr& c : columns)
        if (c == nullptr) throw std::invalid_argument("RListArrayToJSON: missing column");
    const std::int64_t rows = columns[0]->Len();
    for (std::size_t c = 1; c < columns.size(); ++c)
        if (columns[c]->Len() < rows)
            throw std::out_of_range(fmt::format("RListArrayToJSON: column {} has {} rows, the first column {}", c,
                                                columns[c]->Len(), rows));

    std::string out;
    out.reserve(static_cast<std::size_t>(rows) * columns.size() * 30 + 2);
    out += '[';
    for (std::size_t r = 0; r < static_cast<std::size_t>(rows); ++r) {
        if (r > 0) out += ',';
        out += '[';
        for (std::size_t c = 0; c < columns.size(); ++c) {
            if (c > 0) out += ',';
            internal::Visit(*columns[c], [&](const auto& list) {
                const auto& x = list.Values()[r];
                if constexpr (std::is_same_v<std::decay_t<decltype(x)>, std::string>)
                    jsonstring::WriteJSONString(x, out);  // the cell form of a text, without a Variant per cell
                else
                    writeAsJSON(internal::AsVariant(x), out, typed);
            });
        }
        out += ']';
    }
    out += ']';
    return out;
}

}  // namespace eventmodel::variant::lists

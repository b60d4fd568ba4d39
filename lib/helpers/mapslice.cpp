#include "lib/helpers/mapslice.h"

#include <algorithm>

namespace lib::helpers {

void MapSlice::Sort() {
    std::sort(items.begin(), items.end(), [](const MapItem& a, const MapItem& b) { return a.Key < b.Key; });
}

void MapSlice::AppendJSON(std::string& out) const {
    out.push_back('{');
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out.push_back(',');
        eventmodel::record::AppendJSONString(out, items[i].Key);
        out.push_back(':');
        AppendJSONValue(out, items[i].Value);
    }
    out.push_back('}');
}

std::string MapSlice::MarshalJSON() const {
    std::string out;
    AppendJSON(out);
    return out;
}

MapSlice NewMapSlice(std::size_t capacity) {
    MapSlice m;
    m.items.reserve(capacity);
    return m;
}

}  // namespace lib::helpers

// The per-call look-up of first names shared by "getSex" and "getNameFrequency".
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

namespace qelserver::events::engine::fields::functions::internal {

// Fills out[i] with look(names[i]), asking the reference data once per distinct name of the call
// (the database form costs a query per name).
template <class T, class Look>
void EachFirstName(const std::vector<std::string>& names, std::vector<T>& out, Look look) {
    std::unordered_map<std::string, T> seen;
    for (std::size_t i = 0; i < out.size() && i < names.size(); ++i) {
        auto it = seen.find(names[i]);
        if (it == seen.end()) it = seen.emplace(names[i], look(names[i])).first;
        out[i] = it->second;
    }
}

}  // namespace qelserver::events::engine::fields::functions::internal

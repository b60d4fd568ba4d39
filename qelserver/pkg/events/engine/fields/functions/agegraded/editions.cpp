#include "qelserver/pkg/events/engine/fields/functions/agegraded/editions.h"

#include <stdexcept>
#include <string>

#include "qelserver/pkg/server/config/config.h"

namespace qelserver::events::engine::fields::functions::agegraded {

namespace {
std::string workingDir() { return server::config::workingDir; }
}  // namespace

const Edition& Values(int year) {
    static const Edition editions[] = {
        {kEditions[0].rules, &workingDir}, {kEditions[1].rules, &workingDir}, {kEditions[2].rules, &workingDir}};
    static_assert(std::size(editions) == kEditions.size());
    for (std::size_t i = 0; i < kEditions.size(); ++i) {
        if (kEditions[i].year == year) return editions[i];
    }
    throw std::out_of_range("no age-graded edition of " + std::to_string(year));
}

}  // namespace qelserver::events::engine::fields::functions::agegraded

#include "qelserver/pkg/events/engine/fields/functions/agegraded2020/agegraded2020.h"

#include <string>

#include "qelserver/pkg/server/config/config.h"

namespace qelserver::events::engine::fields::functions::agegraded2020 {

namespace {
std::string workingDir2020() { return server::config::workingDir; }
}  // namespace

const agegraded::Edition& Values() {
  static const agegraded::Edition edition(kRules, &workingDir2020);
  return edition;
}

double Factor(std::int64_t distance, std::string_view sex, std::int64_t age) {
  return Values().Factor(distance, sex, age);
}

std::int64_t OC(std::int64_t distance, std::string_view sex) { return Values().OC(distance, sex); }

double Level(std::int64_t rawTime, std::int64_t distance, std::string_view sex, std::int64_t age) {
  return Values().Level(rawTime, distance, sex, age);
}

}  // namespace qelserver::events::engine::fields::functions::agegraded2020

// duration: elapsed times written the way the log lines of the time commands show them.
#pragma once

#include <chrono>
#include <string>

namespace qelserver::events::command::times::internal {

// Returns d in the largest fitting unit with the fraction's trailing zeros dropped: "830ns",
// "830µs", "12.04ms", "1.5s", "1m2.5s", "2h0m0.001s"; "0s" for zero.
std::string ElapsedText(std::chrono::nanoseconds d);

}  // namespace qelserver::events::command::times::internal

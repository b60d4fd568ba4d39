// throttle: one record per cause and minute for failures that repeat at every try (a full disk
// under a file that is written again and again): the first record of a cause goes out, the others
// of the minute after it are left out, then the next one goes out again.
//
//   if (lib::log::OncePerMinute("device links not saved\n" + path))
//       lib::log::Error().Err(err, "device links not saved (repeats are logged once a minute)");
#pragma once

#include <chrono>
#include <string_view>

#include "lib/helpers/attemptlimiter/attemptlimiter.h"

namespace lib::log {

class Throttle {
public:
    using Clock = lib::helpers::attemptlimiter::AttemptLimiter::Clock;

    explicit Throttle(
        std::chrono::seconds window = std::chrono::minutes(1),
        Clock now = [] { return std::chrono::steady_clock::now(); });

    // Returns whether a record of the cause goes out now: the first one of each window does.
    bool Due(std::string_view cause);

private:
    lib::helpers::attemptlimiter::AttemptLimiter limiter_;
};

// Returns Due of the process's own throttle: whether a record of the cause goes out now, one per
// cause and minute. A cause names what failed and where (the file, the event).
bool OncePerMinute(std::string_view cause);

}  // namespace lib::log

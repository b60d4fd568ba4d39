// logging: the program's log writers. In database mode JSON records on standard output; in local mode
// plain lines on standard output and in the rotating log file (50 MiB, 3 old files kept for 90 days,
// gzip), both at the level of TAVRO_DEBUG_LEVEL, and in a versioned build standard error goes to
// "crash.log" (0600) in the per-user data folder, so a crash leaves its stack there.
//
//   Logging logging = setupLogging(opts, build.Version);
//   ...
//   logging.Close();
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "lib/helpers/logwriter/logwriter.h"
#include "lib/log/writers.h"
#include "tavro/cmd/tavro/flags.h"

namespace tavro::cmd::tavro {

// The version text of a development build.
inline constexpr std::string_view kDevVersion = "0.0.0.0";

struct Logging {
    std::shared_ptr<lib::helpers::logwriter::RotatingFile> file;  // local mode
    int crashLog = -1;                                            // open crash log, -1 without

    // Closes the crash log (standard error keeps writing into it until the process ends).
    void CloseCrashLog();
};

// Returns the writers' level for the value of TAVRO_DEBUG_LEVEL: info when it is unset or empty; any
// other text than the level names, in any case, means no limit.
lib::log::Level LevelFromEnv(const char* value);

// Installs the writers for the options' mode; returns the log file and the crash log it opened.
Logging setupLogging(const options& opts, std::string_view version);

}  // namespace tavro::cmd::tavro

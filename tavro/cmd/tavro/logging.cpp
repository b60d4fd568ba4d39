#include "tavro/cmd/tavro/logging.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>

#include "lib/helpers/resources/resources.h"
#include "lib/log/log.h"
#include "tavro/pkg/gui/gui.h"

namespace tavro::cmd::tavro {

namespace log = lib::log;
namespace errors = lib::log::errors;

void Logging::CloseCrashLog() {
    if (crashLog >= 0) ::close(crashLog);
    crashLog = -1;
}

log::Level LevelFromEnv(const char* value) {
    // Unset, the log holds what an operator needs; every request's trace would rotate it away.
    if (value == nullptr || *value == '\0') return log::Level::Info;
    return log::LevelFromString(value);
}

Logging setupLogging(const options& opts, std::string_view version) {
    Logging out;
    const auto tavroType = [](log::Context c) { return c.LogType("tavro"); };
    if (opts.DatabaseMode()) {
        log::SetDefaultWriter({log::FormatJSON, log::WithDefaults(tavroType)});
        return out;
    }
    const log::Level level = LevelFromEnv(std::getenv("TAVRO_DEBUG_LEVEL"));
    log::SetDefaultWriter({level, log::FormatConsole, log::WithDefaults(tavroType)});

    lib::helpers::logwriter::RotatingFileOptions file;
    file.filename = gui::LogFileName(opts.port);
    file.maxSizeMB = 50;
    file.maxBackups = 3;
    file.maxAgeDays = 90;
    file.compress = true;
    if (auto f = lib::helpers::logwriter::RotatingFile::Open(file)) {
        out.file = *f;
        log::SetWriter("file", {level, log::FormatConsole, log::WithOutput(out.file)});
    } else {
        log::Error().Err(f.error(), "error opening log file");
    }

    if (version == kDevVersion) return out;
    auto crash = lib::helpers::resources::OpenFile("crash.log", O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (!crash) {
        log::Error().Err(crash.error(), "Error opening crash.log file");
        return out;
    }
    out.crashLog = crash->Release();
    if (::dup2(out.crashLog, STDERR_FILENO) < 0) {
        log::Error().Err(errors::FromErrno(errno, "dup2"), "Error setting up paniclog");
    }
    return out;
}

}  // namespace tavro::cmd::tavro

#include "qelserver/cmd/qelserver2/setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <thread>

#include "lib/helpers/resources/resources.h"
#include "lib/information/information.h"
#include "lib/log/log.h"
#include "lib/zvbase/payapi/payapi.h"
#include "lib/zvbase/settings.h"
#include "qelserver/pkg/events/command/registrationcmd/registrationcmd.h"
#include "qelserver/pkg/server/config/config.h"

namespace qelserver::cmd::qelserver2 {

namespace errors = lib::log::errors;
namespace fs = std::filesystem;

namespace {

int number(const std::string& s) {
    int v = 0;
    if (std::from_chars(s.data(), s.data() + s.size(), v).ec != std::errc{}) return 0;
    return v;
}

std::string osWorkingDir() {
    auto res = lib::helpers::resources::DefaultResourcesDir();
    const std::string dir = res ? (fs::path(*res) / "QELServer2").string() : std::string("QELServer2");
    lib::log::Info().Msgf("workdir: %s", dir);
    return dir;
}

}  // namespace

Result<Options> ParseOptions(int argc, const char* const* argv) {
    Options o;
    CLI::App app{"QELServer2"};
    CLI::Option* port = app.add_option("--port", o.port, "listening port")->envname("PORT");
    app.add_option("--crmSystemAPIKey", o.crmSystemAPIKey)->envname("CRMSYSTEMAPIKEY");
    app.add_option("--settingsDir", o.settingsDir)->envname("SETTINGSDIR");
    app.add_option("--workingDir", o.workingDir)->envname("WORKINGDIR");
    app.add_option("--logDir", o.logDir)->envname("LOGDIR");
    app.add_option("--hostname", o.hostname)->envname("HOSTNAME");
    app.add_option("--dbserver", o.dbserver, "MariaDB server address")->envname("DBSERVER");
    app.add_option("--dbuser", o.dbuser, "MariaDB user")->envname("DBUSER");
    app.add_option("--dbpass", o.dbpass, "MariaDB password")->envname("DBPASS");
    app.add_option("--listenAddress", o.listenAddress,
                   "address of the job port; other than 127.0.0.1 serves other computers and needs jobKey")
        ->envname("LISTENADDRESS");
    app.add_option("--jobKey", o.jobKey, "what other computers send to log in")->envname("JOBKEY");
    app.add_option("--jobMaxFrameMB", o.jobMaxFrameMB, "the largest job body in MiB (an uploaded event file)")
        ->envname("JOBMAXFRAMEMB")
        ->check(CLI::Range(std::uint64_t(1), std::uint64_t(1) << 24));
    app.add_option("--jobIdleTimeout", o.jobIdleTimeout,
                   "seconds a job connection without open event may stay quiet (0: no limit)")
        ->envname("JOBIDLETIMEOUT")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--jobMaxPerAddress", o.jobMaxPerAddress, "job connections of one other computer (0: no limit)")
        ->envname("JOBMAXPERADDRESS")
        ->check(CLI::NonNegativeNumber);
    app.add_option("--jobMaxRemote", o.jobMaxRemote, "job connections of all other computers (0: no limit)")
        ->envname("JOBMAXREMOTE")
        ->check(CLI::NonNegativeNumber);
    app.footer(
        "An option not given on the command line is read from the environment variable shown beside it as\n"
        "(Env:NAME), for example PORT.");
    try {
        app.parse(argc, argv);
        o.portGiven = port->count() > 0;
    } catch (const CLI::ParseError& e) {
        return std::unexpected(
            errors::New(e.get_exit_code() == 0 ? app.help() : std::string(e.what()), errors::ErrNo{e.get_exit_code()}));
    }
    return o;
}

std::string BuildTimeText(std::chrono::system_clock::time_point t) {
    const std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    char text[32];
    if (::gmtime_r(&secs, &tm) == nullptr || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S UTC", &tm) == 0)
        return "";
    return text;
}

BuildInfo ValidateVersionInfo(BuildInfo b) {
    if (b.Major.empty() || b.Minor.empty() || b.Patch.empty() || b.Build.empty()) {
        lib::log::Warn().Msg("Missing LD FLAG Information, using dev build version information");
        b.Version = "0.0.0.0";
        b.Major = b.Minor = b.Patch = b.Build = "0";
        b.BuildTime = BuildTimeText(std::chrono::system_clock::now());
    }
    if (b.Version == "0.0.0.0") {
        b.Meta = "development";
        b.Hash = "dev";
    }
    return b;
}

std::string LogFilePath(int port, const std::string& logDir, const std::string& dataDir) {
    if (port == 1023) return (fs::path(logDir) / "logfile.txt").string();
    return (fs::path(dataDir) / ("logfile" + std::to_string(port) + ".txt")).string();
}

Logging Start(const Options& options, const BuildInfo& build) {
    namespace config = qelserver::server::config;
    config::port = options.port;
    config::crmSystemAPIKey = options.crmSystemAPIKey;
    config::settingsDir = options.settingsDir;
    config::workingDir = options.workingDir.empty() ? osWorkingDir() : options.workingDir;
    config::listenAddress = options.listenAddress;
    config::jobKey = options.jobKey;
    config::VersionMajor = number(build.Major);
    config::VersionMinor = number(build.Minor);
    config::VersionRev = number(build.Patch);
    config::VersionTag = build.Version;
    config::VersionHash = build.Hash;

    if (auto r = lib::helpers::resources::Init(config::workingDir, "QEL"); !r) {
        lib::log::Error().Err(r.error(), "error initializing resources");
    }
    const std::string dataDir = lib::helpers::resources::DynamicDir();

    Logging out;
    out.gui = std::make_shared<lib::helpers::logwriter::ChannelWriter>();
    lib::log::SetWriter("guiLogWriter", {lib::log::Level::Trace, lib::log::FormatJSON, lib::log::WithOutput(out.gui)});

    const std::string logDir = options.logDir.empty() ? dataDir : options.logDir;
    if (!build.Version.empty()) {
        out.logFilePath = LogFilePath(options.port, logDir, dataDir);
        lib::helpers::logwriter::RotatingFileOptions fo;
        fo.filename = out.logFilePath;
        fo.maxSizeMB = 100;
        fo.maxBackups = 10;
        fo.maxAgeDays = 90;
        fo.compress = true;
        if (auto file = lib::helpers::logwriter::RotatingFile::Open(fo)) {
            out.file = *file;
            out.buffered = std::make_shared<lib::helpers::logwriter::BufferedLogWriter>(out.file);
            lib::log::SetWriter("file",
                                {lib::log::Level::Trace, lib::log::FormatConsole, lib::log::WithOutput(out.buffered)});
        } else {
            lib::log::Error().Err(file.error(), "error opening log file");
        }
        if (build.Version != "0.0.0.0") {
            // Crash output can hold personal data: readable by the owner only.
            const std::string crashPath = (fs::path(dataDir) / "crash_QEL.log").string();
            out.crashLog = ::open(crashPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
            if (out.crashLog < 0) {
                lib::log::Error().Err(errors::FromErrno(errno, crashPath), "Error opening crash_QEL.log file");
            } else if (::dup2(out.crashLog, STDERR_FILENO) < 0) {
                lib::log::Error().Err(errors::FromErrno(errno), "setting up the redirection of crash output failed");
            }
        }
    }

    if (!options.dbuser.empty() && !options.dbpass.empty()) {
        lib::information::DBSettings db{
            .host = options.dbserver, .user = options.dbuser, .password = options.dbpass, .database = "info"};
        if (auto r = lib::information::InitWithDB(db); !r)
            lib::log::Panic().Err(r.error(), "error initializing information with db");
    } else {
        if (auto r = lib::helpers::resources::CopyNewFiles("*.csv"); !r)
            lib::log::Panic().Err(r.error(), "error copying CSVs");
        // The country table is the install's own: a newer build's replaces the copy an older one left.
        if (auto r = lib::helpers::resources::RefreshFile("Countries.csv"); !r)
            lib::log::Error().Err(r.error(), "error refreshing countries");
        const std::string dir = dataDir.find("Temp") != std::string::npos ? std::string() : dataDir;
        if (auto r = lib::information::InitWithDir(dir); !r)
            lib::log::Error().Err(r.error(), "error initializing information with dir");
    }
    // Captures go to the payment service of the settings; a key that is set but unreadable stops the start.
    events::command::registrationcmd::SetPaymentServer(lib::zvbase::Current().Payment.Address);
    if (auto err = lib::zvbase::payapi::LoadPublicKey())
        lib::log::Panic().Err(err, "error reading the payment service's key");
    return out;
}

void StartWatchdog(std::chrono::milliseconds limit) {
    std::thread([limit] {
        std::this_thread::sleep_for(limit);
        ::_exit(1);
    }).detach();
}

int ShutDown(Logging& logging, server::Server& server, std::chrono::milliseconds watchdog) {
    lib::log::Info().Msg("Quelvane shutting down...");
    StartWatchdog(watchdog);
    if (logging.gui) logging.gui->Close();
    server.ShutDown();
    lib::log::Info().Msg("Quelvane closed");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    // What the last second logged reaches the file before it closes.
    if (logging.buffered) logging.buffered->Close();
    if (logging.file) (void)logging.file->Close();
    if (logging.crashLog >= 0) ::close(logging.crashLog);
    logging.crashLog = -1;
    return 0;
}

}  // namespace qelserver::cmd::qelserver2

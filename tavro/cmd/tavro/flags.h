// flags: the options of the program tavro. Each option is "-name value", "-name=value" or, for a
// switch, "-name" (two dashes work too); parsing stops at the first argument that is not an option,
// which with all after it is positional. An option not on the command line is read from the
// environment variable of its name in upper case (PORT, DBPASS, ...); an empty variable turns a
// switch on. Secrets belong in the environment: the command line is visible to every local user.
//
//   auto parsed = flags::parseFlags(argc, argv, ::getenv);
//   if (!parsed) { fputs(parsed.error().Text().c_str(), stderr); return 2; }   // names the option only
//   use(parsed->opts.port, parsed->positional);
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "lib/log/errors/errors.h"

namespace tavro::cmd::tavro {

using lib::log::errors::Result;

// The default of vqel: the online event server.
inline constexpr const char* kDefaultVQEL = "";  // the online event server: a setting, none by default
// The default of dbserver; database mode needs it non-empty.
inline constexpr const char* kDefaultDBServer = "127.0.0.1:3306";

struct options {
    int port = 0;
    std::string dataPath;  // accepted, never used
    std::string workDir;
    std::string vqel = kDefaultVQEL;
    int vqelPort = 1023;
    bool eventLog = false;  // accepted, never used
    std::string adminUserAPIKey;
    std::string translationDir = "../Resources/Language";
    std::string fontDir;
    std::string crmSystemAPIKey;
    std::string instance;
    std::string dbServer = kDefaultDBServer;
    std::string dbUser;
    std::string dbPass;
    std::string dbName = "tavro";
    // Where HTTP is served: loopback unless other computers are wanted explicitly.
    std::string listen = "127.0.0.1";
    // Names of this computer that other computers may use besides its host name, comma-separated.
    std::string hosts;
    // A new organiser access key at this start: the links and sessions of the old one end.
    bool newAccessKey = false;
    // Base address of the chip-position look-up of the online data service, for chip barcodes of the
    // old form; empty: such barcodes fail "chip position service address not set".
    std::string chipPositionServer;
    // The file of the federation's event report form (PDF); empty: the built-in stand-in.
    std::string useFederationForm;
    // The largest picture (width x height) that documents and TIFF decoding accept; more than 0.
    int maxPicturePixels = 100'000'000;
    // The HTTP server's limits: seconds a kept connection may idle and a client may pause in a body
    // or an answer (0: no limit), connections at once (0: half the descriptor limit), handler threads
    // (0: the server's default).
    int httpIdleTimeout = 120;
    int httpBodyTimeout = 60;
    int httpMaxConns = 0;
    int httpThreads = 0;
    // Seconds an event request may wait for its event server before it is answered 504; the second
    // bound is for the jobs that legitimately run long (imports, file transfers, document sets).
    int eventTimeout = 30;
    int eventLongTimeout = 600;

    // Database mode: reference data and log in the database world, no hand-over, no local timing.
    bool DatabaseMode() const { return !dbServer.empty() && !dbUser.empty(); }
};

struct ParsedFlags {
    options opts;
    std::vector<std::string> positional;
};

// Reads the environment variable, null when unset.
using Getenv = std::function<const char*(const char*)>;

// Returns the options of the command line (argv[0] is the program) over the environment, with the
// positional arguments. An unknown option, an unreadable value, -h and -help give an error with code 2
// whose text is the problem and the usage; option values never appear in it.
Result<ParsedFlags> parseFlags(int argc, const char* const* argv, const Getenv& getenv,
                               std::string workDirDefault = {});

// Returns the usage: every option with its help text and default.
std::string Usage(const std::string& workDirDefault = {});

}  // namespace tavro::cmd::tavro

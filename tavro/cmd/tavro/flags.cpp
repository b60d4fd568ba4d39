#include "tavro/cmd/tavro/flags.h"

#include <array>
#include <cctype>
#include <charconv>
#include <climits>
#include <string_view>
#include <variant>

namespace tavro::cmd::tavro {

namespace errors = lib::log::errors;

namespace {

using Field = std::variant<int options::*, bool options::*, std::string options::*>;

struct Flag {
    const char* name;
    Field field;
    const char* help;
};

// In the order the usage lists them.
const std::array<Flag, 27> kFlags{{
    {"port", &options::port, "Port to serve webserver with."},
    {"dataPath", &options::dataPath, "Data path."},
    {"workDir", &options::workDir, "Working directory."},
    {"vqel", &options::vqel, "VQEL to use."},
    {"vqelPort", &options::vqelPort, "Port of VQEL."},
    {"eventlog", &options::eventLog, "write eventlog files"},
    {"adminUserAPIKey", &options::adminUserAPIKey, "api key for user 1"},
    {"translations", &options::translationDir, "location of the translations"},
    {"fontDir", &options::fontDir, "font directory."},
    {"crmSystemAPIKey", &options::crmSystemAPIKey, "crm system api key"},
    {"hostname", &options::instance, "id to identify instance"},
    {"dbserver", &options::dbServer, "MariaDB server address"},
    {"dbuser", &options::dbUser, "MariaDB user"},
    {"dbpass", &options::dbPass, "MariaDB password"},
    {"dbname", &options::dbName, "MariaDB database"},
    {"listen", &options::listen, "address to serve on; other than 127.0.0.1 lets other computers in"},
    {"hosts", &options::hosts, "further names of this computer for other computers, comma-separated"},
    {"newAccessKey", &options::newAccessKey, "make a new organiser access key, ending the old one's sessions"},
    {"chipPositionServer", &options::chipPositionServer, "base address of the chip position look-up"},
    {"useFederationForm", &options::useFederationForm, "PDF file of the federation's event report form"},
    {"maxPicturePixels", &options::maxPicturePixels, "largest picture (width x height) accepted"},
    {"httpIdleTimeout", &options::httpIdleTimeout,
     "seconds a kept HTTP connection may wait for its next request (0: no limit)"},
    {"httpBodyTimeout", &options::httpBodyTimeout,
     "seconds an HTTP client may pause while sending a body or taking an answer (0: no limit)"},
    {"httpMaxConns", &options::httpMaxConns,
     "HTTP connections open at once, 503 beyond (0: half the descriptor limit)"},
    {"httpThreads", &options::httpThreads, "threads serving HTTP requests; more wait in order (0: 256)"},
    {"eventTimeout", &options::eventTimeout,
     "seconds an event request waits for the event server, then 504 (0: no limit)"},
    {"eventLongTimeout", &options::eventLongTimeout,
     "the same for imports, file transfers and document sets (0: no limit)"},
}};

const Flag* find(std::string_view name) {
    for (const Flag& f : kFlags)
        if (name == f.name) return &f;
    return nullptr;
}

bool isSwitch(const Flag& f) { return std::holds_alternative<bool options::*>(f.field); }

std::string envName(std::string_view name) {
    std::string s(name);
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

bool parseBool(std::string_view v, bool& out) {
    for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"})
        if (v == t) return out = true, true;
    for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"})
        if (v == f) return out = false, true;
    return false;
}

bool parseInt(std::string_view v, int& out) {
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), out);
    return !v.empty() && ec == std::errc{} && end == v.data() + v.size();
}

// Stores the text into the option; false when it cannot be read.
bool set(options& o, const Flag& f, std::string_view value) {
    return std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(o.*member)>;
            if constexpr (std::is_same_v<T, bool>)
                return parseBool(value, o.*member);
            else if constexpr (std::is_same_v<T, int>)
                return parseInt(value, o.*member);
            else
                return (o.*member = std::string(value), true);
        },
        f.field);
}

std::string defaultText(const options& d, const Flag& f) {
    return std::visit(
        [&](auto member) {
            using T = std::remove_cvref_t<decltype(d.*member)>;
            if constexpr (std::is_same_v<T, bool>)
                return std::string(d.*member ? "true" : "false");
            else if constexpr (std::is_same_v<T, int>)
                return std::to_string(d.*member);
            else
                return "\"" + d.*member + "\"";
        },
        f.field);
}

const char* kindText(const Flag& f) {
    if (std::holds_alternative<int options::*>(f.field)) return " int";
    if (std::holds_alternative<std::string options::*>(f.field)) return " string";
    return "";
}

errors::Error usageError(const std::string& problem, const std::string& workDirDefault) {
    return errors::New((problem.empty() ? "" : problem + "\n") + Usage(workDirDefault), errors::ErrNo{2});
}

}  // namespace

std::string Usage(const std::string& workDirDefault) {
    options d;
    d.workDir = workDirDefault;
    std::string out = "Usage of tavro:\n";
    for (const Flag& f : kFlags) {
        out += "  -" + std::string(f.name) + kindText(f) + "\n    \t" + f.help + " (default " + defaultText(d, f) +
               ", environment " + envName(f.name) + ")\n";
    }
    out += "Secrets (dbpass, adminUserAPIKey, crmSystemAPIKey) belong in the environment, not the command line.\n";
    return out;
}

Result<ParsedFlags> parseFlags(int argc, const char* const* argv, const Getenv& getenv, std::string workDirDefault) {
    ParsedFlags p;
    p.opts.workDir = workDirDefault;
    std::array<bool, kFlags.size()> given{};
    int i = 1;
    for (; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (arg.size() < 2 || arg[0] != '-') break;
        if (arg == "--") {
            ++i;
            break;
        }
        std::string_view name = arg.substr(arg[1] == '-' ? 2 : 1);
        if (name.empty() || name[0] == '-' || name[0] == '=')
            return std::unexpected(usageError("bad option syntax: " + std::string(arg.substr(0, 2)), workDirDefault));
        std::string_view value;
        const auto eq = name.find('=');
        const bool hasValue = eq != std::string_view::npos;
        if (hasValue) {
            value = name.substr(eq + 1);
            name = name.substr(0, eq);
        }
        const Flag* f = find(name);
        if (f == nullptr) {
            if (name == "h" || name == "help") return std::unexpected(usageError("", workDirDefault));
            return std::unexpected(
                usageError("option provided but not defined: -" + std::string(name), workDirDefault));
        }
        if (!hasValue && !isSwitch(*f)) {
            if (i + 1 >= argc)
                return std::unexpected(usageError("option needs an argument: -" + std::string(name), workDirDefault));
            value = argv[++i];
        } else if (!hasValue) {
            value = "true";
        }
        if (!set(p.opts, *f, value))
            return std::unexpected(usageError("invalid value for option -" + std::string(name), workDirDefault));
        given[static_cast<std::size_t>(f - kFlags.data())] = true;
    }
    for (; i < argc; ++i) p.positional.emplace_back(argv[i]);

    for (std::size_t k = 0; k < kFlags.size(); ++k) {
        if (given[k]) continue;
        const std::string env = envName(kFlags[k].name);
        const char* v = getenv(env.c_str());
        if (v == nullptr) continue;
        const std::string_view value = (*v == '\0' && isSwitch(kFlags[k])) ? "true" : v;
        if (!set(p.opts, kFlags[k], value))
            return std::unexpected(usageError(
                "invalid value in environment variable " + env + " for option -" + kFlags[k].name, workDirDefault));
    }
    if (p.opts.maxPicturePixels <= 0)
        return std::unexpected(usageError("invalid value for option -maxPicturePixels: not above 0", workDirDefault));
    for (const auto& [name, value] : {std::pair{"httpIdleTimeout", p.opts.httpIdleTimeout},
                                      {"httpBodyTimeout", p.opts.httpBodyTimeout},
                                      {"httpMaxConns", p.opts.httpMaxConns},
                                      {"httpThreads", p.opts.httpThreads},
                                      {"eventTimeout", p.opts.eventTimeout},
                                      {"eventLongTimeout", p.opts.eventLongTimeout}}) {
        if (value < 0)
            return std::unexpected(
                usageError(std::string("invalid value for option -") + name + ": below 0", workDirDefault));
    }
    return p;
}

}  // namespace tavro::cmd::tavro

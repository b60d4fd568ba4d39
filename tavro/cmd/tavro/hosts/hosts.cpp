#include "tavro/cmd/tavro/hosts/hosts.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <vector>

namespace tavro::cmd::tavro::hosts {

namespace errors = lib::log::errors;

extern "C" char** environ;

namespace {

constexpr std::size_t kMaxLine = 64 * 1024;

bool validAddress(std::string_view ip) {
    const std::string s(ip);
    unsigned char buf[16];
    return inet_pton(AF_INET, s.c_str(), buf) == 1 || inet_pton(AF_INET6, s.c_str(), buf) == 1;
}

bool validHostname(std::string_view host) {
    if (host.empty() || host.size() > 253) return false;
    for (const char c : host) {
        const bool ok =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
        if (!ok) return false;
    }
    return true;
}

std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    std::size_t i = 0;
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r'; };
    while (i < line.size()) {
        while (i < line.size() && blank(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !blank(line[i])) ++i;
        if (i > start) out.push_back(line.substr(start, i - start));
    }
    return out;
}

// Runs argv with standard output and error into one pipe; returns the output and the exit status, or
// the error of starting it.
errors::Result<std::pair<int, std::string>> runCollecting(const std::vector<std::string>& argv) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(errors::FromErrno(errno, "pipe"));
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
    posix_spawn_file_actions_adddup2(&fa, fds[1], 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return std::unexpected(errors::New("exec: \"" + argv[0] + "\": " + std::strerror(rc)));
    }
    std::string out;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buf, sizeof buf);
        if (n > 0)
            out.append(buf, std::size_t(n));
        else if (n == 0 || errno != EINTR)
            break;
    }
    ::close(fds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return std::pair{status, std::move(out)};
}

std::string quoted(std::string_view v) { return "'" + std::string(v) + "'"; }

}  // namespace

Result<void> Add(std::string_view ipAddress, std::string_view hostname, const Options& options) {
    // The values end up in a script run as root and in the hosts file itself.
    if (!validAddress(ipAddress) || !validHostname(hostname)) {
        return std::unexpected(errors::New("ipAddress or hostname contains potentially unsafe characters"));
    }
    auto entry = checkHostEntry(hostname, ipAddress, options.hostsFile);
    if (!entry) return std::unexpected(errors::Errorf("error checking existing host entries: %v", entry.error()));
    if (entry->present) return {};
    if (!entry->address.empty()) {
        // An appended line would never take effect, and the script would ask for credentials at every start.
        return std::unexpected(errors::Errorf("%s maps %s to %s; not adding %s", options.hostsFile,
                                              std::string(hostname), entry->address, std::string(ipAddress)));
    }
    const std::string script = hostsScript(ipAddress, hostname, options.hostsFile);
    return options.runner ? options.runner(script) : runWithAdminPrivileges(script);
}

Result<Entry> checkHostEntry(std::string_view hostname, std::string_view ipAddress, const std::string& hostsFile) {
    std::ifstream in(hostsFile, std::ios::binary);
    if (!in) return std::unexpected(errors::FromErrno(errno, "open " + hostsFile));
    std::string line;
    while (std::getline(in, line)) {
        if (line.size() > kMaxLine) return std::unexpected(errors::New("reading " + hostsFile + ": line too long"));
        std::string_view l(line);
        if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
        const auto f = fields(l);
        if (f.empty() || f[0].front() == '#') continue;
        if (f.size() < 2) continue;
        for (std::size_t i = 1; i < f.size(); ++i) {
            if (f[i].front() == '#') break;
            if (f[i] == hostname) return Entry{f[0] == ipAddress, std::string(f[0])};
        }
    }
    if (in.bad()) return std::unexpected(errors::FromErrno(errno, "reading " + hostsFile));
    return Entry{};
}

std::string hostsScript(std::string_view ipAddress, std::string_view hostname, std::string_view hostsFile) {
    std::string s;
    s += "TARGET_IP=" + quoted(ipAddress) + "\n";
    s += "TARGET_HOSTNAME=" + quoted(hostname) + "\n";
    s += "HOSTS_FILE=" + quoted(hostsFile) + "\n";
    s += "ENTRY_LINE=\"${TARGET_IP} ${TARGET_HOSTNAME}\"\n";
    // Fields compared as text: a "." in a name matches only itself.
    s +=
        "if awk -v ip=\"$TARGET_IP\" -v host=\"$TARGET_HOSTNAME\" "
        "'{ sub(/#.*/, \"\"); if ($1 == ip) for (i = 2; i <= NF; i++) if ($i == host) found = 1 } END { exit !found }' "
        "\"$HOSTS_FILE\"; then\n";
    s += "  echo \"INFO: Entry for '${TARGET_HOSTNAME}' with IP '${TARGET_IP}' already exists in ${HOSTS_FILE}.\"\n";
    s += "  exit 0\n";
    s += "fi\n";
    s += "echo \"INFO: Adding entry for '${TARGET_HOSTNAME}' with IP '${TARGET_IP}' to ${HOSTS_FILE}.\"\n";
    // A last line without its line end would otherwise run into the new entry.
    s += "if [ -s \"$HOSTS_FILE\" ] && [ -n \"$(tail -c 1 \"$HOSTS_FILE\")\" ]; then NL='\n'; else NL=''; fi\n";
    s += "if printf '%s%s\\n' \"$NL\" \"$ENTRY_LINE\" >> \"$HOSTS_FILE\"; then\n";
    s += "  echo \"INFO: Entry added successfully.\"\n";
    s += "else\n";
    s += "  echo \"ERROR: Failed to add entry.\"\n";
    s += "  exit 1\n";
    s += "fi\n";
    return s;
}

std::string appleScriptStatement(const std::string& script) {
    std::string escaped;
    for (const char c : script) {
        if (c == '"') escaped += '\\';
        escaped += c;
    }
    return "do shell script \"" + escaped + "\" with administrator privileges";
}

Result<void> runWithAdminPrivileges(const std::string& script) {
#ifdef __APPLE__
    const std::vector<std::string> argv{"osascript", "-e", appleScriptStatement(script)};
#else
    const std::vector<std::string> argv{"pkexec", "/bin/sh", "-c", script};
#endif
    auto run = runCollecting(argv);
    if (!run) {
        return std::unexpected(
            errors::Errorf("failed to execute with admin privileges: %v\nOutput: %s", run.error(), std::string()));
    }
    const auto& [status, output] = *run;
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        const std::string cause = WIFEXITED(status) ? "exit status " + std::to_string(WEXITSTATUS(status))
                                                    : "signal: " + std::to_string(WTERMSIG(status));
        return std::unexpected(
            errors::Errorf("failed to execute with admin privileges: %s\nOutput: %s", cause, output));
    }
    std::printf("Command executed. Output (if any): %s\n", output.c_str());
    std::fflush(stdout);
    return {};
}

}  // namespace tavro::cmd::tavro::hosts

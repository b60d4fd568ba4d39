// hosts: makes sure the system's hosts file maps a host name to an address. Reading the file needs no
// rights; a missing entry is appended by a shell script run with administrator rights (the platform
// asks the user for an administrator's credentials): osascript on macOS, pkexec elsewhere.
//
// Only a parsed IP address and a plain host name (letters, digits, "." and "-") reach the script, and
// a host that an earlier line maps to another address is reported, not appended again: the first line
// that names a host decides.
//
//   if (auto ok = hosts::Add("127.0.0.1", "timing.example"); !ok) lib::log::Warn().Err(ok.error(), "...");
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "lib/log/errors/errors.h"

namespace tavro::cmd::tavro::hosts {

using lib::log::errors::Result;

// Runs a shell script with administrator rights; the error holds the collected output.
using Runner = std::function<Result<void>(const std::string& script)>;

struct Options {
    std::string hostsFile = "/etc/hosts";
    Runner runner;  // empty: runWithAdminPrivileges
};

// What the hosts file says of a host name: the address of the first line that names it ("" when none).
struct Entry {
    bool present = false;  // that line maps the host to the address asked for
    std::string address;
};

// Returns success when the hosts file maps the host to the address or the entry was added. Errors: an
// unsafe address or host name; "error checking existing host entries: …"; a host mapped elsewhere
// first; the runner's.
Result<void> Add(std::string_view ipAddress, std::string_view hostname, const Options& options = {});

// Returns what the hosts file at the path says of the host name (fields compared exactly, comments
// left out); the error of opening or reading it, also for a line longer than 64 KiB.
Result<Entry> checkHostEntry(std::string_view hostname, std::string_view ipAddress, const std::string& hostsFile);

// Returns the shell script that appends "<ip> <host>" to the hosts file unless a line maps the host to
// that address already. The values must have passed Add's checks.
std::string hostsScript(std::string_view ipAddress, std::string_view hostname, std::string_view hostsFile);

// Runs the script with administrator rights through the platform's runner. Error: "failed to execute
// with admin privileges: <cause>", a line break and "Output: <output>".
Result<void> runWithAdminPrivileges(const std::string& script);

// Returns the statement for osascript that runs the script with administrator privileges.
std::string appleScriptStatement(const std::string& script);

}  // namespace tavro::cmd::tavro::hosts

// config: the event server's configuration globals. The start-up writes them once, before any other
// task exists; afterwards every task reads them without a lock. A version major number of 0 or less
// means a build without a version, which opens every file.
//
//   if (config::VersionMajor.load() > 0) ...;   // 14, 0, 24 in this build
//   auto dir = config::settingsDir;              // where setting values outside the event files lie
#pragma once

#include <atomic>
#include <string>

namespace qelserver::server::config {

// The program's version numbers.
inline std::atomic<int> VersionMajor{14};
inline std::atomic<int> VersionMinor{0};
inline std::atomic<int> VersionRev{24};
inline std::string VersionTag;   // the build's version text ("v14.0.24")
inline std::string VersionHash;  // the build's short revision hash

inline int port = 1023;                          // the job server's port
inline std::string listenAddress = "127.0.0.1";  // the job server's address; other than loopback needs jobKey
inline std::string jobKey;                       // what other computers send to log in
inline std::string crmSystemAPIKey;              // set: the debug interface runs on port + 10000
inline std::string settingsDir;                  // setting values kept outside the event files
inline std::string workingDir;                   // shipped resources

}  // namespace qelserver::server::config

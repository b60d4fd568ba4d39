// config: the event server's own configuration that the event engine reads, for now the program's
// version. The start-up sets it from the build; a major number of 0 or less means a build without a
// version, which opens every file.
//
//   if (config::VersionMajor.load() > 0) ...;   // 14, 0, 24 in this build
#pragma once

#include <atomic>

namespace qelserver::server::config {

// The program's version numbers.
inline std::atomic<int> VersionMajor{14};
inline std::atomic<int> VersionMinor{0};
inline std::atomic<int> VersionRev{24};

}  // namespace qelserver::server::config

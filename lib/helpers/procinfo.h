// procinfo: what a status line says of the process itself.
//
//   log::Infof("%d MB mem used, %d threads", MemoryInUse() >> 20, RunningTasks());
#pragma once

#include <cstdint>

namespace lib::helpers {

// Returns the process's resident memory in bytes, from /proc/self/statm (0 when unreadable).
std::uint64_t MemoryInUse();
// Returns the number of threads of the process, from /proc/self/status (at least 1).
int RunningTasks();

}  // namespace lib::helpers

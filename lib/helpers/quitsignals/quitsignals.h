// quitsignals: the signals that end a program (hang-up, interrupt, quit, terminate), taken by one task
// only. Blocked before any other thread exists, they reach no thread but the reader, which puts them
// into a channel for the program's run loop. A closed pipe never ends the program: a write to it (a
// log line to standard output read by a `tee` that a Ctrl-C ended first) fails with EPIPE instead.
//
//   const sigset_t signals = quitsignals::BlockQuitSignals();   // first thing in main
//   lib::helpers::channel::Channel<int> quit(1);
//   quitsignals::ReadSignals(signals, quit);
//   (void)quit.Receive();                                       // the first signal
#pragma once

#include <signal.h>

#include "lib/helpers/channel/channel.h"

namespace lib::helpers::quitsignals {

// Returns the quit signals, blocked in the calling thread and in every thread it starts afterwards;
// call before any other thread exists. Also makes SIGPIPE harmless for the whole process (programs it
// starts get the default back).
sigset_t BlockQuitSignals();
// Starts the task that takes the blocked signals with sigwait into the queue; a signal that finds it
// full is dropped. The task ends with the process, so the queue must outlive it.
void ReadSignals(sigset_t signals, channel::Channel<int>& queue);

}  // namespace lib::helpers::quitsignals

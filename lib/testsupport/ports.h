// Loopback port probes for tests that need a port nobody holds (or one the system keeps back).
//
//   if (lib::testsupport::CanBindLoopback(port)) ...   // free on 127.0.0.1 at this moment
//   WaitUntil([&] { return lib::testsupport::AcceptsOnLoopback(port); }, "the server");
#pragma once

namespace lib::testsupport {

// Returns whether a socket can bind the port on 127.0.0.1 right now; the socket is closed again.
bool CanBindLoopback(int port);

// Returns whether a connection to the port on 127.0.0.1 is taken right now (closed again at once). A
// port that is bound is not yet listening: only a connection tells a server ready.
bool AcceptsOnLoopback(int port);

}  // namespace lib::testsupport

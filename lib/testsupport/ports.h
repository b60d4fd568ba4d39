// Loopback port probes for tests that need a port nobody holds (or one the system keeps back).
//
//   if (lib::testsupport::CanBindLoopback(port)) ...   // free on 127.0.0.1 at this moment
#pragma once

namespace lib::testsupport {

// Returns whether a socket can bind the port on 127.0.0.1 right now; the socket is closed again.
bool CanBindLoopback(int port);

}  // namespace lib::testsupport

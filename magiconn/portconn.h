// portconn: a serial port (serialio) as the adapter's connection.
//
//   auto port = serialio::Open(path, mode);
//   auto conn = magiconn::NewPortConn(std::move(*port));
//   if (serialio::Port* p = magiconn::PortOf(*conn)) p->SetDTR(true);   // inside a special function
#pragma once

#include <memory>

#include "magiconn/magiconn.h"
#include "serialio/serialio.h"

namespace magiconn {

// Returns a connection that reads, writes and closes the port. A read of no bytes from a serial
// device means it is gone, so it ends the reading with an error.
std::shared_ptr<Conn> NewPortConn(std::shared_ptr<serialio::Port> port, std::string portName = {});

// Returns the port behind a connection made by NewPortConn, else nullptr.
serialio::Port* PortOf(Conn& conn);

}  // namespace magiconn

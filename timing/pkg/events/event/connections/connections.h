// connections: the table of the device connections that feed one timing event. Users add connections,
// the timing HTTP API finds and lists them, the event and the registry stop them in bulk. IDs start at 1
// and are never given twice within the table's life.
//
//   auto table = connections::NewConnections();
//   const std::int64_t id = table->NextID();
//   table->Add(id, conn);
//   table->CloseByDevice("192.168.1.20");     // stops; each task removes its own entry afterwards
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "timing/pkg/events/event/connections/connection/connection.h"

namespace timing::events::event::connections {

using connection::Connection;
using ::lib::log::errors::Error;
using ::lib::log::errors::Result;

class Connections {
public:
    // Returns the next connection ID (1 for the first call).
    std::int64_t NextID();
    // Stores the connection under the ID (replacing one of the same ID); NextID never returns it later.
    void Add(std::int64_t id, std::shared_ptr<Connection> c);
    // Returns the connection, or 400 "id not found".
    Result<std::shared_ptr<Connection>> Get(std::int64_t id) const;
    // Removes the entry; an absent ID is no error.
    void Remove(std::int64_t id);
    // Stops every connection; failures are logged. Entries stay until their tasks remove them.
    void CloseAll() const;
    // Stops the connections of devices of that customer; returns the last failure.
    Error CloseByUser(std::int64_t custNo) const;
    // Stops the connections of the device with exactly that name; failures are logged. Returns the IDs
    // of those it stopped.
    std::vector<std::int64_t> CloseByDevice(const std::string& name) const;
    // Returns whether a connection's device has exactly that name.
    bool HasDevice(const std::string& name) const;
    std::vector<std::shared_ptr<Connection>> GetAll() const;
    std::size_t Count() const;
    // Appends one member per connection, named by its ID in decimal, ordered by those names as texts.
    void AppendJSON(std::string& out) const;
    std::string MarshalJSON() const;

private:
    mutable std::shared_mutex itemsMux_;
    std::map<std::int64_t, std::shared_ptr<Connection>> items_;
    std::atomic<std::int32_t> maxConnID_{0};
};

// Returns an empty table.
std::shared_ptr<Connections> NewConnections();

}  // namespace timing::events::event::connections

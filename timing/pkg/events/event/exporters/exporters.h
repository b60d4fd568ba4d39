// exporters: the running exporters of one timing event, by exporter ID. The event's users start,
// find and stop exporters through it; the timing HTTP API lists it as JSON. It refers to the
// exporters without running them: each one's task removes it again when it ends.
//
//   auto table = exporters::NewExporters();
//   table->Add(e);                        // stops a running exporter of the same ID
//   auto found = table->Get(7);           // or 400 "id not found"
//   table->CloseAll();                    // the event closes
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

#include "timing/pkg/events/event/exporters/exporter/exporter.h"

namespace timing::events::event::exporters {

using exporter::Exporter;
using exporter::Result;

class Exporters {
public:
    // Registers the exporter under its ID, stopping one registered under the same ID first.
    void Add(std::shared_ptr<Exporter> e);
    // Removes the exporter's entry only when it still holds this very exporter.
    void Remove(const std::shared_ptr<Exporter>& e);
    // Returns the registered exporter, or "id not found" (400).
    Result<std::shared_ptr<Exporter>> Get(std::int64_t id) const;
    // Empties the table, then stops every exporter it held.
    void CloseAll();
    // Returns one member per exporter, keyed by the ID in decimal in text order ("10" before "9"),
    // each the exporter's status object; {} when empty.
    std::string MarshalJSON() const;
    // Returns the registered exporters in no defined order, and their number.
    std::vector<std::shared_ptr<Exporter>> GetAll() const;
    std::size_t Count() const;

private:
    mutable std::shared_mutex itemsMux_;
    std::map<std::int64_t, std::shared_ptr<Exporter>> items_;
};

// Returns an empty table.
std::shared_ptr<Exporters> NewExporters();

}  // namespace timing::events::event::exporters

// exporters: the exporter definitions of an open event, each wrapped with its line-ending characters
// resolved once, ordered by OrderPos, then ID. The engine's triggers and the exporter commands read
// them; the timing service runs them.
//
//   Exporters ex(db, aug);
//   auto id = ex.InsertChange(def);            // OrderPos 0: placed after all others
//   auto e = ex.GetByID(*id);                  // Result<Ref<Exporter>>
//   send((*e)->Data() + std::string((*e)->LineEndingChars()));
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "eventmodel/trigger.h"
#include "qelserver/pkg/events/memdb/entitytable/entitytable.h"

namespace qelserver::events::memdb::exporters {

using entitytable::Ref;
using entitytable::Result;

// One definition: the shared record, never changed once wrapped, and its typed accessors.
class Exporter {
public:
    // Wraps the record and resolves its line ending ("CR", "LF", "TAB", "CRLF" in any case; else none).
    static Ref<Exporter> NewExporterFromModel(std::shared_ptr<const eventmodel::Exporter> data);

    const eventmodel::Exporter& Model() const { return *data_; }
    std::int64_t ID() const { return data_->ID; }
    const std::string& TimingPoint() const { return data_->TriggerTimingPoint; }
    const std::string& TriggerSplit() const { return data_->TriggerSplit; }
    const std::string& DestinationType() const { return data_->DestinationType; }
    const std::string& Destination() const { return data_->Destination; }
    const std::string& Data() const { return data_->Data; }
    const std::string& Filter() const { return data_->Filter; }
    std::int64_t MTB() const { return data_->MTB; }
    std::int64_t MQL() const { return data_->MQL; }
    std::int64_t ProcessingDelay() const { return data_->ProcessingDelay; }
    eventmodel::Decimal IgnoreBefore() const { return data_->IgnoreBefore; }
    eventmodel::Decimal IgnoreAfter() const { return data_->IgnoreAfter; }
    // The line ending's name as stored, and the characters it stands for.
    const std::string& LineEnding() const { return data_->LineEnding; }
    std::string_view LineEndingChars() const { return lineEnding_; }
    // Returns the JSON of the shared record, exactly as the record writes it.
    std::string MarshalJSON() const;

private:
    explicit Exporter(std::shared_ptr<const eventmodel::Exporter> data);
    std::shared_ptr<const eventmodel::Exporter> data_;
    std::string_view lineEnding_;
};

class Exporters : public entitytable::ListTable<Exporter> {
public:
    Exporters(database::Connection& db, const gen::LogAugmentor& aug,
              const gen::locked::Clock& clock = gen::locked::CoarseClock());

    // Writes a copy of the definition (OrderPos 0 or below: one above the highest stored), then wraps
    // and stores it. Returns the ID (a new one for ID 0).
    Result<std::int64_t> InsertChange(const eventmodel::Exporter& def);
};

}  // namespace qelserver::events::memdb::exporters

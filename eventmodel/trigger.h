// trigger: what the event server pushes or sends out — trigger subscriptions, webhooks with their message,
// and the export definitions that the web server's local timing service runs.
//
//   eventmodel::TriggerSettings t;
//   t.TriggerType = eventmodel::TriggerType::kNewRawData;
//   t.ReturnFields = std::vector<std::string>{"Bib", "inserttime"};
//   std::string body = record::ToJSON(t);                                  // "trigger/create"
//   auto hooks = record::ListFromJSON<eventmodel::WebHook>(settingText);  // the event setting "WebHooks"
//   eventmodel::AssignWebHookNumbers(*hooks, saved);                       // ID and OrderPos of a new one
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "eventmodel/decimal/decimal.h"
#include "eventmodel/record/record.h"
#include "eventmodel/timing.h"
#include "eventmodel/variant/variantmap.h"

namespace eventmodel {

// Kind of event that fires a trigger.
enum class TriggerType : std::int64_t {
    kNewTime = 0,  // a new time in a result
    kNewParticipant = 1,
    kNone = 2,  // nothing fires it
    kNewChatMessage = 3,
    kNewRawData = 4,        // data: the raw data's values, then the return fields
    kExporter = 5,          // raw data for an exporter
    kNewRawDataFields = 6,  // data: the return fields
    kNewRawDataAtSplit = 7,
    kNewChangeCounter = 8,
    kSettingChanged = 9,         // a watched event setting
    kNewRawDataWithFields = 10,  // RawDataWithAdditionalFields
};

// What a trigger listens to ("trigger/create", "trigger/update").
struct TriggerSettings {
    eventmodel::TriggerType TriggerType = TriggerType::kNewTime;
    record::List<std::int64_t> PID{};           // empty: all
    record::List<std::int64_t> ResultID{};      // type 0; empty: all
    record::List<std::int64_t> ContestID{};     // empty: all
    record::List<std::string> SplitName{};      // type 7; "<ALL>" any split
    std::int64_t ExporterID = 0;                // type 5
    record::List<std::string> SettingNames{};   // type 9
    std::string Filter{};                       // "[InsertResult]" stands for the result ID in type 0
    eventmodel::RawDataFilter RawDataFilter{};  // types 4, 5, 6 and 10
    record::List<std::string> ReturnFields{};
};
const record::Table& JSONTable(const TriggerSettings*);

// What sends a webhook's message.
enum class WebHookType : std::int64_t {
    kParticipantAdded = 0,       // values of Fields, or "Bib" alone
    kParticipantChanged = 1,     // as 0
    kRawDataAdded = 2,           // values of Fields, or "ID" (the raw-data ID) alone
    kChangeCounter = 3,          // "ModJobID" and "ModJobIDSettings"
    kSettingsChangeCounter = 4,  // as 3, when the change counter is also the settings change counter
};

// One webhook of the event; the list is kept as JSON text in the event setting "WebHooks".
struct WebHook {
    std::int64_t ID = 0;
    bool Disabled = false;
    std::string Name{};
    WebHookType Type = WebHookType::kParticipantAdded;
    std::string URL{};  // messages are posted here as JSON; empty: nothing is sent
    record::List<std::string> Fields{};
    std::string Filter{};  // empty: always
    std::int64_t OrderPos = 0;

    // Returns the field names whose values a message carries: Fields, or the type's default when empty.
    std::vector<std::string> MessageFields() const;
};
const record::Table& JSONTable(const WebHook*);

// Gives a webhook about to be saved into list its numbers: an ID of 0 or less becomes the highest ID of the
// list plus 1, an OrderPos of 0 or less the highest OrderPos plus 1.
void AssignWebHookNumbers(std::span<const WebHook> list, WebHook& saved);

// The JSON body of each webhook post.
struct WebHookMessage {
    std::string EventID{};
    std::int64_t WebHookID = 0;
    record::Timestamp TimeStamp{};
    std::optional<variant::VariantMap> Values{};  // by field name
};
const record::Table& JSONTable(const WebHookMessage*);

// One export definition.
struct Exporter {
    std::int64_t ID = 0;
    std::string Name{};
    std::string Filter{};
    std::string TriggerTimingPoint{};  // compared without regard to case; empty: any
    std::string TriggerSplit{};        // "<ALL>" any split; empty: no split condition
    std::int64_t TriggerResultID = 0;
    std::string DestinationType{};     // "tcp", "tcpip", "file", "http", "httpget", "odbc", "mssql", "mysql",
                                       // "postgres", "print", "serial", "template", "tracking" (any case)
    std::string Destination{};         // address, path or connection text
    std::string Data{};                // expression of the text sent per raw data
    std::int64_t MTB = 0;              // least seconds between two messages; 0 none
    std::int64_t MQL = 0;              // longest queue of unsent messages; 0 no limit
    std::int64_t ProcessingDelay = 0;  // seconds
    std::string LineEnding{};          // "CR", "LF", "CRLF", "TAB" (any case); else none
    bool StartPaused = false;
    Decimal IgnoreBefore{};  // 0 none
    Decimal IgnoreAfter{};   // 0 none
    std::string Encoding{};  // "ASCII" (any case): characters above 255 as "?"; else UTF-8
    std::string ConnectMsg{};
    std::int64_t OrderPos = 0;

    // Returns the text that LineEnding stands for: "\r", "\n", "\r\n", "\t", or "".
    std::string_view LineEndingText() const;
    // Returns text in the exporter's encoding: with ASCII, each character above U+00FF as "?" and the others
    // as their Latin-1 byte; else text unchanged.
    std::string Encode(std::string_view text) const;
};
const record::Table& JSONTable(const Exporter*);

}  // namespace eventmodel
